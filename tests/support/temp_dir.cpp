// Fresh temporary directories for tests that write files, and whole-file helpers.
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace test_support {

// Gives a test a uniquely named directory, deleted along with its TempDir, and handles whole files
// in it. InTempDir also makes it the working directory of the whole process, and its destructor
// steps back out before its dir member removes the directory.
TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vandrel-test-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable, terminated
    // buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path = name.data();
}

TempDir::~TempDir() {
    // A test that leaves something undeletable behind (an immutable file) loses only the
    // cleanup, never the run.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

InTempDir::InTempDir() {
    std::error_code error;
    // On failure this is empty, and the destructor then leaves the working directory alone.
    previous_dir = std::filesystem::current_path(error).string();
    if (chdir(dir.path.c_str()) != 0) throw std::runtime_error("cannot enter " + dir.path);
}

InTempDir::~InTempDir() {
    if (!previous_dir.empty()) (void)chdir(previous_dir.c_str());
}

std::string read_file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, just as an empty file does.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file_bytes(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then still shows in the result.
    out.close();
    return static_cast<bool>(out);
}

std::vector<std::string> list_dir(const std::string &path) {
    std::vector<std::string> names;
    std::error_code error;
    // If the directory cannot be opened, the loop has no entries and the list is empty.
    for (const auto &entry : std::filesystem::directory_iterator(path, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace test_support
