// The block framing of recordings and world files (block_file.h), its writer next to its
// reader.
#include "base/block_file.h"

#include "base/digest.h"

#include <algorithm>

namespace game {

std::string encode_block_file_start(std::string_view magic, uint32_t version) {
    std::string out(magic.substr(0, BLOCK_MAGIC_BYTES));
    put_le(out, version, BLOCK_VERSION_BYTES);
    return out;
}

uint32_t get_block_checksum(uint8_t kind, std::string_view payload) {
    // The kind's digest seeds the payload's, so a changed kind byte upsets the checksum just as a
    // changed payload does.
    const uint64_t seed = digest_bytes({&kind, 1});
    return static_cast<uint32_t>(digest_text(payload, seed));
}

void append_block(std::string &out, uint8_t kind, std::string_view payload) {
    out.push_back(static_cast<char>(kind));
    // A 300-byte payload needs two length bytes, so its block takes 1 + 2 + 300 + 4 = 307 bytes.
    put_varint(out, payload.size());
    out.append(payload);
    put_le(out, get_block_checksum(kind, payload), BLOCK_CHECKSUM_BYTES);
}

BlockFileStart read_block_file_start(ByteReader &in, std::string_view magic, uint32_t &version) {
    std::span<const uint8_t> found;
    // The comparison covers the lengths too, so a magic that is not 8 bytes long never matches.
    // Input shorter than 8 bytes is NOT_THIS_KIND, not CUT_SHORT.
    if (!in.take(BLOCK_MAGIC_BYTES, found) || !std::equal(found.begin(), found.end(), magic.begin(), magic.end()))
        return BlockFileStart::NOT_THIS_KIND;
    uint64_t value = 0;
    if (!in.le(value, BLOCK_VERSION_BYTES)) return BlockFileStart::CUT_SHORT;
    version = static_cast<uint32_t>(value);
    return BlockFileStart::READ;
}

BlockRead read_block(ByteReader &in, size_t max_payload, Block &block) {
    // Reads go through a copy, so after TORN, OVERSIZED or DAMAGED `in` still stands at the
    // block's start.
    ByteReader at = in;
    block = Block{};
    block.start = in.at;
    // A cut in the kind or the length is a cut all the same.
    if (!at.byte(block.kind) || !at.varint(block.length)) return BlockRead::TORN;
    // Tested before the payload is taken, so a length over the limit is OVERSIZED even where the
    // bytes run out as well.
    if (block.length > max_payload) return BlockRead::OVERSIZED;
    uint64_t checksum = 0;
    if (!at.take(block.length, block.payload) || !at.le(checksum, BLOCK_CHECKSUM_BYTES)) return BlockRead::TORN;
    const std::string_view payload(reinterpret_cast<const char *>(block.payload.data()), block.payload.size());
    if (get_block_checksum(block.kind, payload) != checksum) return BlockRead::DAMAGED;
    in = at;
    return BlockRead::READ;
}

} // namespace game
