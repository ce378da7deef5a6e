// World names and the seed file: which names may name a world (never a path out of
// data/worlds), and what a world's directory says about its seed, a damaged or planted seed
// file included; a written seed reads back.
#include "store/world_seed.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace game {
namespace {

using test_support::TempDir;
using test_support::write_file_bytes;

// One row of the name table. A non-empty problem is only looked for inside the returned message,
// so the wording around it may change without breaking the row.
struct NameCase {
    const char *name;
    const char *problem; // "" when the name can be used
};

TEST(WorldName, IsOnePlainDirectoryName) {
    // "a..b" passes while ".." fails because the dot rule concerns the first character only. The
    // two spellings of "caf" differ in encoding: c3 a9 is a complete two-byte sequence, while a
    // lone e9 announces continuation bytes that never come.
    const NameCase cases[] = {
        {"test_world", ""},
        {"my world 2", ""},
        {"caf\xc3\xa9", ""},
        {"a..b", ""},
        {"", "needs a name"},
        {".", "cannot start with '.'"},
        {"..", "cannot start with '.'"},
        {".hidden", "cannot start with '.'"},
        {"a/b", "without '/'"},
        {"/etc", "without '/'"},
        {"tab\there", "control characters"},
        {"line\n", "control characters"},
        {"caf\xe9", "valid UTF-8"},
        {"\xc0\xaf", "valid UTF-8"},         // an overlong '/'
        {"\xed\xa0\x80", "valid UTF-8"},     // a surrogate
        {"\xf4\x90\x80\x80", "valid UTF-8"}, // beyond U+10FFFF
        {"\xe2\x82", "valid UTF-8"},         // cut short
    };
    for (const NameCase &c : cases) {
        const std::string problem = check_world_name(c.name);
        // An accepted name needs its own branch: find("") succeeds on every string, so the
        // substring check below would pass whatever message came back.
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "") << c.name;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
        }
    }
    // The two sides of the length limit: 64 bytes are accepted, 65 are refused.
    EXPECT_EQ(check_world_name(std::string(64, 'w')), "");
    EXPECT_NE(check_world_name(std::string(65, 'w')), "");
}

// The seed is compared only for RECORDED and BUILT_IN rows; the 0 in NEW and DAMAGED rows is a
// filler that no check reads.
struct SeedCase {
    const char *name;
    // An empty string is not the same as nullptr: it creates a seed file of no bytes, which counts
    // as DAMAGED.
    const char *seed_file; // nullptr: none
    bool chunk_file;
    WorldSeed::Kind kind;
    int64_t seed;
};

TEST(WorldSeedFile, SaysWhatTheWorldsDirectoryHolds) {
    // The numeric rows sit on the edges of int64_t: -9223372036854775808 still fits,
    // 9223372036854775808 is one more than the maximum. The overlong row spells plain 42 behind
    // zeros, so its length alone must get it refused.
    const SeedCase cases[] = {
        {"no seed file, no chunk", nullptr, false, WorldSeed::Kind::NEW, 0},
        {"an older world", nullptr, true, WorldSeed::Kind::BUILT_IN, 77},
        {"a seed", "42\n", true, WorldSeed::Kind::RECORDED, 42},
        {"no newline", "-42", false, WorldSeed::Kind::RECORDED, -42},
        {"the lowest seed", "-9223372036854775808\n", false, WorldSeed::Kind::RECORDED, INT64_MIN},
        {"no number", "forty-two\n", true, WorldSeed::Kind::DAMAGED, 0},
        {"empty", "", false, WorldSeed::Kind::DAMAGED, 0},
        {"too large", "9223372036854775808\n", false, WorldSeed::Kind::DAMAGED, 0},
        {"more after it", "42\n43\n", false, WorldSeed::Kind::DAMAGED, 0},
        {"too long", "0000000000000000000000000000000000000042\n", false, WorldSeed::Kind::DAMAGED, 0},
    };
    for (const SeedCase &c : cases) {
        // A new directory for each row, so that no seed or chunk file carries over into the next.
        TempDir dir;
        std::filesystem::create_directories(dir.path + "/chunks");
        // One byte is no real chunk; the file's presence is enough to turn a world without a seed
        // file from NEW into BUILT_IN.
        if (c.chunk_file) {
            ASSERT_TRUE(write_file_bytes(dir.path + "/chunks/0_0.chunk", "x"));
        }
        if (c.seed_file != nullptr) {
            ASSERT_TRUE(write_file_bytes(dir.path + "/seed", c.seed_file));
        }
        // 77 is the fallback for a world with chunks but no seed file. No row records 77, so a
        // fallback returned in place of a recorded seed would show.
        const WorldSeed seed = read_world_seed(dir.path, 77);
        EXPECT_EQ(seed.kind, c.kind) << c.name;
        if (c.kind == WorldSeed::Kind::RECORDED || c.kind == WorldSeed::Kind::BUILT_IN) {
            EXPECT_EQ(seed.seed, c.seed) << c.name;
        }
        if (c.kind == WorldSeed::Kind::DAMAGED) {
            EXPECT_NE(seed.problem, "") << c.name;
        }
    }
}

TEST(WorldSeedFile, APlantedSeedFileIsNeverFollowedOrRead) {
    TempDir dir;
    // The link's target holds a valid seed, so following the link would give RECORDED with 42
    // instead of DAMAGED.
    ASSERT_TRUE(write_file_bytes(dir.path + "/elsewhere", "42\n"));
    std::filesystem::create_directories(dir.path + "/linked");
    ASSERT_EQ(symlink((dir.path + "/elsewhere").c_str(), (dir.path + "/linked/seed").c_str()), 0);
    const WorldSeed linked = read_world_seed(dir.path + "/linked", 77);
    EXPECT_EQ(linked.kind, WorldSeed::Kind::DAMAGED);
    EXPECT_EQ(linked.problem, "it is a symbolic link");

    std::filesystem::create_directories(dir.path + "/fifo");
    // Nothing ever writes to this FIFO: a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(mkfifo((dir.path + "/fifo/seed").c_str(), 0644), 0);
    EXPECT_EQ(read_world_seed(dir.path + "/fifo", 77).problem, "it is not a regular file");
    // Here the seed is itself a directory, made together with its parent.
    std::filesystem::create_directories(dir.path + "/dir/seed");
    EXPECT_EQ(read_world_seed(dir.path + "/dir", 77).kind, WorldSeed::Kind::DAMAGED);
    // A world directory that does not exist at all is NEW, not DAMAGED.
    EXPECT_EQ(read_world_seed(dir.path + "/missing", 77).kind, WorldSeed::Kind::NEW);
}

TEST(WorldSeedFile, AWrittenSeedReadsBack) {
    TempDir dir;
    // This seed is odd and far beyond 2^53, so a detour through a double on the way out or back
    // would change it.
    ASSERT_EQ(write_world_seed(dir.path, -7046029254386353131), 0);
    // Fixes the exact format, decimal digits and one newline, although the reader also takes a
    // number without the newline.
    EXPECT_EQ(test_support::read_file_bytes(dir.path + "/seed"), "-7046029254386353131\n");
    const WorldSeed seed = read_world_seed(dir.path, 77);
    EXPECT_EQ(seed.kind, WorldSeed::Kind::RECORDED);
    EXPECT_EQ(seed.seed, -7046029254386353131);
    // Nothing but the seed file is left in the world's directory.
    EXPECT_EQ(test_support::list_dir(dir.path), std::vector<std::string>{"seed"});
}

} // namespace
} // namespace game
