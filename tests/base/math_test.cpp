/*
 * Checks that converting a float vector to integers drops each component's fraction.
 */
#include "base/math.h"

#include <gtest/gtest.h>

namespace game {
namespace {

TEST(Vec2Conversion, TruncatesTowardZero) {
    struct Case {
        float in;
        int64_t out;
    };
    // The negative fractions tell truncation from floor, which would turn -1.7 into -2.
    const Case cases[] = {{2.9f, 2}, {-0.5f, 0}, {-1.7f, -1}, {40.0f, 40}, {-16777216.0f, -16777216}};
    for (const Case &c : cases) {
        EXPECT_EQ(vec2_to_vec2i({c.in, c.in}), (Vec2i{c.out, c.out})) << c.in;
    }
}

} // namespace
} // namespace game
