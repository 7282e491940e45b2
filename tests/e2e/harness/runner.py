"""The one runner: a suite's table of cases, one case a run, PASS or FAIL."""

import os
import signal
import sys

from harness import Failure
from harness.network import isolate_network


def cases(namespace):
    """The table of a suite's cases: its functions named case_NAME, by NAME,
    in the order they are written."""
    return {name[len("case_"):]: value for name, value in namespace.items()
            if name.startswith("case_") and callable(value)}


def main(parameters, table, run, again_when=None):
    """`SUITE PARAMETERS... CASE`: runs `run(case, *values)` with the case's
    function from `table` and the values given for `parameters`, in a private
    network namespace where possible. A suite with one case takes no CASE.
    Prints PASS, or FAIL with the reason and ends with exit code 1. A failure
    for which `again_when(failure)` gives a reason (a failure of the platform
    under the program, not of the program) runs the case once more, afresh,
    and the reason is printed."""
    named = len(table) > 1
    arguments = sys.argv[1:]
    if len(arguments) != len(parameters) + named or (named and arguments[-1] not in table):
        choice = f" {{{'|'.join(table)}}}" if named else ""
        sys.exit(f"usage: {os.path.basename(sys.argv[0])} {' '.join(parameters)}{choice}")
    name = arguments.pop() if named else next(iter(table))
    isolate_network()
    # A time-out in ctest ends the suite with SIGTERM; clean up all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    for attempt in (1, 2):
        try:
            run(table[name], *arguments)
            break
        except Failure as failure:
            reason = again_when(failure) if again_when and attempt == 1 else None
            if not reason:
                print(f"FAIL {name}: {failure}", file=sys.stderr)
                sys.exit(1)
            print(f"{name}: {failure}; {reason}: the case runs once more", file=sys.stderr)
    print(f"PASS {name}")
