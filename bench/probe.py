#!/usr/bin/env python3
"""Measurements for bench/run.sh that wrk cannot make.

  probe.py start PORT -- COMMAND...
      Starts COMMAND and connects to 127.0.0.1:PORT in a tight loop from the
      moment it was started until a connection succeeds. Prints the child's
      pid and the milliseconds it took (or "failed"), then waits for the
      child and exits with its exit code.

  probe.py idle PORT COUNT PID
      Reads the resident set of process PID, then opens COUNT connections to
      127.0.0.1:PORT that send half a request line and then nothing, each
      once PID has accepted the ones before, and reads the resident set
      again. Prints both in KiB, the threads added and the connections held,
      then closes them all.

  probe.py hostile PORT PID SECONDS
      Measures the scan round trip (connect, request, answer, close) quietly,
      then for SECONDS while hostile senders are held open: 2000 that each
      send one byte every 8 s and never finish their request, and 200 that
      each send all but the last byte of a maximal form body (64 KiB). Those
      the program closes are opened again at once. Prints the quiet p50 and
      max in microseconds, the same under load, the scans sent and answered
      under load, and the peak resident set of PID in KiB.

  probe.py paced PORT COUNT PID...
      Sends COUNT scans one at a time, 20 ms apart, each on a new connection
      and with a new code, the way a phone sends. Prints the p50 and p99 of
      their round trips in microseconds, the scans answered OK, and the CPU
      time (user and system) that the processes PID... used over the run, in
      microseconds per scan answered.

  probe.py cpu PID...
      Prints the CPU time (user and system) that the processes PID... have
      used so far, in microseconds, every thread counted, ended ones too.

  probe.py form-body SIZE
      Prints a form-encoded body of SIZE bytes: the two scan parameters, then
      a third whose value is text as a browser sends it from a form (words
      joined by "+", a comma as "%2C"), cut to SIZE.

  probe.py click-saves X Y FILE
      Clicks the mouse at screen point (X, Y) with xdotool and waits until
      FILE holds "1\\r\\n" (the check box's saved option). Prints the
      milliseconds from the click to the file, or "failed" after 20 s.
"""
import resource
import select
import os
import socket
import subprocess
import sys
import time


def connect(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.connect(("127.0.0.1", port))
        return sock
    except OSError:
        sock.close()
        return None


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {name} for {pid}")


def start(port, command):
    began = time.perf_counter()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL)
    deadline = began + 20
    while True:
        sock = connect(port)
        if sock is not None:
            elapsed = time.perf_counter() - began
            sock.close()
            break
        if child.poll() is not None or time.perf_counter() > deadline:
            print(f"{child.pid} failed", flush=True)
            child.kill()
            child.wait()
            return 1
    print(f"{child.pid} {elapsed * 1000:.1f}", flush=True)
    code = child.wait()
    return code if code >= 0 else 128 - code


def idle(port, count, pid):
    # Let the program settle after its last request before reading it.
    time.sleep(1.0)
    rss_before = status_field(pid, "VmRSS")
    threads_before = status_field(pid, "Threads")
    descriptors_before = len(os.listdir(f"/proc/{pid}/fd"))
    # The program listens with a backlog of 15: a connection beyond that
    # waits for handshake retransmissions (1 s, 2 s, ...). Open them in small
    # steps, each once the program has accepted the last (each connection
    # it holds is a descriptor), well within the idle limit.
    held = []
    deadline = time.monotonic() + 8
    while len(held) < count and time.monotonic() < deadline:
        for _ in range(min(10, count - len(held))):
            sock = connect(port)
            if sock is None:
                break
            sock.sendall(b"GET /?vuq=true&linha")
            held.append(sock)
        while time.monotonic() < deadline:
            if len(os.listdir(f"/proc/{pid}/fd")) - descriptors_before >= len(held):
                break
            time.sleep(0.001)
    rss_after = status_field(pid, "VmRSS")
    added = status_field(pid, "Threads") - threads_before
    print(f"{rss_before} {rss_after} {added} {len(held)}")
    for sock in held:
        sock.close()
    return 0


def cpu_us(pids):
    """The CPU time of the processes `pids` so far, in microseconds.

    Read through each process's CPU-time clock (clock_getcpuclockid: the
    clock id of process PID is ((~PID) << 3) | 2), which counts every thread,
    ended ones too, to the nanosecond; /proc's figures come in clock ticks."""
    return sum(time.clock_gettime(((~pid) << 3) | 2) for pid in pids) * 1e6


SCAN = b"GET /?vuq=true&linhadig=23790504004 HTTP/1.1\r\n\r\n"
SCAN_OK = b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nOK"
BODY_SIZE = 64 * 1024
BODY_HEAD = (b"POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
             b"Content-Length: %d\r\n\r\n" % BODY_SIZE)


def answered_ok(answer):
    """A 200 with the body OK, from vuq or from nginx (whose head has more)."""
    return answer.startswith(b"HTTP/1.1 200 OK\r\n") and answer.endswith(b"\r\n\r\nOK")


def scan_round_trip(port, scan=SCAN, accepted=lambda answer: answer == SCAN_OK):
    """Seconds for one scan, or None when it was not answered as `accepted` wants."""
    began = time.perf_counter()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(30)
    try:
        sock.connect(("127.0.0.1", port))
        sock.sendall(scan)
        answer = b""
        while True:
            data = sock.recv(4096)
            if not data:
                break
            answer += data
    except OSError:
        return None
    finally:
        sock.close()
    return time.perf_counter() - began if accepted(answer) else None


class Hostile:
    """One held connection: a slow sender, or a body held one byte short."""

    def __init__(self, port, body):
        self.port, self.body, self.sock, self.next_drip = port, body, None, 0.0

    def open(self, now):
        self.sock = connect(self.port)
        if self.sock is None:
            return False
        try:
            if self.body:
                self.sock.sendall(BODY_HEAD + b"a" * (BODY_SIZE - 1))
            else:
                self.sock.sendall(b"G")
        except OSError:
            self.close()
            return False
        self.sock.setblocking(False)
        self.next_drip = now + 8
        return True

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None

    def tend(self, now, readable):
        """Drips when due; opens again once closed. True while held."""
        if self.sock is not None and self.sock.fileno() in readable:
            try:
                ended = self.sock.recv(4096) == b""
            except OSError:
                ended = True
            if ended:
                self.close()
        if self.sock is not None and not self.body and now >= self.next_drip:
            try:
                self.sock.send(b"E")
                self.next_drip = now + 8
            except OSError:
                self.close()
        if self.sock is None:
            return self.open(now)
        return True


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def hostile(port, pid, seconds):
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    time.sleep(1.0)
    # Paced as the scans under load are, so that both find the program as
    # idle between scans: back-to-back scans would find its threads awake.
    quiet = []
    for _ in range(200):
        quiet.append(scan_round_trip(port))
        time.sleep(0.02)
    quiet = [q for q in quiet if q is not None]
    held = [Hostile(port, False) for _ in range(2000)] + [Hostile(port, True) for _ in range(200)]
    began = time.monotonic()
    for each in held:
        each.open(time.monotonic())
        time.sleep(0.0002)  # paced, so that the listen queue of 15 keeps up
    print(f"hostile senders opened in {time.monotonic() - began:.1f} s", file=sys.stderr)
    loaded, sent = [], 0
    end = time.monotonic() + seconds
    next_tend = 0.0
    while time.monotonic() < end:
        now = time.monotonic()
        if now >= next_tend:
            waiting = select.poll()
            for each in held:
                if each.sock is not None:
                    waiting.register(each.sock, select.POLLIN)
            readable = {fd for fd, _ in waiting.poll(0)}
            for each in held:
                each.tend(now, readable)
            next_tend = now + 0.25
        sent += 1
        trip = scan_round_trip(port)
        if trip is not None:
            loaded.append(trip)
        time.sleep(0.02)
    peak = status_field(pid, "VmHWM")
    print(f"hostile load over after {time.monotonic() - began:.1f} s", file=sys.stderr)
    for each in held:
        each.close()
    us = lambda v: round(v * 1e6)
    if not quiet or not loaded:
        print(f"0 0 0 0 {sent} {len(loaded)} {peak}")
        return 1
    print(f"{us(percentile(quiet, 0.5))} {us(max(quiet))} {us(percentile(loaded, 0.5))} {us(max(loaded))} "
          f"{sent} {len(loaded)} {peak}")
    return 0
def paced(port, count, pids):
    time.sleep(0.5)
    trips = []
    used = cpu_us(pids)
    for number in range(count):
        # A new code each time, so that the edit box changes with every scan.
        scan = b"GET /?vuq=true&linhadig=2379050%06d HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % number
        trip = scan_round_trip(port, scan, answered_ok)
        if trip is not None:
            trips.append(trip)
        time.sleep(0.02)
    used = cpu_us(pids) - used
    if not trips:
        print(f"0 0 0 0")
        return 1
    us = lambda v: round(v * 1e6)
    print(f"{us(percentile(trips, 0.5))} {us(percentile(trips, 0.99))} {len(trips)} {used / len(trips):.0f}")
    return 0


def form_body(size):
    body = b"vuq=true&linhadig=23790504004&texto="
    words = b"Pagamento+do+boleto+de+dezembro%2C+vencimento+no+dia+dez+"
    body += words * (size // len(words) + 1)
    return body[:size]


def click_saves(x, y, path):
    began = time.perf_counter()
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
    deadline = began + 20
    while time.perf_counter() < deadline:
        try:
            with open(path, "rb") as file:
                if file.read() == b"1\r\n":
                    print(f"{(time.perf_counter() - began) * 1000:.0f}")
                    return 0
        except FileNotFoundError:
            pass
        time.sleep(0.001)
    print("failed")
    return 1


def main(argv):
    if len(argv) >= 4 and argv[1] == "start" and argv[3] == "--":
        return start(int(argv[2]), argv[4:])
    if len(argv) == 5 and argv[1] == "idle":
        return idle(int(argv[2]), int(argv[3]), int(argv[4]))
    if len(argv) == 5 and argv[1] == "hostile":
        return hostile(int(argv[2]), int(argv[3]), float(argv[4]))
    if len(argv) >= 5 and argv[1] == "paced":
        return paced(int(argv[2]), int(argv[3]), [int(pid) for pid in argv[4:]])
    if len(argv) >= 3 and argv[1] == "cpu":
        print(f"{cpu_us([int(pid) for pid in argv[2:]]):.0f}")
        return 0
    if len(argv) == 3 and argv[1] == "form-body":
        sys.stdout.buffer.write(form_body(int(argv[2])))
        return 0
    if len(argv) == 5 and argv[1] == "click-saves":
        return click_saves(int(argv[2]), int(argv[3]), argv[4])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
