#!/usr/bin/env python3
"""Paced scans against the real Linux program while hostile peers hold it.

    python3 bench/hostile.py --program build/linux/app/vuq [--rows 1,3] [--seconds 15]

Starts a fresh copy of the program for each row of load below, under Xvfb
with openbox (the end-to-end suites' desktop, with its own XDG_RUNTIME_DIR),
auto-copy off, in a network namespace of the script's own, so that port
8098 and every connection stay inside it. It opens the row's peers, then
sends one scan every 100 ms for `--seconds` (15 by default), each on a new
connection with a new code, and times each from its connect to the whole
"OK" answer. A scan not answered OK within 30 s of its connect is lost. The
peers stay connected until the last scan has ended, so that no scan is
helped by the load stopping; the program closes some of them on its own
(silent ones after 10 s, say), and those are opened again at once.

    row      the program under                      peers
    quiet    no limit                               none: the round trip with no load
    1        a pids cgroup with pids.max 200        1000 silent (connect, send nothing)
    2        the same                               1000 silent, 5 tricklers
    3        the same                               1000 silent, 20 tricklers
    4        the same                               1000 silent, 20 tricklers, 20 drain holders
    5        a hard descriptor limit of 1024        1500 silent

A trickler sends its request line one byte every 0.9 s and never ends it. A
drain holder sends a whole scan, reads its answer, and then keeps sending a
byte every 0.9 s without closing, so that the program's drain of that
connection lasts as long as the program lets it.

Prints a table: the row, scans sent, lost, over 1 s, p50 and p99 of those
answered, and the program's threads and descriptors when the first scan
went out. Then the delay of a scan that lands in the waiting room (where the
program puts a connection when the system refuses it a thread, as in row 1):
row 1's round trips less the quiet median.

The pids cgroup: cgroup v2 at /sys/fs/cgroup when its root offers the pids
controller, else the v1 pids hierarchy at /sys/fs/cgroup/pids. The program
joins the group before it starts (through `sh`, which joins and then execs
it), so that every thread it makes counts. Rows that need a group are
skipped, with the reason, where none can be made (not root, no pids
controller). The descriptor limit is set, soft and hard, before the program
starts, as `prlimit --nofile=1024:1024` or `ulimit -n 1024` would, since the
program reads its limit at start.

Needs root (for the namespace and the cgroup), xvfb openbox xdotool curl
iproute2 util-linux python3. Every loop is bounded in count and time, and
everything it started is ended, and the groups it made removed, on the way
out.
"""

import argparse
import contextlib
import errno
import heapq
import os
import resource
import selectors
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
sys.dont_write_bytecode = True

from harness import PORT, Failure  # noqa: E402
from harness.desktop import session  # noqa: E402
from harness.network import isolate_network  # noqa: E402
from harness.program import Vuq  # noqa: E402

SCAN_OK = b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nOK"
SCAN_INTERVAL = 0.1      # s between two paced scans
LOST_AFTER = 30.0        # s from a scan's connect without its answer
OVER = 1.0               # s: the target for every scan
DRIP_INTERVAL = 0.9      # s between a trickler's or a drain holder's bytes
OPEN_BATCH, OPEN_PAUSE = 8, 0.01  # peers opened at a time, and the pause after each batch
SETTLE = 1.0             # s between the last peer opened and the first scan

ROWS = {
    "quiet": dict(load="no load", pids_max=None, nofile=None, silent=0, tricklers=0, holders=0),
    "1": dict(load="pids.max 200, 1000 silent peers", pids_max=200, nofile=None, silent=1000, tricklers=0,
              holders=0),
    "2": dict(load="the same, plus 5 tricklers", pids_max=200, nofile=None, silent=1000, tricklers=5,
              holders=0),
    "3": dict(load="the same, plus 20 tricklers", pids_max=200, nofile=None, silent=1000, tricklers=20,
              holders=0),
    "4": dict(load="row 3, plus 20 drain holders", pids_max=200, nofile=None, silent=1000, tricklers=20,
              holders=20),
    "5": dict(load="descriptors 1024 hard, 1500 silent peers", pids_max=None, nofile=1024, silent=1500,
              tricklers=0, holders=0),
}


def now():
    return time.perf_counter()


class Peer:
    """One connection of the load, opened again whenever the program closes
    it: `kind` is "silent", "trickler" or "holder"."""

    TRICKLE = b"GET /?vuq=true&linhadig=" + b"9" * 200  # never ends within the program's limits

    def __init__(self, loop, kind, number):
        self.loop, self.kind, self.number = loop, kind, number
        self.sock = None
        self.registered = False
        self.sent = 0          # bytes of the trickle sent on this connection
        self.answer = b""      # a holder's answer so far
        self.answered = False  # a holder has its answer and now holds the drain
        self.opened = 0        # connections made, the first one included

    def open(self):
        self.close()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        self.sock.connect_ex(("127.0.0.1", PORT))
        self.sent, self.answer, self.answered = 0, b"", False
        self.opened += 1
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if self.kind == "holder" else 0)
        self.loop.selector.register(self.sock, events, self)
        self.registered = True
        if self.kind == "trickler":
            self.loop.at(now() + DRIP_INTERVAL, self.drip, self.sock)

    def reopen(self, why):
        """The connection ended (`why`: "closed", "reset", "refused"): the
        peer comes back at once; or a little later when nothing listened, so
        that a program that is gone is not asked again in a tight loop."""
        self.loop.ended[why] = self.loop.ended.get(why, 0) + 1
        self.close()
        if why == "refused":
            self.loop.at(now() + 0.1, self.open)
        else:
            self.open()

    def close(self):
        if self.sock is not None:
            if self.registered:
                self.loop.selector.unregister(self.sock)
            self.sock.close()
            self.sock = None

    def drip(self, sock):
        """A trickler's next byte of its line, or a holder's byte after its
        answer; each drip is for the connection it was set for."""
        if sock is not self.sock:
            return
        try:
            if self.kind == "trickler":
                self.sock.send(self.TRICKLE[self.sent % len(self.TRICKLE):][:1])
                self.sent += 1
            else:
                self.sock.send(b"x")
        except BlockingIOError:
            pass
        except OSError:
            self.reopen("reset")
            return
        self.loop.at(now() + DRIP_INTERVAL, self.drip, sock)

    def ready(self, events):
        if events & selectors.EVENT_WRITE:
            # A holder's connection is up: its whole scan goes at once.
            self.loop.selector.modify(self.sock, selectors.EVENT_READ, self)
            if self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == errno.ECONNREFUSED:
                self.reopen("refused")
                return
            try:
                self.sock.send(f"GET /?vuq=true&linhadig=holder-{self.number}-{self.opened} HTTP/1.1\r\n"
                               f"\r\n".encode())
            except OSError:
                self.reopen("reset")
                return
        if events & selectors.EVENT_READ:
            try:
                data = self.sock.recv(4096)
            except BlockingIOError:
                return
            except ConnectionRefusedError:
                self.reopen("refused")
                return
            except OSError:
                if not self.answered:
                    self.reopen("reset")
                    return
                data = b""
            if not data and self.answered:
                # The program half-closed after the answer; the holder goes
                # on sending, and comes back once its sends fail.
                self.loop.selector.unregister(self.sock)
                self.registered = False
                return
            if not data:
                self.reopen("closed")
                return
            if self.kind == "holder" and not self.answered:
                self.answer += data
                if self.answer.endswith(b"\r\n\r\nOK") or len(self.answer) >= len(SCAN_OK):
                    self.answered = True
                    self.loop.at(now() + DRIP_INTERVAL, self.drip, self.sock)


class Scan:
    """One paced scan: connect, send, read to the whole answer."""

    def __init__(self, loop, code):
        self.loop = loop
        self.request = f"GET /?vuq=true&linhadig={code} HTTP/1.1\r\n\r\n".encode()
        self.answer = b""
        self.began = now()
        self.latency = None  # s, once answered OK
        self.failure = None  # why it was lost
        self.done = False
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        self.sock.connect_ex(("127.0.0.1", PORT))
        loop.selector.register(self.sock, selectors.EVENT_WRITE, self)
        loop.at(self.began + LOST_AFTER, self.give_up)

    def finish(self, failure=None):
        """Ends the scan; `failure` says why it was lost, if it was."""
        if not self.done:
            self.failure = failure
            self.done = True
            self.loop.selector.unregister(self.sock)
            self.sock.close()

    def give_up(self):
        self.finish(f"no answer within {LOST_AFTER:g} s")

    def ready(self, events):
        if events & selectors.EVENT_WRITE:
            if self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                self.finish("refused")
                return
            self.sock.send(self.request)  # a small request fits an empty send buffer
            self.loop.selector.modify(self.sock, selectors.EVENT_READ, self)
            return
        try:
            data = self.sock.recv(4096)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        self.answer += data
        if self.answer == SCAN_OK:
            self.latency = now() - self.began
            self.finish()
        elif not data:
            self.finish("closed without an answer" if not self.answer else "closed within its answer")
        elif not SCAN_OK.startswith(self.answer):
            self.finish("another answer")


class Loop:
    """One thread's event loop over every socket of a row, with timers."""

    def __init__(self):
        self.selector = selectors.DefaultSelector()
        self.timers = []  # (when, sequence, call, arguments)
        self.ended = {}   # how often peers' connections ended, by how
        self.sequence = 0

    def at(self, when, call, *arguments):
        self.sequence += 1
        heapq.heappush(self.timers, (when, self.sequence, call, arguments))

    def run_until(self, deadline, done=lambda: False):
        while not done():
            moment = now()
            while self.timers and self.timers[0][0] <= moment:
                _, _, call, arguments = heapq.heappop(self.timers)
                call(*arguments)
            if moment >= deadline:
                return
            wait = deadline - moment
            if self.timers:
                wait = min(wait, max(0.0, self.timers[0][0] - moment))
            for key, events in self.selector.select(min(wait, 0.05)):
                key.data.ready(events)

    def close(self):
        self.selector.close()


class Skip(Failure):
    """A row that cannot be run here."""


class PidsGroup:
    """A pids cgroup of the bench's own, removed on the way out; `kind`
    says which hierarchy holds it."""

    def __init__(self, limit):
        name = f"vuq-hostile-{os.getpid()}"
        self.path = None
        root = "/sys/fs/cgroup"
        if "pids" in read_text(os.path.join(root, "cgroup.controllers")).split():
            with contextlib.suppress(OSError):
                write_text(os.path.join(root, "cgroup.subtree_control"), "+pids")
            self.path, self.kind = os.path.join(root, name), "cgroup v2"
        elif os.path.exists(os.path.join(root, "pids", "cgroup.procs")):
            self.path, self.kind = os.path.join(root, "pids", name), "cgroup v1 pids hierarchy"
        else:
            raise Skip(f"no pids controller under {root} (neither cgroup v2 with pids nor the v1 hierarchy)")
        try:
            os.mkdir(self.path)
        except OSError as error:
            self.path = None
            raise Skip(f"cannot make a pids cgroup under {root}: {error.strerror}") from None
        write_text(os.path.join(self.path, "pids.max"), str(limit))

    def run_as(self):
        """The prefix of a command that joins the group, then execs the rest."""
        return ["sh", "-c", 'echo $$ > "$1/cgroup.procs" && shift && exec "$@"', "sh", self.path]

    def current(self):
        return int(read_text(os.path.join(self.path, "pids.current")) or 0)

    def refused(self):
        """How many times the group refused a new task."""
        for line in read_text(os.path.join(self.path, "pids.events")).splitlines():
            if line.startswith("max "):
                return int(line.split()[1])
        return 0

    def remove(self):
        if self.path is None:
            return
        # Emptied once its processes have been reaped; bounded.
        for _ in range(100):
            try:
                os.rmdir(self.path)
                break
            except OSError as error:
                if error.errno != errno.EBUSY:
                    break
                time.sleep(0.05)
        self.path = None


def read_text(path):
    try:
        with open(path) as file:
            return file.read()
    except OSError:
        return ""


def write_text(path, text):
    with open(path, "w") as file:
        file.write(text)


def tally(items):
    counts = {}
    for item in items:
        counts[item] = counts.get(item, 0) + 1
    return counts


def percentile(values, fraction):
    """The nearest-rank percentile of `values`, None when there are none."""
    if not values:
        return None
    ordered = sorted(values)
    return ordered[max(0, min(len(ordered) - 1, round(fraction * len(ordered) + 0.5) - 1))]


def process_counts(pid):
    """The program's threads and open descriptors, or (None, None)."""
    try:
        with open(f"/proc/{pid}/status") as status:
            threads = next(int(line.split()[1]) for line in status if line.startswith("Threads:"))
        return threads, len(os.listdir(f"/proc/{pid}/fd"))
    except (OSError, StopIteration):
        return None, None


def open_peers(loop, row, deadline):
    """The row's peers, opened a batch at a time (a burst would overflow
    the listen queue at once and leave silent peers whose handshake never
    reaches the program), the loop running between batches."""
    kinds = ["silent"] * row["silent"] + ["trickler"] * row["tricklers"] + ["holder"] * row["holders"]
    peers = []
    for number, kind in enumerate(kinds):
        if now() > deadline:
            break
        peer = Peer(loop, kind, number)
        peer.open()
        peers.append(peer)
        if len(peers) % OPEN_BATCH == 0:
            loop.run_until(now() + OPEN_PAUSE)
    return peers


def measure_row(desktop, program, name, row, seconds):
    """Runs one row on a fresh copy of the program; returns its figures."""
    group = None
    vuq = None
    loop = Loop()
    peers, scans = [], []
    try:
        run_as = ()
        if row["pids_max"] is not None:
            group = PidsGroup(row["pids_max"])
            run_as = group.run_as()
        vuq = Vuq(desktop, program, directory=f"row-{name}").start(run_as=run_as, descriptors=row["nofile"])
        vuq.wait_for_port()
        peers = open_peers(loop, row, now() + 30)
        loop.run_until(now() + SETTLE)
        threads, descriptors = process_counts(vuq.process.pid)
        refused_before = group.refused() if group else None
        pids_seen = []

        first = now()
        count = max(1, round(seconds / SCAN_INTERVAL))
        for number in range(count):
            scans.append(Scan(loop, f"{name}-{number}-{int(time.time() * 1000) % 100000}"))
            if group:
                pids_seen.append(group.current())
            loop.run_until(first + (number + 1) * SCAN_INTERVAL)
        # Until the last scan has its answer or is lost; the peers stay.
        loop.run_until(now() + LOST_AFTER + 1, done=lambda: all(scan.done for scan in scans))
        alive = vuq.process.poll() is None
        return dict(
            sent=len(scans),
            latencies=[scan.latency for scan in scans if scan.latency is not None],
            threads=threads,
            descriptors=descriptors,
            peers=len(peers),
            ended=dict(loop.ended),
            failures=tally(scan.failure for scan in scans if scan.latency is None),
            refused=(group.refused() - refused_before) if group else None,
            pids=(min(pids_seen), max(pids_seen)) if pids_seen else None,
            group=f"{group.kind}, {os.path.dirname(group.path)}" if group else None,
            alive=alive,
        )
    finally:
        for peer in peers:
            peer.close()
        for scan in scans:
            scan.finish()
        loop.close()
        if vuq is not None and vuq.process is not None:
            desktop.end(vuq.process)
        if group is not None:
            group.remove()


def ms(value):
    return "-" if value is None else f"{value * 1000:.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the built Linux program (build/linux/app/vuq)")
    parser.add_argument("--rows", default=",".join(ROWS), help=f"rows to run, of {','.join(ROWS)}")
    parser.add_argument("--seconds", type=float, default=15.0, help="how long the paced scans go on per row")
    arguments = parser.parse_args()
    program = os.path.abspath(arguments.program)
    if not os.access(program, os.X_OK):
        sys.exit(f"not an executable program: {arguments.program}")
    names = [name.strip() for name in arguments.rows.split(",") if name.strip()]
    unknown = [name for name in names if name not in ROWS]
    if unknown:
        sys.exit(f"unknown rows: {','.join(unknown)} (there are {','.join(ROWS)})")
    if not 1 <= arguments.seconds <= 120:
        sys.exit("--seconds must lie between 1 and 120")

    isolate_network()
    if os.environ.get("VUQ_E2E_ISOLATED") != "1":
        sys.exit("no network namespace of its own could be made (run as root): port 8098 would be shared")
    # Room for every peer and scan in this one process.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    needed = max(ROWS[name]["silent"] + ROWS[name]["tricklers"] + ROWS[name]["holders"] for name in names) + 1000
    if hard != resource.RLIM_INFINITY and hard < needed:
        sys.exit(f"the descriptor limit allows {hard}; these rows need {needed} (raise it with ulimit -Hn)")
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    results = {}
    with session() as desktop:
        for name in names:
            try:
                results[name] = measure_row(desktop, program, name, ROWS[name], arguments.seconds)
            except Skip as skip:
                results[name] = dict(skipped=f"skipped: {skip}")
            except Failure as failure:
                results[name] = dict(skipped=f"FAILED: {failure}")
            print(f"row {name} done", file=sys.stderr, flush=True)

    print(f"paced scans: one every {SCAN_INTERVAL * 1000:.0f} ms for {arguments.seconds:g} s, each on a new "
          f"connection; lost = no OK within {LOST_AFTER:g} s of its connect; p50 and p99 of those answered")
    print(f"{'row':6} {'load':44} {'sent':>5} {'lost':>5} {'>1 s':>5} {'p50 ms':>9} {'p99 ms':>9}"
          f"   program at the first scan")
    for name in names:
        result, row = results[name], ROWS[name]
        if "skipped" in result:
            print(f"{name:6} {row['load']:44} {result['skipped']}")
            continue
        latencies = result["latencies"]
        lost = result["sent"] - len(latencies)
        over = sum(1 for latency in latencies if latency > OVER)
        state = f"{result['threads']} threads, {result['descriptors']} descriptors"
        if result["pids"]:
            state += f", pids {result['pids'][0]}-{result['pids'][1]} of {row['pids_max']}"
        if not result["alive"]:
            state += ", THE PROGRAM HAD ENDED"
        print(f"{name:6} {row['load']:44} {result['sent']:5} {lost:5} {over:5} "
              f"{ms(percentile(latencies, 0.5)):>9} {ms(percentile(latencies, 0.99)):>9}   {state}")
    groups = {result["group"] for result in results.values() if result.get("group")}
    for group in sorted(groups):
        print(f"pids cgroup: {group}")
    for name in names:
        result = results[name]
        if "skipped" not in result and result["failures"]:
            lost = ", ".join(f"{why} {count}" for why, count in sorted(result["failures"].items()))
            print(f"row {name}: scans lost: {lost}")
        if "skipped" not in result and result["ended"]:
            ended = ", ".join(f"{how} {count}" for how, count in sorted(result["ended"].items()))
            print(f"row {name}: peers' connections ended ({ended}), each opened again")

    quiet, room = results.get("quiet"), results.get("1")
    if quiet and room and "skipped" not in quiet and "skipped" not in room and quiet["latencies"] \
            and room["latencies"]:
        base = statistics.median(quiet["latencies"])
        delays = [latency - base for latency in room["latencies"]]
        pids = room["pids"]
        print(f"waiting room (row 1: pids.current {pids[0]}-{pids[1]} of {ROWS['1']['pids_max']} as the scans "
              f"went out, {room['refused']} new threads refused meanwhile): "
              f"a scan's delay over the quiet median of {ms(base)} ms: p50 {ms(percentile(delays, 0.5))} ms, "
              f"p99 {ms(percentile(delays, 0.99))} ms, max {ms(max(delays))} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
