// Correctly rounded single-precision powers for the two exponents terrain uses, 1.5f and
// 0.8f. The C library's powf is one unit in the last place off for a few inputs in a
// thousand, which would move cells that sit on a biome threshold.
#pragma once

#include <cstdint>

namespace game {

// x raised to 1.5f, rounded to the nearest f32 (ties to even). powf's results for
// x < 0 (NaN), 0, infinity and NaN.
float raise_to_1_5(float x);
// x raised to 0.8f (the f32 nearest 0.8, slightly above it), rounded to the nearest f32.
float raise_to_0_8(float x);

// The sign (-1, 0, 1) of x^p - m^q, computed exactly, for positive finite x and m that
// each have at most 25 significant bits, p <= 4, q <= 5.
int compare_powers_exactly(double x, int p, double m, int q);

} // namespace game
