// XXH64 as its authors specify it, with every word read little-endian by hand.
#include "base/digest.h"

namespace game {
namespace {

constexpr uint64_t PRIME_1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t PRIME_2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t PRIME_3 = 0x165667B19E3779F9ull;
constexpr uint64_t PRIME_4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t PRIME_5 = 0x27D4EB2F165667C5ull;

// `bits` must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
constexpr uint64_t rotate_left(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

// Builds the word from its highest byte down, one byte at a time, so `at` needs no alignment and
// the host's byte order does not matter.
uint64_t read_le64(const uint8_t *at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

uint32_t read_le32(const uint8_t *at) {
    return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) | (uint32_t{at[3]} << 24);
}

uint64_t mix_round(uint64_t accumulator, uint64_t input) {
    accumulator += input * PRIME_2;
    accumulator = rotate_left(accumulator, 31);
    return accumulator * PRIME_1;
}

uint64_t merge_round(uint64_t hash, uint64_t accumulator) {
    hash ^= mix_round(0, accumulator);
    return hash * PRIME_1 + PRIME_4;
}

} // namespace

// Takes the input in ever smaller pieces: 70 bytes are two 32-byte stripes, no 8-byte word, one
// 4-byte word and two single bytes. Sums and products wrap modulo 2^64 by design.
uint64_t digest_bytes(std::span<const uint8_t> bytes, uint64_t seed) {
    const uint8_t *at = bytes.data();
    const uint8_t *const end = at + bytes.size();
    uint64_t hash = 0;
    if (bytes.size() >= 32) {
        uint64_t v1 = seed + PRIME_1 + PRIME_2;
        uint64_t v2 = seed + PRIME_2;
        uint64_t v3 = seed;
        uint64_t v4 = seed - PRIME_1;
        // Each lane depends only on its own eight bytes of every stripe, so the four can be
        // computed side by side.
        for (; end - at >= 32; at += 32) {
            v1 = mix_round(v1, read_le64(at));
            v2 = mix_round(v2, read_le64(at + 8));
            v3 = mix_round(v3, read_le64(at + 16));
            v4 = mix_round(v4, read_le64(at + 24));
        }
        hash = rotate_left(v1, 1) + rotate_left(v2, 7) + rotate_left(v3, 12) + rotate_left(v4, 18);
        hash = merge_round(hash, v1);
        hash = merge_round(hash, v2);
        hash = merge_round(hash, v3);
        hash = merge_round(hash, v4);
    } else {
        // Under 32 bytes the lanes never start; empty input reads no memory and its digest comes
        // from the seed alone.
        hash = seed + PRIME_5;
    }
    // The full length goes in, not just what is left after the stripes.
    hash += static_cast<uint64_t>(bytes.size());
    for (; end - at >= 8; at += 8) {
        hash ^= mix_round(0, read_le64(at));
        hash = rotate_left(hash, 27) * PRIME_1 + PRIME_4;
    }
    if (end - at >= 4) {
        hash ^= uint64_t{read_le32(at)} * PRIME_1;
        hash = rotate_left(hash, 23) * PRIME_2 + PRIME_3;
        at += 4;
    }
    for (; at < end; ++at) {
        hash ^= uint64_t{*at} * PRIME_5;
        hash = rotate_left(hash, 11) * PRIME_1;
    }
    // The shifts carry high bits down into the low ones, which multiplication alone cannot do, as
    // it only moves changes upward.
    hash ^= hash >> 33;
    hash *= PRIME_2;
    hash ^= hash >> 29;
    hash *= PRIME_3;
    hash ^= hash >> 32;
    return hash;
}

uint64_t digest_text(std::string_view text, uint64_t seed) {
    return digest_bytes({reinterpret_cast<const uint8_t *>(text.data()), text.size()}, seed);
}

} // namespace game
