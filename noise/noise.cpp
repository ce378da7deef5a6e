// OpenSimplex2 2D noise (the fast variant, standard orientation) and the per-cell hash.
// Widths and operation order are fixed: f64 for the skewed coordinates, f32 from the
// in-cell offsets on, and 64-bit hashing that wraps (done on unsigned values).
#include "noise/noise_internal.h"

#include "base/bit_cast.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace noise {
namespace {

// The six gradient magnitudes: each unit-vector component at the 24 angles, rounded to
// f32, divided by NORMALIZER_2D in f64 and rounded back to f32.
constexpr float G13 = 0x1.a1009ap+3f; // 13.031323, from sin 7.5 degrees
constexpr float G38 = 0x1.31a5b4p+5f; // 38.20591, sin 22.5
constexpr float G60 = 0x1.e636f0p+5f; // 60.776825, sin 37.5
constexpr float G79 = 0x1.3cd2d8p+6f; // 79.2059, sin 52.5
constexpr float G92 = 0x1.70f2eap+6f; // 92.23722, sin 67.5
constexpr float G98 = 0x1.8bee54p+6f; // 98.98274, sin 82.5

// The 24 vectors at 67.5, 22.5, -22.5, ..., 127.5, 97.5 degrees, as (x, y).
constexpr float BASE_GRADIENTS[48] = {
    G38,  G92,  G92,  G38,  G92,  -G38, G38,  -G92, -G38, -G92, -G92, -G38, -G92, G38,  -G38, G92,
    G13,  G98,  G60,  G79,  G79,  G60,  G98,  G13,  G98,  -G13, G79,  -G60, G60,  -G79, G13,  -G98,
    -G13, -G98, -G60, -G79, -G79, -G60, -G98, -G13, -G98, G13,  -G79, G60,  -G60, G79,  -G13, G98,
};

// Pair k is vector k mod 24: five full rounds, then vectors 0..7 again.
constexpr std::array<float, 256> build_gradients() {
    std::array<float, 256> table{};
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = BASE_GRADIENTS[i % 48];
    return table;
}
// Aligned so that every (x, y) pair can be loaded as one 8-byte unit.
alignas(16) constexpr std::array<float, 256> GRADIENT_TABLE = build_gradients();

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

// floor(x) as an integer and as a double, for |x| < 2^51: adding 1.5 * 2^52 rounds x to
// the nearest integer, whose bits are then in the low mantissa. Shorter than converting
// to an integer and back, which sits at the start of every noise evaluation's chain.
inline void split_floor(double x, int64_t &floor_int, double &floor_double) {
    constexpr double ROUNDING_SHIFT = 0x1.8p52;
    if (!(std::fabs(x) < 0x1p51)) {
        floor_int = floor_to_int(x);
        floor_double = static_cast<double>(floor_int);
        return;
    }
    const double shifted = x + ROUNDING_SHIFT;
    const double nearest = shifted - ROUNDING_SHIFT;
    const bool above = nearest > x;
    floor_double = nearest - (above ? 1.0 : 0.0);
    floor_int = static_cast<int64_t>(game::bit_cast<uint64_t>(shifted) - game::bit_cast<uint64_t>(ROUNDING_SHIFT)) -
                static_cast<int64_t>(above);
}

inline float unskewed_base(int64_t seed, double xs, double ys) {
    int64_t xsb = 0, ysb = 0;
    double xs_floor = 0.0, ys_floor = 0.0;
    split_floor(xs, xsb, xs_floor);
    split_floor(ys, ysb, ys_floor);
    const float xi = static_cast<float>(xs - xs_floor);
    const float yi = static_cast<float>(ys - ys_floor);
    const uint64_t useed = static_cast<uint64_t>(seed);
    const uint64_t xsbp = static_cast<uint64_t>(xsb) * UPRIME_X;
    const uint64_t ysbp = static_cast<uint64_t>(ysb) * UPRIME_Y;

    const float t = (xi + yi) * U;
    const float dx0 = xi + t;
    const float dy0 = yi + t;

    float value = 0.0f;
    const float a0 = (RSQUARED_2D - dx0 * dx0) - dy0 * dy0;
    if (a0 > 0.0f) value = ((a0 * a0) * (a0 * a0)) * gradient_dot(useed, xsbp, ysbp, dx0, dy0);

    const float a1 = ((C1 * t) + C2) + a0;
    if (a1 > 0.0f) {
        const float dx1 = dx0 - G1;
        const float dy1 = dy0 - G1;
        value = ((a1 * a1) * (a1 * a1)) * gradient_dot(useed, xsbp + UPRIME_X, ysbp + UPRIME_Y, dx1, dy1) + value;
    }

    // On the diagonal (dy0 == dx0) the third vertex is the one at lattice offset (1, 0).
    float dx2, dy2;
    uint64_t xh = xsbp, yh = ysbp;
    if (dy0 > dx0) {
        dx2 = dx0 + G2;
        dy2 = dy0 + G3;
        yh += UPRIME_Y;
    } else {
        dx2 = dx0 + G3;
        dy2 = dy0 + G2;
        xh += UPRIME_X;
    }
    const float a2 = (RSQUARED_2D - dx2 * dx2) - dy2 * dy2;
    if (a2 > 0.0f) value = ((a2 * a2) * (a2 * a2)) * gradient_dot(useed, xh, yh, dx2, dy2) + value;
    return value;
}

#if defined(__SSE2__)
// The gradient table index of a vertex, for the SSE2 batches below.
inline std::size_t gradient_index(uint64_t seed, uint64_t xsvp, uint64_t ysvp) {
    uint64_t h = (seed ^ xsvp ^ ysvp) * static_cast<uint64_t>(HASH_MULTIPLIER);
    h ^= static_cast<uint64_t>(static_cast<int64_t>(h) >> (64 - N_GRADS_2D_EXPONENT + 1));
    return static_cast<std::size_t>(h & 0xFE);
}

// Four points in the lanes of SSE registers: the same IEEE operations in the same order
// as unskewed_base, lane by lane, with each vertex's test turned into a mask. Where a
// vertex does not count, its lane keeps value exactly as the scalar code does. The 64-bit
// hashing stays scalar (SSE2 has no 64-bit multiply). False when a coordinate is too
// large for the quick floor; the caller then takes the scalar path.
inline __m128 select_ps(__m128 mask, __m128 if_true, __m128 otherwise) {
    return _mm_or_ps(_mm_and_ps(mask, if_true), _mm_andnot_ps(mask, otherwise));
}

// The gradients of the lattice vertices that a whole batch can touch, hashed once: a
// chunk's cells at terrain's frequencies meet at most a few dozen vertices. Only the
// entries of the block that fill_lattice_table sets up are written and read, so the
// table is left uninitialised rather than cleared for every batch.
struct LatticeTable {
    int64_t x0 = 0;
    int64_t y0 = 0;
    int64_t width = 0;
    alignas(16) float gradient[256][2];
};

// The (x, y) gradients at four vertices, one 8-byte pair each, sorted into an x and a y
// register: moving a pair at once takes half the loads and shuffles of single floats.
inline void gather_gradients(const float *p0, const float *p1, const float *p2, const float *p3, __m128 &gx,
                             __m128 &gy) {
    const auto pair = [](const float *p) { return reinterpret_cast<const __m64 *>(p); };
    const __m128 first = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(p0)), pair(p1));
    const __m128 second = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(p2)), pair(p3));
    gx = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
    gy = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
}

// The table's entries at four cell numbers, which are below 256 and so fit the low
// 16 bits of each 32-bit lane.
inline void gather_table(const LatticeTable &table, __m128i cell, __m128 &gx, __m128 &gy) {
    gather_gradients(table.gradient[_mm_extract_epi16(cell, 0)], table.gradient[_mm_extract_epi16(cell, 2)],
                     table.gradient[_mm_extract_epi16(cell, 4)], table.gradient[_mm_extract_epi16(cell, 6)], gx, gy);
}

// The low 32 bits of four 64-bit integers, in one register.
inline __m128i low_halves(const int64_t *v) {
    const __m128i first = _mm_load_si128(reinterpret_cast<const __m128i *>(v));
    const __m128i second = _mm_load_si128(reinterpret_cast<const __m128i *>(v + 2));
    return _mm_unpacklo_epi64(_mm_shuffle_epi32(first, _MM_SHUFFLE(3, 1, 2, 0)),
                              _mm_shuffle_epi32(second, _MM_SHUFFLE(3, 1, 2, 0)));
}

// split_floor on two coordinates: their floors as integers go to `floors`, and the
// offsets from the floors, rounded to f32, come back in the two low lanes.
inline __m128 split_floor_2(__m128d v, int64_t *floors) {
    const __m128d shift = _mm_set1_pd(0x1.8p52);
    const __m128d shifted = _mm_add_pd(v, shift);
    const __m128d nearest = _mm_sub_pd(shifted, shift);
    const __m128d above = _mm_cmpgt_pd(nearest, v);
    const __m128d floored = _mm_sub_pd(nearest, _mm_and_pd(above, _mm_set1_pd(1.0)));
    // The rounded integer sits in the mantissa; the all-ones mask of `above` is -1 as an
    // integer.
    const __m128i bits = _mm_sub_epi64(_mm_castpd_si128(shifted), _mm_castpd_si128(shift));
    _mm_store_si128(reinterpret_cast<__m128i *>(floors), _mm_add_epi64(bits, _mm_castpd_si128(above)));
    return _mm_cvtpd_ps(_mm_sub_pd(v, floored));
}

inline bool noise_4(uint64_t seed, const double *x, const double *y, float *out, const LatticeTable *table) {
    const __m128d skew = _mm_set1_pd(SKEW_2D);
    __m128d xs[2], ys[2];
    for (int half = 0; half < 2; ++half) {
        const __m128d px = _mm_loadu_pd(x + 2 * half);
        const __m128d py = _mm_loadu_pd(y + 2 * half);
        const __m128d s = _mm_mul_pd(_mm_add_pd(px, py), skew);
        xs[half] = _mm_add_pd(px, s);
        ys[half] = _mm_add_pd(py, s);
    }
    // A filled table already bounds every point well inside the quick floor's range.
    if (table == nullptr) {
        const __m128d sign = _mm_set1_pd(-0.0);
        const __m128d limit = _mm_set1_pd(0x1p51);
        __m128d small = _mm_cmplt_pd(_mm_andnot_pd(sign, xs[0]), limit);
        small = _mm_and_pd(small, _mm_cmplt_pd(_mm_andnot_pd(sign, xs[1]), limit));
        small = _mm_and_pd(small, _mm_cmplt_pd(_mm_andnot_pd(sign, ys[0]), limit));
        small = _mm_and_pd(small, _mm_cmplt_pd(_mm_andnot_pd(sign, ys[1]), limit));
        if (_mm_movemask_pd(small) != 3) return false;
    }

    alignas(16) int64_t xsb[4], ysb[4];
    const __m128 xi = _mm_movelh_ps(split_floor_2(xs[0], xsb), split_floor_2(xs[1], xsb + 2));
    const __m128 yi = _mm_movelh_ps(split_floor_2(ys[0], ysb), split_floor_2(ys[1], ysb + 2));

    const __m128 t = _mm_mul_ps(_mm_add_ps(xi, yi), _mm_set1_ps(U));
    const __m128 dx0 = _mm_add_ps(xi, t);
    const __m128 dy0 = _mm_add_ps(yi, t);
    const __m128 upper = _mm_cmpgt_ps(dy0, dx0);

    // Gradients built in registers: storing lanes one by one and loading them as a vector
    // would stall on store forwarding.
    __m128 gx[3], gy[3];
    if (table != nullptr) {
        // Cell numbers in 32-bit lanes: a vertex's offsets from the table's corner are
        // small and non-negative, so the low halves of the floors give them exactly, and
        // row * width < 256 makes the 16-bit multiply exact (the upper halves stay zero).
        const int32_t width = static_cast<int32_t>(table->width);
        const __m128i column = _mm_sub_epi32(low_halves(xsb), _mm_set1_epi32(static_cast<int32_t>(table->x0)));
        const __m128i row = _mm_sub_epi32(low_halves(ysb), _mm_set1_epi32(static_cast<int32_t>(table->y0)));
        const __m128i cell = _mm_add_epi32(column, _mm_mullo_epi16(row, _mm_set1_epi32(width)));
        // The third vertex is one row up where dy0 > dx0 and one column right elsewhere.
        const __m128i third_step =
            _mm_add_epi32(_mm_set1_epi32(1), _mm_and_si128(_mm_castps_si128(upper), _mm_set1_epi32(width - 1)));
        gather_table(*table, cell, gx[0], gy[0]);
        gather_table(*table, _mm_add_epi32(cell, _mm_set1_epi32(width + 1)), gx[1], gy[1]);
        gather_table(*table, _mm_add_epi32(cell, third_step), gx[2], gy[2]);
    } else {
        const int upper_bits = _mm_movemask_ps(upper);
        const float *pair[3][4];
        for (int lane = 0; lane < 4; ++lane) {
            const uint64_t xsbp = static_cast<uint64_t>(xsb[lane]) * UPRIME_X;
            const uint64_t ysbp = static_cast<uint64_t>(ysb[lane]) * UPRIME_Y;
            const uint64_t upper_mask = uint64_t{0} - static_cast<uint64_t>((upper_bits >> lane) & 1);
            pair[0][lane] = &GRADIENT_TABLE[gradient_index(seed, xsbp, ysbp)];
            pair[1][lane] = &GRADIENT_TABLE[gradient_index(seed, xsbp + UPRIME_X, ysbp + UPRIME_Y)];
            pair[2][lane] =
                &GRADIENT_TABLE[gradient_index(seed, xsbp + (UPRIME_X & ~upper_mask), ysbp + (UPRIME_Y & upper_mask))];
        }
        for (int vertex = 0; vertex < 3; ++vertex) {
            const float *const *p = pair[vertex];
            gather_gradients(p[0], p[1], p[2], p[3], gx[vertex], gy[vertex]);
        }
    }

    const __m128 zero = _mm_setzero_ps();
    const __m128 r2 = _mm_set1_ps(RSQUARED_2D);
    const auto dot = [&](int vertex, __m128 dx, __m128 dy) {
        return _mm_add_ps(_mm_mul_ps(gx[vertex], dx), _mm_mul_ps(gy[vertex], dy));
    };
    const auto fourth = [](__m128 a) {
        const __m128 a2 = _mm_mul_ps(a, a);
        return _mm_mul_ps(a2, a2);
    };

    const __m128 a0 = _mm_sub_ps(_mm_sub_ps(r2, _mm_mul_ps(dx0, dx0)), _mm_mul_ps(dy0, dy0));
    __m128 value = _mm_and_ps(_mm_cmpgt_ps(a0, zero), _mm_mul_ps(fourth(a0), dot(0, dx0, dy0)));

    const __m128 a1 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(C1), t), _mm_set1_ps(C2)), a0);
    const __m128 dx1 = _mm_sub_ps(dx0, _mm_set1_ps(G1));
    const __m128 dy1 = _mm_sub_ps(dy0, _mm_set1_ps(G1));
    value = select_ps(_mm_cmpgt_ps(a1, zero), _mm_add_ps(_mm_mul_ps(fourth(a1), dot(1, dx1, dy1)), value), value);

    const __m128 g2 = _mm_set1_ps(G2), g3 = _mm_set1_ps(G3);
    const __m128 dx2 = _mm_add_ps(dx0, select_ps(upper, g2, g3));
    const __m128 dy2 = _mm_add_ps(dy0, select_ps(upper, g3, g2));
    const __m128 a2 = _mm_sub_ps(_mm_sub_ps(r2, _mm_mul_ps(dx2, dx2)), _mm_mul_ps(dy2, dy2));
    value = select_ps(_mm_cmpgt_ps(a2, zero), _mm_add_ps(_mm_mul_ps(fourth(a2), dot(2, dx2, dy2)), value), value);

    _mm_storeu_ps(out, value);
    return true;
}
#endif

} // namespace

const float GRADIENTS_2D[256] = {
#define NOISE_ROW(k) GRADIENT_TABLE[k], GRADIENT_TABLE[k + 1], GRADIENT_TABLE[k + 2], GRADIENT_TABLE[k + 3]
#define NOISE_ROW16(k) NOISE_ROW(k), NOISE_ROW(k + 4), NOISE_ROW(k + 8), NOISE_ROW(k + 12)
    NOISE_ROW16(0),   NOISE_ROW16(16),  NOISE_ROW16(32),  NOISE_ROW16(48),  NOISE_ROW16(64),  NOISE_ROW16(80),
    NOISE_ROW16(96),  NOISE_ROW16(112), NOISE_ROW16(128), NOISE_ROW16(144), NOISE_ROW16(160), NOISE_ROW16(176),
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
    return gradient_dot(static_cast<uint64_t>(seed), static_cast<uint64_t>(xsvp), static_cast<uint64_t>(ysvp), dx, dy);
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

#if defined(__SSE2__)
namespace {

// Fills the table when the batch's skewed coordinates span a small enough block of
// lattice cells (and are all small and not NaN); false otherwise. The skewed coordinates
// xs = x + (x + y) * SKEW_2D and ys = y + (x + y) * SKEW_2D, with the evaluation's own f64
// roundings, never fall when x or y grows (every step is a sum or a product with a
// positive constant, rounded to nearest), so their bounds are those of the corners of the
// inputs' bounding box. Floor is monotone too, so every vertex a point uses lies in the
// block from the floor of the smallest to one past the floor of the largest.
bool fill_lattice_table(uint64_t seed, const double *x, const double *y, std::size_t count, LatticeTable &table) {
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d limit = _mm_set1_pd(0x1p40);
    __m128d low_x = _mm_set1_pd(x[0]), high_x = low_x, low_y = _mm_set1_pd(y[0]), high_y = low_y;
    __m128d small = _mm_castsi128_pd(_mm_set1_epi32(-1));
    const auto include = [&](__m128d px, __m128d py) {
        // A NaN fails the comparison, so it never reaches the bounds unnoticed.
        small = _mm_and_pd(small, _mm_cmplt_pd(_mm_andnot_pd(sign, px), limit));
        small = _mm_and_pd(small, _mm_cmplt_pd(_mm_andnot_pd(sign, py), limit));
        low_x = _mm_min_pd(low_x, px);
        high_x = _mm_max_pd(high_x, px);
        low_y = _mm_min_pd(low_y, py);
        high_y = _mm_max_pd(high_y, py);
    };
    std::size_t k = 0;
    for (; k + 2 <= count; k += 2) include(_mm_loadu_pd(x + k), _mm_loadu_pd(y + k));
    if (k < count) include(_mm_set1_pd(x[k]), _mm_set1_pd(y[k]));
    if (_mm_movemask_pd(small) != 3) return false;
    alignas(16) double lows_x[2], highs_x[2], lows_y[2], highs_y[2];
    _mm_store_pd(lows_x, low_x);
    _mm_store_pd(highs_x, high_x);
    _mm_store_pd(lows_y, low_y);
    _mm_store_pd(highs_y, high_y);
    const double lx = std::min(lows_x[0], lows_x[1]), hx = std::max(highs_x[0], highs_x[1]);
    const double ly = std::min(lows_y[0], lows_y[1]), hy = std::max(highs_y[0], highs_y[1]);
    const double low_s = (lx + ly) * SKEW_2D, high_s = (hx + hy) * SKEW_2D;

    table.x0 = floor_to_int(lx + low_s);
    table.y0 = floor_to_int(ly + low_s);
    table.width = floor_to_int(hx + high_s) + 2 - table.x0;
    const int64_t height = floor_to_int(hy + high_s) + 2 - table.y0;
    // Each side on its own first: for points far apart the product could overflow.
    const int64_t cells = static_cast<int64_t>(std::size(table.gradient));
    if (table.width > cells || height > cells || table.width * height > cells ||
        table.width * height > static_cast<int64_t>(count))
        return false;
    for (int64_t j = 0; j < height; ++j)
        for (int64_t i = 0; i < table.width; ++i) {
            const std::size_t gi = gradient_index(seed, static_cast<uint64_t>(table.x0 + i) * UPRIME_X,
                                                  static_cast<uint64_t>(table.y0 + j) * UPRIME_Y);
            table.gradient[i + j * table.width][0] = GRADIENT_TABLE[gi];
            table.gradient[i + j * table.width][1] = GRADIENT_TABLE[gi + 1];
        }
    return true;
}

} // namespace
#endif

void noise_2d_batch(int64_t seed, const double *x, const double *y, float *out, std::size_t count) {
    std::size_t k = 0;
#if defined(__SSE2__)
    LatticeTable table;
    const bool tabled = count >= 16 && fill_lattice_table(static_cast<uint64_t>(seed), x, y, count, table);
    for (; k + 4 <= count; k += 4)
        if (!noise_4(static_cast<uint64_t>(seed), x + k, y + k, out + k, tabled ? &table : nullptr))
            for (std::size_t m = k; m < k + 4; ++m) out[m] = noise_2d(seed, x[m], y[m]);
#endif
    for (; k < count; ++k) out[k] = noise_2d(seed, x[k], y[k]);
}

} // namespace noise
