// The chunk file log over inotify, and the fixture that puts a fresh world and player in
// front of each player test.
#include "tests/support/player_world.h"

#include "platform/headless.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

namespace game::test_support {

// The descriptor is non-blocking so that take() can drain the queue and return instead of waiting
// for the next event. The directory must already exist, or adding the watch fails. Any failure
// leaves fd at -1, which makes ok() false and take() return an empty list.
ChunkFileLog::ChunkFileLog(const std::filesystem::path &chunks_dir) {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    // IN_OPEN is watched only so that two closes of one file never merge into one event.
    // A file written beside its final name and renamed onto it counts as written there.
    const uint32_t mask = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MOVED_TO;
    if (inotify_add_watch(fd, chunks_dir.c_str(), mask) < 0) {
        close(fd);
        fd = -1;
    }
}

ChunkFileLog::~ChunkFileLog() {
    if (fd >= 0) close(fd);
}

std::vector<ChunkFileAccess> ChunkFileLog::take() {
    std::vector<ChunkFileAccess> accesses;
    if (fd < 0) return accesses;
    // Records are read in place through an inotify_event pointer, so the buffer needs that type's
    // alignment.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        ssize_t length = read(fd, buffer, sizeof buffer);
        // An empty queue makes the non-blocking read return -1, which is the normal way out of the
        // loop.
        if (length <= 0) break;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Records vary in length, as len counts the name with its padding. Stepping on before
            // the filters below lets each continue reach the next record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An overflow event carries no name, so it has to be noticed before the len check
            // drops it. The flag is never cleared here: once events are lost, ok() stays false.
            if (event->mask & IN_Q_OVERFLOW) overflowed = true;
            if (event->len == 0 || !(event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MOVED_TO))) continue;
            std::string name = event->name;
            const std::string suffix = ".chunk";
            // Other names, such as "3_4.chunk.tmp", are skipped, and so is a bare ".chunk", which
            // would leave an empty chunk name.
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            name.resize(name.size() - suffix.size());
            auto kind = (event->mask & IN_CLOSE_NOWRITE) ? ChunkFileAccess::Kind::READ : ChunkFileAccess::Kind::WRITE;
            accesses.push_back({kind, name});
        }
    }
    return accesses;
}

namespace {
std::vector<std::string> names_of_kind(const std::vector<ChunkFileAccess> &accesses, ChunkFileAccess::Kind kind) {
    std::vector<std::string> names;
    for (const ChunkFileAccess &access : accesses) {
        if (access.kind == kind) names.push_back(access.chunk);
    }
    return names;
}
} // namespace

std::vector<std::string> reads_of(const std::vector<ChunkFileAccess> &accesses) {
    return names_of_kind(accesses, ChunkFileAccess::Kind::READ);
}

std::vector<std::string> writes_of(const std::vector<ChunkFileAccess> &accesses) {
    return names_of_kind(accesses, ChunkFileAccess::Kind::WRITE);
}

std::string chunk_name(Vec2i chunk) { return std::to_string(chunk.x) + "_" + std::to_string(chunk.y); }

// The order is that of text, not of numbers: "10_0" comes before "2_0". Lists to be compared must
// therefore both be sorted this way.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> resident_chunks(const World &world) {
    std::vector<std::string> names;
    for (const auto &[key, chunk] : world.chunks) names.push_back(chunk_name(key));
    return sorted(std::move(names));
}

std::vector<std::string> block_around(Vec2i centre) {
    std::vector<std::string> names;
    for (int64_t dx = -1; dx <= 1; ++dx) {
        for (int64_t dy = -1; dy <= 1; ++dy) names.push_back(chunk_name({centre.x + dx, centre.y + dy}));
    }
    return sorted(std::move(names));
}

Vector2 cell_to_position(Vec2i cell) {
    return {static_cast<float>(cell.x * TILE_SIZE), static_cast<float>(cell.y * TILE_SIZE)};
}

Vec2i player_cell(const Player &player) { return vec2_to_vec2i(get_player_grid_position(player)); }

// The member dir is constructed before this body runs, so the working directory is already the
// temporary one and the relative paths used here land in it.
PlayerWorldTest::PlayerWorldTest() {
    // As start-up leaves it before the world is created.
    std::filesystem::create_directories(WORLDS_DIR);
    rl::headless::reset();
    rl::InitWindow(1280, 720, "Vandrel game");
    world = create_world(WORLD_NAME, WORLD_SEED);
}

std::filesystem::path PlayerWorldTest::chunks_dir() const {
    return std::filesystem::path(dir.dir.path) / get_chunks_dir(world);
}

std::filesystem::path PlayerWorldTest::chunk_path(Vec2i chunk) const {
    return chunks_dir() / (chunk_name(chunk) + ".chunk");
}

// The input is set first because player_update is not handed any keys or frame time.
void PlayerWorldTest::run_frame(std::initializer_list<int> held, std::initializer_list<int> pressed, float frame_time) {
    rl::headless::set_input(held, pressed, frame_time);
    player_update(player, world, overlays);
}

// Only the position changes; no update runs until the next run_frame.
void PlayerWorldTest::put_player(Vec2i cell) { player.position = cell_to_position(cell); }

void PlayerWorldTest::clear_cells(std::initializer_list<Vec2i> cells) {
    for (Vec2i cell : cells) set_tile(world, grass_tile, cell);
}

// Both ends are included: 2 to 4 sets three cells, and x_from above x_to sets none.
void PlayerWorldTest::clear_row(int64_t y, int64_t x_from, int64_t x_to) {
    for (int64_t x = x_from; x <= x_to; ++x) set_tile(world, grass_tile, {x, y});
}

} // namespace game::test_support
