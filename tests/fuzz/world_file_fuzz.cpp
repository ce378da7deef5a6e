// Fuzz target: any bytes at all as a world file. The reader refuses what it cannot open with a
// reason and never reads past the bytes; the fuzzer's bytes are tried as they are, with every
// block's checksum made right (so that the insides of blocks are fuzzed too), and as the one
// chunk file of a world file (so that the checks of its entries are). What the reader accepts
// is a world an import can make: it is imported into a scratch directory, whose files must be
// exactly the file's entries, and removed again.
#include "base/block_file.h"
#include "store/chunk_file.h"
#include "store/scratch_dir.h"
#include "store/world_file.h"
#include "store/world_seed.h"
#include "terrain/terrain.h"

#include <sanitizer/common_interface_defs.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_set>

namespace {

using namespace game;

std::string work_dir; // the imports' data/worlds

[[noreturn]] void fail(const std::string &what) {
    const std::string line = "world file fuzz: " + what;
    __sanitizer_report_error_summary(line.c_str());
    std::abort();
}

void require(bool condition, const char *what) {
    if (!condition) fail(what);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::span<const uint8_t> as_bytes(const std::string &text) {
    return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

// The bytes with each whole block's checksum set to what its kind and payload give.
std::string with_checksums_made_right(std::string bytes) {
    ByteReader in{as_bytes(bytes), BLOCK_MAGIC_BYTES + BLOCK_VERSION_BYTES};
    while (in.left() > 0) {
        uint8_t kind = 0;
        uint64_t length = 0;
        if (!in.byte(kind) || !in.varint(length) || length > in.left() || in.left() - length < BLOCK_CHECKSUM_BYTES)
            break;
        in.at += length;
        const uint32_t checksum = get_block_checksum(kind, std::string_view(bytes).substr(in.at - length, length));
        for (size_t i = 0; i < BLOCK_CHECKSUM_BYTES; ++i)
            bytes[in.at + i] = static_cast<char>((checksum >> (8 * i)) & 0xFF);
        in.at += BLOCK_CHECKSUM_BYTES;
    }
    return bytes;
}

void check_accepted(const WorldFile &world) {
    require(check_world_name(world.world_name).empty(), "a world's name that cannot name a world was read");
    std::unordered_set<Vec2i, Vec2iHash> positions;
    for (const WorldFileChunk &chunk : world.chunks) {
        require(positions.insert(chunk.position).second, "a chunk file given twice was read");
        require(chunk.bytes.size() == CHUNK_FILE_SIZE, "a chunk file of the wrong size was read");
        ChunkFileRead read;
        std::copy(chunk.bytes.begin(), chunk.bytes.end(), read.bytes.begin());
        read.bytes_read = CHUNK_FILE_SIZE;
        judge_chunk_file_bytes(read, chunk.position);
        require(read.verdict == ChunkFileVerdict::WHOLE, "a chunk file the game would set aside was read");
        Chunk stored;
        decode_chunk(read.bytes, stored);
        require(match_chunk_with_seed(stored, world.seed) != SeedMatch::OTHER_SEED,
                "a chunk file of another seed was read");
    }
}

void import_and_compare(const WorldFile &world) {
    WorldImport made;
    const std::string problem = import_world(work_dir, "fuzzed", world, made);
    if (!problem.empty()) fail("an accepted world file was not imported: " + problem);
    require(read_file(made.world_dir + "/seed") == encode_world_seed(world.seed), "the imported seed file differs");
    for (const WorldFileChunk &chunk : world.chunks) {
        const std::string written = read_file(made.world_dir + "/chunks/" + get_chunk_file_name(chunk.position));
        require(written == std::string(chunk.bytes.begin(), chunk.bytes.end()), "an imported chunk file differs");
    }
    remove_tree(made.world_dir);
}

void try_world_file(const std::string &bytes) {
    WorldFile world;
    if (!read_world_file(as_bytes(bytes), world).empty()) return;
    check_accepted(world);
    import_and_compare(world);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vandrel-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary directory");
    work_dir = pattern;
    std::atexit([] { remove_tree(work_dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    try_world_file(bytes);
    if (size > BLOCK_MAGIC_BYTES + BLOCK_VERSION_BYTES) {
        const std::string fixed = with_checksums_made_right(bytes);
        if (fixed != bytes) try_world_file(fixed);
    }
    // As the one chunk file of a world, named as its first bytes say its position is: the
    // corpus's chunk files are of the built-in seed.
    if (size >= 16) {
        uint64_t x = 0;
        uint64_t y = 0;
        for (int i = 0; i < 8; ++i) {
            x |= uint64_t{data[i]} << (8 * i);
            y |= uint64_t{data[8 + i]} << (8 * i);
        }
        const Vec2i position{static_cast<int64_t>(x), static_cast<int64_t>(y)};
        const WorldFileChunk chunk{position, {data, size}};
        try_world_file(encode_world_file("0.1.0", "fuzzed", WORLD_SEED, {&chunk, 1}));
    }
    return 0;
}
