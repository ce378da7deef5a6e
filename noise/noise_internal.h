// The noise's published constants, its gradient table and the steps inside noise_2d, for
// the noise itself and for the tests that pin each step; nothing else includes this.
#pragma once

#include "noise/noise.h"

#include <cstdint>

namespace noise {

constexpr int64_t PRIME_X = 0x5205402B9270C86FLL;
constexpr int64_t PRIME_Y = 0x598CD327003817B5LL;
constexpr int64_t HASH_MULTIPLIER = 0x53A3F72DEEC546F5LL;
constexpr double SKEW_2D = 0.366025403784439;
constexpr double UNSKEW_2D = -0.21132486540518713;
constexpr float RSQUARED_2D = 0.5f;
constexpr int N_GRADS_2D_EXPONENT = 7;
constexpr double NORMALIZER_2D = 0.01001634121365712;

// 128 gradient pairs: x at 2k, y at 2k + 1.
extern const float GRADIENTS_2D[256];

// noise_2d from its skewed coordinates on.
float _internal_noise_2d_unskewed_base(int64_t seed, double xs, double ys);
// One vertex's gradient, picked by the hash of its prime-multiplied lattice coordinates,
// dotted with the offset (dx, dy).
float grad_2d(int64_t seed, int64_t xsvp, int64_t ysvp, float dx, float dy);
// The largest whole number not above x.
int64_t fast_floor(double x);

} // namespace noise
