// Ways to make file access fail for a process running as root, which permission bits do
// not stop: an immutable or append-only directory, a file-size limit, and an open-file limit. Each undoes
// itself on scope exit.
#pragma once

#include <sys/resource.h>

#include <string>

namespace test_support {

// Sets the immutable attribute (as chattr +i does) on a file or directory while it lives.
// `applied` is false when the file system or the process's privileges do not allow it;
// tests then skip.
struct ImmutableAttribute {
    std::string path;
    bool applied = false;

    explicit ImmutableAttribute(std::string target);
    ~ImmutableAttribute();
    ImmutableAttribute(const ImmutableAttribute &) = delete;
    ImmutableAttribute &operator=(const ImmutableAttribute &) = delete;
};

// Sets the append-only attribute (as chattr +a does) on a directory while it lives: new names
// can be made in it, but none renamed over or removed. `applied` as above.
struct AppendOnlyAttribute {
    std::string path;
    bool applied = false;

    explicit AppendOnlyAttribute(std::string target);
    ~AppendOnlyAttribute();
    AppendOnlyAttribute(const AppendOnlyAttribute &) = delete;
    AppendOnlyAttribute &operator=(const AppendOnlyAttribute &) = delete;
};

// Limits every file this process writes to `max_bytes` while it lives; SIGXFSZ is ignored
// so that a write past the limit fails with EFBIG instead of killing the process.
struct FileSizeLimit {
    rlimit previous{};
    void (*previous_handler)(int) = nullptr;

    explicit FileSizeLimit(rlim_t max_bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
};

// Lets the process open no further file while it lives (EMFILE), as when a game has run out
// of descriptors: the soft limit is lowered to the lowest free descriptor.
struct NoFreeDescriptor {
    rlimit previous{};

    NoFreeDescriptor();
    ~NoFreeDescriptor();
    NoFreeDescriptor(const NoFreeDescriptor &) = delete;
    NoFreeDescriptor &operator=(const NoFreeDescriptor &) = delete;
};

} // namespace test_support
