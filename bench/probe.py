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
      once PID runs a thread for the ones before, and reads the resident set
      again. Prints both in KiB and the threads added, then closes them all.

  probe.py click-saves X Y FILE
      Clicks the mouse at screen point (X, Y) with xdotool and waits until
      FILE holds "1\\r\\n" (the check box's saved option). Prints the
      milliseconds from the click to the file, or "failed" after 20 s.
"""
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
    # The program listens with a backlog of 15: a connection beyond that
    # waits for handshake retransmissions (1 s, 2 s, ...). Open them in small
    # steps, each once the last has its thread, well within the idle limit.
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
            if status_field(pid, "Threads") - threads_before >= len(held):
                break
            time.sleep(0.001)
    rss_after = status_field(pid, "VmRSS")
    added = status_field(pid, "Threads") - threads_before
    print(f"{rss_before} {rss_after} {added} {len(held)}")
    for sock in held:
        sock.close()
    return 0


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
    if len(argv) == 5 and argv[1] == "click-saves":
        return click_saves(int(argv[2]), int(argv[3]), argv[4])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
