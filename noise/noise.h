// Seeded gradient noise (OpenSimplex2, the fast 2D variant with the standard lattice
// orientation) and a per-cell hash. Every operation has a fixed width and order, so the
// same arguments give the same bits on every machine and build.
#pragma once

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

// Smooth noise in about -1..1 at (x, y).
float noise_2d(int64_t seed, double x, double y);
float _internal_noise_2d_unskewed_base(int64_t seed, double xs, double ys);
float grad_2d(int64_t seed, int64_t xsvp, int64_t ysvp, float dx, float dy);
int64_t fast_floor(double x);
// A number in [0, 1] for the cell (x, y); 0 whenever x, y or seed is 0.
float hash_noise(int64_t x, int64_t y, int64_t seed);

} // namespace noise
