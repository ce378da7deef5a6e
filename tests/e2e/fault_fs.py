#!/usr/bin/python3
# A disk that hangs or fails when told to, for tests of what the game does when its disk stops
# answering: a FUSE file system (Debian's python3-fusepy, on libfuse2) that passes every
# operation through to a backing directory, until a line of its control file makes an
# operation hang (as an NFS server gone away or a pulled USB disk do) or fail with an errno of
# its choosing. Run as a program it is the file system; imported, FaultFs mounts one and
# writes its control file. Any test may use it; it needs root and /dev/fuse.
#
# The control file holds one rule a line, read again at every operation:
#     OPERATION hang [PATH_PREFIX]
#     OPERATION fail ERRNO_NAME [PATH_PREFIX]
# OPERATION is a FUSE operation (fsync, fsyncdir, write, create, open, read, getattr, rename,
# unlink, readdir, ...) or * for every one; PATH_PREFIX limits the rule to paths below the
# mount that start with it ("/chunks/"). A hanging operation waits until no rule makes it hang
# any more, then does what the rules say by then (a hang can turn into a failure). Each
# operation a rule caught is appended to CONTROL.caught as "OPERATION ACTION PATH".
import errno
import os
import subprocess
import sys
import threading
import time

# Debian's python3 has the module; this file is run by it (see its first line) when it serves.
DEBIAN_PYTHON = "/usr/bin/python3"
POLL_SECONDS = 0.01


class Rules:
    """The control file's rules, read again whenever it changed."""

    def __init__(self, path):
        self.path = path
        self.caught_path = path + ".caught"
        self.lock = threading.Lock()
        self.stamp = None
        self.rules = []

    def current(self):
        try:
            info = os.stat(self.path)
            stamp = (info.st_mtime_ns, info.st_size, info.st_ino)
        except FileNotFoundError:
            stamp = None
        with self.lock:
            if stamp != self.stamp:
                self.stamp = stamp
                self.rules = self._read() if stamp is not None else []
            return self.rules

    def _read(self):
        rules = []
        with open(self.path, encoding="utf-8") as control:
            for line in control:
                words = line.split()
                if not words or words[0].startswith("#"):
                    continue
                operation, action = words[0], words[1]
                if action == "hang":
                    rules.append((operation, "hang", 0, words[2] if len(words) > 2 else ""))
                elif action == "fail":
                    rules.append((operation, "fail", getattr(errno, words[2]), words[3] if len(words) > 3 else ""))
        return rules

    def verdict(self, operation, path):
        """('hang' | 'fail' | None, errno) for the operation now."""
        for rule_operation, action, number, prefix in self.current():
            if rule_operation in ("*", operation) and path.startswith(prefix):
                return action, number
        return None, 0

    def note(self, operation, action, path):
        with self.lock, open(self.caught_path, "a", encoding="utf-8") as caught:
            caught.write(f"{operation} {action} {path}\n")


def serve(backing, mount, control):
    import fusepy

    rules = Rules(control)

    def faulty(operation, method):
        def run(self, path, *args):
            noted = set()
            while True:
                action, number = rules.verdict(operation, path)
                if action is not None and action not in noted:
                    rules.note(operation, action, path)
                    noted.add(action)
                if action == "hang":
                    time.sleep(POLL_SECONDS)
                    continue
                if action == "fail":
                    raise fusepy.FuseOSError(number)
                return method(self, path, *args)
        return run

    class Passthrough(fusepy.Operations):
        def __init__(self):
            self.root = os.path.realpath(backing)

        def real(self, path):
            return os.path.join(self.root, path.lstrip("/"))

        def getattr(self, path, fh=None):
            info = os.lstat(self.real(path))
            return {key: getattr(info, key) for key in ("st_mode", "st_ino", "st_nlink", "st_uid", "st_gid",
                                                        "st_size", "st_atime", "st_mtime", "st_ctime")} | {
                "st_atime": info.st_atime_ns / 1e9, "st_mtime": info.st_mtime_ns / 1e9,
                "st_ctime": info.st_ctime_ns / 1e9}

        def readdir(self, path, fh):
            return [".", ".."] + os.listdir(self.real(path))

        def readlink(self, path):
            return os.readlink(self.real(path))

        def statfs(self, path):
            info = os.statvfs(self.real(path))
            return {key: getattr(info, key) for key in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                                        "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}

        def access(self, path, mode):
            if not os.access(self.real(path), mode):
                raise fusepy.FuseOSError(errno.EACCES)

        def chmod(self, path, mode):
            os.chmod(self.real(path), mode)

        def chown(self, path, uid, gid):
            os.chown(self.real(path), uid, gid)

        def utimens(self, path, times=None):
            os.utime(self.real(path), times)

        def mkdir(self, path, mode):
            os.mkdir(self.real(path), mode)

        def rmdir(self, path):
            os.rmdir(self.real(path))

        def mknod(self, path, mode, dev):
            os.mknod(self.real(path), mode, dev)

        def unlink(self, path):
            os.unlink(self.real(path))

        def symlink(self, target, source):
            os.symlink(source, self.real(target))

        def link(self, target, source):
            os.link(self.real(source), self.real(target))

        def rename(self, old, new):
            os.rename(self.real(old), self.real(new))

        def open(self, path, flags):
            return os.open(self.real(path), flags & ~(os.O_CREAT | os.O_EXCL))

        def create(self, path, mode, fi=None):
            # The kernel asks only for a name it found free; exclusive all the same.
            return os.open(self.real(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

        def read(self, path, size, offset, fh):
            return os.pread(fh, size, offset)

        def write(self, path, data, offset, fh):
            return os.pwrite(fh, data, offset)

        def truncate(self, path, length, fh=None):
            if fh is not None:
                os.ftruncate(fh, length)
            else:
                os.truncate(self.real(path), length)

        def flush(self, path, fh):
            return 0

        def release(self, path, fh):
            os.close(fh)

        def fsync(self, path, datasync, fh):
            if datasync:
                os.fdatasync(fh)
            else:
                os.fsync(fh)

        def opendir(self, path):
            return 0

        def releasedir(self, path, fh):
            return 0

        def fsyncdir(self, path, datasync, fh):
            fd = os.open(self.real(path), os.O_RDONLY | os.O_DIRECTORY)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)

    for name in ("getattr", "readdir", "readlink", "statfs", "access", "chmod", "chown", "utimens", "mkdir",
                 "rmdir", "mknod", "unlink", "symlink", "link", "rename", "open", "create", "read", "write",
                 "truncate", "flush", "release", "fsync", "opendir", "releasedir", "fsyncdir"):
        setattr(Passthrough, name, faulty(name, getattr(Passthrough, name)))

    # Nothing cached in the kernel: every look at a file reaches the rules, and the game's
    # checks of who a file is see the backing file's own times.
    fusepy.FUSE(Passthrough(), mount, foreground=True, nothreads=False, use_ino=True, attr_timeout=0,
                entry_timeout=0, negative_timeout=0, default_permissions=True)


class FaultFs:
    """`backing` mounted at `mount` through the file system above, told what to do through
    set(). Raises the test's Failure (given as `failure`) with the reason when FUSE cannot be
    had: no root, no /dev/fuse, no fusepy."""

    def __init__(self, backing, mount, failure):
        self.backing, self.mount, self.failure = backing, mount, failure
        self.control = mount.rstrip("/") + ".control"
        if os.geteuid() != 0:
            raise failure("the FUSE disk needs root, to mount it")
        if not os.path.exists("/dev/fuse"):
            raise failure("this machine has no /dev/fuse: the FUSE disk cannot be mounted")
        probe = subprocess.run([DEBIAN_PYTHON, "-c", "import fusepy"], capture_output=True, text=True)
        if probe.returncode != 0:
            raise failure(f"Debian's python3-fusepy is missing (scripts/setup.sh installs it): {probe.stderr.strip()}")
        os.makedirs(mount, exist_ok=True)
        self.set("")
        self.log = open(mount.rstrip("/") + ".log", "wb")
        self.process = subprocess.Popen([DEBIAN_PYTHON, os.path.abspath(__file__), backing, mount, self.control],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not os.path.ismount(mount):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise failure(f"the FUSE disk did not mount at {mount}: {self.server_output()}")
            time.sleep(0.02)

    def set(self, *rules):
        """Replaces the rules, one string a rule ("fsync hang", "* fail EIO /chunks/")."""
        fresh = self.control + ".new"
        with open(fresh, "w", encoding="utf-8") as control:
            control.write("".join(rule + "\n" for rule in rules))
        os.replace(fresh, self.control)

    def caught(self):
        """The operations a rule has caught so far, a line each."""
        try:
            with open(self.control + ".caught", encoding="utf-8") as caught:
                return caught.read().splitlines()
        except FileNotFoundError:
            return []

    def server_output(self):
        self.log.flush()
        with open(self.log.name, encoding="utf-8", errors="replace") as log:
            return log.read()[-2000:]

    def close(self):
        """Answers everything again, unmounts and stops the server."""
        self.set("")
        if os.path.ismount(self.mount):
            if subprocess.run(["fusermount", "-u", self.mount], capture_output=True).returncode != 0:
                subprocess.run(["umount", "-l", self.mount], capture_output=True)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


if __name__ == "__main__":
    serve(*sys.argv[1:4])
