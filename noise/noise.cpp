// OpenSimplex2 2D noise (the fast variant, standard orientation) and the per-cell hash.
// Widths and operation order are fixed: f64 for the skewed coordinates, f32 from the
// in-cell offsets on, and 64-bit hashing that wraps (done on unsigned values).
#include "noise/noise.h"

#include <array>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace noise {
namespace {

// The six gradient magnitudes: each unit-vector component at the 24 angles, rounded to
// f32, divided by NORMALIZER_2D in f64 and rounded back to f32.
constexpr float G13 = 0x1.a1009ap+3f;  // 13.031323, from sin 7.5 degrees
constexpr float G38 = 0x1.31a5b4p+5f;  // 38.20591, sin 22.5
constexpr float G60 = 0x1.e636f0p+5f;  // 60.776825, sin 37.5
constexpr float G79 = 0x1.3cd2d8p+6f;  // 79.2059, sin 52.5
constexpr float G92 = 0x1.70f2eap+6f;  // 92.23722, sin 67.5
constexpr float G98 = 0x1.8bee54p+6f;  // 98.98274, sin 82.5

// The 24 vectors at 67.5, 22.5, -22.5, ..., 127.5, 97.5 degrees, as (x, y).
constexpr float BASE_GRADIENTS[48] = {
    G38,  G92,  G92,  G38,  G92,  -G38, G38,  -G92, -G38, -G92, -G92, -G38,
    -G92, G38,  -G38, G92,  G13,  G98,  G60,  G79,  G79,  G60,  G98,  G13,
    G98,  -G13, G79,  -G60, G60,  -G79, G13,  -G98, -G13, -G98, -G60, -G79,
    -G79, -G60, -G98, -G13, -G98, G13,  -G79, G60,  -G60, G79,  -G13, G98,
};

// Pair k is vector k mod 24: five full rounds, then vectors 0..7 again.
constexpr std::array<float, 256> build_gradients() {
    std::array<float, 256> table{};
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = BASE_GRADIENTS[i % 48];
    return table;
}
constexpr std::array<float, 256> GRADIENT_TABLE = build_gradients();

// The f32 constants derived from UNSKEW_2D, each the f64 expression rounded once.
constexpr float U = static_cast<float>(UNSKEW_2D);
constexpr float C1 = static_cast<float>(2.0 * (1.0 + 2.0 * UNSKEW_2D) * (1.0 / UNSKEW_2D + 2.0));
constexpr float C2 = static_cast<float>(-2.0 * (1.0 + 2.0 * UNSKEW_2D) * (1.0 + 2.0 * UNSKEW_2D));
constexpr float G1 = static_cast<float>(1.0 + 2.0 * UNSKEW_2D);
constexpr float G2 = static_cast<float>(-UNSKEW_2D);
constexpr float G3 = static_cast<float>(-(UNSKEW_2D + 1.0));

constexpr uint64_t UPRIME_X = static_cast<uint64_t>(PRIME_X);
constexpr uint64_t UPRIME_Y = static_cast<uint64_t>(PRIME_Y);

inline float gradient_dot(uint64_t seed, uint64_t xsvp, uint64_t ysvp, float dx, float dy) {
    uint64_t h = (seed ^ xsvp ^ ysvp) * static_cast<uint64_t>(HASH_MULTIPLIER);
    // Arithmetic shift: the sign bit fills bits 6 and 7 of the shifted value, which reach
    // the index.
    h ^= static_cast<uint64_t>(static_cast<int64_t>(h) >> (64 - N_GRADS_2D_EXPONENT + 1));
    const std::size_t gi = static_cast<std::size_t>(h & 0xFE);
    return (GRADIENT_TABLE[gi] * dx) + (GRADIENT_TABLE[gi + 1] * dy);
}

inline int64_t floor_to_int(double x) {
    const int64_t i = static_cast<int64_t>(x);
    return i - static_cast<int64_t>(static_cast<double>(i) > x);
}

// if_true where a > b, else otherwise, bit for bit. Written as a mask on x86 because the
// compiler turns a plain conditional into a branch that mispredicts about half the time.
inline float select_greater(float a, float b, float if_true, float otherwise) {
#if defined(__SSE2__)
    const __m128 mask = _mm_cmpgt_ss(_mm_set_ss(a), _mm_set_ss(b));
    return _mm_cvtss_f32(
        _mm_or_ps(_mm_and_ps(mask, _mm_set_ss(if_true)), _mm_andnot_ps(mask, _mm_set_ss(otherwise))));
#else
    return a > b ? if_true : otherwise;
#endif
}

inline float unskewed_base(int64_t seed, double xs, double ys) {
    const int64_t xsb = floor_to_int(xs);
    const int64_t ysb = floor_to_int(ys);
    const float xi = static_cast<float>(xs - static_cast<double>(xsb));
    const float yi = static_cast<float>(ys - static_cast<double>(ysb));
    const uint64_t useed = static_cast<uint64_t>(seed);
    const uint64_t xsbp = static_cast<uint64_t>(xsb) * UPRIME_X;
    const uint64_t ysbp = static_cast<uint64_t>(ysb) * UPRIME_Y;

    const float t = (xi + yi) * U;
    const float dx0 = xi + t;
    const float dy0 = yi + t;

    // Each vertex's contribution is computed whether or not it counts and then selected,
    // because which vertices count is unpredictable from one call to the next. A skipped
    // vertex leaves value exactly as it was (even the sign of a zero).
    const float a0 = (RSQUARED_2D - dx0 * dx0) - dy0 * dy0;
    const float v0 = ((a0 * a0) * (a0 * a0)) * gradient_dot(useed, xsbp, ysbp, dx0, dy0);
    float value = select_greater(a0, 0.0f, v0, 0.0f);

    const float a1 = ((C1 * t) + C2) + a0;
    const float dx1 = dx0 - G1;
    const float dy1 = dy0 - G1;
    const float v1 = ((a1 * a1) * (a1 * a1)) * gradient_dot(useed, xsbp + UPRIME_X, ysbp + UPRIME_Y, dx1, dy1) + value;
    value = select_greater(a1, 0.0f, v1, value);

    // On the diagonal (dy0 == dx0) the third vertex is the one at lattice offset (1, 0).
    const bool upper = dy0 > dx0;
    const float dx2 = dx0 + select_greater(dy0, dx0, G2, G3);
    const float dy2 = dy0 + select_greater(dy0, dx0, G3, G2);
    const uint64_t upper_mask = uint64_t{0} - static_cast<uint64_t>(upper);
    const uint64_t xh = xsbp + (UPRIME_X & ~upper_mask);
    const uint64_t yh = ysbp + (UPRIME_Y & upper_mask);
    const float a2 = (RSQUARED_2D - dx2 * dx2) - dy2 * dy2;
    const float v2 = ((a2 * a2) * (a2 * a2)) * gradient_dot(useed, xh, yh, dx2, dy2) + value;
    value = select_greater(a2, 0.0f, v2, value);
    return value;
}

} // namespace

const float GRADIENTS_2D[256] = {
#define NOISE_ROW(k) GRADIENT_TABLE[k], GRADIENT_TABLE[k + 1], GRADIENT_TABLE[k + 2], GRADIENT_TABLE[k + 3]
#define NOISE_ROW16(k) NOISE_ROW(k), NOISE_ROW(k + 4), NOISE_ROW(k + 8), NOISE_ROW(k + 12)
    NOISE_ROW16(0),   NOISE_ROW16(16),  NOISE_ROW16(32),  NOISE_ROW16(48),
    NOISE_ROW16(64),  NOISE_ROW16(80),  NOISE_ROW16(96),  NOISE_ROW16(112),
    NOISE_ROW16(128), NOISE_ROW16(144), NOISE_ROW16(160), NOISE_ROW16(176),
    NOISE_ROW16(192), NOISE_ROW16(208), NOISE_ROW16(224), NOISE_ROW16(240),
#undef NOISE_ROW16
#undef NOISE_ROW
};

float noise_2d(int64_t seed, double x, double y) {
    const double s = (x + y) * SKEW_2D;
    return unskewed_base(seed, x + s, y + s);
}

float _internal_noise_2d_unskewed_base(int64_t seed, double xs, double ys) { return unskewed_base(seed, xs, ys); }

float grad_2d(int64_t seed, int64_t xsvp, int64_t ysvp, float dx, float dy) {
    return gradient_dot(static_cast<uint64_t>(seed), static_cast<uint64_t>(xsvp), static_cast<uint64_t>(ysvp), dx,
                        dy);
}

int64_t fast_floor(double x) { return floor_to_int(x); }

float hash_noise(int64_t x, int64_t y, int64_t seed) {
    uint64_t h = static_cast<uint64_t>(x) * 374761393u;
    h = (static_cast<uint64_t>(y) * 668265263u) * h;
    h = static_cast<uint64_t>(seed) * h;
    h = 3266489917u * h;
    const uint32_t b = static_cast<uint32_t>((h >> 16) & 0xFFFF);
    return static_cast<float>(b) / 65535.0f;
}

} // namespace noise
