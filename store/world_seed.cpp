// World names and the seed file.
#include "store/world_seed.h"

#include "store/atomic_file.h"
#include "store/chunk_file.h"
#include "store/world.h"
#include "terrain/terrain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace game {
namespace {

// A seed file is one number and a newline: anything longer is not one.
constexpr size_t MAX_SEED_FILE_BYTES = 32;
// Chunk files read at most to check a world's seed against, beyond the start chunk's, and
// whole ones kept of them.
constexpr int MAX_WITNESS_READS = 16;
constexpr size_t MAX_WITNESSES = 8;

// The length of the UTF-8 sequence starting at `at`, or 0 when it is not one (overlong
// forms, surrogates and code points beyond U+10FFFF included).
size_t utf8_sequence_length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t code = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII, so
    // two-byte sequences need no overlong check below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // Cut off by the end of the text. `at` must lie inside the text, or the subtraction would
    // wrap.
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits. For E2 82 AC the code goes from 0x02 to 0x82 to
        // 0x20AC.
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // E0 80 AF, for example, comes to 0x2F, a '/' spelled in three bytes, and is refused as below
    // 0x800.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) return 0;
    return length;
}

// Whether the directory holds a file named like a chunk file.
bool has_chunk_files(const std::string &chunks_dir) {
    // Goes by names alone and opens no chunk file. A directory that cannot be opened counts as
    // having none.
    DIR *dir = opendir(chunks_dir.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    Vec2i position;
    while (const dirent *entry = readdir(dir)) {
        if (parse_chunk_file_name(entry->d_name, position)) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// `replaceable` is set when a regular seed file was read but its contents are no seed, and stays
// false when the file could not be opened or read or is not a regular one. The seed of 0 means
// nothing here.
WorldSeed damaged(const std::string &what, bool replaceable = false) {
    return {WorldSeed::Kind::DAMAGED, 0, what, replaceable};
}

// The chunk file at `position` among the witnesses, when it is whole.
bool read_witness(const std::string &chunks_dir, Vec2i position, SeedWitnesses &witnesses) {
    const std::string name = get_chunk_file_name(position);
    const ChunkFileRead read = read_chunk_file(AT_FDCWD, chunks_dir + "/" + name, position);
    if (read.verdict != ChunkFileVerdict::WHOLE) return false;
    // Names and chunks grow together, so that one index means the same file in both. A file that
    // is not whole adds to neither.
    witnesses.names.push_back(name);
    decode_chunk(read.bytes, witnesses.chunks.emplace_back());
    return true;
}

} // namespace

std::string get_world_seed_path(const std::string &world_dir) { return get_world_file(world_dir, WORLD_SEED_FILE); }

// With no seed file, the chunk files decide: a missing world directory, or one without chunk
// files, is NEW, while one that has them is BUILT_IN and gets `built_in_seed`.
WorldSeed read_world_seed(const std::string &world_dir, int64_t built_in_seed) {
    const std::string path = get_world_seed_path(world_dir);
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, which is reported by name below.
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; fstat then turns
    // that away.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) return damaged("it is a symbolic link");
        if (error != ENOENT) return damaged(std::strerror(error));
        struct stat info {};
        if (stat(world_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {WorldSeed::Kind::NEW, 0, ""};
        if (!has_chunk_files(get_world_file(world_dir, CHUNKS_DIR_NAME))) return {WorldSeed::Kind::NEW, 0, ""};
        return {WorldSeed::Kind::BUILT_IN, built_in_seed, ""};
    }
    struct stat info {};
    // One byte more than the limit, so that a longer file shows itself: 32 bytes read may still be
    // a seed, 33 are too many.
    char text[MAX_SEED_FILE_BYTES + 1];
    ssize_t got = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        do {
            got = read(fd, text, sizeof text);
        } while (got < 0 && errno == EINTR);
    }
    // Taken before close, which may change errno.
    const int error = errno;
    const bool regular = S_ISREG(info.st_mode);
    close(fd);
    if (!regular) return damaged("it is not a regular file");
    if (got < 0) return damaged(std::strerror(error));
    if (static_cast<size_t>(got) > MAX_SEED_FILE_BYTES) return damaged("it holds more than a seed", true);
    int64_t seed = 0;
    if (!parse_world_seed({text, static_cast<size_t>(got)}, seed))
        return damaged("it holds no seed (a signed 64-bit number)", true);
    return {WorldSeed::Kind::RECORDED, seed, ""};
}

std::string encode_world_seed(int64_t seed) { return std::to_string(seed) + "\n"; }

// At most one newline is dropped, and the number must then fill the text: "-5\n" gives -5, while "
// 5", "+5", "5\n\n" and a number beyond 64 bits are refused. `seed` counts only when this returns
// true, since "12x" leaves 12 in it.
bool parse_world_seed(std::string_view text, int64_t &seed) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
    return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

int write_world_seed(const std::string &world_dir, int64_t seed) {
    const std::string text = encode_world_seed(seed);
    return write_file_atomically(get_world_seed_path(world_dir),
                                 {reinterpret_cast<const uint8_t *>(text.data()), text.size()}, 0644);
}

SeedMatch match_chunk_with_seed(const Chunk &stored, int64_t seed) {
    const Chunk generated = generate_chunk(stored.position, seed);
    // Another biome settles it without comparing a single cell.
    if (stored.biome_id != generated.biome_id) return SeedMatch::OTHER_SEED;
    int unlike = 0;
    for (int64_t x = 0; x < CHUNK_SIZE; ++x) {
        for (int64_t y = 0; y < CHUNK_SIZE; ++y) {
            const Tile &was = generated.tiles[x][y];
            const Tile &is = stored.tiles[x][y];
            // A generated tree that is now nothing_tile is not counted as a difference, however
            // many there are, so a chunk with cleared trees can still agree with its seed.
            const bool felled = was.interaction == TileInteraction::TREE && tiles_equal(is, nothing_tile);
            if (!felled && !tiles_equal(is, was)) ++unlike;
        }
    }
    return unlike == 0                             ? SeedMatch::AGREES
           : unlike <= MAX_CELLS_CHANGED_ELSEWHERE ? SeedMatch::CHANGED
                                                   : SeedMatch::OTHER_SEED;
}

bool chunk_agrees_with_seed(const Chunk &stored, int64_t seed) {
    return match_chunk_with_seed(stored, seed) == SeedMatch::AGREES;
}

bool chunk_file_agrees_with_seed(std::span<const uint8_t> bytes, int64_t seed) {
    // first<CHUNK_FILE_SIZE>() requires at least that many bytes; any beyond them are ignored.
    if (bytes.size() < CHUNK_FILE_SIZE) return false;
    Chunk stored;
    decode_chunk(bytes.first<CHUNK_FILE_SIZE>(), stored);
    return chunk_agrees_with_seed(stored, seed);
}

SeedWitnesses read_seed_witnesses(const std::string &world_dir) {
    SeedWitnesses witnesses;
    const std::string chunks_dir = get_world_file(world_dir, CHUNKS_DIR_NAME);
    // Read first so that, when whole, it is also the first one match_world_with_seed asks. If it
    // is not, the others have to do.
    read_witness(chunks_dir, {0, 0}, witnesses);
    DIR *dir = opendir(chunks_dir.c_str());
    if (dir == nullptr) return witnesses;
    int reads = 0;
    Vec2i position;
    while (const dirent *entry = readdir(dir)) {
        // The start chunk, when whole, counts towards the 8 kept but not towards the 16 reads. The
        // second limit bounds the work in a directory full of damaged chunk files.
        if (witnesses.chunks.size() >= MAX_WITNESSES || reads >= MAX_WITNESS_READS) break;
        if (!parse_chunk_file_name(entry->d_name, position) || (position == Vec2i{0, 0})) continue;
        read_witness(chunks_dir, position, witnesses);
        ++reads;
    }
    closedir(dir);
    return witnesses;
}

// The first witness with a clear answer, AGREES or OTHER_SEED, decides and gives its name; CHANGED
// ones are passed over. If none is clear, or there are no witnesses, the answer is CHANGED and
// `name` is left alone.
SeedMatch match_world_with_seed(const SeedWitnesses &witnesses, int64_t seed, std::string *name) {
    for (size_t i = 0; i < witnesses.chunks.size(); ++i) {
        const SeedMatch match = match_chunk_with_seed(witnesses.chunks[i], seed);
        if (match == SeedMatch::CHANGED) continue;
        if (name != nullptr) *name = witnesses.names[i];
        return match;
    }
    return SeedMatch::CHANGED;
}

std::string check_world_name(std::string_view name) {
    if (name.empty()) return "a world needs a name";
    if (name.size() > MAX_WORLD_NAME_BYTES)
        return "a world's name is at most " + std::to_string(MAX_WORLD_NAME_BYTES) + " bytes";
    // Rules out "." and "..", and also the hidden names that imports use for their scratch
    // directories.
    if (name.front() == '.') return "a world's name cannot start with '.'";
    for (size_t at = 0; at < name.size();) {
        // `at` moves by whole sequences, so this is the first byte of a character. The '/' and
        // control tests see ASCII only, as the later bytes of a sequence are 0x80 or above.
        const unsigned char c = static_cast<unsigned char>(name[at]);
        if (c == '/') return "a world's name is one directory name, without '/'";
        if (c < 0x20 || c == 0x7F) return "a world's name cannot hold control characters";
        const size_t length = utf8_sequence_length(name, at);
        if (length == 0) return "a world's name must be valid UTF-8";
        at += length;
    }
    return "";
}

} // namespace game
