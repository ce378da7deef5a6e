// Varints, little-endian numbers and their bounded reader (byte_code.h).
#include "base/byte_code.h"

namespace game {

void put_varint(std::string &out, uint64_t value) {
    // 300 goes out as 0xAC 0x02: its low seven bits, 0x2C, with the top bit set, then 300 >> 7 =
    // 2.
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void put_le(std::string &out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_string(std::string &out, std::string_view text) {
    put_varint(out, text.size());
    out.append(text);
}

bool ByteReader::byte(uint8_t &value) {
    if (at >= bytes.size()) return false;
    value = bytes[at++];
    return true;
}

bool ByteReader::varint(uint64_t &value) {
    value = 0;
    for (int i = 0; i < MAX_VARINT_BYTES; ++i) {
        uint8_t part = 0;
        if (!byte(part)) return false;
        // The tenth byte holds only the 64th bit.
        if (i == MAX_VARINT_BYTES - 1 && part > 1) return false;
        value |= uint64_t{part & 0x7Fu} << (7 * i);
        // Padded forms pass too: 0x80 0x00 reads as 0.
        if ((part & 0x80) == 0) return true;
    }
    return false;
}

bool ByteReader::signed_varint(int64_t &value) {
    uint64_t raw = 0;
    if (!varint(raw)) return false;
    value = unzigzag(raw);
    return true;
}

bool ByteReader::le(uint64_t &value, int count) {
    // The whole width is checked first, so a failure leaves `value` and `at` as they were, unlike
    // in varint.
    if (left() < static_cast<size_t>(count)) return false;
    value = 0;
    for (int i = 0; i < count; ++i) value |= uint64_t{bytes[at + i]} << (8 * i);
    at += count;
    return true;
}

bool ByteReader::take(size_t count, std::span<const uint8_t> &out) {
    // Compared with what is left, because at + count could wrap round for a huge count.
    if (left() < count) return false;
    out = bytes.subspan(at, count);
    at += count;
    return true;
}

bool ByteReader::string(size_t max, std::string &out) {
    uint64_t length = 0;
    std::span<const uint8_t> raw;
    // The length is held to `max` before take narrows it to size_t. On failure `out` keeps its old
    // text, though `at` may already be past the length.
    if (!varint(length) || length > max || !take(length, raw)) return false;
    out.assign(raw.begin(), raw.end());
    return true;
}

} // namespace game
