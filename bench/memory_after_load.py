#!/usr/bin/env python3
"""Whether the built vuq gives its memory back after hostile load.

  bench/memory_after_load.py PATH/TO/vuq... [--seconds S] [--after S]

For each vuq given, in turn, in a network namespace of its own (it runs
itself again under `unshare -n`, so it needs root), on an X display of its
own (Xvfb with openbox): starts it, reads its resident set idle, then for S
seconds (default 180) loads it with a mix of hostile senders, all bounded in
count and time:
  - 400 silent peers on loopback, which connect and send nothing (each one
    the program closes is opened again);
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
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

PORT = 8098
SILENT = 400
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


def isolate():
    if os.environ.get("VUQ_BENCH_ISOLATED") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    os.environ["VUQ_BENCH_ISOLATED"] = "1"
    unshare = shutil.which("unshare")
    os.execv(unshare, [unshare, "-n", sys.executable, *sys.argv])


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


def scan(code, address="127.0.0.1", timeout=5.0):
    try:
        with socket.create_connection((address, PORT), timeout=timeout) as sock:
            sock.sendall(f"GET /?vuq=true&linhadig={code} HTTP/1.1\r\n\r\n".encode())
            answer = b""
            while piece := sock.recv(4096):
                answer += piece
        return answer.endswith(b"OK")
    except OSError:
        return False


class Load:
    """The loopback senders, each a thread, until stop() or their end time."""

    def __init__(self, seconds):
        self.end = time.monotonic() + seconds
        self.stopping = threading.Event()
        self.answered = 0
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.silent_peers)]
        self.threads += [threading.Thread(target=self.trickler) for _ in range(TRICKLERS)]
        self.threads += [threading.Thread(target=self.flood, args=(i,)) for i in range(FLOODS)]
        for thread in self.threads:
            thread.start()

    def running(self):
        return not self.stopping.is_set() and time.monotonic() < self.end

    def silent_peers(self):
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
                while len(peers) < SILENT and self.running():
                    try:
                        peers.append(socket.create_connection(("127.0.0.1", PORT), timeout=2))
                    except OSError:
                        break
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
            if scan(f"flood-{index}-{sent}"):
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


def measure(vuq, work, seconds, after):
    from harness.desktop import Desktop

    desktop = Desktop(os.path.join(work, "desktop"))
    program = foreign = None
    try:
        copy = os.path.join(work, "vuq")
        shutil.copy(vuq, copy)
        program = desktop.start([copy])
        deadline = time.monotonic() + 20
        while not scan("start", timeout=1):
            if time.monotonic() > deadline or program.poll() is not None:
                sys.exit("vuq did not answer a scan")
            time.sleep(0.1)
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
        foreign.stdin.close()
        foreign.wait(timeout=60)
        # The pair goes with the senders' namespace.
        time.sleep(after)
        later = rss_mib(program.pid)
        fields = status(program.pid)
        descriptors = len(os.listdir(f"/proc/{program.pid}/fd"))
        print(f"{vuq}: idle {idle:.1f} MiB ({idle_threads} threads), peak {peak:.1f} MiB ({peak_threads} threads), "
              f"{after:.0f} s after {seconds:.0f} s of load {later:.1f} MiB "
              f"(+{later - idle:.1f} MiB; {fields['Threads']} threads, {descriptors} descriptors, "
              f"{anonymous_mappings(program.pid)} anonymous mappings); "
              f"{load.answered} flood scans answered", flush=True)
    finally:
        if foreign is not None and foreign.poll() is None:
            foreign.kill()
            foreign.wait()
        if program is not None and program.poll() is None:
            program.terminate()
            try:
                program.wait(timeout=10)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        desktop.close()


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
        with tempfile.TemporaryDirectory() as work:
            measure(vuq, work, options.seconds, options.after)


if __name__ == "__main__":
    main()
