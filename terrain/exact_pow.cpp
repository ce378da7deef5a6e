// Correctly rounded x^1.5f and x^0.8f. A double-precision estimate decides the f32 result
// unless it lies within its error bound of a point halfway between two floats; only then a
// careful comparison with that midpoint decides the direction.
#include "terrain/exact_pow.h"

#include "base/bit_cast.h"
#include "terrain/strict_float.h"

#include <bit>
#include <cmath>
#include <limits>

namespace game {
namespace {

// Unsigned integers of up to 128 bits in four 32-bit limbs, least significant first: the
// powers compared below have up to 125 bits, and only 32 x 32 -> 64-bit products are used,
// which every target has.
struct Wide {
    static constexpr int LIMBS = 4;
    uint32_t limb[LIMBS] = {};
};

Wide multiply(const Wide &a, uint32_t factor) {
    Wide r;
    uint64_t carry = 0;
    for (int i = 0; i < Wide::LIMBS; ++i) {
        const uint64_t product = uint64_t{a.limb[i]} * factor + carry;
        r.limb[i] = static_cast<uint32_t>(product);
        carry = product >> 32;
    }
    return r;
}

Wide shift_left(const Wide &a, int shift) {
    Wide r;
    const int limbs = shift / 32, bits = shift % 32;
    for (int i = Wide::LIMBS - 1; i >= limbs; --i) {
        uint32_t v = a.limb[i - limbs] << bits;
        if (bits != 0 && i - limbs - 1 >= 0) v |= a.limb[i - limbs - 1] >> (32 - bits);
        r.limb[i] = v;
    }
    return r;
}

int compare(const Wide &a, const Wide &b) {
    for (int i = Wide::LIMBS - 1; i >= 0; --i)
        if (a.limb[i] != b.limb[i]) return a.limb[i] > b.limb[i] ? 1 : -1;
    return 0;
}

// a - b for a >= b.
Wide subtract(const Wide &a, const Wide &b) {
    Wide r;
    uint32_t borrow = 0;
    for (int i = 0; i < Wide::LIMBS; ++i) {
        const uint64_t difference = uint64_t{a.limb[i]} - b.limb[i] - borrow;
        r.limb[i] = static_cast<uint32_t>(difference);
        borrow = static_cast<uint32_t>(difference >> 63);
    }
    return r;
}

int bit_length(const Wide &a) {
    for (int i = Wide::LIMBS - 1; i >= 0; --i)
        if (a.limb[i] != 0) return 32 * i + 32 - std::countl_zero(a.limb[i]);
    return 0;
}

// 32 bits of a from bit `position` on (bits past the top read as 0).
uint32_t bits_from(const Wide &a, int position) {
    const int limb = position / 32, bit = position % 32;
    uint32_t v = limb < Wide::LIMBS ? a.limb[limb] >> bit : 0;
    if (bit != 0 && limb + 1 < Wide::LIMBS) v |= a.limb[limb + 1] << (32 - bit);
    return v;
}

// The nearest double (ties to even), as a plain conversion from a 128-bit integer rounds.
// The top 64 bits with every lower bit folded into the last one round the same way as the
// whole number, since they keep more than two bits beyond a double's 53; their value is
// then one sum of two exact halves, rounded once.
double to_double(const Wide &a) {
    const int length = bit_length(a);
    const int drop = length > 64 ? length - 64 : 0;
    uint32_t low = bits_from(a, drop);
    const uint32_t high = bits_from(a, drop + 32);
    bool sticky = false;
    for (int i = 0; i < drop; i += 32) {
        const int width = drop - i < 32 ? drop - i : 32;
        const uint32_t mask = width == 32 ? ~uint32_t{0} : (uint32_t{1} << width) - 1;
        sticky = sticky || (bits_from(a, i) & mask) != 0;
    }
    if (sticky) low |= 1;
    return std::ldexp(static_cast<double>(high) * 0x1p32 + static_cast<double>(low), drop);
}

struct Significand {
    uint32_t mantissa = 0; // in [2^24, 2^25)
    int exponent = 0;      // value = mantissa * 2^exponent
};

// Exact for any positive finite double with at most 25 significant bits.
Significand split(double v) {
    int e = 0;
    const double f = std::frexp(v, &e); // v = f * 2^e, f in [0.5, 1)
    return {static_cast<uint32_t>(std::ldexp(f, 25)), e - 25};
}

Wide power_of(uint32_t m, int p) {
    Wide r;
    r.limb[0] = 1;
    for (int i = 0; i < p; ++i) r = multiply(r, m);
    return r;
}

// x^p and m^q as integers over a common power of two: left = x^p, right = m^q scaled so
// that left / right is the exact ratio. False when the two differ by more than a factor
// of about 2, in which case `sign` says which is larger.
bool align_powers(double x, int p, double m, int q, Wide &left, Wide &right, int &sign) {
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
        left = shift_left(left, shift);
    else
        right = shift_left(right, -shift);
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
    const uint64_t bits = game::bit_cast<uint64_t>(d);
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
    return (game::bit_cast<uint32_t>(below) & 1) == 0 ? below : above;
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
    Wide left, right;
    int sign = 0;
    if (!align_powers(x, 4, m, 5, left, right, sign)) return sign; // left is x^4, right m^5
    const double eta = compare(right, left) >= 0 ? to_double(subtract(right, left)) / to_double(left)
                                                 : -to_double(subtract(left, right)) / to_double(left);
    const double ratio_log = std::log1p(eta);
    const double power_log = std::log(x) * 0x1p-24;
    if (power_log > ratio_log) return 1;
    if (power_log < ratio_log) return -1;
    return 0;
}

} // namespace

int compare_powers_exactly(double x, int p, double m, int q) {
    Wide left, right;
    int sign = 0;
    if (!align_powers(x, p, m, q, left, right, sign)) return sign;
    return compare(left, right);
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
