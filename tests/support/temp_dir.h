// Fresh temporary directories for tests that write files: each one is made with mkdtemp
// and removed, with everything in it, when the value goes out of scope.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// An empty directory of its own under $TMPDIR (or /tmp), absolute path in `path`.
struct TempDir {
    std::string path;

    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

// A fresh temporary directory that is also the working directory while the value lives;
// the previous working directory comes back afterwards. For code that uses relative
// paths such as "data/worlds".
struct InTempDir {
    TempDir dir;
    std::string previous_dir;

    InTempDir();
    ~InTempDir();
    InTempDir(const InTempDir &) = delete;
    InTempDir &operator=(const InTempDir &) = delete;
};

// Reads a whole file as bytes; empty if it cannot be read.
std::string read_file_bytes(const std::string &path);
// Creates or replaces the file with exactly these bytes; false if that failed.
bool write_file_bytes(const std::string &path, const std::string &bytes);
// The names in a directory (no "." or ".."), sorted; empty if it cannot be listed.
std::vector<std::string> list_dir(const std::string &path);

} // namespace test_support
