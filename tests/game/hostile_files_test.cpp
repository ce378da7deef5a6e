// The ordinary mishaps of a player's disk, met by the real game store on real files: stray
// files where chunk files belong, links planted beside them, a disk that fills up or refuses
// writes for a while. In every case a felled tree stays felled and no other file changes.
#include "game/player.h"
#include "store/atomic_file.h"
#include "terrain/terrain.h"

#include "platform/headless.h"
#include "tests/support/file_faults.h"
#include "tests/support/player_world.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <string>

namespace game {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

constexpr Vec2i TREE_CELL{10, 9}; // above the start cell, in chunk (0, 0)
constexpr Vec2i STRANGER{1, 0};   // the neighbour chunk where stray files are put

enum class Fault { NONE, DISK_FULL, WRITES_REFUSED };

struct HostileCase {
    const char *name;
    // Puts something in the chunks directory before the tree is felled; `precious` is a file
    // outside it that nothing may change.
    void (*plant)(const fs::path &chunks, const fs::path &precious);
    Fault fault; // in force from the felling until the player has walked away
};

void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

std::string read_all(const fs::path &path) { return ::test_support::read_file_bytes(path.string()); }

fs::path stranger_path(const fs::path &chunks) { return chunks / (chunk_name(STRANGER) + ".chunk"); }

class HostileFiles : public PlayerWorldTest, public ::testing::WithParamInterface<HostileCase> {
  protected:
    std::unique_ptr<::test_support::FileSizeLimit> size_limit;

    void start_fault() {
        if (GetParam().fault == Fault::DISK_FULL) size_limit = std::make_unique<::test_support::FileSizeLimit>(1000);
        if (GetParam().fault == Fault::WRITES_REFUSED) {
            fs::rename(chunks_dir(), chunks_dir().string() + ".away");
            std::ofstream(chunks_dir()) << "a file where the chunks directory should be";
        }
    }

    void end_fault() {
        size_limit.reset();
        if (GetParam().fault == Fault::WRITES_REFUSED) {
            fs::remove(chunks_dir());
            fs::rename(chunks_dir().string() + ".away", chunks_dir());
        }
    }
};

TEST_P(HostileFiles, TheFelledTreeStaysFelledAndNoOtherFileChanges) {
    const fs::path precious = fs::path(dir.dir.path) / "precious";
    std::ofstream(precious) << "keep me";
    clear_cells({{11, 10}});
    set_tile(world, tree_tile, TREE_CELL);
    GetParam().plant(chunks_dir(), precious);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    start_fault();
    run_frame({}, {rl::KEY_UP});
    ASSERT_EQ(get_world_tile(world, TREE_CELL).type, TileType::NOTHING);
    // One step brings the stranger in; far away, chunk (0, 0) leaves memory.
    run_frame({rl::KEY_D});
    put_player({80, 10});
    player_update_chunks(player, world);
    EXPECT_EQ(world.chunks.count({0, 0}), 0u);
    end_fault();
    take_in_writes_and_retry(world, UNSAVED_RETRY_SECONDS);
    // Back home, the tree is still gone, and so it is on disk.
    put_player({10, 10});
    player_update_chunks(player, world);
    EXPECT_EQ(get_world_tile(world, TREE_CELL).type, TileType::NOTHING);
    EXPECT_TRUE(save_unsaved_chunks(world).empty());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Collected Tree from Vec2i{x = 10, y = 9}\n");

    World later = create_world("test_world", WORLD_SEED);
    EXPECT_EQ(get_world_tile(later, TREE_CELL).type, TileType::NOTHING) << err;
    const Chunk stranger = get_chunk(later, STRANGER);
    EXPECT_EQ(stranger.position, STRANGER);
    EXPECT_EQ(read_all(precious), "keep me");
    // Only chunk files, stray files moved aside, and whatever was planted at temporary names.
    for (const auto &entry : fs::directory_iterator(chunks_dir())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.ends_with(".chunk") || name.ends_with(".chunk.damaged") || fs::is_symlink(entry.path()))
            << name;
        if (name.ends_with(".chunk")) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry.path()))) << name;
        }
    }
}

void plant_nothing(const fs::path &, const fs::path &) {}

void plant_copy_of_start_chunk(const fs::path &chunks, const fs::path &) {
    // The copy still has the tree that is about to be felled.
    fs::copy_file(chunks / "0_0.chunk", stranger_path(chunks));
}

void plant_random_bytes(const fs::path &chunks, const fs::path &) {
    std::mt19937_64 random(7);
    std::string bytes(CHUNK_FILE_SIZE, '\0');
    for (char &byte : bytes) byte = static_cast<char>(random());
    std::ofstream(stranger_path(chunks), std::ios::binary) << bytes;
}

void plant_sparse_file(const fs::path &chunks, const fs::path &) {
    std::ofstream(stranger_path(chunks)).close();
    fs::resize_file(stranger_path(chunks), 2ULL << 30);
}

void plant_link_to_dev_zero(const fs::path &chunks, const fs::path &) {
    fs::create_symlink("/dev/zero", stranger_path(chunks));
}

void plant_links_at_temporary_names(const fs::path &chunks, const fs::path &precious) {
    for (const std::string &suffix : {std::to_string(getpid()), std::string("0"), std::string("0000000000000000")}) {
        fs::create_symlink(precious, chunks / (".0_0.chunk" + std::string(TEMPORARY_MARK) + suffix));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mishaps, HostileFiles,
    ::testing::Values(HostileCase{"ACopiedChunkFile", plant_copy_of_start_chunk, Fault::NONE},
                      HostileCase{"RandomBytes", plant_random_bytes, Fault::NONE},
                      HostileCase{"ASparseTwoGigabyteFile", plant_sparse_file, Fault::NONE},
                      HostileCase{"ALinkToDevZero", plant_link_to_dev_zero, Fault::NONE},
                      HostileCase{"LinksAtTemporaryNames", plant_links_at_temporary_names, Fault::NONE},
                      HostileCase{"AFullDiskThatFreesUp", plant_nothing, Fault::DISK_FULL},
                      HostileCase{"WritesRefusedThenAllowed", plant_nothing, Fault::WRITES_REFUSED},
                      HostileCase{"ACopiedFileOnAFullDisk", plant_copy_of_start_chunk, Fault::DISK_FULL}),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace game
