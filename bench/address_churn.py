#!/usr/bin/env python3
"""The network watch under address churn: what the main thread of the built
vuq spends, and what paced scans wait, while the PC's addresses change fast.

  bench/address_churn.py PATH/TO/vuq [--seconds S] [--addresses N] [--rate R]

In a network namespace of its own (it runs itself again under `unshare -n`,
so it needs root), on an X display of its own (Xvfb with openbox), it gives
one end of a veth pair N addresses (default 2000; this kernel offers no dummy
interfaces), starts vuq, and then for S seconds (default 20) removes and adds
one of those addresses R times a second (default 100) through one `ip -batch`,
while a paced sender sends a scan every 20 ms to 127.0.0.1:8098, each on a new
connection with a new code. The same paced run is made first with the network
quiet. For each run it prints the main thread's CPU time over the run as a
share of the wall time (from /proc/PID/task/PID/stat), the paced p50 and p99
round trips and the scans answered OK.

The addresses are from 127.16.0.0/12, each in a /24 of its own (so the main
routing table has a route for each too): nothing is ever sent to them, and
that range is loopback's whatever the namespace does with it.

Needs: xvfb openbox xdotool x11-utils iproute2 util-linux python3.
"""
import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from isolated_vuq import isolate, running, scan  # noqa: E402

PACE_S = 0.020
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def address(index):
    """The index-th address, each of a /24 of its own, so that the main
    routing table holds a route for each as well."""
    return f"127.{16 + index // 250}.{index % 250}.1/24"


def main_thread_cpu_s(pid):
    """User and system time of the thread whose id is the process's."""
    with open(f"/proc/{pid}/task/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def paced(seconds, first_code):
    """Scans 20 ms apart for `seconds`: round trips, and how many were sent."""
    trips, sent = [], 0
    next_at = time.monotonic()
    end = next_at + seconds
    while next_at < end:
        delay = next_at - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        trip = scan(first_code + sent)
        sent += 1
        if trip is not None:
            trips.append(trip)
        next_at += PACE_S
    return trips, sent


def churn(device, count, rate, stop):
    """Removes and adds again one address after another, `rate` changes a
    second, until `stop` is set; returns the changes made."""
    batch = subprocess.Popen(["ip", "-batch", "-"], stdin=subprocess.PIPE, text=True)
    changes, index = 0, 0
    next_at = time.monotonic()
    try:
        while not stop.is_set():
            verb = "del" if changes % 2 == 0 else "add"
            batch.stdin.write(f"address {verb} {address(index)} dev {device}\n")
            batch.stdin.flush()
            if verb == "add":
                index = (index + 1) % count
            changes += 1
            next_at += 1.0 / rate
            delay = next_at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
    finally:
        batch.stdin.close()
        batch.wait(timeout=30)
    return changes


def report(name, seconds, cpu_s, trips, sent, changes=None):
    trips_ms = sorted(t * 1000 for t in trips)
    p50 = statistics.median(trips_ms) if trips_ms else float("nan")
    p99 = trips_ms[min(len(trips_ms) - 1, int(len(trips_ms) * 0.99))] if trips_ms else float("nan")
    line = (f"{name:>6}: main thread {100 * cpu_s / seconds:5.1f} %, paced p50 {p50:6.2f} ms, "
            f"p99 {p99:6.2f} ms, max {trips_ms[-1] if trips_ms else float('nan'):7.2f} ms, "
            f"{len(trips)} of {sent} answered OK")
    if changes is not None:
        line += f", {changes / seconds:.0f} address changes/s"
    print(line, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("vuq")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--addresses", type=int, default=2000)
    parser.add_argument("--rate", type=float, default=100)
    options = parser.parse_args()
    vuq = os.path.abspath(options.vuq)
    isolate()
    subprocess.run(["ip", "link", "add", "churn0", "type", "veth", "peer", "name", "churn1"], check=True)
    subprocess.run(["ip", "link", "set", "churn0", "up"], check=True)
    subprocess.run(["ip", "link", "set", "churn1", "up"], check=True)
    lines = "".join(f"address add {address(i)} dev churn0\n" for i in range(options.addresses))
    subprocess.run(["ip", "-batch", "-"], input=lines, text=True, check=True)
    with running(vuq) as program:
        time.sleep(1)
        began, cpu = time.monotonic(), main_thread_cpu_s(program.pid)
        trips, sent = paced(options.seconds, 1_000_000)
        report("quiet", time.monotonic() - began, main_thread_cpu_s(program.pid) - cpu, trips, sent)

        stop = threading.Event()
        result = {}
        changer = threading.Thread(
            target=lambda: result.update(changes=churn("churn0", options.addresses, options.rate, stop)))
        began, cpu = time.monotonic(), main_thread_cpu_s(program.pid)
        changer.start()
        trips, sent = paced(options.seconds, 2_000_000)
        stop.set()
        changer.join()
        elapsed = time.monotonic() - began
        report("churn", elapsed, main_thread_cpu_s(program.pid) - cpu, trips, sent, result["changes"])


if __name__ == "__main__":
    main()
