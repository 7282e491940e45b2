#!/usr/bin/env python3
"""Bursts of connections and held slow peers against vuq.exe under Wine.

Usage: wine_bursts.py WINE_ROOT ROUNDS COUNT[,COUNT...] LABEL=VUQ_EXE...

Runs itself in a private network namespace (root), so that port 8098 and
every connection stay on its own loopback. For each round and each program,
in turn (the programs interleaved, so that the machine's other load falls on
all alike), it starts the program in a fresh copy of the pristine Wine prefix
under WINE_ROOT (see tests/e2e/harness/wine.py) on an Xvfb display with openbox, and:

  - for each COUNT, opens COUNT connections to 127.0.0.1:8098 at once, each
    sending one scan as soon as it is connected, and counts those answered
    200 within 60 s, the resets, the seconds until the last answer, and the
    kernel's ListenOverflows meanwhile;
  - then holds 1000 peers that send half a request line and nothing more,
    and reads the resident and virtual memory of vuq.exe and of the Wine
    server, and the threads of vuq.exe, before and with them.

Prints one line per measurement.
"""

import os
import resource
import select
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import wait_for  # noqa: E402
from harness import wine as wines  # noqa: E402
from harness.network import isolate_network  # noqa: E402

PORT = 8098
SCAN = b"GET /?vuq=true&linhadig=23790504004 HTTP/1.1\r\n\r\n"
BURST_LIMIT_S = 60
SLOW_PEERS = 1000


def listen_overflows():
    with open("/proc/net/netstat") as netstat:
        lines = netstat.read().splitlines()
    for names, values in zip(lines[::2], lines[1::2]):
        if names.startswith("TcpExt:"):
            return int(dict(zip(names.split()[1:], values.split()[1:]))["ListenOverflows"])
    return 0


def burst(count):
    """Opens `count` connections at once; each sends a scan when connected."""
    poller = select.epoll()
    peers = {}
    overflows = listen_overflows()
    began = time.monotonic()
    for _ in range(count):
        peer = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        peer.setblocking(False)
        peer.connect_ex(("127.0.0.1", PORT))
        poller.register(peer.fileno(), select.EPOLLOUT)
        peers[peer.fileno()] = [peer, False, b""]
    answered = resets = 0
    last = 0.0
    deadline = began + BURST_LIMIT_S
    while peers and time.monotonic() < deadline:
        for fd, _ in poller.poll(0.5):
            peer, sent, reply = entry = peers[fd]
            ended = False
            if not sent:
                if peer.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    resets += 1
                    ended = True
                else:
                    peer.send(SCAN)
                    entry[1] = True
                    poller.modify(fd, select.EPOLLIN)
            else:
                try:
                    data = peer.recv(4096)
                except OSError:
                    resets += 1
                    ended = True
                else:
                    entry[2] = reply = reply + data
                    if not data:
                        ended = True
                        if reply.startswith(b"HTTP/1.1 200 OK"):
                            answered += 1
                            last = time.monotonic() - began
            if ended:
                poller.unregister(fd)
                peer.close()
                del peers[fd]
    for peer, _, _ in peers.values():
        peer.close()
    poller.close()
    return (f"burst {count}: {answered} answered, {resets} reset, {len(peers)} unanswered after "
            f"{BURST_LIMIT_S} s; last answer at {last:.2f} s; ListenOverflows +{listen_overflows() - overflows}")


def listening():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as peer:
        return peer.connect_ex(("127.0.0.1", PORT)) == 0


def memory(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            fields[name] = value.split()[0] if value.split() else ""
    return int(fields["VmRSS"]), int(fields["VmSize"]), int(fields["Threads"])


def pid_of(name, prefix):
    """The process whose command line has `name`, started in Wine prefix `prefix`."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline, open(f"/proc/{entry}/environ", "rb") as environ:
                    if name.encode() in cmdline.read() and prefix.encode() in environ.read():
                        return int(entry)
            except OSError:
                pass
    return None


def slow_peers(program_pid, server_pid):
    time.sleep(1.0)
    before = memory(program_pid), memory(server_pid)
    held = []
    deadline = time.monotonic() + 9
    while len(held) < SLOW_PEERS and time.monotonic() < deadline:
        peer = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        peer.settimeout(2)
        try:
            peer.connect(("127.0.0.1", PORT))
            peer.sendall(b"GET /?vuq=true&linha")
            held.append(peer)
        except OSError:
            peer.close()
        while memory(program_pid)[2] - before[0][2] < len(held) and time.monotonic() < deadline:
            time.sleep(0.001)
    after = memory(program_pid), memory(server_pid)
    for peer in held:
        peer.close()
    (rss0, vm0, threads0), (server_rss0, _, _) = before
    (rss1, vm1, threads1), (server_rss1, _, _) = after
    added = threads1 - threads0
    per_thread = (rss1 - rss0) / added if added else 0
    return (f"{len(held)} slow peers: vuq.exe threads +{added}, resident {rss0 // 1024} -> {rss1 // 1024} MiB "
            f"({per_thread:.0f} KiB a thread), virtual {vm0 // 1024} -> {vm1 // 1024} MiB "
            f"({(vm1 - vm0) / added if added else 0:.0f} KiB a thread); "
            f"Wine server resident {server_rss0 // 1024} -> {server_rss1 // 1024} MiB")


def run_program(wine, label, program, counts):
    with wines.session(wine) as (desktop, prefix):
        desktop.env.update(wine.environment(prefix, desktop.env["DISPLAY"]))
        app = os.path.join(desktop.directory, "app")
        os.mkdir(app)
        shutil.copy2(program, os.path.join(app, "vuq.exe"))
        process = desktop.start([wine.wine, os.path.join(app, "vuq.exe")], cwd=app)
        wait_for("the program's port", listening)
        for count in counts:
            print(f"{label}: {burst(count)}", flush=True)
            time.sleep(2)
        print(f"{label}: {slow_peers(pid_of('vuq.exe', prefix), pid_of('wineserver', prefix))}", flush=True)
        process.kill()


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    root, rounds, counts = sys.argv[1], int(sys.argv[2]), [int(c) for c in sys.argv[3].split(",")]
    programs = [argument.split("=", 1) for argument in sys.argv[4:]]
    isolate_network()
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    wine = wines.Wine(root)
    for round_number in range(rounds):
        for label, program in programs:
            print(f"round {round_number + 1}", end=" ", flush=True)
            run_program(wine, label, os.path.abspath(program), counts)


if __name__ == "__main__":
    main()
