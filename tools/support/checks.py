# Failure and check, waiting for a condition, and checks run as programs: one case with its
# process status (run_case), or a file of cases that CMake lists and runs one at a time
# (cases_main). A failing case also prints what the programs it ran said (on_failure), so that
# its log alone tells what went wrong.
import argparse
import signal
import socket
import sys
import time
import traceback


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


# What a failing case prints after its failure: each a function that returns text.
_failure_reports = []


def on_failure(report):
    """report() is printed, after the failure, when a case run by run_case fails: what a program
    the case ran wrote, say, whose own words the failure's message does not carry."""
    _failure_reports.append(report)


def _print_failure_reports():
    for report in _failure_reports:
        try:
            text = report()
        except Exception as error:  # a report must never hide the failure it explains
            text = f"(the report {report.__name__} failed: {error!r})"
        if text:
            print(text, file=sys.stderr)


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
        _print_failure_reports()
        return 1
    except Exception:
        traceback.print_exc()
        print("FAILED: the case stopped on the error above", file=sys.stderr)
        _print_failure_reports()
        return 1
    print("PASSED")
    return 0


def cases_in(namespace):
    """{NAME: function} of the functions named case_NAME in a module's globals()."""
    return {name[len("case_"):]: value for name, value in namespace.items()
            if name.startswith("case_") and callable(value)}


def cases_main(cases, run, needed, optional=None):
    """The command line of a file of cases, as tests/e2e/CMakeLists.txt uses it: `--list`
    prints the names of `cases` ({name: function}) one a line; `--case NAME` runs that case
    as run(case, args) does, through run_case, and returns its status. needed: {flag: help}
    of the options every case needs; optional: {flag: (default, help)}."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true", help="print the cases' names, one a line (for CMake)")
    parser.add_argument("--case", choices=sorted(cases))
    for flag, text in needed.items():
        parser.add_argument(flag, help=text)
    for flag, (default, text) in (optional or {}).items():
        parser.add_argument(flag, default=default, help=text)
    args = parser.parse_args()
    if args.list:
        print("\n".join(sorted(cases)))
        return 0
    flags = ["--case", *needed]
    if any(getattr(args, flag[2:].replace("-", "_")) is None for flag in flags):
        parser.error(f"{', '.join(flags[:-1])} and {flags[-1]} are needed to run a case")
    return run_case(run, cases[args.case], args)
