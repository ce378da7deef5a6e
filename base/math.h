// Vec2i, the whole-number pair that carries cells, chunks and sprite-sheet cells, and
// its conversions to and from the float vector of the base records.
#pragma once

#include "base/records.h"

#include <cstddef>
#include <cstdint>

namespace game {

using rl::Camera2D;
using rl::Color;
using rl::Rectangle;
using rl::Texture2D;
using rl::Vector2;

struct Vec2i {
    int64_t x = 0;
    int64_t y = 0;

    friend bool operator==(const Vec2i &, const Vec2i &) = default;
};

inline Vec2i operator+(Vec2i a, Vec2i b) { return {a.x + b.x, a.y + b.y}; }

struct Vec2iHash {
    size_t operator()(const Vec2i &v) const noexcept {
        // Mix both halves so that neighbouring chunks land in different buckets.
        uint64_t h = static_cast<uint64_t>(v.x) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<uint64_t>(v.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        return static_cast<size_t>(h);
    }
};

// Each component to the nearest float (exact within the +-2^24 cells the world uses).
Vector2 vec2i_to_vec2(Vec2i v);
// Each component truncated toward zero through a 32-bit integer: 2.9 -> 2, -0.5 -> 0.
Vec2i vec2_to_vec2i(Vector2 v);

} // namespace game
