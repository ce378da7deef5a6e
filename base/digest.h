// The one digest of the game's bytes: XXH64, a fast 64-bit hash, over bytes read in
// little-endian order on every host, so that a recording's digest made on x86-64 is the one
// a replay on big-endian s390x or in WebAssembly makes of the same bytes. It tells bytes
// apart, not adversaries: nothing relies on it being hard to forge.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace game {

// XXH64 of `bytes` with `seed`; touches nothing.
uint64_t digest_bytes(std::span<const uint8_t> bytes, uint64_t seed = 0);
uint64_t digest_text(std::string_view text, uint64_t seed = 0);

} // namespace game
