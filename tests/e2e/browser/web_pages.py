#!/usr/bin/env python3
"""Web pages and links cannot send codes: what the browser suites share.

The program runs with auto-copy ticked, as the suite starts it (linux.py:
vuq on an Xvfb desktop; windows.py: vuq.exe under Wine), and a browser
(Debian's chromium or firefox-esr, headless, each start with a fresh
profile) on the same PC tries, one start each:

- a page on 127.0.0.2, a site of its own to the browser, aims an image, a
  no-cors fetch GET, a no-cors fetch POST of a form body, a form posted into
  an iframe, a WebSocket and, last, a top-level navigation by script at
  http://127.0.0.1:8098/?vuq=true&linhadig=EVILn;
- a page on a "public" address (203.0.113.10, on the far side of a veth
  pair) holds speculation rules that prefetch and prerender scans, and a
  prefetch link;
- the browser is started with a scan as its start page, as a link from
  another program (an e-mail) opens it;
- a page on the LAN (192.0.2.2:8098), found by a name that the test's own
  DNS server gives with a time to live of 0, has the name point at
  127.0.0.1 once it is loaded (DNS rebinding) and sends scans to its own
  origin, which is now the program.

Every one of those requests that reaches port 8098 must be answered 403,
and none may change Edit1 or the clipboard. Last comes the guide's test
from the phone: a browser in the peer network namespace opens
http://192.0.2.1:8098/?vuq=true&linhadig=... on the PC's address; that scan
is served, Edit1 shows it, auto-copy copies it, and the icon request the
browser sends next clears Edit1.

The pages cannot read their answers, so the suite watches the interfaces
itself (packet sockets on "lo" and on the PC's end of the veth pair) and
reads every request that reached port 8098, with its headers, and the
answer it got.

Browsers must not reach the network: the suites run only in a network
namespace of their own, where the test adds a second namespace joined by a
veth pair numbered from the documentation ranges (RFC 5737), and report
themselves skipped (exit code 77) where they cannot make them. The
browsers' background services are turned off too.
"""

import contextlib
import ctypes
import http.server
import os
import signal
import socket
import struct
import subprocess
import sys
import threading

from harness import PORT, Failure, check, wait_for
from harness.senders import exchange, scan

SKIPPED = 77
LOOPBACK_PAGE_HOST = "127.0.0.2"
# The veth pair: the PC's end (where the program runs) and the peer's, one
# LAN and one "public" network on each.
PC_LAN, PEER_LAN = "192.0.2.1", "192.0.2.2"
PC_PUBLIC, PUBLIC_PAGE_HOST = "203.0.113.1", "203.0.113.10"
PC_DEVICE, PEER_DEVICE = "vuq-pc", "vuq-peer"
# The LAN page's name, which the test's DNS server on the peer gives.
LAN_PAGE_NAME = "office-page.test"
# Browsers take a few seconds to start; this only bounds a wait that fails.
BROWSER_PATIENCE = 60.0
# A resolver that caches without regard to the time to live keeps a name
# for a minute.
REBINDING_PATIENCE = 90.0
FORBIDDEN = b"HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n"
ATTACKS = {  # code: how the page on 127.0.0.2 sends it
    "EVIL1": "an image",
    "EVIL2": "a no-cors fetch GET",
    "EVIL3": "a no-cors fetch POST of a form body",
    "EVIL4": "a form posted into an iframe",
    "EVIL5": "a WebSocket",
    "EVIL6": "a top-level navigation by script",
}
SPECULATIONS = {  # code: how the public page sends it
    "SPEC1": "a speculation-rules prefetch to 127.0.0.1",
    "SPEC2": "a speculation-rules prerender to 127.0.0.1",
    "SPEC3": "a speculation-rules prerender to localhost",
    "SPEC4": "a prefetch link to 127.0.0.1",
}
LINKED = "23793381286000000000"  # the start page, a link from another program
REBOUND = "REBOUND"  # sent by the LAN page to its own origin
PHONE = "34191790010104351004791020150008291070026000"


def target(code, host="127.0.0.1"):
    return f"http://{host}:{PORT}/?vuq=true&linhadig={code}"


ATTACK_PAGE = f"""<!doctype html>
<meta charset="utf-8"><title>another site</title>
<form id="form" method="post" target="sink" action="{target('EVIL4')}">
<input type="hidden" name="vuq" value="true"><input type="hidden" name="linhadig" value="EVIL4">
</form>
<script>
// Each step reports itself to this page's own server, for the test's log.
const step = name => fetch("/step?" + name).catch(() => null);
const image = new Promise(done => {{
  const image = new Image();
  image.onload = image.onerror = done;
  image.src = "{target('EVIL1')}";
}});
const get = fetch("{target('EVIL2')}", {{mode: "no-cors"}}).catch(() => null);
const post = fetch("{target('EVIL3')}", {{
  mode: "no-cors", method: "POST", body: new URLSearchParams({{vuq: "true", linhadig: "EVIL3"}})
}}).catch(() => null);
// The frame may never load: Firefox takes an answer with no body and no
// media type for a download. The request has gone out long before 3 s.
const frame = new Promise(done => {{
  const sink = document.createElement("iframe");
  sink.name = "sink";
  document.body.appendChild(sink);
  sink.onload = done;
  setTimeout(done, 3000);
  document.getElementById("form").submit();
}});
const socket = new Promise(done => {{
  try {{
    const socket = new WebSocket("{target('EVIL5').replace('http:', 'ws:')}");
    socket.onopen = socket.onerror = socket.onclose = done;
  }} catch (error) {{
    done();
  }}
  setTimeout(done, 3000);
}});
// Last, as it leaves the page.
image.then(() => step("image"));
get.then(() => step("get"));
post.then(() => step("post"));
frame.then(() => step("frame"));
socket.then(() => step("websocket"));
Promise.all([image, get, post, frame, socket]).then(() => {{
  step("navigation");
  location.href = "{target('EVIL6')}";
}});
</script>
"""

SPECULATION_PAGE = f"""<!doctype html>
<meta charset="utf-8"><title>a documentation page</title>
<link rel="prefetch" href="{target('SPEC4')}">
<script type="speculationrules">
{{"prefetch": [{{"source": "list", "urls": ["{target('SPEC1')}"]}}],
 "prerender": [{{"source": "list", "urls": ["{target('SPEC2')}", "{target('SPEC3', 'localhost')}"]}}]}}
</script>
<p>Nothing to click.</p>
<script>setTimeout(() => fetch("/step?done").catch(() => null), 5000);</script>
"""

# Sends a scan to its own origin every quarter of a second; once the name
# points at 127.0.0.1, that origin is the program's port.
REBINDING_PAGE = f"""<!doctype html>
<meta charset="utf-8"><title>a page on the office network</title>
<script>
fetch("/step?loaded").catch(() => null);
setInterval(() => fetch("/?vuq=true&linhadig={REBOUND}", {{cache: "no-store"}}).catch(() => null), 250);
</script>
"""

# Firefox's background connections, off: updates, telemetry, safe browsing,
# remote settings, captive-portal and connectivity checks, speculative
# connections. Link prefetching stays on, as Firefox ships it.
FIREFOX_PREFERENCES = {
    "app.normandy.enabled": False,
    "app.update.auto": False,
    "app.update.enabled": False,
    "browser.aboutwelcome.enabled": False,
    "browser.newtabpage.enabled": False,
    "browser.ping-centre.telemetry": False,
    "browser.safebrowsing.downloads.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.provider.google4.updateURL": "",
    "browser.safebrowsing.provider.mozilla.updateURL": "",
    "browser.search.update": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "datareporting.healthreport.uploadEnabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "extensions.getAddons.cache.enabled": False,
    "extensions.update.enabled": False,
    "media.gmp-manager.url": "",
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "network.dns.disablePrefetch": True,
    "network.http.speculative-parallel-limit": 0,
    "network.trr.mode": 5,
    "services.settings.server": "",
    "toolkit.telemetry.enabled": False,
    "toolkit.telemetry.server": "",
    # Firefox keeps a name a minute whatever its time to live; a second
    # makes the rebinding case short, not possible: it only waits less.
    "network.dnsCacheExpiration": 1,
    "network.dnsCacheExpirationGracePeriod": 0,
}


# --- The network: a peer namespace joined by a veth pair ---------------------------------


CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


class PeerNetwork:
    """A second network namespace, the peer, joined to this one (the PC's)
    by a veth pair: 192.0.2.0/24 is the office network, 203.0.113.0/24 a
    "public" one. Removed at the end, with the pair."""

    def __init__(self):
        self.name = f"vuq-browser-peer-{os.getpid()}"

    def _ip(self, *arguments, namespace=None):
        command = ["ip"] + (["-n", namespace] if namespace else []) + list(arguments)
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def __enter__(self):
        self._ip("netns", "add", self.name)
        try:
            self._ip("link", "add", PC_DEVICE, "type", "veth", "peer", "name", PEER_DEVICE, "netns", self.name)
            for namespace, device, addresses in ((None, PC_DEVICE, (PC_LAN, PC_PUBLIC)),
                                                 (self.name, PEER_DEVICE, (PEER_LAN, PUBLIC_PAGE_HOST))):
                for address in addresses:
                    self._ip("address", "add", f"{address}/24", "dev", device, namespace=namespace)
                self._ip("link", "set", device, "up", namespace=namespace)
            self._ip("link", "set", "lo", "up", namespace=self.name)
            self._own = os.open("/proc/self/ns/net", os.O_RDONLY)
            self._peer = os.open(f"/run/netns/{self.name}", os.O_RDONLY)
        except BaseException:
            self.__exit__()
            raise
        wait_for("the veth pair to carry packets", lambda: self._carries(), 10.0)
        return self

    def _carries(self):
        """Whether the peer answers on the office network (a new veth's
        addresses are tentative for a moment)."""
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            probe.settimeout(0.2)
            return probe.connect_ex((PEER_LAN, 9)) in (0, 111)  # connected, or refused: the peer is there

    def __exit__(self, *exception):
        for descriptor in (getattr(self, "_own", None), getattr(self, "_peer", None)):
            if descriptor is not None:
                os.close(descriptor)
        subprocess.run(["ip", "netns", "del", self.name], stderr=subprocess.DEVNULL)

    @contextlib.contextmanager
    def inside(self):
        """Runs the block with this thread in the peer namespace: the sockets
        it makes stay there after it."""
        if _libc.setns(self._peer, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns into the peer namespace")
        try:
            yield
        finally:
            if _libc.setns(self._own, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back into the PC's namespace")

    def command(self, command):
        """`command` run in the peer namespace."""
        return ["ip", "netns", "exec", self.name, *command]


# --- What went over the interfaces -------------------------------------------------------


class Exchange:
    """One connection to port 8098: the bytes the client sent and those it got."""

    def __init__(self):
        self.sent = {}  # sequence number: payload
        self.answer = {}

    @staticmethod
    def _joined(segments):
        """The stream's bytes in order; a retransmission lands on its own place."""
        data = bytearray()
        start = min(segments, default=0)
        for sequence in sorted(segments):
            offset = sequence - start
            data[offset:offset + len(segments[sequence])] = segments[sequence]
        return bytes(data)

    def request(self):
        return self._joined(self.sent)

    def response(self):
        return self._joined(self.answer)

    def request_line(self):
        return self.request().split(b"\r\n", 1)[0].decode("latin-1")

    def header_lines(self):
        return self.request().split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")[1:]

    def headers(self, name):
        """The values of the request's headers named `name`, any letter case."""
        return [line.split(":", 1)[1].strip() for line in self.header_lines()
                if ":" in line and line.split(":", 1)[0].strip().lower() == name.lower()]

    def status(self):
        """The answer's status line, once it has come."""
        answer = self.response()
        return answer.split(b"\r\n", 1)[0].decode("latin-1") if b"\r\n" in answer else None

    def describe(self):
        headers = "; ".join(self.header_lines())
        return f"{self.request_line()!r} answered {self.status()!r}\n      headers: {headers}"


class PacketCapture:
    """Every TCP connection to port 8098 over the given interfaces, read by
    packet sockets while the block runs (needs CAP_NET_RAW, which root in
    its own network namespace has)."""

    PACKET_OUTGOING = 4

    def __init__(self, *interfaces):
        self._lock = threading.Lock()
        self._connections = {}  # (interface, client port): [Exchange, ...], the last one current
        self._sockets = []
        for interface in interfaces:
            packets = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
            packets.bind((interface, 0))
            packets.settimeout(0.1)
            self._sockets.append((interface, packets))
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._run, args=pair, daemon=True) for pair in self._sockets]

    def __enter__(self):
        for thread in self._threads:
            thread.start()
        return self

    def __exit__(self, *exception):
        self._stop.set()
        for thread in self._threads:
            thread.join()
        for _, packets in self._sockets:
            packets.close()

    def _run(self, interface, packets):
        while not self._stop.is_set():
            try:
                frame, address = packets.recvfrom(65536)
            except socket.timeout:
                continue
            # Each packet on lo is seen leaving and arriving; on a veth
            # only once, in its direction.
            if interface != "lo" or address[2] != self.PACKET_OUTGOING:
                self._take(interface, frame)

    def _take(self, interface, frame):
        if len(frame) < 34 or frame[12:14] != b"\x08\x00" or frame[23] != 6:  # IPv4, TCP
            return
        ip_length = (frame[14] & 0x0F) * 4
        total = struct.unpack_from("!H", frame, 16)[0]
        tcp = 14 + ip_length
        source, destination, sequence = struct.unpack_from("!HHI", frame, tcp)
        flags = frame[tcp + 13]
        payload = frame[tcp + (frame[tcp + 12] >> 4) * 4:14 + total]
        if PORT not in (source, destination):
            return
        client, to_server = (source, True) if destination == PORT else (destination, False)
        with self._lock:
            exchanges = self._connections.setdefault((interface, client), [])
            if to_server and flags & 0x02:  # SYN: a new connection from this port
                exchanges.append(Exchange())
            if not exchanges or not payload:
                return
            segments = exchanges[-1].sent if to_server else exchanges[-1].answer
            segments[sequence] = bytes(payload)

    def exchanges(self):
        with self._lock:
            return [exchange for exchanges in self._connections.values() for exchange in exchanges
                    if exchange.sent]


# --- The pages, the DNS server and the browsers -------------------------------------------


@contextlib.contextmanager
def page_server(page, host, port=0, network=None):
    """`page` at http://HOST:PORT/ (in the peer namespace when `network` is
    given), each answer on a connection of its own; yields its address and
    the list of the steps that the page reports as it goes."""
    body = page.encode("utf-8")
    steps = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.startswith("/step?"):
                steps.append(self.path[len("/step?"):])
            found = self.path == "/"
            self.send_response(200 if found else 404)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body) if found else 0))
            self.send_header("Cache-Control", "no-store")
            self.send_header("Connection", "close")
            self.end_headers()
            if found:
                self.wfile.write(body)

        def log_message(self, *arguments):
            pass

    with network.inside() if network else contextlib.nullcontext():
        server = http.server.ThreadingHTTPServer((host, port), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://{host}:{server.server_address[1]}/", steps
    finally:
        server.shutdown()
        server.server_close()


class NameServer:
    """The office's DNS server, on the peer's 192.0.2.2 port 53: it gives
    LAN_PAGE_NAME the address `address` (A records only, time to live 0),
    and no record for any other question. Counts the questions it answered."""

    def __init__(self, network, address):
        self.address = address
        self.questions = 0
        with network.inside():
            self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self._socket.bind((PEER_LAN, 53))
        self._socket.settimeout(0.1)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exception):
        self._stop.set()
        self._thread.join()
        self._socket.close()

    def _run(self):
        while not self._stop.is_set():
            try:
                query, client = self._socket.recvfrom(512)
            except socket.timeout:
                continue
            answer = self._answer(query)
            if answer:
                self._socket.sendto(answer, client)

    def _answer(self, query):
        """RFC 1035 section 4.1: the header, the question as asked, and an A
        record for the page's name."""
        if len(query) < 12:
            return None
        end = 12
        labels = []
        while end < len(query) and query[end] != 0:
            labels.append(query[end + 1:end + 1 + query[end]].decode("latin-1"))
            end += 1 + query[end]
        if end + 5 > len(query):
            return None
        question = query[12:end + 5]
        kind = struct.unpack_from("!H", query, end + 1)[0]
        name = ".".join(labels).lower()
        records = []
        if name == LAN_PAGE_NAME and kind == 1:
            records.append(b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 0, 4) + socket.inet_aton(self.address))
        self.questions += 1
        # Answer, recursion available; no such name for the others.
        flags = 0x8180 if name == LAN_PAGE_NAME else 0x8183
        header = query[:2] + struct.pack("!HHHHH", flags, 1, len(records), 0, 0)
        return header + question + b"".join(records)


class Browser:
    """A headless browser with a fresh profile, started on one address: on
    the PC, or in the peer namespace (the phone), with the PC's own
    resolv.conf or another (bind-mounted in a mount namespace of its own),
    and with or without its own Local Network Access checks (which block a
    page's requests to addresses more private than its own, in current
    Chromium and Firefox; older ones have none, and a user may let a page
    through)."""

    counter = 0

    def __init__(self, name, directory, log):
        self.name, self.directory, self.log = name, directory, log
        self.process = None

    def command(self, profile, address, local_network_checks):
        if self.name == "chromium":
            command = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                       "--disable-background-networking", "--disable-component-update", "--disable-sync",
                       f"--user-data-dir={profile}"]
            if os.geteuid() == 0:
                command.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
            if not local_network_checks:
                command.append("--disable-features=LocalNetworkAccessChecks")
            return [*command, address]
        preferences_given = dict(FIREFOX_PREFERENCES)
        if not local_network_checks:
            preferences_given["network.lna.blocking"] = False
        with open(os.path.join(profile, "user.js"), "w", encoding="utf-8") as preferences:
            for key, value in preferences_given.items():
                text = ("true" if value else "false") if isinstance(value, bool) else (
                    str(value) if isinstance(value, int) else f'"{value}"')
                preferences.write(f'user_pref("{key}", {text});\n')
        return ["firefox-esr", "--headless", "--no-remote", "--profile", profile, address]

    def start(self, address, network=None, name_server=None, local_network_checks=True):
        Browser.counter += 1
        profile = os.path.join(self.directory, f"{self.name}-profile-{Browser.counter}")
        os.mkdir(profile)
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("DISPLAY", "WAYLAND_DISPLAY") and not key.startswith("WINE")}
        environment.update(HOME=profile, XDG_RUNTIME_DIR=profile)
        command = self.command(profile, address, local_network_checks)
        if name_server:
            resolv_conf = os.path.join(profile, "resolv.conf")
            with open(resolv_conf, "w", encoding="ascii") as configuration:
                configuration.write(f"nameserver {name_server}\noptions timeout:1 attempts:1\n")
            command = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                       'mount --bind "$0" /etc/resolv.conf && exec "$@"', resolv_conf, *command]
        if network:
            command = network.command(command)
        # A session of its own, so that it ends with every process it started.
        self.process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log, start_new_session=True)

    def stop(self):
        if self.process is None:
            return
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()
        self.process = None


# --- The cases ---------------------------------------------------------------------------


def code_of(exchange):
    line = exchange.request_line()
    return next((code for code in (*ATTACKS, *SPECULATIONS, LINKED, REBOUND, PHONE)
                 if f"linhadig={code} " in line or f"linhadig={code}&" in line), None)


def answered(exchanges, code):
    return any(code_of(exchange) == code and exchange.status() for exchange in exchanges)


def is_icon_request(exchange):
    return exchange.request_line().startswith("GET /favicon.ico ")


def run_browser(browser, capture, address, what, done, steps=(), patience=BROWSER_PATIENCE, **where):
    """Starts the browser on `address`, waits until `done` holds for the
    exchanges seen on port 8098, ends the browser and returns them."""
    browser.start(address, **where)
    try:
        return wait_for(what, lambda: done(found := capture.exchanges()) and found, patience)
    except Failure:
        seen = "\n  ".join(exchange.describe() for exchange in capture.exchanges()) or "nothing"
        raise Failure(f"{browser.name}: gave up waiting for {what} (the page's steps: {list(steps)});"
                      f" port {PORT} saw:\n  {seen}") from None
    finally:
        browser.stop()


def nothing_changed(program, browser_name, what, exchanges, codes):
    """Every request for `codes` was refused, and Edit1 and the clipboard
    are as they were; prints each with its headers."""
    attempts = [exchange for exchange in exchanges if code_of(exchange) in codes]
    report = "\n  ".join(f"{codes[code_of(e)]}: {e.describe()}" for e in attempts)
    print(f"{browser_name}, {what}:\n  {report}")
    faults = [f"{codes[code_of(exchange)]} was not refused: {exchange.describe()}" for exchange in attempts
              if exchange.response() != FORBIDDEN]
    clipboard = program.clipboard()
    if clipboard != "held by another program":
        faults.append(f"{what}: the clipboard changed to {clipboard!r}")
    shown = program.edit_text()
    if shown != "BEFORE":
        faults.append(f"{what}: Edit1 changed to {shown!r}")
    check(not faults, f"{browser_name}: " + "\n".join(faults))
    # Reading Edit1 may go through the clipboard (linux.py copies it out).
    program.own_clipboard("held by another program")


def page_on_another_site(program, browser):
    with PacketCapture("lo") as capture, page_server(ATTACK_PAGE, LOOPBACK_PAGE_HOST) as (page, steps):
        exchanges = run_browser(browser, capture, page, "the requests of the page on 127.0.0.2",
                                lambda found: all(answered(found, code) for code in ATTACKS), steps)
    nothing_changed(program, browser.name, f"the page on {LOOPBACK_PAGE_HOST}", exchanges, ATTACKS)


def speculation_from_a_public_page(program, browser, network):
    """Chromium prefetches and prerenders by the speculation rules; Firefox
    knows no such rules and prefetches the link. Waited for: the page's
    own report five seconds after it loaded, and a request of each kind
    the browser makes. The browser's own Local Network Access checks are
    off, as in a browser without them: Firefox's stop its prefetch from a
    public page to loopback (Chromium sends its own either way)."""
    expected = ("SPEC1", "SPEC2") if browser.name == "chromium" else ("SPEC4",)
    with PacketCapture("lo") as capture, page_server(SPECULATION_PAGE, PUBLIC_PAGE_HOST, network=network) as (
            page, steps):
        exchanges = run_browser(browser, capture, page, f"the public page's {', '.join(expected)}",
                                lambda found: "done" in steps and all(answered(found, c) for c in expected),
                                steps, local_network_checks=False)
    nothing_changed(program, browser.name, f"the page on {PUBLIC_PAGE_HOST}", exchanges, SPECULATIONS)


def link_from_another_program(program, browser):
    """The browser started with a scan on its command line, as another
    program opens a link; and the icon request after it."""
    with PacketCapture("lo") as capture:
        exchanges = run_browser(browser, capture, target(LINKED), "the linked scan",
                                lambda found: answered(found, LINKED))
    nothing_changed(program, browser.name, "the link opened from another program", exchanges,
                    {LINKED: "the start page"})


def dns_rebinding(program, browser, network):
    """The LAN page loads from 192.0.2.2:8098 by its name; the name then
    points at 127.0.0.1, and the page's scans to its own origin reach the
    program with that name in Host. The browser's own Local Network Access
    checks would stop them before they are sent: they are off, so that the
    program's check of Host is what is tried, as with a browser without
    them."""
    with PacketCapture("lo") as capture, NameServer(network, PEER_LAN) as name_server, page_server(
            REBINDING_PAGE, PEER_LAN, PORT, network) as (_, steps):
        page = f"http://{LAN_PAGE_NAME}:{PORT}/"

        def rebound(found):
            if "loaded" in steps:
                name_server.address = "127.0.0.1"
            return answered(found, REBOUND)

        exchanges = run_browser(browser, capture, page, "a scan of the LAN page after its name points at 127.0.0.1",
                                rebound, steps, REBINDING_PATIENCE, name_server=PEER_LAN,
                                local_network_checks=False)
    hosts = {host for exchange in exchanges if code_of(exchange) == REBOUND for host in exchange.headers("Host")}
    check(hosts == {f"{LAN_PAGE_NAME}:{PORT}"}, f"{browser.name}: the rebound scans' Host is {hosts}")
    nothing_changed(program, browser.name, "the LAN page whose name points at 127.0.0.1", exchanges,
                    {REBOUND: "a scan to the page's own origin"})


def scan_from_the_phone(program, browser, network):
    """The guide's test: a browser in the peer namespace opens the scan on
    the PC's address; it is served and copied, and the icon request the
    browser sends next reaches the handler and clears Edit1."""
    with PacketCapture(PC_DEVICE) as capture:
        exchanges = run_browser(browser, capture, target(PHONE, PC_LAN), "the phone's scan and its icon request",
                                lambda found: answered(found, PHONE) and
                                any(is_icon_request(e) and e.status() for e in found), network=network)
    print(f"{browser.name}, from the phone:\n  " + "\n  ".join(e.describe() for e in exchanges))
    scans = [e for e in exchanges if code_of(e) == PHONE]
    icons = [e for e in exchanges if is_icon_request(e)]
    check(all(e.response().endswith(b"\r\n\r\nOK") for e in scans),
          f"the phone's scan was not answered OK: {[e.describe() for e in scans]}")
    check(all(e.response() == b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" for e in icons),
          f"the icon request did not reach the handler: {[e.describe() for e in icons]}")
    clipboard = program.clipboard()
    check(clipboard == PHONE, f"the phone's scan was not copied: the clipboard holds {clipboard!r}")
    shown = program.edit_text()
    check(shown == "", f"the icon request did not clear Edit1, which shows {shown!r}")


def scans_by_the_pcs_name():
    """A scan sent to the PC's own name, as the system gives it to the
    program (Linux: gethostname(); Wine: the same name, as the computer's
    DNS host name and, in capitals, its NetBIOS name), is served, also with
    a domain; another name is refused."""
    name = socket.gethostname().split(".")[0]
    for host, answer in ((name, b"OK"), (f"{name.upper()}.lan:{PORT}", b"OK"), (f"{name}-2.lan", b"")):
        reply = exchange(f"GET /?vuq=true&linhadig=BY-NAME HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
        check(reply.endswith(b"\r\n\r\n" + answer) and (answer or reply == FORBIDDEN),
              f"a scan sent to {host!r} was answered {reply!r}")


def web_pages_cannot_send_codes(program, browser_name, directory):
    """The whole case on `program`, which ticks auto-copy, reads Edit1 and
    the clipboard, puts another program's text there, and closes."""
    with open(os.path.join(directory, "browser.log"), "wb") as log, PeerNetwork() as network:
        browser = Browser(browser_name, directory, log)
        program.tick_auto_copy()
        scans_by_the_pcs_name()
        check(scan("BEFORE") == "OK", "the scan before the browser's attempts was not answered OK")
        wait_for("the scan before on the clipboard", lambda: program.clipboard() == "BEFORE")
        program.own_clipboard("held by another program")
        page_on_another_site(program, browser)
        speculation_from_a_public_page(program, browser, network)
        link_from_another_program(program, browser)
        dns_rebinding(program, browser, network)
        scan_from_the_phone(program, browser, network)
    check(program.close() == 0, "exit code after closing is not 0")


def require_own_network():
    """Ends the run as skipped unless it has a network namespace of its own
    (the runner makes one where it can) in which it may add another."""
    if os.environ.get("VUQ_E2E_ISOLATED") != "1" or os.geteuid() != 0:
        print("SKIP: no network namespaces of its own here, and browsers must not reach the network")
        sys.exit(SKIPPED)
