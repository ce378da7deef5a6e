// Conversions between Vec2i and the platform's float vector.
#include "base/math.h"

namespace game {

Vector2 vec2i_to_vec2(Vec2i v) { return {static_cast<float>(v.x), static_cast<float>(v.y)}; }

Vec2i vec2_to_vec2i(Vector2 v) {
    return {static_cast<int64_t>(static_cast<int32_t>(v.x)), static_cast<int64_t>(static_cast<int32_t>(v.y))};
}

} // namespace game
