// Files made of checksummed blocks, the frame that recordings and world files share: a start
// of 8 bytes of magic and a 4-byte version, then blocks, each its kind (1 byte), its payload's
// length (varint), the payload and a checksum (4 bytes, the low half of digest_bytes over the
// kind and the payload). What a block holds is its file's own business; this is the framing,
// written and read once, with a reader that never reads past the bytes it is given.
#pragma once

#include "base/byte_code.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace game {

constexpr size_t BLOCK_MAGIC_BYTES = 8;
constexpr size_t BLOCK_VERSION_BYTES = 4;
constexpr size_t BLOCK_CHECKSUM_BYTES = 4;

// The file's first bytes: `magic` (BLOCK_MAGIC_BYTES of them) and `version`.
std::string encode_block_file_start(std::string_view magic, uint32_t version);
// A block's checksum: the low half of digest_bytes over its kind and payload.
uint32_t get_block_checksum(uint8_t kind, std::string_view payload);
// Appends one block of `kind` with `payload` to `out`.
void append_block(std::string &out, uint8_t kind, std::string_view payload);
// The same for a file's own enumeration of its kinds, one byte each.
template <typename Kind>
requires(std::is_enum_v<Kind> && sizeof(Kind) == 1) void append_block(std::string &out, Kind kind,
                                                                      std::string_view payload) {
    append_block(out, static_cast<uint8_t>(kind), payload);
}

enum class BlockFileStart {
    READ,          // the magic, and the version read
    NOT_THIS_KIND, // other bytes than the magic: some other file
    CUT_SHORT,     // the magic, and the version not all there
};
// Reads the start from the beginning of `in` and moves past it.
BlockFileStart read_block_file_start(ByteReader &in, std::string_view magic, uint32_t &version);

// One block as read: its kind, a view of its payload in the bytes read, where it starts in
// them and the length it gives.
struct Block {
    uint8_t kind = 0;
    std::span<const uint8_t> payload;
    size_t start = 0;
    uint64_t length = 0;
};
enum class BlockRead {
    READ,
    TORN,      // the bytes left begin a block that does not end within them (a write cut off)
    OVERSIZED, // its length is more than the most a block of this file holds
    DAMAGED,   // its checksum is not its kind's and payload's
};
// Reads the block at `in.at`, of at most `max_payload` bytes, and moves past it (when READ).
BlockRead read_block(ByteReader &in, size_t max_payload, Block &block);

} // namespace game
