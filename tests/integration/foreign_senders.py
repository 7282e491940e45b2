#!/usr/bin/env python3
"""Senders from other networks, through real sockets in network namespaces.

Usage: foreign_senders.py [--test GTEST_FILTER] [EMULATOR...] TESTS

TESTS is the integration suite, whose ServerTest.SendersFromOtherNetworks
test is run, or with --test a suite whose named test serves the same way:
it prints "port N", serves, and goes on once it reads "senders done".

Makes two network namespaces joined by a veth pair and numbered only from
the documentation ranges (RFC 5737):

    server  veth 192.0.2.1/24, 203.0.113.1/24; route to 198.51.100.0/24
    client  veth 198.51.100.2/24, 203.0.113.2/24; route to 192.0.2.0/24

runs the integration suite's SendersFromOtherNetworks test (the real server)
in the server namespace, and sends from the client namespace: from
198.51.100.2, a network the server reaches only through a route, every
connection is refused with 403, also one that sends nothing; from 203.0.113.2, inside the server's own
subnet, a scan is served. No packet leaves the two namespaces, which are
removed at the end, also after a failure. Without root (no namespaces) the
test exits 77, which ctest reports as skipped.
"""

import os
import select
import socket
import subprocess
import sys

SKIP = 77
SERVER, CLIENT = f"vuq-senders-srv-{os.getpid()}", f"vuq-senders-cli-{os.getpid()}"
FORBIDDEN = b"HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n"
SCAN_OK = b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nOK"

# (name, client source, server address, request, expected answer)
CASES = [
    ("scan from another network", "198.51.100.2", "192.0.2.1",
     b"GET /?vuq=true&linhadig=elsewhere HTTP/1.1\r\nHost: x\r\n\r\n", FORBIDDEN),
    ("HEAD from another network", "198.51.100.2", "192.0.2.1",
     b"HEAD /?vuq=true&linhadig=elsewhere HTTP/1.1\r\n\r\n", FORBIDDEN),
    ("form POST from another network", "198.51.100.2", "192.0.2.1",
     b"POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 27\r\n\r\n"
     b"vuq=true&linhadig=elsewhere", FORBIDDEN),
    ("PUT from another network", "198.51.100.2", "192.0.2.1",
     b"PUT /?vuq=true&linhadig=elsewhere HTTP/1.1\r\n\r\n", FORBIDDEN),
    # Refused by its address alone: the 403 comes without a byte sent.
    ("silent sender from another network", "198.51.100.2", "192.0.2.1", b"", FORBIDDEN),
    ("scan from the server's own public subnet", "203.0.113.2", "203.0.113.1",
     b"GET /?vuq=true&linhadig=own-subnet HTTP/1.1\r\n\r\n", SCAN_OK),
]


def ip(*arguments, namespace=None):
    command = ["ip"] + (["-n", namespace] if namespace else []) + list(arguments)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_namespaces():
    ip("netns", "add", SERVER)
    ip("netns", "add", CLIENT)
    # Made in the server namespace with its peer end in the client's: the
    # host's own links are never touched.
    ip("link", "add", "veth0", "type", "veth", "peer", "name", "veth1", "netns", CLIENT, namespace=SERVER)
    for namespace, device, addresses, route in (
            (SERVER, "veth0", ("192.0.2.1/24", "203.0.113.1/24"), ("198.51.100.0/24", "192.0.2.1")),
            (CLIENT, "veth1", ("198.51.100.2/24", "203.0.113.2/24"), ("192.0.2.0/24", "198.51.100.2"))):
        ip("link", "set", "lo", "up", namespace=namespace)
        for address in addresses:
            ip("address", "add", address, "dev", device, namespace=namespace)
        ip("link", "set", device, "up", namespace=namespace)
        ip("route", "add", route[0], "dev", device, "src", route[1], namespace=namespace)


def remove_namespaces():
    for namespace in (SERVER, CLIENT):
        subprocess.run(["ip", "netns", "del", namespace], stderr=subprocess.DEVNULL)


def send(source, host, port, request):
    """One sender, run in the client namespace: connects from `source`,
    sends, and returns all that comes back until the server closes."""
    code = (
        "import socket, sys\n"
        "s = socket.create_connection((sys.argv[2], int(sys.argv[3])), timeout=30,"
        " source_address=(sys.argv[1], 0))\n"
        "s.sendall(sys.stdin.buffer.read())\n"
        "answer = b''\n"
        "while chunk := s.recv(4096):\n"
        "    answer += chunk\n"
        "sys.stdout.buffer.write(answer)\n")
    result = subprocess.run(["ip", "netns", "exec", CLIENT, sys.executable, "-c", code, source, host, str(port)],
                            input=request, capture_output=True, timeout=60)
    return result.stdout if result.returncode == 0 else b"<sender failed: " + result.stderr.strip() + b">"


def read_port(server):
    """The port the test prints, waited for a bounded time (the first Wine
    run makes its prefix)."""
    seen = b""
    while b"\n" not in seen.partition(b"port ")[2]:
        if not select.select([server.stdout], [], [], 300)[0]:
            return None, seen
        chunk = os.read(server.stdout.fileno(), 4096)
        if not chunk:
            return None, seen
        seen += chunk
    return int(seen.partition(b"port ")[2].split(b"\n")[0].strip()), seen


def main():
    command = sys.argv[1:]
    test = "ServerTest.SendersFromOtherNetworks"
    if command[:1] == ["--test"] and len(command) >= 2:
        test, command = command[1], command[2:]
    if not command:
        sys.exit(__doc__)
    if os.geteuid() != 0 or subprocess.run(["ip", "netns", "list"], capture_output=True).returncode != 0:
        print("skipped: making network namespaces needs root and iproute2", file=sys.stderr)
        sys.exit(SKIP)
    failures = []
    server = None
    try:
        try:
            make_namespaces()
        except subprocess.CalledProcessError as failure:
            print(f"skipped: cannot make network namespaces here: {failure.stderr.decode().strip()}",
                  file=sys.stderr)
            sys.exit(SKIP)
        server = subprocess.Popen(
            ["ip", "netns", "exec", SERVER, *command, f"--gtest_filter={test}"],
            env=dict(os.environ, VUQ_FOREIGN_SENDERS="1"), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        port, output = read_port(server)
        if port is None:
            failures.append("the server never said its port")
        else:
            for name, source, host, request, expected in CASES:
                answer = send(source, host, port, request)
                if answer != expected:
                    failures.append(f"{name}: expected {expected!r}, got {answer!r}")
            server.stdin.write(b"senders done\n")
            server.stdin.flush()
        server.stdin.close()
        output += server.stdout.read()
        if server.wait(timeout=120) != 0:
            failures.append(f"the server's test failed (exit code {server.returncode})")
        sys.stdout.write(output.decode(errors="replace").replace("\r\n", "\n"))
    finally:
        if server and server.poll() is None:
            server.terminate()
            server.wait(timeout=60)
        remove_namespaces()
    for failure in failures:
        print("FAILED:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
