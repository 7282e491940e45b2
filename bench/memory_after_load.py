#!/usr/bin/env python3
"""Whether the built vuq gives its memory back after hostile load.

  bench/memory_after_load.py PATH/TO/vuq... [--seconds S] [--after S]

For each vuq given, in turn, in a network namespace of its own (it runs
itself again under `unshare -n`, so it needs root), on an X display of its
own (Xvfb with openbox): starts it, reads its resident set idle, then for S
seconds (default 180) loads it with a mix of hostile senders, all bounded in
count and time:
  - 1000 silent peers on loopback, which connect and send nothing (each one
    the program closes is opened again);
  - 200 body holders on loopback, which send a form POST of the largest
    body allowed (64 KiB) but its last byte, and wait (each one the program
    closes is opened again);
  - 40 tricklers on loopback, each sending one byte of a request line that
    never ends every 0.9 s;
  - 4 floods on loopback, each sending scans back to back, each on a new
    connection;
  - 8 senders from another network: a namespace of their own (a child of
    `unshare -n`) joined by a veth pair, at 198.51.100.2, sending scans to
    192.0.2.1, which the program refuses with 403.
Then it stops them all, and reads the resident set 10 s later (--after), with
the threads, descriptors and anonymous mappings of the process. It prints
one line per program: idle, peak under load, and after, in MiB, and the
scans answered under load.

Only loopback and the two namespaces' documentation addresses (RFC 5737)
are ever sent to.

Needs: xvfb openbox xdotool x11-utils iproute2 util-linux python3.
"""
import argparse
import os
import resource
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from isolated_vuq import PORT, isolate, running, scan  # noqa: E402

SILENT = 1000
HOLDERS = 200
BODY = 64 * 1024
HOLDER_REQUEST = (b"POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  b"Content-Length: %d\r\n\r\n" % BODY + b"vuq=true&linhadig=" + b"7" * (BODY - 19))
TRICKLERS = 40
FLOODS = 4
FOREIGN = 8
OWN_ADDRESS, FOREIGN_ADDRESS = "192.0.2.1", "198.51.100.2"

# Run in the foreign senders' namespace: scans to the program until stdin
# closes or the time given runs out, from several threads.
FOREIGN_SENDER = r"""
import socket, sys, threading, time
target, source, senders, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
end = time.monotonic() + seconds
stop = threading.Event()
def send():
    while not stop.is_set() and time.monotonic() < end:
        try:
            with socket.create_connection((target, 8098), timeout=5, source_address=(source, 0)) as s:
                s.sendall(b"GET /?vuq=true&linhadig=foreign HTTP/1.1\r\n\r\n")
                while s.recv(4096):
                    pass
        except OSError:
            time.sleep(0.05)
threads = [threading.Thread(target=send) for _ in range(senders)]
for t in threads: t.start()
print("ready", flush=True)
sys.stdin.read()
stop.set()
for t in threads: t.join()
"""


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as lines:
        for line in lines:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def rss_mib(pid):
    return int(status(pid)["VmRSS"].split()[0]) / 1024


def anonymous_mappings(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return sum(1 for line in maps if len(line.split()) == 5)


def anonymous_resident(pid, stack_kib=64):
    """The resident MiB of the anonymous writable mappings, from smaps: those
    the size of a connection thread's stack (with their count), and the
    others (malloc's arenas, the main one included, and the rest)."""
    stacks = stacks_kib = others_kib = 0
    size_kib, anonymous = 0, False
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5:
                start, end = (int(part, 16) for part in fields[0].split("-"))
                size_kib = (end - start) // 1024
                # The main thread's arena is the one named [heap].
                anonymous = (len(fields) == 5 or fields[5] == "[heap]") and fields[1].startswith("rw")
            elif fields[0] == "Rss:" and anonymous:
                if size_kib == stack_kib:
                    stacks += 1
                    stacks_kib += int(fields[1])
                else:
                    others_kib += int(fields[1])
    return stacks, stacks_kib / 1024, others_kib / 1024


class Load:
    """The loopback senders, each a thread, until stop() or their end time."""

    def __init__(self, seconds):
        self.end = time.monotonic() + seconds
        self.stopping = threading.Event()
        self.answered = 0
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.held, args=(SILENT, b"")),
                        threading.Thread(target=self.held, args=(HOLDERS, HOLDER_REQUEST))]
        self.threads += [threading.Thread(target=self.trickler) for _ in range(TRICKLERS)]
        self.threads += [threading.Thread(target=self.flood, args=(i,)) for i in range(FLOODS)]
        for thread in self.threads:
            thread.start()

    def running(self):
        return not self.stopping.is_set() and time.monotonic() < self.end

    def held(self, count, sent):
        """`count` connections that send `sent` and then nothing."""
        peers = []
        try:
            while self.running():
                # Those the program closed read as ended; open others in their place.
                alive = []
                for peer in peers:
                    try:
                        peer.setblocking(False)
                        ended = peer.recv(1, socket.MSG_PEEK) == b""
                    except BlockingIOError:
                        ended = False
                    except OSError:
                        ended = True
                    if ended:
                        peer.close()
                    else:
                        alive.append(peer)
                peers = alive
                while len(peers) < count and self.running():
                    try:
                        peer = socket.create_connection(("127.0.0.1", PORT), timeout=2)
                    except OSError:
                        break
                    peers.append(peer)
                    try:
                        peer.sendall(sent)
                    except OSError:
                        pass
                self.stopping.wait(0.5)
        finally:
            for peer in peers:
                peer.close()

    def trickler(self):
        while self.running():
            try:
                with socket.create_connection(("127.0.0.1", PORT), timeout=5) as sock:
                    while self.running():
                        sock.sendall(b"G")
                        self.stopping.wait(0.9)
            except OSError:
                self.stopping.wait(0.1)

    def flood(self, index):
        sent = 0
        while self.running():
            if scan(f"flood-{index}-{sent}") is not None:
                with self.lock:
                    self.answered += 1
            sent += 1

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join()


def foreign_senders(seconds):
    """A child in a network namespace of its own, joined to ours by a veth
    pair, sending from FOREIGN_ADDRESS; returns the process (stdin open)."""
    child = subprocess.Popen(["unshare", "-n", sys.executable, "-c",
                              "import sys; print('up', flush=True); sys.stdin.readline(); "
                              f"exec(compile({FOREIGN_SENDER!r}, 'sender', 'exec'))",
                              OWN_ADDRESS, FOREIGN_ADDRESS, str(FOREIGN), str(seconds)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    child.stdout.readline()
    pid = str(child.pid)

    def there(*arguments):
        subprocess.run(["nsenter", "-t", pid, "-n", "ip", *arguments], check=True)

    subprocess.run(["ip", "link", "add", "mem0", "type", "veth", "peer", "name", "mem1", "netns", pid], check=True)
    subprocess.run(["ip", "address", "add", f"{OWN_ADDRESS}/24", "dev", "mem0"], check=True)
    subprocess.run(["ip", "link", "set", "mem0", "up"], check=True)
    subprocess.run(["ip", "route", "add", "198.51.100.0/24", "dev", "mem0", "src", OWN_ADDRESS], check=True)
    there("link", "set", "lo", "up")
    there("address", "add", f"{FOREIGN_ADDRESS}/24", "dev", "mem1")
    there("link", "set", "mem1", "up")
    there("route", "add", "192.0.2.0/24", "dev", "mem1", "src", FOREIGN_ADDRESS)
    child.stdin.write("go\n")
    child.stdin.flush()
    child.stdout.readline()  # "ready"
    return child


def measure(vuq, seconds, after):
    with running(vuq) as program:
        foreign = None
        try:
            time.sleep(2)
            idle = rss_mib(program.pid)
            idle_threads = status(program.pid)["Threads"]

            foreign = foreign_senders(seconds)
            load = Load(seconds)
            peak, peak_threads = idle, 0
            while load.running():
                peak = max(peak, rss_mib(program.pid))
                peak_threads = max(peak_threads, int(status(program.pid)["Threads"]))
                time.sleep(0.5)
            load.stop()
            # The veth pair goes with the senders' namespace.
            foreign.stdin.close()
            foreign.wait(timeout=60)
            time.sleep(after)
            later = rss_mib(program.pid)
            fields = status(program.pid)
            descriptors = len(os.listdir(f"/proc/{program.pid}/fd"))
            stacks, stacks_mib, others_mib = anonymous_resident(program.pid)
            print(f"{vuq}: idle {idle:.1f} MiB ({idle_threads} threads), peak {peak:.1f} MiB "
                  f"({peak_threads} threads), {after:.0f} s after {seconds:.0f} s of load {later:.1f} MiB "
                  f"(+{later - idle:.1f} MiB; {fields['Threads']} threads, {descriptors} descriptors, "
                  f"{anonymous_mappings(program.pid)} anonymous mappings; resident in {stacks} thread "
                  f"stacks {stacks_mib:.1f} MiB, in other anonymous mappings {others_mib:.1f} MiB); "
                  f"{load.answered} flood scans answered", flush=True)
        finally:
            if foreign is not None and foreign.poll() is None:
                foreign.kill()
                foreign.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("vuq", nargs="+")
    parser.add_argument("--seconds", type=float, default=180)
    parser.add_argument("--after", type=float, default=10)
    options = parser.parse_args()
    programs = [os.path.abspath(vuq) for vuq in options.vuq]
    isolate()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    for vuq in programs:
        measure(vuq, options.seconds, options.after)


if __name__ == "__main__":
    main()
