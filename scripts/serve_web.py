#!/usr/bin/env python3
# Serves a directory on 127.0.0.1 for `./dev web` (scripts/web.sh --serve): it binds its port
# first, takes the next free one when that is taken, and only then prints the address, so the
# address printed is always the one that serves.
#   scripts/serve_web.py DIRECTORY PORT
import argparse
import errno
import functools
import http.server
import sys

# How many ports after the asked one are tried before giving up.
PORTS_TRIED = 100


def bind(directory, first_port):
    """The server on the first free port from first_port on, or None after saying why."""
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=directory)
    last_port = min(first_port + PORTS_TRIED - 1, 65535)
    for port in range(first_port, last_port + 1):
        try:
            return http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        except OSError as error:
            if error.errno != errno.EADDRINUSE:
                print(f"web: cannot serve on 127.0.0.1:{port}: {error.strerror}", file=sys.stderr)
                return None
    print(f"web: ports {first_port} to {last_port} on 127.0.0.1 are all taken", file=sys.stderr)
    return None


def main():
    parser = argparse.ArgumentParser(description="Serve DIRECTORY on 127.0.0.1, from PORT on.")
    parser.add_argument("directory")
    parser.add_argument("port", type=int)
    args = parser.parse_args()
    if not 1 <= args.port <= 65535:
        parser.error(f"{args.port} is no TCP port")
    server = bind(args.directory, args.port)
    if server is None:
        return 1
    port = server.server_address[1]
    taken = f" (port {args.port} is taken)" if port != args.port else ""
    print(f"web: serving Vandrel at http://127.0.0.1:{port}/{taken} (Ctrl+C to stop)", flush=True)
    with server:
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
