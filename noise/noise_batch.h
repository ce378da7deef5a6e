// Many noise evaluations with one seed at once, for terrain's chunk passes: the same bits
// as noise_2d point by point, computed four points at a time where the CPU allows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace noise {

// out[k] = noise_2d(seed, x[k], y[k]) for every k < count, bit for bit.
void noise_2d_batch(int64_t seed, const double *x, const double *y, float *out, size_t count);

} // namespace noise
