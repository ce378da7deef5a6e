// Seeded gradient noise (OpenSimplex2, the fast 2D variant with the standard lattice
// orientation) and a per-cell hash. Every operation has a fixed width and order, so the
// same arguments give the same bits on every machine and build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace noise {

// Smooth noise in about -1..1 at (x, y).
float noise_2d(int64_t seed, double x, double y);

// Many evaluations with one seed at once, for terrain's chunk passes: out[k] =
// noise_2d(seed, x[k], y[k]) for every k < count, bit for bit, four points at a time
// where the CPU allows.
void noise_2d_batch(int64_t seed, const double *x, const double *y, float *out, size_t count);

// A number in [0, 1] for the cell (x, y); 0 whenever x, y or seed is 0.
float hash_noise(int64_t x, int64_t y, int64_t seed);

} // namespace noise
