#!/usr/bin/env python3
"""The port taken at an address while the Windows build runs, with real
sockets under Wine.

Usage: port_taken_while_running.py WINE PREFIX_ROOT FORM_TESTS_EXE

Windows lets a program bind 127.0.0.1:8098 after ours listens on
0.0.0.0:8098, and the scans sent to that address then go to it; at the next
change of the network the program must find it, and end as a failed
start-up does. Wine's change notifications are stubs that never call back,
and Wine binds by the host's rules, which refuse that bind. So the form
tests' NetworkChangeTest.PortTakenAtAnAddressEndsTheRun is run under Wine:
TForm1 listens on 8098 (VUQ_TEST_FORM_PORT), the test's own Winsock listener
binds 127.0.0.1:8098, and the do-nothing desktop's watch delivers a change,
after which the real listener table (GetExtendedTcpTable) is read. Wine's
server, which makes the host's bind() calls, runs with share_port.so
preloaded, so that it shares port 8098 as Windows does. The test must pass,
not be skipped.

Runs itself in a private network namespace when it can (port 8098 is fixed);
without one it is skipped (77), as it binds that port.
"""

import os
import shutil
import subprocess
import sys

from harness import PATIENCE
from harness.desktop import bare_display
from harness.network import isolate_network
from harness.wine import Wine

HERE = os.path.dirname(os.path.abspath(__file__))
SKIPPED = 77
TEST = "NetworkChangeTest.PortTakenAtAnAddressEndsTheRun"


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    wine_path, root, form_tests = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    isolate_network()
    if os.environ.get("VUQ_E2E_ISOLATED") != "1":
        print("SKIP: this binds port 8098, and needs a namespace of its own (run as root)", file=sys.stderr)
        sys.exit(SKIPPED)
    wine = Wine(root, wine_path)
    with wine.fresh_prefix() as prefix, bare_display() as display:
        env = wine.environment(prefix, display)
        library = os.path.join(os.path.dirname(prefix), "share_port.so")
        compiler = shutil.which("cc") or shutil.which("gcc")
        if not compiler:
            sys.exit("no C compiler for the Wine server's preloaded library")
        subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", library, os.path.join(HERE, "share_port.c"),
                        "-ldl"], check=True, timeout=PATIENCE)
        # Persistent, so that the test's Wine process talks to this server.
        subprocess.run([wine.wineserver, "-p"], env=dict(env, LD_PRELOAD=library), check=True, timeout=PATIENCE)
        # To a file, not a pipe: the Wine processes that the first program
        # of a prefix starts (services, the desktop) keep a pipe open.
        output_path = os.path.join(os.path.dirname(prefix), "form_tests.log")
        with open(output_path, "w") as log:
            result = subprocess.run([wine.wine, form_tests, f"--gtest_filter={TEST}"],
                                    env=dict(env, VUQ_TEST_FORM_PORT="8098"), stdout=log, stderr=subprocess.STDOUT,
                                    timeout=PATIENCE * 4)
        with open(output_path, errors="replace") as log:
            output = log.read().replace("\r\n", "\n")
    sys.stdout.write(output)
    if result.returncode != 0:
        sys.exit(f"FAILED: the form test ended with exit code {result.returncode}")
    if "[  SKIPPED ]" in output or "[  PASSED  ] 1 test" not in output:
        sys.exit("FAILED: the form test did not run to a pass: Wine's server did not share the port")
    print("the port taken at 127.0.0.1 was found at the next change of the network")


if __name__ == "__main__":
    main()
