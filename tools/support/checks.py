# Failure and check, waiting for a condition, and a check run as a program: one case with
# its process status (run_case).
import signal
import socket
import sys
import time


class Failure(Exception):
    """Something is not as it should be; the message says what."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(condition, timeout, what):
    """Polls condition() until it is true; fails with `what` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.02)


def free_port():
    """A TCP port on 127.0.0.1 that the kernel picks, so that runs side by side never collide."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _fail_on_signal(signum, _frame):
    raise Failure(f"stopped by {signal.Signals(signum).name}")


def run_case(case, *args):
    """Runs case(*args); prints the failure and returns the process status for CTest."""
    # SIGTERM or Ctrl-C still runs the caller's clean-up (display, game, directory).
    signal.signal(signal.SIGTERM, _fail_on_signal)
    signal.signal(signal.SIGINT, _fail_on_signal)
    try:
        case(*args)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    print("PASSED")
    return 0
