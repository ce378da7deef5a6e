#!/usr/bin/env python3
# What `./dev` does for a player on a new machine, outside the game: `./dev run` as a user
# without sudo (or whom sudo refuses) names the command to run as root and exits with status
# 1, and the server behind `./dev web` serves on the next free port when its own is taken.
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

# The commands ./dev and scripts/setup.sh use before they install anything; sudo is not
# among them unless a case puts it there.
COMMANDS = ("bash", "dirname", "grep", "id", "dpkg-query")
# sudo as it answers a user it refuses.
REFUSING_SUDO = "#!/bin/sh\necho 'sudo: a password is required' >&2\nexit 1\n"


def become_player():
    """For preexec_fn: a user other than root, nobody when the test runs as root."""
    if os.getuid() == 0:
        nobody = pwd.getpwnam("nobody")
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)


def case_setup_without_root(args):
    """./dev run as a user: without sudo, or with a sudo that refuses, the root command."""
    root = tempfile.mkdtemp(prefix="vandrel-setup-")
    try:
        os.chmod(root, 0o755)
        # A copy of ./dev and the set-up script, readable by the player.
        os.makedirs(os.path.join(root, "tree", "scripts"))
        for name in ("dev", "scripts/setup.sh"):
            shutil.copy(os.path.join(args.source, name), os.path.join(root, "tree", name))
        # dpkg's database of a machine with nothing installed: every package is missing.
        admin = os.path.join(root, "dpkg")
        os.makedirs(os.path.join(admin, "info"))
        open(os.path.join(admin, "status"), "w").close()
        for sudo in (None, REFUSING_SUDO):
            bin_dir = os.path.join(root, "bin-sudo" if sudo else "bin")
            os.mkdir(bin_dir)
            for command in COMMANDS:
                os.symlink(shutil.which(command), os.path.join(bin_dir, command))
            if sudo:
                with open(os.path.join(bin_dir, "sudo"), "w") as script:
                    script.write(sudo)
                os.chmod(os.path.join(bin_dir, "sudo"), 0o755)
            env = {"PATH": bin_dir, "HOME": root, "LANG": "C.UTF-8", "DPKG_ADMINDIR": admin}
            result = subprocess.run([os.path.join(root, "tree", "dev"), "run"], env=env, capture_output=True,
                                    text=True, timeout=60, stdin=subprocess.DEVNULL, preexec_fn=become_player)
            label = "with a sudo that refuses" if sudo else "without sudo"
            check(result.returncode == 1, f"./dev run {label}: status {result.returncode}, expected 1; "
                                          f"stderr {result.stderr!r}")
            check("command not found" not in result.stderr, f"./dev run {label}: {result.stderr!r}")
            for text in ("apt-get update && apt-get install --no-install-recommends g++ cmake",
                         "libsdl2-dev", "libdecor-0-plugin-1-cairo",
                         f"{os.path.join(root, 'tree', 'scripts', 'setup.sh')} play"):
                check(text in result.stderr, f"./dev run {label}: {text!r} is not on standard error: "
                                             f"{result.stderr!r}")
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
    sys.exit(cases_main(CASES, lambda case, args: case(args), {"--source": "the source tree"}))
