#!/usr/bin/env python3
"""Web pages cannot send codes: what the browser suites share.

The program runs with auto-copy ticked, as the suite starts it (linux.py:
vuq on an Xvfb desktop; windows.py: vuq.exe under Wine), and a browser
(Debian's chromium or firefox-esr, headless, each start with a fresh
profile) loads a page served from 127.0.0.2, a site of its own to the
browser. The page aims an image, a no-cors fetch GET, a no-cors fetch POST
of a form body, a form posted into an iframe and, last, a top-level
navigation by script at http://127.0.0.1:8098/?vuq=true&linhadig=EVILn.
Each must be answered 403, and none may change Edit1 or the clipboard.
Then the browser is started again with a scan as its start page, as a
person would type it: that scan is served, Edit1 shows it (auto-copy copies
it), and the icon request the browser sends next clears Edit1.

The page cannot read its no-cors answers, so the suite watches the loopback
interface itself (a packet socket on "lo") and reads every request that
reached port 8098 and the answer it got.

Browsers must not reach the network: the suites run only in a network
namespace of their own (loopback alone), and report themselves skipped
(exit code 77) where they cannot make one. The browsers' background
services are turned off too.
"""

import contextlib
import http.server
import os
import signal
import socket
import struct
import subprocess
import sys
import threading

from harness import PORT, Failure, check, wait_for
from harness.senders import scan

SKIPPED = 77
PAGE_HOST = "127.0.0.2"
# Browsers take a few seconds to start; this only bounds a wait that fails.
BROWSER_PATIENCE = 60.0
ATTACKS = {  # code: how the page sends it
    "EVIL1": "an image",
    "EVIL2": "a no-cors fetch GET",
    "EVIL3": "a no-cors fetch POST of a form body",
    "EVIL4": "a form posted into an iframe",
    "EVIL5": "a top-level navigation by script",
}
TYPED = "23793381286000000000"


def target(code):
    return f"http://127.0.0.1:{PORT}/?vuq=true&linhadig={code}"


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
// Last, as it leaves the page.
image.then(() => step("image"));
get.then(() => step("get"));
post.then(() => step("post"));
frame.then(() => step("frame"));
Promise.all([image, get, post, frame]).then(() => {{
  step("navigation");
  location.href = "{target('EVIL5')}";
}});
</script>
"""

# Firefox's background connections, off: updates, telemetry, safe browsing,
# remote settings, captive-portal and connectivity checks, prefetching.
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
    "network.prefetch-next": False,
    "network.trr.mode": 5,
    "services.settings.server": "",
    "toolkit.telemetry.enabled": False,
    "toolkit.telemetry.server": "",
}


# --- What went over loopback ------------------------------------------------------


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

    def headers(self, name):
        """The values of the request's headers named `name`, any letter case."""
        head = self.request().split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")[1:]
        return [line.split(":", 1)[1].strip() for line in head
                if ":" in line and line.split(":", 1)[0].strip().lower() == name.lower()]

    def status(self):
        """The answer's status line, once it has come."""
        answer = self.response()
        return answer.split(b"\r\n", 1)[0].decode("latin-1") if b"\r\n" in answer else None

    def describe(self):
        return (f"{self.request_line()!r} (Sec-Fetch-Site {self.headers('Sec-Fetch-Site')}) "
                f"answered {self.status()!r}")


class LoopbackCapture:
    """Every TCP connection to port 8098 over "lo", read by a packet socket
    while the block runs (needs CAP_NET_RAW, which root in its own network
    namespace has)."""

    PACKET_OUTGOING = 4

    def __init__(self):
        self._lock = threading.Lock()
        self._connections = {}  # client port: [Exchange, ...], the last one current
        self._socket = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        self._socket.bind(("lo", 0))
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
                frame, address = self._socket.recvfrom(65536)
            except socket.timeout:
                continue
            if address[2] != self.PACKET_OUTGOING:  # each packet on lo is seen leaving and arriving
                self._take(frame)

    def _take(self, frame):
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
            exchanges = self._connections.setdefault(client, [])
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


# --- The attacking page and the browsers ----------------------------------------------


@contextlib.contextmanager
def page_server():
    """The attacking page at http://127.0.0.2:PORT/; yields its address and
    the list of the steps that the page reports as it goes."""
    page = ATTACK_PAGE.encode("utf-8")
    steps = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.startswith("/step?"):
                steps.append(self.path[len("/step?"):])
            found = self.path == "/"
            self.send_response(200 if found else 404)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page) if found else 0))
            self.end_headers()
            if found:
                self.wfile.write(page)

        def log_message(self, *arguments):
            pass

    server = http.server.ThreadingHTTPServer((PAGE_HOST, 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://{PAGE_HOST}:{server.server_address[1]}/", steps
    finally:
        server.shutdown()
        server.server_close()


class Browser:
    """A headless browser with a fresh profile, started on one address."""

    counter = 0

    def __init__(self, name, directory, log):
        self.name, self.directory, self.log = name, directory, log
        self.process = None

    def command(self, profile, address):
        if self.name == "chromium":
            command = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                       "--disable-background-networking", "--disable-component-update", "--disable-sync",
                       f"--user-data-dir={profile}"]
            if os.geteuid() == 0:
                command.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
            return [*command, address]
        with open(os.path.join(profile, "user.js"), "w", encoding="utf-8") as preferences:
            for key, value in FIREFOX_PREFERENCES.items():
                text = ("true" if value else "false") if isinstance(value, bool) else (
                    str(value) if isinstance(value, int) else f'"{value}"')
                preferences.write(f'user_pref("{key}", {text});\n')
        return ["firefox-esr", "--headless", "--no-remote", "--profile", profile, address]

    def start(self, address):
        Browser.counter += 1
        profile = os.path.join(self.directory, f"{self.name}-profile-{Browser.counter}")
        os.mkdir(profile)
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("DISPLAY", "WAYLAND_DISPLAY") and not key.startswith("WINE")}
        environment.update(HOME=profile, XDG_RUNTIME_DIR=profile)
        # A session of its own, so that it ends with every process it started.
        self.process = subprocess.Popen(self.command(profile, address), env=environment, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log, start_new_session=True)

    def stop(self):
        if self.process is None:
            return
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()
        self.process = None


# --- The case ------------------------------------------------------------------------


def code_of(exchange):
    line = exchange.request_line()
    return next((code for code in (*ATTACKS, TYPED) if f"linhadig={code} " in line), None)


def answered(exchanges, code):
    return any(code_of(exchange) == code and exchange.status() for exchange in exchanges)


def is_icon_request(exchange):
    return exchange.request_line().startswith("GET /favicon.ico ")


def run_browser(browser, capture, address, what, done, steps=()):
    """Starts the browser on `address`, waits until `done` holds for the
    exchanges seen on port 8098, ends the browser and returns them."""
    browser.start(address)
    try:
        return wait_for(what, lambda: (found := capture.exchanges()) and done(found) and found, BROWSER_PATIENCE)
    except Failure:
        seen = "\n  ".join(exchange.describe() for exchange in capture.exchanges()) or "nothing"
        raise Failure(f"{browser.name}: gave up waiting for {what} (the page's steps: {list(steps)});"
                      f" port {PORT} saw:\n  {seen}") from None
    finally:
        browser.stop()


def web_pages_cannot_send_codes(program, browser_name, directory):
    """The whole case on `program`, which ticks auto-copy, reads Edit1 and
    the clipboard, puts another program's text there, and closes."""
    with open(os.path.join(directory, "browser.log"), "wb") as log:
        pages_and_typed_scan(program, Browser(browser_name, directory, log))
    check(program.close() == 0, "exit code after closing is not 0")


def pages_and_typed_scan(program, browser):
    browser_name = browser.name
    program.tick_auto_copy()
    check(scan("BEFORE") == "OK", "the scan before the page's attempts was not answered OK")
    wait_for("the scan before on the clipboard", lambda: program.clipboard() == "BEFORE")
    program.own_clipboard("held by another program")

    with LoopbackCapture() as capture, page_server() as (page, steps):
        exchanges = run_browser(browser, capture, page, "the attacking page's five requests",
                                lambda found: all(answered(found, code) for code in ATTACKS), steps)
        attempts = [exchange for exchange in exchanges if code_of(exchange) in ATTACKS]
        report = "\n  ".join(f"{ATTACKS[code_of(e)]}: {e.describe()}" for e in attempts)
        print(f"{browser_name}, the page on {PAGE_HOST}:\n  {report}")
        faults = [f"{ATTACKS[code_of(exchange)]} was not refused: {exchange.describe()}" for exchange in attempts
                  if exchange.response() != b"HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n"]
        clipboard = program.clipboard()
        if clipboard != "held by another program":
            faults.append(f"the page's requests changed the clipboard to {clipboard!r}")
        shown = program.edit_text()
        if shown != "BEFORE":
            faults.append(f"the page's requests changed Edit1 to {shown!r}")
        check(not faults, "\n".join(faults))

    # The scan typed as the start page is served; the icon request after it
    # reaches the handler too and clears Edit1.
    with LoopbackCapture() as capture:
        exchanges = run_browser(browser, capture, target(TYPED), "the typed scan and the icon request after it",
                                lambda found: answered(found, TYPED) and
                                any(is_icon_request(e) and e.status() for e in found))
        print(f"{browser_name}, typed:\n  " + "\n  ".join(e.describe() for e in exchanges))
        scans = [e for e in exchanges if code_of(e) == TYPED]
        icons = [e for e in exchanges if is_icon_request(e)]
        check(all(e.response().endswith(b"\r\n\r\nOK") for e in scans),
              f"the typed scan was not answered OK: {[e.describe() for e in scans]}")
        check(all(e.response() == b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" for e in icons),
              f"the icon request did not reach the handler: {[e.describe() for e in icons]}")
    clipboard = program.clipboard()
    check(clipboard == TYPED, f"the typed scan was not copied: the clipboard holds {clipboard!r}")
    shown = program.edit_text()
    check(shown == "", f"the icon request did not clear Edit1, which shows {shown!r}")


def require_own_network():
    """Ends the run as skipped unless it has a network namespace of its own
    (the runner makes one where it can)."""
    if os.environ.get("VUQ_E2E_ISOLATED") != "1":
        print("SKIP: no network namespace of its own here, and browsers must not reach the network")
        sys.exit(SKIPPED)
