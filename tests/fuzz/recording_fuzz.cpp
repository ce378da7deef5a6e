// Fuzz target: any bytes at all as a recording. The reader refuses what it cannot replay with a
// reason and never reads past the bytes; the fuzzer's bytes are tried as they are, and again
// with every block's checksum made right, so that the insides of blocks are fuzzed too. What
// the reader accepts is a recording the game can replay: a short one is replayed headless, in
// a scratch directory, which must end with a verdict, never a crash or a hang.
#include "game/recording.h"
#include "game/replay.h"
#include "platform/headless.h"
#include "store/world.h"
#include "store/world_seed.h"

#include <sanitizer/common_interface_defs.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using namespace game;

// Replays cost a frame's work per input record: longer ones are read, not played.
constexpr size_t MAX_REPLAYED_RECORDS = 2000;

std::string work_dir; // the recording's file lives here, the replays' scratch directories too

[[noreturn]] void fail(const std::string &what) {
    const std::string line = "recording fuzz: " + what;
    __sanitizer_report_error_summary(line.c_str());
    std::abort();
}

void require(bool condition, const char *what) {
    if (!condition) fail(what);
}

uint64_t read_varint(const std::string &bytes, size_t &at, bool &ok) {
    uint64_t value = 0;
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
        const auto part = static_cast<uint8_t>(bytes[at++]);
        value |= uint64_t{part & 0x7Fu} << shift;
        if ((part & 0x80) == 0) return value;
    }
    ok = false;
    return 0;
}

// The bytes with each whole block's checksum set to what its kind and payload give.
std::string with_checksums_made_right(std::string bytes) {
    size_t at = RECORDING_MAGIC.size() + 4;
    while (at < bytes.size()) {
        const auto kind = static_cast<uint8_t>(bytes[at++]);
        bool ok = true;
        const uint64_t length = read_varint(bytes, at, ok);
        if (!ok || length > bytes.size() - at || bytes.size() - at - length < 4) break;
        const uint32_t checksum = get_block_checksum(kind, std::string_view(bytes).substr(at, length));
        at += length;
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((checksum >> (8 * i)) & 0xFF);
        at += 4;
    }
    return bytes;
}

void check_accepted(const Recording &recording) {
    // One cut before its first second holds nothing to replay, maybe not even its game.
    require(recording.input_count == 0 || check_world_name(recording.world_name).empty(),
            "a recording with a world's name that is a path was read");
    std::unordered_set<Vec2i, Vec2iHash> positions;
    for (size_t i = 0; i < count_chunk_files(recording); ++i) {
        const RecordedChunkFile file = get_chunk_file(recording, i);
        RecordedChunkFile found;
        require(find_chunk_file(recording, file.position, found) && found.bytes == file.bytes,
                "a chunk file of the recording cannot be found by its position");
        require(positions.insert(file.position).second, "a chunk file given twice was read");
        const bool whole = file.held == ChunkFileHeld::WHOLE || file.held == ChunkFileHeld::WHOLE_LONGER;
        const bool none = file.held == ChunkFileHeld::GENERATED || file.held == ChunkFileHeld::GENERATED_LONGER;
        require(whole  ? file.bytes.size() == CHUNK_FILE_SIZE
                : none ? file.bytes.empty()
                       : file.bytes.size() < CHUNK_FILE_SIZE,
                "a chunk file of the wrong size was read");
    }
    size_t events = 0;
    EventCursor cursor;
    for (RecordedEvent event; next_event(recording, cursor, event);) ++events;
    require(events == recording.event_count, "the events read are not the events counted");
    if (recording.input_count == 0) return;
    size_t count = 0;
    require(rl::CheckRecordedInput(recording.input, count).empty() && count == recording.input_count,
            "input the platform refuses was read");
}

void replay(const std::string &bytes) {
    const std::string path = work_dir + "/fuzzed.vrec";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("cannot write");
    close(fd);
    rl::headless::reset();
    const int status = replay_recording(path, true);
    rl::headless::reset();
    require(status == 0 || status == REPLAY_DIFFERS, "an accepted recording did not replay to a verdict");
}

void try_recording(const std::string &bytes) {
    Recording recording;
    const std::string problem =
        read_recording({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()}, recording);
    if (!problem.empty()) return;
    check_accepted(recording);
    if (recording.input_count <= MAX_REPLAYED_RECORDS) replay(bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vandrel-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary directory");
    work_dir = pattern;
    // The replays' scratch directories go here too, removed after each replay.
    setenv("TMPDIR", work_dir.c_str(), 1);
    std::atexit([] {
        unlink((work_dir + "/fuzzed.vrec").c_str());
        rmdir(work_dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    try_recording(bytes);
    if (size > RECORDING_MAGIC.size() + 4) {
        const std::string fixed = with_checksums_made_right(bytes);
        if (fixed != bytes) try_recording(fixed);
    }
    return 0;
}
