// World files: the writer next to the reader and its checks, the export of a world as the game
// would play it, and the import that makes a new world from a file, whole or not at all
// (world_file.h has the layout).
#include "store/world_file.h"

#include "base/format.h"
#include "store/atomic_file.h"
#include "store/scratch_dir.h"
#include "store/world.h"
#include "store/world_dirs.h"
#include "store/world_layout.h"
#include "store/world_seed.h"
#include "terrain/terrain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace game {
namespace {

// Turns a world's directory into one file of checksummed blocks, and such a file back into a
// directory. An export locks the world, gathers its seed and chunk files as blocks, puts the head
// in front and runs the result through read_world_file before handing it out. That reader leaves
// the chunk files as views into the caller's bytes, so those bytes must outlive the WorldFile,
// through an import too. An import fills a hidden scratch directory, syncs it, and renames the
// finished world into place. Problems travel as text, with "" for success.
constexpr size_t MAX_GAME_VERSION_BYTES = 32;
// The longest name a world file's entry may have: a chunk file's of the farthest chunk is 47.
constexpr size_t MAX_ENTRY_NAME_BYTES = 64;
// A seed file is one number and a newline.
constexpr size_t MAX_SEED_ENTRY_BYTES = 32;
// As the game makes a world's directories and files (less the umask).
constexpr mode_t WORLD_DIRECTORY_MODE = 0775;
constexpr mode_t WORLD_FILE_MODE = 0644;
// The hidden directory an import fills in data/worlds before it takes the world's name.
constexpr std::string_view IMPORT_PREFIX = "vandrel-import-";
// The world's directory in it, until it takes the world's name.
constexpr const char *IMPORTED_WORLD = "world";

// The length pins the random part to SCRATCH_RANDOM_CHARS characters, whatever they are.
// import_world hands this test to remove_stale_scratch_dirs, so widening it widens what may be
// removed from the worlds directory. A name that check_world_name accepts cannot match, as it
// never starts with a dot.
bool is_import_dir_name(std::string_view name) {
    return name.size() == 1 + IMPORT_PREFIX.size() + SCRATCH_RANDOM_CHARS && name.starts_with('.') &&
           name.substr(1).starts_with(IMPORT_PREFIX);
}

// Bytes from 0x80 up fail whether char is signed (they are negative, below 0x20) or not (they are
// above 0x7F). An empty text passes.
bool printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// An entry's name as a message shows it: quoted, whatever bytes it holds shown as \xNN.
std::string quote_name(std::string_view name) {
    std::string shown = "'";
    for (const char c : name) {
        // The quote and the backslash are escaped as well, so that the shown name has one reading:
        // a quote inside it becomes \x27 and cannot pass for the closing one.
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
            shown += c;
        } else {
            // Without the cast a byte such as 0xE9 would be negative where char is signed, and
            // would widen to a huge number.
            shown += "\\x" + hex_digits(static_cast<unsigned char>(c), 2);
        }
    }
    return shown + "'";
}

std::string_view as_text(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// `files` counts the seed file too: a world of 3 chunk files is written as 4.
std::string encode_world_file_head(std::string_view game_version, std::string_view world_name, size_t files) {
    std::string out = encode_block_file_start(WORLD_FILE_MAGIC, WORLD_FILE_VERSION);
    std::string head;
    put_string(head, game_version);
    put_string(head, world_name);
    put_varint(head, files);
    append_block(out, WorldFileBlock::WORLD, head);
    return out;
}

void append_world_file_entry(std::string &out, std::string_view name, std::string_view bytes) {
    std::string entry;
    // One byte is enough for the name's length: a varint holds up to 127 in one byte, and the
    // reader takes no name longer than MAX_ENTRY_NAME_BYTES.
    entry.reserve(1 + name.size() + bytes.size());
    put_string(entry, name);
    // The contents carry no length of their own. They run to the end of the payload, and
    // read_world_file takes them back as whatever follows the name.
    entry.append(bytes);
    append_block(out, WorldFileBlock::FILE, entry);
}

// The checks of one chunk file of a world file, in the order that costs least first.
std::string check_chunk_entry(const std::string &name, Vec2i position, std::span<const uint8_t> bytes, int64_t seed) {
    // Must come before the copy below, which writes as many bytes as the entry holds without
    // looking for room in read.bytes.
    if (bytes.size() != CHUNK_FILE_SIZE) {
        return format_text("its chunk file %v holds %v bytes, not the %v of a chunk file", name, bytes.size(),
                           CHUNK_FILE_SIZE);
    }
    // Filled by hand as if read from the disk, so that the judging and the wording for chunk files
    // on the disk serve for entries too.
    ChunkFileRead read;
    std::copy(bytes.begin(), bytes.end(), read.bytes.begin());
    read.bytes_read = bytes.size();
    judge_chunk_file_bytes(read, position);
    if (read.verdict != ChunkFileVerdict::WHOLE)
        return format_text("its chunk file %v %v", name, describe_unusable(read));
    Chunk chunk;
    decode_chunk(read.bytes, chunk);
    // Last because it generates the whole chunk anew to compare. Only OTHER_SEED refuses the
    // entry; a chunk that differs in a few cells (CHANGED) passes.
    if (match_chunk_with_seed(chunk, seed) == SeedMatch::OTHER_SEED)
        return format_text("its chunk file %v was not made with its seed %v", name, seed);
    return "";
}

// The next block, which must be whole and sound. `what` says which of the file's blocks it is.
std::string read_sound_block(ByteReader &file, Block &block, const std::string &what) {
    // A length above the limit has an outcome of its own, so that a wild length is not reported as
    // a file cut short.
    switch (read_block(file, MAX_WORLD_FILE_BLOCK_BYTES, block)) {
    case BlockRead::READ:
        return "";
    case BlockRead::TORN:
        return format_text("it is cut short at byte %v of %v, in %v", block.start, file.bytes.size(), what);
    case BlockRead::OVERSIZED:
        return format_text("%v (at byte %v) claims %v bytes, more than a world file's block holds", what, block.start,
                           block.length);
    case BlockRead::DAMAGED:
        return format_text("%v (at byte %v) is damaged (its checksum)", what, block.start);
    }
    return "";
}

// The chunk files in the directory `chunks_fd` by position, the names the game gives them only.
std::vector<Vec2i> list_chunk_files(int chunks_fd) {
    std::vector<Vec2i> positions;
    // closedir also closes the descriptor that fdopendir was given. Listing through a copy leaves
    // `chunks_fd` open for the caller, who reads the chunk files through it afterwards.
    const int listed = dup(chunks_fd);
    DIR *dir = listed >= 0 ? fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        if (listed >= 0) close(listed);
        return positions;
    }
    // The copy shares the descriptor's place in the directory, wherever an earlier listing left it.
    rewinddir(dir);
    Vec2i position;
    while (const dirent *entry = readdir(dir))
        if (parse_chunk_file_name(entry->d_name, position)) positions.push_back(position);
    closedir(dir);
    // readdir gives no fixed order; sorting makes the export's order depend on the positions
    // alone. They compare as numbers, so (0, 2) comes before (0, 10), which sorting the names as
    // text would turn round.
    std::sort(positions.begin(), positions.end(), [](Vec2i a, Vec2i b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return positions;
}

// Makes `path` and every directory above it that is missing, as the game makes data/worlds.
void make_directories(const std::string &path) {
    // The search starts at 1 so that the leading slash of an absolute path gives no empty name.
    // For "data/worlds" the first turn makes "data"; the second finds no slash, takes the whole
    // path and ends the loop.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        // The result is ignored, since a directory that exists already fails here as well. If one
        // is really missing afterwards, making the scratch directory in it fails and import_world
        // reports that.
        mkdir(path.substr(0, slash).c_str(), WORLD_DIRECTORY_MODE);
        if (slash == std::string::npos) break;
    }
}

// Writes one file of the new world into `dir_fd` and syncs its data. Returns 0 or the errno.
int write_world_entry(int dir_fd, const std::string &name, std::span<const uint8_t> bytes) {
    // The bytes go to a temporary file first and get their real name only in the commit. The
    // identity that the commit hands back is not needed here.
    Temporary temporary;
    if (const int error = write_temporary(dir_fd, name, bytes, WORLD_FILE_MODE, temporary); error != 0) return error;
    FileIdentity identity;
    return commit_temporary(dir_fd, temporary, name, identity);
}

// The import's own work in its hidden directory: the new world's directory in it (made as the
// game makes one, so with the game's usual mode), its seed file, its chunks directory and its
// files, all on the disk. Returns "" or why not.
std::string fill_import_dir(const ScratchDir &staging, const WorldFile &world) {
    if (mkdir((staging.path + "/" + IMPORTED_WORLD).c_str(), WORLD_DIRECTORY_MODE) != 0) return std::strerror(errno);
    const FileDescriptor dir(
        open((staging.path + "/" + IMPORTED_WORLD).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) return std::strerror(errno);
    // Kept in a variable because the span passed below only views the text.
    const std::string seed = encode_world_seed(world.seed);
    if (const int error =
            write_world_entry(dir.fd, WORLD_SEED_FILE, {reinterpret_cast<const uint8_t *>(seed.data()), seed.size()});
        error != 0)
        return format_text("its seed file cannot be written: %v", std::strerror(error));
    if (mkdirat(dir.fd, CHUNKS_DIR_NAME, WORLD_DIRECTORY_MODE) != 0) return std::strerror(errno);
    const FileDescriptor chunks(openat(dir.fd, CHUNKS_DIR_NAME, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (chunks.fd < 0) return std::strerror(errno);
    for (const WorldFileChunk &chunk : world.chunks) {
        const std::string name = get_chunk_file_name(chunk.position);
        if (const int error = write_world_entry(chunks.fd, name, chunk.bytes); error != 0)
            return format_text("its chunk file %v cannot be written: %v", name, std::strerror(error));
    }
    // From the inside out: the chunks directory, the world's, then the staging directory that
    // holds it. All of it comes before import_world's rename, so that the world's name cannot
    // reach the disk ahead of the files it leads to.
    if (const int error = sync_directory(chunks.fd); error != 0) return std::strerror(error);
    if (const int error = sync_directory(dir.fd); error != 0) return std::strerror(error);
    const FileDescriptor parent(open(staging.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parent.fd < 0) return std::strerror(errno);
    if (const int error = sync_directory(parent.fd); error != 0) return std::strerror(error);
    return "";
}

} // namespace

// Checks nothing itself. For read_world_file to accept the result, the positions must differ,
// there may be at most MAX_WORLD_FILE_CHUNKS of them, and the names and chunks must pass its
// checks.
std::string encode_world_file(std::string_view game_version, std::string_view world_name, int64_t seed,
                              std::span<const WorldFileChunk> chunks) {
    std::string out = encode_world_file_head(game_version, world_name, chunks.size() + 1);
    append_world_file_entry(out, WORLD_SEED_FILE, encode_world_seed(seed));
    for (const WorldFileChunk &chunk : chunks)
        append_world_file_entry(out, get_chunk_file_name(chunk.position), as_text(chunk.bytes));
    return out;
}

// Goes through the blocks once, front to back, and stops at the first problem. `world` may be
// partly filled by then, so it counts only when "" is returned.
std::string read_world_file(std::span<const uint8_t> bytes, WorldFile &world) {
    world = WorldFile{};
    if (bytes.size() > MAX_WORLD_FILE_BYTES) return std::string(TOO_LARGE_WORLD_FILE);
    ByteReader file{bytes};
    uint32_t version = 0;
    switch (read_block_file_start(file, WORLD_FILE_MAGIC, version)) {
    case BlockFileStart::NOT_THIS_KIND:
        return "it is not a Vandrel world file";
    case BlockFileStart::CUT_SHORT:
        return "it is cut short in its first bytes";
    case BlockFileStart::READ:
        break;
    }
    // Settled before any block is read, as another version may lay its blocks out differently.
    if (version != WORLD_FILE_VERSION)
        return format_text("it is a world file of version %v; this game reads version %v", version, WORLD_FILE_VERSION);

    Block block;
    if (std::string problem = read_sound_block(file, block, "its first block"); !problem.empty()) return problem;
    if (block.kind != static_cast<uint8_t>(WorldFileBlock::WORLD)) return "it does not start with its world";
    ByteReader head{block.payload};
    uint64_t files = 0;
    // Bytes left over after the three fields are refused too, so a head has to fill its block
    // exactly.
    if (!head.string(MAX_GAME_VERSION_BYTES, world.game_version) ||
        !head.string(MAX_WORLD_NAME_BYTES, world.world_name) || !head.varint(files) || head.left() != 0)
        return "its world's block holds no world's name and files";
    if (!printable_ascii(world.game_version)) return "the game's version in it is no version";
    if (const std::string problem = check_world_name(world.world_name); !problem.empty())
        return format_text("the world's name in it cannot be used: %v", problem);
    // Also keeps `files - 1` below from wrapping round to a huge number.
    if (files == 0) return "it holds no seed";
    // The count is only a claim of the file, and the reserve below takes memory by it, so it is
    // bounded first. 10001 passes, the seed and 10000 chunk files; 10002 is refused as 10001 chunk
    // files.
    if (files > MAX_WORLD_FILE_CHUNKS + 1) {
        return format_text("it counts %v chunk files, more than the %v a world file holds", files - 1,
                           MAX_WORLD_FILE_CHUNKS);
    }

    std::unordered_set<Vec2i, Vec2iHash> seen;
    world.chunks.reserve(static_cast<size_t>(files - 1));
    for (uint64_t index = 0; index < files; ++index) {
        const std::string what = format_text("its file %v of %v", index + 1, files);
        if (std::string problem = read_sound_block(file, block, what); !problem.empty()) return problem;
        ByteReader entry{block.payload};
        std::string name;
        if (block.kind != static_cast<uint8_t>(WorldFileBlock::FILE) || !entry.string(MAX_ENTRY_NAME_BYTES, name))
            return format_text("%v (at byte %v) is no file of a world", what, block.start);
        // `entry.at` stands just past the name. The span views `bytes` and not `block`, so it
        // stays good when the next turn reads into `block` again.
        const std::span<const uint8_t> contents = block.payload.subspan(entry.at);
        if (index == 0) {
            // The seed has to come first because check_chunk_entry holds each later chunk against
            // world.seed.
            if (name != WORLD_SEED_FILE)
                return format_text("its first file is %v, not the world's seed", quote_name(name));
            // The longest signed 64-bit number takes 20 characters, 21 with its newline, so the
            // limit leaves room to spare.
            if (contents.size() > MAX_SEED_ENTRY_BYTES || !parse_world_seed(as_text(contents), world.seed))
                return "its seed file holds no seed (a signed 64-bit number)";
            continue;
        }
        if (name == WORLD_SEED_FILE) return "its seed file is given twice";
        Vec2i position;
        if (!parse_chunk_file_name(name, position)) {
            return format_text("it holds a file named %v, which no world holds: a world file holds the world's seed "
                               "and its chunk files (x_y.chunk) only",
                               quote_name(name));
        }
        // Duplicates are found by position, and before the costly check of the chunk itself.
        if (!seen.insert(position).second) return format_text("its chunk file %v is given twice", name);
        if (std::string problem = check_chunk_entry(name, position, contents, world.seed); !problem.empty())
            return problem;
        world.chunks.push_back({position, contents});
    }
    if (file.left() != 0) return format_text("there is more after its last file, from byte %v on", file.at);
    return "";
}

std::string export_world(const std::string &worlds_dir, const std::string &name, std::string_view game_version,
                         WorldExport &out) {
    out = WorldExport{};
    // Starts as true and is cleared in just two places: at an unreadable chunk file and on
    // success. A new way to fail counts as the world's own fault unless it clears this.
    out.refused = true;
    const std::string world_dir = format_text("%v/%v", worlds_dir, name);
    // Asked before locking, since that can write into the world's directory. A damaged seed file
    // goes on from here and gets its fuller message under the lock.
    if (read_world_seed(world_dir, WORLD_SEED).kind == WorldSeed::Kind::NEW)
        return format_text("there is no world %v in %v", name, worlds_dir);
    // Gives the plain answer early. A game that starts after this look is still met by lock_world.
    if (is_world_played(world_dir)) return "a Vandrel game is playing it: close the game first, then export it again";
    // As a game takes the world: so that no game changes it meanwhile, and so that what a
    // killed game's saves left is finished.
    World world;
    world.data_path = world_dir;
    std::string advice;
    if (std::string problem = lock_world(world, &advice); !problem.empty()) return problem + ". " + advice;
    // Read again because the first look was taken without the lock. For a world without a seed
    // file this gives WORLD_SEED, so the exported file names its seed outright.
    const WorldSeed kept = read_world_seed(world_dir, WORLD_SEED);
    if (kept.kind == WorldSeed::Kind::NEW) return format_text("there is no world %v in %v", name, worlds_dir);
    if (kept.kind == WorldSeed::Kind::DAMAGED) {
        return format_text("its seed file %v cannot be used: %v; play it once with --world=%v --seed=N, N the seed it "
                           "was made with, to write it again",
                           get_world_seed_path(world_dir), kept.problem, name);
    }
    out.seed = kept.seed;
    // Without an open chunks directory the list is empty, and the export holds the seed alone.
    const std::vector<Vec2i> positions =
        world.dirs.chunks.fd >= 0 ? list_chunk_files(world.dirs.chunks.fd) : std::vector<Vec2i>{};

    // The FILE blocks first: the head counts the chunk files that go in.
    std::string body;
    // The 64 spare bytes per chunk cover the longest name (47), its length (1), and the block's
    // kind (1), length (at most 3) and checksum (4): 56 in all.
    body.reserve(64 + positions.size() * (CHUNK_FILE_SIZE + 64));
    append_world_file_entry(body, WORLD_SEED_FILE, encode_world_seed(kept.seed));
    for (const Vec2i position : positions) {
        const std::string file_name = get_chunk_file_name(position);
        const ChunkFileRead read = read_chunk_file(world.dirs.chunks.fd, file_name, position);
        // Gone since the listing: neither counted nor named in `left_out`.
        if (read.verdict == ChunkFileVerdict::MISSING) continue;
        if (read.verdict == ChunkFileVerdict::UNREADABLE) {
            // The file may be sound and only the reading failed. Leaving it out would drop a chunk
            // the game might still play, so the whole export stops, and the disk is blamed rather
            // than the world.
            out.refused = false;
            return format_text("its chunk file %v/chunks/%v %v", world_dir, file_name, describe_unusable(read));
        }
        if (read.verdict != ChunkFileVerdict::WHOLE) {
            out.left_out.push_back(format_text("%v %v", file_name, describe_unusable(read)));
            continue;
        }
        // Counted before it is compared: the 10000th chunk file still goes in, the 10001st ends
        // the export.
        if (++out.chunk_files > MAX_WORLD_FILE_CHUNKS) {
            return format_text("it holds more than the %v chunk files a world file holds", MAX_WORLD_FILE_CHUNKS);
        }
        append_world_file_entry(body, file_name, as_text({read.bytes.data(), CHUNK_FILE_SIZE}));
    }
    // The disk is not read after this; the check below works in memory, so a game may take the
    // world meanwhile.
    unlock_world(world);
    body.insert(0, encode_world_file_head(game_version, name, out.chunk_files + 1));
    WorldFile check;
    // Catches what the loop does not test, such as a chunk made with another seed or a world's
    // name that check_world_name refuses. `check` views `body` and is not used once `body` has
    // moved.
    if (std::string problem = read_world_file({reinterpret_cast<const uint8_t *>(body.data()), body.size()}, check);
        !problem.empty())
        return "it cannot be opened as it is: " + problem;
    out.bytes = std::move(body);
    out.refused = false;
    return "";
}

// `name` goes into the path as given, so it must be one that check_world_name accepts. The bytes
// that world.chunks views must still be there.
std::string import_world(const std::string &worlds_dir, const std::string &name, const WorldFile &world,
                         WorldImport &out) {
    out = WorldImport{};
    out.world_dir = format_text("%v/%v", worlds_dir, name);
    // Used twice: for the early look, and when the rename finds that the name was taken in the
    // meantime.
    const auto taken = [&]() {
        out.refused = true;
        struct stat info {};
        if (lstat(out.world_dir.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
            return format_text("%v is there already, and it is no world: a world file makes a new world",
                               out.world_dir);
        const bool played = is_world_played(out.world_dir);
        return format_text("there is a world %v already%v: a world file makes a new world, never into one that "
                           "exists; give it another name",
                           out.world_dir, played ? ", and a Vandrel game is playing it" : "");
    };
    struct stat info {};
    // lstat, so that a symbolic link counts as something there even when it leads nowhere.
    // Standing before the first write, it leaves the disk untouched for a refused name.
    if (lstat(out.world_dir.c_str(), &info) == 0) return taken();

    make_directories(worlds_dir);
    // Run before this import has a directory of its own, whose name would match as well.
    remove_stale_scratch_dirs(worlds_dir, is_import_dir_name);
    ScratchDir staging;
    if (std::string problem = make_scratch_dir(worlds_dir, IMPORT_PREFIX, staging); !problem.empty())
        return format_text("cannot make a directory in %v for it: %v", worlds_dir, problem);
    std::string problem = fill_import_dir(staging, world);
    if (problem.empty()) {
        // Both paths lie in worlds_dir, so this is a plain rename that shows the world all at
        // once. Refusing to replace covers what may have appeared at the name since the lstat
        // above.
        const int error =
            rename_without_replacing(AT_FDCWD, staging.path + "/" + IMPORTED_WORLD, AT_FDCWD, out.world_dir);
        if (error == EEXIST) {
            remove_tree(staging.path);
            return taken();
        }
        if (error != 0) problem = format_text("it cannot take its name %v: %v", out.world_dir, std::strerror(error));
    }
    // After a success only the emptied staging directory is left to remove; after a failure,
    // whatever had been written.
    remove_tree(staging.path);
    if (!problem.empty()) return problem;
    // The new name on the disk too.
    const FileDescriptor worlds(open(worlds_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int error = worlds.fd < 0 ? errno : sync_directory(worlds.fd);
    // The rename is not taken back here, which is why the text says that the world is in place.
    if (error != 0) {
        return format_text("the world %v is in place, but its name may not be on the disk yet: %v", out.world_dir,
                           std::strerror(error));
    }
    return "";
}

} // namespace game
