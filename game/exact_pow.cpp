// Correctly rounded x^1.5f and x^0.8f. A double-precision estimate decides the f32 result
// unless it lies within its error bound of a point halfway between two floats; only then a
// careful comparison with that midpoint decides the direction.
#include "game/exact_pow.h"

#include <bit>
#include <cmath>
#include <limits>

namespace game {
namespace {

using u128 = unsigned __int128;
using i128 = __int128;

struct Significand {
    uint64_t mantissa = 0; // in [2^24, 2^25)
    int exponent = 0;      // value = mantissa * 2^exponent
};

// Exact for any positive finite double with at most 25 significant bits.
Significand split(double v) {
    int e = 0;
    const double f = std::frexp(v, &e); // v = f * 2^e, f in [0.5, 1)
    return {static_cast<uint64_t>(std::ldexp(f, 25)), e - 25};
}

u128 power_of(uint64_t m, int p) {
    u128 r = 1;
    for (int i = 0; i < p; ++i) r *= m;
    return r;
}

int bit_length(u128 v) {
    const uint64_t high = static_cast<uint64_t>(v >> 64);
    if (high != 0) return 128 - std::countl_zero(high);
    return 64 - std::countl_zero(static_cast<uint64_t>(v));
}

// x^p and m^q as integers over a common power of two: left = x^p, right = m^q scaled so
// that left / right is the exact ratio. False when the two differ by more than a factor
// of about 2, in which case `sign` says which is larger.
bool align_powers(double x, int p, double m, int q, u128 &left, u128 &right, int &sign) {
    const Significand sx = split(x);
    const Significand sm = split(m);
    left = power_of(sx.mantissa, p);
    right = power_of(sm.mantissa, q);
    const int shift = p * sx.exponent - q * sm.exponent; // left side carries 2^shift more
    const int left_bits = bit_length(left) + shift;
    const int right_bits = bit_length(right);
    if (left_bits != right_bits) {
        sign = left_bits > right_bits ? 1 : -1;
        return false;
    }
    // Equal bit lengths after the shift, so the shifted side stays below 2^125.
    if (shift >= 0)
        left <<= shift;
    else
        right <<= -shift;
    return true;
}

// Bits below f32 precision in a double of the normal f32 range.
constexpr uint64_t LOW_MASK = (uint64_t{1} << 29) - 1;
constexpr uint64_t HALF = uint64_t{1} << 28;
constexpr uint64_t NORMAL_LOW = 0x3810000000000000;  // 2^-126
constexpr uint64_t NORMAL_HIGH = 0x47E0000000000000; // 2^127

// True when the estimate d lies within `tolerance` double units in the last place of a
// midpoint between two floats, or outside the normal f32 range where the quick test does
// not apply.
bool needs_care(double d, uint64_t tolerance) {
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    if (bits - NORMAL_LOW >= NORMAL_HIGH - NORMAL_LOW) return true;
    return ((bits & LOW_MASK) - HALF + tolerance) < 2 * tolerance;
}

// The midpoint nearest d between the two floats around it, with those floats; false when
// there is no such pair (d is a float itself, zero, or beyond the largest float).
bool nearest_midpoint(double d, float &below, float &above, double &midpoint) {
    const float f = static_cast<float>(d);
    if (!std::isfinite(f) || static_cast<double>(f) == d) return false;
    const float g = static_cast<double>(f) < d ? std::nextafter(f, std::numeric_limits<float>::infinity())
                                               : std::nextafter(f, 0.0f);
    if (!std::isfinite(g)) return false;
    below = f < g ? f : g;
    above = f < g ? g : f;
    midpoint = (static_cast<double>(below) + static_cast<double>(above)) * 0.5;
    return true;
}

float pick(int sign, float below, float above) {
    if (sign > 0) return above;
    if (sign < 0) return below;
    return (std::bit_cast<uint32_t>(below) & 1) == 0 ? below : above;
}

// Double units in the last place that each estimate may be off by: x * sqrt(x) has two
// roundings (at most 2 units together); the C library's double pow is within 1.
constexpr uint64_t PRODUCT_TOLERANCE = 8;
constexpr uint64_t POW_TOLERANCE = 64;

// Sign of x^0.8f - m for x, m near each other. With 0.8f = 4/5 + 2^-24/5 exactly,
// x^0.8f > m  <=>  ln(x) * 2^-24 > ln(m^5 / x^4). The ratio m^5 / x^4 is within about
// 1e-6 of 1 and its distance from 1 is an exact integer difference, so both sides come
// out to about 50 correct bits, far more than the closest case among floats needs.
int compare_0_8_with(double x, double m) {
    u128 left = 0, right = 0;
    int sign = 0;
    if (!align_powers(x, 4, m, 5, left, right, sign)) return sign; // left is x^4, right m^5
    const i128 difference = static_cast<i128>(right) - static_cast<i128>(left);
    const double eta = static_cast<double>(difference) / static_cast<double>(left);
    const double ratio_log = std::log1p(eta);
    const double power_log = std::log(x) * 0x1p-24;
    if (power_log > ratio_log) return 1;
    if (power_log < ratio_log) return -1;
    return 0;
}

} // namespace

int compare_powers_exactly(double x, int p, double m, int q) {
    u128 left = 0, right = 0;
    int sign = 0;
    if (!align_powers(x, p, m, q, left, right, sign)) return sign;
    if (left > right) return 1;
    if (left < right) return -1;
    return 0;
}

float raise_to_1_5(float x) {
    if (!(x > 0.0f) || std::isinf(x)) return std::pow(x, 1.5f);
    const double xd = x;
    const double d = xd * std::sqrt(xd);
    if (!needs_care(d, PRODUCT_TOLERANCE)) return static_cast<float>(d);
    float below = 0.0f, above = 0.0f;
    double midpoint = 0.0;
    if (!nearest_midpoint(d, below, above, midpoint)) return static_cast<float>(d);
    if (std::fabs(d - midpoint) > std::ldexp(std::fabs(d), -52) * PRODUCT_TOLERANCE) return static_cast<float>(d);
    // x^1.5 > m  <=>  x^3 > m^2, exactly in integers.
    return pick(compare_powers_exactly(xd, 3, midpoint, 2), below, above);
}

float raise_to_0_8(float x) {
    if (!(x > 0.0f) || std::isinf(x)) return std::pow(x, 0.8f);
    const double xd = x;
    const double d = std::pow(xd, static_cast<double>(0.8f));
    if (!needs_care(d, POW_TOLERANCE)) return static_cast<float>(d);
    float below = 0.0f, above = 0.0f;
    double midpoint = 0.0;
    if (!nearest_midpoint(d, below, above, midpoint)) return static_cast<float>(d);
    if (std::fabs(d - midpoint) > std::ldexp(std::fabs(d), -52) * POW_TOLERANCE) return static_cast<float>(d);
    return pick(compare_0_8_with(xd, midpoint), below, above);
}

} // namespace game
