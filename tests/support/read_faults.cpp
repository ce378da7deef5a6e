// A fault injector for reading files, loaded into a program with LD_PRELOAD: opens of chosen
// paths, or reads from descriptors opened at them, fail with a chosen errno, or stop the
// process just before they are made, so that a test can act while it waits there.
//
// The rules are in the file named by VANDREL_READ_FAULTS, one a line, read again whenever
// that file is replaced (write it elsewhere and rename it into place):
//   open ACTION PATTERN    open, open64, openat, openat64 (and their checked forms)
//   read ACTION PATTERN    read and pread on a descriptor opened at a matching path while
//                          some read rule was in the file
// ACTION is an errno name (EIO, EMFILE, ENOMEM, EACCES, ...) that the call fails with, or
// `stop`: the process stops itself (SIGSTOP) and, once continued, makes the call as usual.
// PATTERN is an fnmatch(3) pattern for the absolute path the call names (a directory
// descriptor's path joined with the name; `*` also matches `/`). Blank lines and lines that
// start with `#` are skipped; a line it cannot use is said once on standard error.
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class Call { OPEN, READ };

struct Rule {
    Call call = Call::OPEN;
    int error = 0; // 0: stop
    std::string pattern;
};

struct NamedError {
    const char *name;
    int error;
};

constexpr NamedError named_errors[] = {
    {"EIO", EIO},     {"EMFILE", EMFILE}, {"ENFILE", ENFILE},       {"ENOMEM", ENOMEM}, {"EACCES", EACCES},
    {"EPERM", EPERM}, {"EAGAIN", EAGAIN}, {"EINTR", EINTR},         {"ENOENT", ENOENT}, {"ENOSPC", ENOSPC},
    {"EROFS", EROFS}, {"ENXIO", ENXIO},   {"ESTALE", ESTALE},       {"EBUSY", EBUSY},   {"ETIMEDOUT", ETIMEDOUT},
    {"ELOOP", ELOOP}, {"EISDIR", EISDIR}, {"EOVERFLOW", EOVERFLOW},
};

// Descriptors whose path is kept for the read rules; higher ones are never failed.
constexpr int TRACKED_DESCRIPTORS = 4096;

struct Faults {
    std::mutex mutex;
    std::string rules_path;
    struct stat rules_file {};
    std::vector<Rule> rules;
    bool any_read_rule = false;
    // The path each descriptor was opened at, while some read rule was in place.
    std::vector<std::string> paths = std::vector<std::string>(TRACKED_DESCRIPTORS);
    std::atomic<bool> tracked[TRACKED_DESCRIPTORS] = {};
};

Faults &faults() {
    static Faults *instance = new Faults; // never destroyed: other libraries read files at exit
    return *instance;
}

void complain(const std::string &line) {
    const std::string text = "read faults: cannot use the rule '" + line + "'\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
}

// Reads the rules again when their file is another one than last time. Holds the mutex.
void refresh_rules(Faults &state) {
    struct stat now {};
    if (stat(state.rules_path.c_str(), &now) != 0) {
        state.rules.clear();
        state.any_read_rule = false;
        state.rules_file = {};
        return;
    }
    if (now.st_ino == state.rules_file.st_ino && now.st_dev == state.rules_file.st_dev &&
        now.st_size == state.rules_file.st_size && now.st_mtim.tv_sec == state.rules_file.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == state.rules_file.st_mtim.tv_nsec) {
        return;
    }
    state.rules_file = now;
    state.rules.clear();
    state.any_read_rule = false;
    std::ifstream file(state.rules_path);
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string call, action, pattern;
        if (!(words >> call) || call[0] == '#') continue;
        Rule rule;
        bool usable = static_cast<bool>(words >> action >> pattern) && (call == "open" || call == "read");
        rule.call = call == "read" ? Call::READ : Call::OPEN;
        rule.pattern = pattern;
        if (usable && action != "stop") {
            usable = false;
            for (const NamedError &named : named_errors) {
                if (action == named.name) {
                    rule.error = named.error;
                    usable = true;
                }
            }
        }
        if (!usable) {
            complain(line);
            continue;
        }
        state.any_read_rule = state.any_read_rule || rule.call == Call::READ;
        state.rules.push_back(rule);
    }
}

// The absolute path that openat(dir_fd, name) names, without resolving its last part.
std::string path_of(int dir_fd, const char *name) {
    if (name[0] == '/') return name;
    std::string dir;
    if (dir_fd == AT_FDCWD) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) dir = cwd;
    } else {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir_fd);
        const ssize_t length = readlink(link, target, sizeof target - 1);
        if (length > 0) dir.assign(target, static_cast<size_t>(length));
    }
    return dir + "/" + name;
}

// The first rule for `call` whose pattern matches `path`, or nullptr. Holds the mutex.
const Rule *find_rule(const Faults &state, Call call, const std::string &path) {
    for (const Rule &rule : state.rules)
        if (rule.call == call && fnmatch(rule.pattern.c_str(), path.c_str(), 0) == 0) return &rule;
    return nullptr;
}

// What an open of `path` is to do: 0 to go on (after a stop, if a rule says so), or the errno
// to fail with.
int before_open(const std::string &path) {
    Faults &state = faults();
    int error = 0;
    bool stop = false;
    {
        const std::lock_guard lock(state.mutex);
        refresh_rules(state);
        if (const Rule *rule = find_rule(state, Call::OPEN, path)) {
            error = rule->error;
            stop = error == 0;
        }
    }
    if (stop) raise(SIGSTOP);
    return error;
}

// Keeps the path of a descriptor just opened, while some read rule may need it; an earlier
// descriptor of that number (closed in a way that passed close() by) is forgotten either way.
void after_open(int fd, std::string path) {
    if (fd < 0 || fd >= TRACKED_DESCRIPTORS) return;
    Faults &state = faults();
    const std::lock_guard lock(state.mutex);
    state.tracked[fd] = state.any_read_rule;
    state.paths[fd] = state.any_read_rule ? std::move(path) : std::string();
}

int before_read(int fd) {
    if (fd < 0 || fd >= TRACKED_DESCRIPTORS) return 0;
    Faults &state = faults();
    if (!state.tracked[fd]) return 0;
    int error = 0;
    bool stop = false;
    {
        const std::lock_guard lock(state.mutex);
        refresh_rules(state);
        if (const Rule *rule = find_rule(state, Call::READ, state.paths[fd])) {
            error = rule->error;
            stop = error == 0;
        }
    }
    if (stop) raise(SIGSTOP);
    return error;
}

bool active() {
    static const char *rules = std::getenv("VANDREL_READ_FAULTS");
    if (rules == nullptr || *rules == '\0') return false;
    static std::once_flag once;
    std::call_once(once, [] { faults().rules_path = rules; });
    return true;
}

bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

using Open = int (*)(const char *, int, ...);
using OpenAt = int (*)(int, const char *, int, ...);

// The C library's own function, looked up once.
template <typename Function> Function real_function(std::atomic<Function> &slot, const char *name) {
    Function function = slot;
    if (function == nullptr) {
        function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        slot = function;
    }
    return function;
}

// Every open goes through here: dir_fd is AT_FDCWD for open and open64.
int open_checked(int dir_fd, const char *name, int flags, mode_t mode) {
    static std::atomic<Open> real_open{nullptr};
    static std::atomic<OpenAt> real_openat{nullptr};
    std::string path;
    if (active() && name != nullptr) {
        path = path_of(dir_fd, name);
        if (const int error = before_open(path); error != 0) {
            errno = error;
            return -1;
        }
    }
    const int fd = dir_fd == AT_FDCWD ? real_function(real_open, "open64")(name, flags, mode)
                                      : real_function(real_openat, "openat64")(dir_fd, name, flags, mode);
    if (!path.empty()) {
        const int saved = errno;
        after_open(fd, std::move(path));
        errno = saved;
    }
    return fd;
}

template <typename Function, typename... Args> ssize_t read_checked(const char *real_name, int fd, Args... args) {
    static std::atomic<Function> slot{nullptr};
    const Function call = real_function(slot, real_name);
    if (active()) {
        if (const int error = before_read(fd); error != 0) {
            errno = error;
            return -1;
        }
    }
    return call(fd, args...);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char *name, int flags, ...) {
    mode_t mode = 0;
    if (takes_mode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return open_checked(AT_FDCWD, name, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char *name, int flags, ...) {
    mode_t mode = 0;
    if (takes_mode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return open_checked(AT_FDCWD, name, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dir_fd, const char *name, int flags, ...) {
    mode_t mode = 0;
    if (takes_mode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return open_checked(dir_fd, name, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dir_fd, const char *name, int flags, ...) {
    mode_t mode = 0;
    if (takes_mode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return open_checked(dir_fd, name, flags, mode);
}

// The forms _FORTIFY_SOURCE builds call for an open without a mode.
__attribute__((visibility("default"))) int __open_2(const char *name, int flags) {
    return open_checked(AT_FDCWD, name, flags, 0);
}
__attribute__((visibility("default"))) int __open64_2(const char *name, int flags) {
    return open_checked(AT_FDCWD, name, flags, 0);
}
__attribute__((visibility("default"))) int __openat_2(int dir_fd, const char *name, int flags) {
    return open_checked(dir_fd, name, flags, 0);
}
__attribute__((visibility("default"))) int __openat64_2(int dir_fd, const char *name, int flags) {
    return open_checked(dir_fd, name, flags, 0);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void *buffer, size_t size) {
    return read_checked<ssize_t (*)(int, void *, size_t)>("read", fd, buffer, size);
}
__attribute__((visibility("default"))) ssize_t __read_chk(int fd, void *buffer, size_t size, size_t buffer_size) {
    return read_checked<ssize_t (*)(int, void *, size_t, size_t)>("__read_chk", fd, buffer, size, buffer_size);
}
__attribute__((visibility("default"))) ssize_t pread(int fd, void *buffer, size_t size, off_t offset) {
    return read_checked<ssize_t (*)(int, void *, size_t, off_t)>("pread", fd, buffer, size, offset);
}
__attribute__((visibility("default"))) ssize_t pread64(int fd, void *buffer, size_t size, off_t offset) {
    return read_checked<ssize_t (*)(int, void *, size_t, off_t)>("pread64", fd, buffer, size, offset);
}

__attribute__((visibility("default"))) int close(int fd) {
    static std::atomic<int (*)(int)> slot{nullptr};
    int (*call)(int) = real_function(slot, "close");
    if (active() && fd >= 0 && fd < TRACKED_DESCRIPTORS && faults().tracked[fd]) {
        Faults &state = faults();
        const std::lock_guard lock(state.mutex);
        state.tracked[fd] = false;
        state.paths[fd].clear();
    }
    return call(fd);
}

} // extern "C"
