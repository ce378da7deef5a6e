// Numbers in byte strings, as recordings keep them: little-endian fixed widths, varints
// (7 bits a byte, the low ones first, the top bit saying more follow) and zigzag for signed
// values, so that small numbers of either sign take one byte. The reader says of every read
// whether the bytes were there, so that nothing reads past the end of damaged data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace game {

// The most bytes a 64-bit varint takes.
constexpr int MAX_VARINT_BYTES = 10;

// Appends `value` as a varint.
void put_varint(std::string &out, uint64_t value);
// Appends the low `bytes` bytes of `value`, the lowest first.
void put_le(std::string &out, uint64_t value, int bytes);
// Appends a string: its length (varint), then its bytes.
void put_string(std::string &out, std::string_view text);

// Signed values as unsigned ones with the sign in the lowest bit: 0, -1, 1, -2 ... give
// 0, 1, 2, 3 ...
constexpr uint64_t zigzag(int64_t value) {
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
constexpr int64_t unzigzag(uint64_t value) {
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

// Reads from `bytes`, starting at `at`; each read returns false, and moves on by nothing
// that can be trusted, when the bytes are not there or do not make the value.
struct ByteReader {
    std::span<const uint8_t> bytes;
    size_t at = 0;

    size_t left() const { return bytes.size() - at; }
    bool byte(uint8_t &value);
    // False too for a varint longer than 64 bits.
    bool varint(uint64_t &value);
    bool signed_varint(int64_t &value);
    bool le(uint64_t &value, int count);
    // The next `count` bytes, as a view into `bytes`.
    bool take(size_t count, std::span<const uint8_t> &out);
    // A string as put_string wrote it, false too when it is longer than `max` bytes.
    bool string(size_t max, std::string &out);
};

} // namespace game
