#!/usr/bin/env python3
# What `./dev` does for a player on a new machine, outside the game: the set-up of `./dev run`,
# `./dev test` and scripts/package.sh as a user says what it installs and why, names the
# command to run as root where sudo is missing or refuses, and apt-get's reason where the
# download fails; `cmake --install build-run` right after `./dev run` installs everything;
# and the server behind `./dev web` serves on the next free port when its own is taken.
import gzip
import os
import pwd
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import cases_in, cases_main, check  # noqa: E402
from support.checks import free_port  # noqa: E402

# The commands ./dev, scripts/test.sh, scripts/package.sh and scripts/setup.sh use before
# they install anything; sudo is not among them unless a case puts it there, nor apt-get.
COMMANDS = ("bash", "dirname", "grep", "id", "dpkg-query", "sed", "tr", "awk", "mktemp", "rm", "tee", "realpath")
# The files those scripts read before then.
TREE_FILES = ("dev", "scripts/setup.sh", "scripts/test.sh", "scripts/package.sh", "scripts/common.sh",
              "debian/control")
# What each sudo says on standard error when it is asked, so that a case sees what came first.
ASKED = "sudo: asked"
# sudo as it answers a user it refuses, and as it runs the command for one it lets in.
REFUSING_SUDO = f"#!/bin/sh\necho '{ASKED}' >&2\necho 'sudo: a password is required' >&2\nexit 1\n"
WORKING_SUDO = f"#!/bin/sh\necho '{ASKED}' >&2\n[ \"$1\" = -p ] && shift 2\nexec \"$@\"\n"
ROOT_COMMAND = "apt-get update && apt-get install --no-install-recommends "

# The set-up's command lines on a machine without the packages: (name, command, sudo, whether
# what the first case's `./dev run` named is installed, status, texts the terminal shows, texts
# it must not show). "{setup}" is the copied scripts/setup.sh, "{proxy}" the address of the
# proxy that answers nothing.
SETUP_CASES = [
    ("./dev run without sudo", ["dev", "run"], None, False, 1,
     [ROOT_COMMAND + "g++ cmake", "libsdl2-dev", "libdecor-0-plugin-1-cairo", "{setup} play",
      "building the game: g++ cmake"], ["command not found", ASKED]),
    ("./dev run with a sudo that refuses", ["dev", "run"], REFUSING_SUDO, False, 1,
     [ROOT_COMMAND + "g++ cmake", "{setup} play", "through sudo"], ["command not found"]),
    ("./dev test without sudo", ["dev", "test"], None, False, 1,
     [ROOT_COMMAND + "g++ cmake", "debhelper", "xvfb", "chromium", "{setup}\n", "setup failed",
      "the end-to-end tests: a virtual display"], ["command not found"]),
    ("./dev test with a sudo that refuses", ["dev", "test"], REFUSING_SUDO, False, 1,
     [ROOT_COMMAND + "g++ cmake", "{setup}\n", "setup failed"], ["command not found"]),
    # Everything at once, nothing that ./dev run installed.
    ("scripts/package.sh after ./dev run", ["scripts/package.sh"], None, True, 1,
     [ROOT_COMMAND + "dpkg-dev debhelper", "libgtest-dev", "xvfb", "xdotool", "x11-apps", "{setup} package"],
     ["command not found", " g++ ", "libsdl2-dev"]),
    ("./dev run, the download failing through sudo", ["dev", "run"], WORKING_SUDO, False, 1,
     ["the download failed", "Could not connect to {proxy}"], ["needs root", "command not found"]),
]


def installed_status(packages):
    """A dpkg status file in which these packages are installed."""
    return "".join(f"Package: {name}\nStatus: install ok installed\nVersion: 1\nArchitecture: all\n"
                   f"Maintainer: nobody <nobody@localhost>\nDescription: {name}\n\n" for name in packages)


def root_command_packages(text):
    line = next((line for line in text.splitlines() if ROOT_COMMAND in line), "")
    return line.split(ROOT_COMMAND, 1)[1].split() if line else []


def become_player():
    """For preexec_fn: a user other than root, nobody when the test runs as root."""
    if os.getuid() == 0:
        nobody = pwd.getpwnam("nobody")
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)


def give_player(path):
    """Everything below path to the player of become_player."""
    if os.getuid() == 0:
        nobody = pwd.getpwnam("nobody")
        for where, dirs, files in os.walk(path):
            for name in [where] + [os.path.join(where, name) for name in dirs + files]:
                os.lchown(name, nobody.pw_uid, nobody.pw_gid)


def apt_config(root, status, proxy):
    """An APT_CONFIG of apt-get's own directories below root, its dpkg status the case's,
    and its proxy one that answers nothing: apt-get update fails as it does offline."""
    apt = os.path.join(root, "apt")
    for sub in ("lists/partial", "cache/archives/partial", "etc/apt.conf.d", "etc/preferences.d",
                "etc/sources.list.d", "log"):
        os.makedirs(os.path.join(apt, sub))
    with open(os.path.join(apt, "etc", "sources.list"), "w") as sources:
        sources.write("deb http://deb.debian.org/debian bookworm main\n")
    config = os.path.join(apt, "apt.conf")
    with open(config, "w") as text:
        text.write(f'Dir::State::Lists "{apt}/lists";\nDir::State::status "{status}";\nDir::Cache "{apt}/cache";\n'
                   f'Dir::Etc "{apt}/etc";\nDir::Log "{apt}/log";\nAcquire::http::Proxy "http://{proxy}";\n'
                   'Acquire::Retries "0";\n')
    return config


def run_setup(root, command, sudo, installed, proxy):
    """The copied tree's command as the player, with only COMMANDS (and sudo, and apt-get for
    a working sudo) on the PATH and dpkg's database holding `installed`."""
    tree = os.path.join(root, "tree")
    admin = os.path.join(root, "dpkg")
    os.makedirs(os.path.join(admin, "info"))
    os.makedirs(os.path.join(admin, "updates"))
    with open(os.path.join(admin, "status"), "w") as status:
        status.write(installed_status(installed))
    bin_dir = os.path.join(root, "bin")
    os.mkdir(bin_dir)
    for name in COMMANDS + (("apt-get",) if sudo == WORKING_SUDO else ()):
        os.symlink(shutil.which(name), os.path.join(bin_dir, name))
    env = {"PATH": bin_dir, "HOME": root, "LANG": "C.UTF-8", "DPKG_ADMINDIR": admin, "VANDREL_JOBS": "1"}
    if sudo:
        with open(os.path.join(bin_dir, "sudo"), "w") as script:
            script.write(sudo)
        os.chmod(os.path.join(bin_dir, "sudo"), 0o755)
    if sudo == WORKING_SUDO:
        env["APT_CONFIG"] = apt_config(root, os.path.join(admin, "status"), proxy)
    give_player(root)
    # The terminal: standard output and error as they come.
    return subprocess.run([os.path.join(tree, *command[0].split("/")), *command[1:]], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120,
                          stdin=subprocess.DEVNULL, preexec_fn=become_player)


def case_setup_messages(args):
    """The set-up on a machine without its packages, as a user: what is missing and why before
    sudo is asked; the command to run as root on the terminal where sudo is missing or refuses;
    apt-get's own reason where its download fails; all that scripts/package.sh still needs
    after ./dev run, named at once."""
    named_by_dev_run = []
    for name, command, sudo, after_dev_run, status, shown, not_shown in SETUP_CASES:
        root = tempfile.mkdtemp(prefix="vandrel-setup-")
        # Nothing listens on a port the kernel has just handed out and taken back.
        proxy = f"127.0.0.1:{free_port()}"
        try:
            os.chmod(root, 0o755)
            for path in TREE_FILES:
                os.makedirs(os.path.dirname(os.path.join(root, "tree", path)), exist_ok=True)
                shutil.copy(os.path.join(args.source, path), os.path.join(root, "tree", path))
            result = run_setup(root, command, sudo, named_by_dev_run if after_dev_run else [], proxy)
            terminal = result.stdout
            if name == "./dev run without sudo":
                named_by_dev_run = root_command_packages(terminal)
            setup = os.path.join(root, "tree", "scripts", "setup.sh")
            check(result.returncode == status, f"{name}: status {result.returncode}, expected {status}:\n{terminal}")
            for text in shown:
                text = text.format(setup=setup, proxy=proxy)
                check(text in terminal, f"{name}: {text!r} is not on the terminal:\n{terminal}")
            for text in not_shown:
                check(text not in terminal, f"{name}: {text!r} is on the terminal:\n{terminal}")
            if ASKED in terminal:
                check(terminal.index("building the game: g++") < terminal.index(ASKED),
                      f"{name}: sudo was asked before the set-up said what it installs and why:\n{terminal}")
        finally:
            shutil.rmtree(root, ignore_errors=True)
    check(named_by_dev_run, "./dev run named no packages to install")


def copy_tree(source, destination):
    """The source tree's files as they are now (those git knows, and new ones it does not
    ignore), without its build directories."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, text=True, check=True).stdout
    for path in filter(None, listed.split("\0")):
        if os.path.lexists(os.path.join(source, path)):
            os.makedirs(os.path.dirname(os.path.join(destination, path)), exist_ok=True)
            shutil.copy2(os.path.join(source, path), os.path.join(destination, path), follow_symlinks=False)


def case_install_after_dev_run(args):
    """`cmake --install build-run` right after `./dev run`: everything the install needs is
    there (the man pages among them), a program missing from the build is built first, and the
    uninstall target removes it all again."""
    root = tempfile.mkdtemp(prefix="vandrel-dev-run-")
    try:
        tree = os.path.join(root, "tree")
        copy_tree(args.source, tree)
        result = subprocess.run([os.path.join(tree, "dev"), "run", "--version"], capture_output=True, text=True,
                                timeout=600, stdin=subprocess.DEVNULL)
        check(result.returncode == 0 and result.stdout.splitlines()[-1:] == [f"vandrel {args.version}"],
              f"./dev run --version: status {result.returncode}\n{result.stdout[-2000:]}{result.stderr[-2000:]}")
        build = os.path.join(tree, "build-run")
        os.remove(os.path.join(build, "vandrel-replay"))
        prefix = os.path.join(root, "prefix")
        result = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True,
                                timeout=600)
        check(result.returncode == 0, f"cmake --install right after ./dev run failed ({result.returncode}):\n"
                                      f"{result.stdout[-2000:]}{result.stderr[-2000:]}")
        check("vandrel-replay is not built: building" in result.stdout,
              f"the install did not say that it builds the missing program first:\n{result.stdout}")
        for path in ("bin/vandrel", "bin/vandrel-terrain", "libexec/vandrel/vandrel", "libexec/vandrel/vandrel-replay"):
            check(os.access(os.path.join(prefix, path), os.X_OK), f"{path} is not installed as a program")
        for page in ("vandrel", "vandrel-terrain"):
            with gzip.open(os.path.join(prefix, "share", "man", "man6", f"{page}.6.gz"), "rt") as text:
                check(text.readline().startswith(".TH "), f"{page}(6) is not a manual page")
        result = subprocess.run(["cmake", "--build", build, "--target", "uninstall"], capture_output=True, text=True,
                                timeout=120)
        check(result.returncode == 0 and not os.path.exists(prefix),
              f"the uninstall target left {prefix} ({result.returncode}): {result.stdout}{result.stderr}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def case_web_port_taken(args):
    """The server behind ./dev web, its port taken: it serves on another and prints that one."""
    site = tempfile.mkdtemp(prefix="vandrel-site-")
    taken = socket.socket()
    server = None
    try:
        with open(os.path.join(site, "index.html"), "w") as page:
            page.write("<title>Vandrel</title>\n")
        # A port the kernel picks, so that runs side by side never collide.
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        server = subprocess.Popen([sys.executable, os.path.join(args.source, "scripts", "serve_web.py"), site,
                                   str(port)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([server.stdout], [], [], 20)
        check(ready, "the server printed no address within 20 s")
        line = server.stdout.readline()
        check(server.poll() is None, f"the server ended with status {server.returncode}: {line!r}")
        check(f"port {port} is taken" in line, f"the server does not say that port {port} is taken: {line!r}")
        address = next((word for word in line.split() if word.startswith("http://127.0.0.1:")), "")
        served_port = int(address.rstrip("/").rsplit(":", 1)[-1]) if address else port
        check(served_port != port, f"the server names the taken port: {line!r}")
        page = urllib.request.urlopen(f"{address}index.html", timeout=10).read()
        check(page == b"<title>Vandrel</title>\n", f"{address} served {page!r}")
    finally:
        if server is not None:
            server.terminate()
            server.wait()
        taken.close()
        shutil.rmtree(site, ignore_errors=True)


CASES = cases_in(globals())

if __name__ == "__main__":
    sys.exit(cases_main(CASES, lambda case, args: case(args), {"--source": "the source tree",
                                                               "--version": "the project's version"}))
