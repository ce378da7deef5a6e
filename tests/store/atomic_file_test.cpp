// Replacing files through a temporary beside them: names nobody can plant a link at in
// advance, links at temporary-looking names never followed, and the leftovers of a killed
// run cleaned up at start-up without touching anything else.
#include "store/atomic_file.h"

#include "store/world.h"
#include "tests/support/chunk_store.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace game {
namespace {

using test_support::list_dir;
using test_support::read_file_bytes;
using test_support::write_file_bytes;

std::span<const uint8_t> bytes_of(const std::string &text) {
    return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

bool is_symlink(const std::string &path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The names of the files created in `dir` while `action` runs.
template <typename Action> std::vector<std::string> names_created_in(const std::string &dir, Action action) {
    std::vector<std::string> names;
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, dir.c_str(), IN_CREATE) < 0) return names;
    action();
    alignas(inotify_event) char buffer[16 * 1024];
    for (ssize_t length; (length = read(fd, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len > 0) names.push_back(event->name);
        }
    }
    close(fd);
    return names;
}

class AtomicFile : public testing::Test {
  protected:
    test_support::TempDir dir;
    std::string at(const std::string &name) const { return dir.path + "/" + name; }
};

TEST_F(AtomicFile, TemporaryNamesAreFreshEveryTimeAndNeverTheProcessId) {
    std::vector<std::string> created = names_created_in(dir.path, [&] {
        for (int i = 0; i < 3; ++i) ASSERT_EQ(write_file_atomically(at("0_0.chunk"), bytes_of("x")), 0);
    });
    ASSERT_EQ(created.size(), 3u);
    const std::string prefix = ".0_0.chunk.tmp-";
    for (const std::string &name : created) {
        ASSERT_TRUE(name.starts_with(prefix)) << name;
        const std::string random = name.substr(prefix.size());
        EXPECT_EQ(random.size(), 16u) << name;
        for (char c : random) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << name;
        EXPECT_NE(random, std::to_string(getpid()));
    }
    EXPECT_NE(created[0], created[1]);
    EXPECT_NE(created[1], created[2]);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"0_0.chunk"});

    // A test may choose the next name, and a link planted there is met (below).
    set_next_temporary_random_part("0123456789abcdef");
    created = names_created_in(dir.path, [&] { ASSERT_EQ(write_file_atomically(at("0_0.chunk"), bytes_of("y")), 0); });
    EXPECT_EQ(created, std::vector<std::string>{".0_0.chunk.tmp-0123456789abcdef"});
}

TEST_F(AtomicFile, LinksPlantedAtTemporaryNamesAreNeverFollowed) {
    // A file the game must never write, and links to it at the old predictable name, at
    // names of the new form, and at the very name the write tries first.
    ASSERT_TRUE(write_file_bytes(at("precious"), "keep me"));
    const std::vector<std::string> planted = {".0_0.chunk.tmp-" + std::to_string(getpid()), ".0_0.chunk.tmp-0",
                                              ".0_0.chunk.tmp-0000000000000000", ".0_0.chunk.tmp",
                                              ".0_0.chunk.tmp-00c0ffee00c0ffee"};
    for (const std::string &name : planted) ASSERT_EQ(symlink(at("precious").c_str(), at(name).c_str()), 0);

    set_next_temporary_random_part("00c0ffee00c0ffee");
    ASSERT_EQ(write_file_atomically(at("0_0.chunk"), bytes_of("chunk")), 0);

    EXPECT_EQ(read_file_bytes(at("precious")), "keep me");
    EXPECT_EQ(read_file_bytes(at("0_0.chunk")), "chunk");
    EXPECT_FALSE(is_symlink(at("0_0.chunk")));
    for (const std::string &name : planted) EXPECT_TRUE(is_symlink(at(name))) << name;
}

TEST_F(AtomicFile, ALinkAtTheTargetIsReplacedNotFollowed) {
    ASSERT_TRUE(write_file_bytes(at("precious"), "keep me"));
    ASSERT_EQ(symlink(at("precious").c_str(), at("0_0.chunk").c_str()), 0);
    ASSERT_EQ(write_file_atomically(at("0_0.chunk"), bytes_of("chunk")), 0);
    EXPECT_EQ(read_file_bytes(at("precious")), "keep me");
    EXPECT_FALSE(is_symlink(at("0_0.chunk")));
}

TEST_F(AtomicFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    ASSERT_TRUE(write_file_bytes(at("0_0.chunk"), "old"));
    int error = 0;
    {
        test_support::FileSizeLimit limit(10);
        error = write_file_atomically(at("0_0.chunk"), bytes_of(std::string(100, 'n')));
    }
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(write_file_atomically(at("missing/0_0.chunk"), bytes_of("x")), ENOENT);
    EXPECT_EQ(read_file_bytes(at("0_0.chunk")), "old");
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"0_0.chunk"});
}

TEST(StaleTemporaries, StartUpRemovesOnlyTheGamesOwnLeftovers) {
    // create_world works below the working directory.
    test_support::InTempDir here;
    const std::string chunks = here.dir.path + "/data/worlds/test_world/chunks";
    std::filesystem::create_directories(chunks);
    auto at = [&](const std::string &name) { return here.dir.path + "/" + name; };
    auto in_chunks = [&](const std::string &name) { return chunks + "/" + name; };

    ASSERT_TRUE(write_file_bytes(in_chunks("0_0.chunk"), "a chunk"));
    ASSERT_TRUE(write_file_bytes(in_chunks(".-1_3.chunk.tmp-0123456789abcdef"), "left by a killed run"));
    ASSERT_TRUE(write_file_bytes(in_chunks(".0_0.chunk.tmp-fedcba9876543210"), "left by a killed run"));
    // Not the game's: names that only look like its temporaries, a directory, a link whose
    // target must stay, and a second name of a player's file.
    ASSERT_TRUE(write_file_bytes(at("precious"), "keep me"));
    ASSERT_EQ(symlink(at("precious").c_str(), in_chunks(".1_0.chunk.tmp-0000000000000077").c_str()), 0);
    ASSERT_EQ(link(at("precious").c_str(), in_chunks(".4_4.chunk.tmp-00000000000000aa").c_str()), 0);
    const std::vector<std::string> look_alikes = {
        ".0_0.chunk.tmp-4242",
        ".0_0.chunk.tmp-my-notes",
        ".5_5.chunk.tmp-backup.txt",
        ".0_0.chunk.tmp-0123456789ABCDEF",
        ".0_0.chunk.tmp-0123456789abcdef0",
        ".notes.tmp-0123456789abcdef",
        "0_0.chunk.tmp-0123456789abcdef",
        ".0_0.chunk.damaged",
    };
    for (const std::string &name : look_alikes) ASSERT_TRUE(write_file_bytes(in_chunks(name), "mine"));
    ASSERT_EQ(mkdir(in_chunks(".2_2.chunk.tmp-0000000000000009").c_str(), 0775), 0);

    World world = create_world("test_world", 1);
    // Nothing is removed before the world is this game's.
    EXPECT_EQ(list_dir(chunks).size(), look_alikes.size() + 6);
    ASSERT_EQ(lock_world(world), "");

    std::vector<std::string> kept = look_alikes;
    kept.insert(kept.end(), {"0_0.chunk", ".1_0.chunk.tmp-0000000000000077", ".4_4.chunk.tmp-00000000000000aa",
                             ".2_2.chunk.tmp-0000000000000009"});
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(list_dir(chunks), kept);
    EXPECT_EQ(read_file_bytes(at("precious")), "keep me");
    EXPECT_EQ(read_file_bytes(in_chunks("0_0.chunk")), "a chunk");
    unlock_world(world);
}

} // namespace
} // namespace game
