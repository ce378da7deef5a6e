// File faults that hold even for root: the immutable and append-only attributes, a file-size limit and an
// open-file limit.
#include "tests/support/file_faults.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <utility>

namespace test_support {

namespace {

bool change_attribute(const std::string &path, int attribute, bool set) {
    // Read access is enough for the flag calls and also opens a directory; O_NONBLOCK keeps a FIFO
    // from blocking the open.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // FS_IOC_SETFLAGS replaces the whole set of flags, so the one bit is changed in the set
        // just read and the others are kept.
        flags = set ? (flags | attribute) : (flags & ~attribute);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

} // namespace

ImmutableAttribute::ImmutableAttribute(std::string target) : path(std::move(target)) {
    applied = change_attribute(path, FS_IMMUTABLE_FL, true);
}

ImmutableAttribute::~ImmutableAttribute() {
    if (applied) change_attribute(path, FS_IMMUTABLE_FL, false);
}

AppendOnlyAttribute::AppendOnlyAttribute(std::string target) : path(std::move(target)) {
    applied = change_attribute(path, FS_APPEND_FL, true);
}

AppendOnlyAttribute::~AppendOnlyAttribute() {
    if (applied) change_attribute(path, FS_APPEND_FL, false);
}

FileSizeLimit::FileSizeLimit(rlim_t max_bytes) {
    getrlimit(RLIMIT_FSIZE, &previous);
    previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Only the soft limit is lowered: the hard limit stays, so the destructor can raise it again
    // without privileges.
    limited.rlim_cur = max_bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
}

FileSizeLimit::~FileSizeLimit() {
    // The limit goes back before the signal handler, so that no write meets the low limit with
    // SIGXFSZ active.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);
}

NoFreeDescriptor::NoFreeDescriptor() {
    getrlimit(RLIMIT_NOFILE, &previous);
    // dup returns the lowest free number. With 0, 1 and 2 open it gives 3, and a limit of 3 allows
    // only numbers below 3, all taken. Descriptors already open above the limit keep working.
    const int lowest_free = dup(0);
    if (lowest_free >= 0) close(lowest_free);
    rlimit limited = previous;
    limited.rlim_cur = static_cast<rlim_t>(lowest_free);
    setrlimit(RLIMIT_NOFILE, &limited);
}

NoFreeDescriptor::~NoFreeDescriptor() { setrlimit(RLIMIT_NOFILE, &previous); }

} // namespace test_support
