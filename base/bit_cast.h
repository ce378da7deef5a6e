// The bits of one value read as another type of the same size, for noise and terrain on
// every compiler the game is built with (some standard libraries lack std::bit_cast).
#pragma once

#include <type_traits>

namespace game {

template <typename To, typename From> constexpr To bit_cast(const From &from) {
    static_assert(sizeof(To) == sizeof(From), "bit_cast needs types of one size");
    static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>);
    return __builtin_bit_cast(To, from);
}

} // namespace game
