/*
 * Pins down the exact text the formatter gives for integers, text, vectors, floats, enumerations
 * and hex digits. Most tests build a table of cases, formatting each value as the table is filled,
 * and then compare row by row. Hard floats are given by their bit patterns, so the value under
 * test is exact. Where the standard library can print floats itself, a sweep compares the
 * formatter with it; elsewhere only the tables check floats. The tests share no state, so they can
 * run in any order.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace game {
namespace {

struct FormatCase {
    const char *name;
    std::string actual;
    const char *expected;
};

// Copying the bytes keeps the pattern exact, subnormals included, where a pointer cast would break
// the aliasing rules.
float f32_from_bits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(Formatter, PrintsEachValueInItsDefaultForm) {
    // Dividing first rounds once in f32 and the product rounds again, which is how 12.179999
    // arises; find_desert computes its percentage in the same order.
    const float quotient = 1218.0f / 10000.0f;
    const FormatCase cases[] = {
        {"positive integer", format_text("%v", int64_t{23462547245}), "23462547245"},
        {"negative integer with %i", format_text("[%i,%i]", -3, 40), "[-3,40]"},
        {"text", format_text("Data dir: %v does not exist", "data/worlds/test_world"),
         "Data dir: data/worlds/test_world does not exist"},
        {"Vec2i", format_text("%v", Vec2i{3, -2}), "Vec2i{x = 3, y = -2}"},
        {"f32 percentage that is not 12.18", format_text("%v", quotient * 100.0f), "12.179999"},
        {"whole f32", format_text("%v", 25.0f), "25"},
        {"half f32", format_text("%v", 12.5f), "12.5"},
        {"zero f32", format_text("%v", 0.0f), "0"},
        {"small f32 has no exponent", format_text("%v", f32_from_bits(0x3727C5AC)), "0.00001"},
        {"missing argument", format_text("%v and %v", 1), "1 and %!v(MISSING)"},
        {"literal percent", format_text("100%% %v", 5), "100% 5"},
    };
    for (const FormatCase &c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Floats whose shortest fixed digits are easy to get wrong: the power of two whose gap below
// is half the gap above, the smallest and largest values, and values on a digit's edge.
TEST(Formatter, PrintsTheShortestFixedDigitsOfHardFloats) {
    // Shortest means the fewest digits that still read back as the same float, so the smallest
    // subnormal, about 1.4e-45, needs just a 1 in the 45th decimal.
    const FormatCase cases[] = {
        {"2^-96, whose rounded digits miss the narrow gap below it", format_text("%v", f32_from_bits(0x0F800000)),
         "0.000000000000000000000000000012621775"},
        {"2^-126, the smallest normal", format_text("%v", f32_from_bits(0x00800000)),
         "0.000000000000000000000000000000000000011754944"},
        {"the smallest subnormal", format_text("%v", f32_from_bits(0x00000001)),
         "0.000000000000000000000000000000000000000000001"},
        {"the largest f32, all of its digits", format_text("%v", std::numeric_limits<float>::max()),
         "340282346638528859811704183484516925440"},
        {"2^24 + 2", format_text("%v", 16777218.0f), "16777218"},
        {"2^33, an integer: all its digits", format_text("%v", 8589934592.0f), "8589934592"},
        {"2^-10", format_text("%v", 0.0009765625f), "0.0009765625"},
        {"0.1", format_text("%v", 0.1f), "0.1"},
        {"one ulp below 1", format_text("%v", f32_from_bits(0x3F7FFFFF)), "0.99999994"},
        {"one ulp above 1", format_text("%v", f32_from_bits(0x3F800001)), "1.0000001"},
        {"negative", format_text("%v", -31.32f), "-31.32"},
        {"negative zero", format_text("%v", -0.0f), "-0"},
        {"infinity", format_text("%v", std::numeric_limits<float>::infinity()), "inf"},
        {"negative infinity", format_text("%v", -std::numeric_limits<float>::infinity()), "-inf"},
        {"nan", format_text("%v", std::numeric_limits<float>::quiet_NaN()), "nan"},
    };
    for (const FormatCase &c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

#if defined(__cpp_lib_to_chars)
// Where the standard library has the floating-point std::to_chars, the formatter gives its
// digits exactly: every power of two, its neighbours, and a spread over all finite floats.
TEST(Formatter, PrintsFloatsAsStdToCharsDoes) {
    std::vector<uint32_t> patterns;
    // Stops at 254 because exponent 255 holds the infinities and NaNs.
    for (uint32_t exponent = 0; exponent < 255; ++exponent) {
        const uint32_t power = exponent << 23;
        for (uint32_t offset : {0u, 1u, 2u, 3u}) {
            patterns.push_back(power + offset);
            // For exponent 0 the power is 0, and subtracting 1 would wrap to 0xFFFFFFFF, a NaN.
            if (power >= offset) patterns.push_back(power - offset);
        }
    }
    // The odd step keeps changing the low mantissa bits; a step of 65536 would leave the lowest 16
    // at zero.
    for (uint64_t bits = 0; bits < 0x7F800000u; bits += 65521) patterns.push_back(static_cast<uint32_t>(bits));
    int mismatches = 0;
    for (uint32_t bits : patterns) {
        for (uint32_t sign : {0u, 0x80000000u}) {
            const float value = f32_from_bits(bits | sign);
            if (!std::isfinite(value)) continue;
            // The longest results have about 48 characters, such as a minus sign, "0." and 45
            // decimals, so 64 leave room.
            char expected[64];
            // Fixed format without a precision asks for the shortest digits that read back
            // exactly. No terminator is written, so `end` marks where the text stops.
            auto [end, ec] = std::to_chars(expected, expected + sizeof expected, value, std::chars_format::fixed);
            ASSERT_EQ(ec, std::errc{});
            const std::string actual = format_text("%v", value);
            // The count rises only on a mismatch, and just the first ten are printed; the final
            // check still sees the full number.
            if (actual != std::string(expected, end) && ++mismatches <= 10)
                ADD_FAILURE() << "bits 0x" << std::hex << (bits | sign) << ": " << actual << " instead of "
                              << std::string(expected, end);
        }
    }
    EXPECT_EQ(mismatches, 0);
}
#endif

// An enumeration of the test's own: the formatter knows no enumeration of the game, only
// the names each one gives through enum_member_names.
enum class Season : int64_t { SPRING, SUMMER };
constexpr std::string_view season_names[] = {"SPRING", "SUMMER"};
// The parameter is unnamed because only its type matters, to pick this overload.
std::span<const std::string_view> enum_member_names(Season) { return season_names; }

TEST(Formatter, PrintsAnEnumerationByTheNamesItGives) {
    EXPECT_EQ(format_text("%v", Season::SUMMER), "SUMMER");
    // With two names, 2 is the first value past the end; it and -1 must print as numbers, not
    // index the table.
    EXPECT_EQ(format_text("%v", static_cast<Season>(2)), "%!(BAD ENUM VALUE=2)");
    EXPECT_EQ(format_text("%v", static_cast<Season>(-1)), "%!(BAD ENUM VALUE=-1)");
}

TEST(Formatter, JoinsPrintedValuesWithSpacesAndEndsTheLine) {
    testing::internal::CaptureStdout();
    // The leading text is two spaces and the separator adds a third, hence three before SPRING.
    print_line("  ", Season::SPRING, ":", 3132, "tiles (", 31.32f, "%)");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "   SPRING : 3132 tiles ( 31.32 %)\n");
}

// Digests, temporaries' names and escaped bytes: zeros kept in front, only the lowest digits.
TEST(Formatter, PrintsHexDigitsToTheirWidth) {
    // The width is an exact count: eight digits of 0x12345678AB drop the leading 12.
    const FormatCase cases[] = {
        {"a byte", hex_digits(0x0A, 2), "0a"},
        {"zero, sixteen digits", hex_digits(0, 16), "0000000000000000"},
        {"every digit", hex_digits(0x0123456789ABCDEFu, 16), "0123456789abcdef"},
        {"the top bits", hex_digits(0xFFFFFFFFFFFFFFFFu, 16), "ffffffffffffffff"},
        {"a wider value: its lowest digits", hex_digits(0x12345678ABu, 8), "345678ab"},
    };
    for (const FormatCase &c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

} // namespace
} // namespace game
