#!/usr/bin/env python3
"""The built Linux program as a person sees it, under Xvfb and openbox.

Usage: vuq_e2e.py PATH_TO_VUQ CASE

Each case starts its own X display (Xvfb picks a free number) with openbox
keeping a 40 pixel strip free at the bottom, as a taskbar would, runs a copy
of vuq from a directory of its own (its settings file lands there) and drives
it from outside: xdotool for the mouse and keys, xwininfo and xprop for what
the window manager shows, curl for scans, xclip for the clipboard.

When it can, the script runs itself in a private network namespace, so that
port 8098 is its own.
"""

import ctypes
import fcntl
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 800
BOTTOM_MARGIN = 40
WORK_AREA = (0, 0, SCREEN_WIDTH, SCREEN_HEIGHT - BOTTOM_MARGIN)
CAPTION = "Quorvin"
PORT = 8098
# How long to wait for something that should happen at once; only reached
# when it does not happen at all.
PATIENCE = 20.0


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, patience=PATIENCE):
    """Polls `probe` until it returns something true, and returns that."""
    deadline = time.monotonic() + patience
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"gave up waiting for {what}")
        time.sleep(0.05)


# --- Isolation ----------------------------------------------------------------


def bring_loopback_up():
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        request = struct.pack("16sh", b"lo", 0)
        flags = struct.unpack("16sh", fcntl.ioctl(sock, siocgifflags, request))[1]
        fcntl.ioctl(sock, siocsifflags, struct.pack("16sh", b"lo", flags | iff_up))


def isolate_network():
    """Runs this script again under `unshare -n` unless that is done already
    or not possible here (then the run shares the host's port 8098)."""
    if os.environ.get("VUQ_E2E_ISOLATED") == "1":
        bring_loopback_up()
        return
    unshare = shutil.which("unshare")
    if unshare and subprocess.run([unshare, "-n", "true"], stderr=subprocess.DEVNULL).returncode == 0:
        os.environ["VUQ_E2E_ISOLATED"] = "1"
        os.execv(unshare, [unshare, "-n", sys.executable, *sys.argv])
    print("note: no private network namespace; using the host's port 8098", file=sys.stderr)


# --- The desktop ----------------------------------------------------------------


class Desktop:
    """Xvfb with openbox, and the X tools pointed at it."""

    def __init__(self, directory):
        self.directory = directory
        self.processes = []
        runtime = os.path.join(directory, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=directory, LC_ALL="C.UTF-8")
        self.log = open(os.path.join(directory, "desktop.log"), "wb")

        # -noreset: without it the server resets when its last client leaves
        # (an X tool that asks before openbox has connected), reports its
        # display again on the pipe that is closed by then, and dies.
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0",
                    f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24", "-nolisten", "tcp"], pass_fds=(write_end,))
        os.close(write_end)
        check(select.select([read_end], [], [], PATIENCE)[0], "Xvfb did not start")
        display = os.read(read_end, 64).decode().strip()
        os.close(read_end)
        check(display.isdigit(), "Xvfb did not report its display")
        self.env["DISPLAY"] = ":" + display

        self.start(["openbox", "--config-file", self.openbox_config()])
        # The work area is set a little after openbox announces itself, and
        # a program that starts earlier sees the whole screen.
        wait_for("openbox's work area", lambda: self.root_work_area() == WORK_AREA)

    def openbox_config(self):
        """Debian's openbox configuration (key and mouse bindings included),
        with a bottom margin in place of a taskbar."""
        with open("/etc/xdg/openbox/rc.xml", encoding="utf-8") as source:
            config = source.read()
        config, count = re.subn(r"<margins>.*?</margins>",
                                f"<margins><top>0</top><bottom>{BOTTOM_MARGIN}</bottom>"
                                "<left>0</left><right>0</right></margins>", config, flags=re.S)
        check(count == 1, "openbox's rc.xml has no <margins> section")
        path = os.path.join(self.directory, "rc.xml")
        with open(path, "w", encoding="utf-8") as target:
            target.write(config)
        return path

    def start(self, command, stdin=subprocess.DEVNULL, **options):
        process = subprocess.Popen(command, env=self.env, stdin=stdin, stdout=self.log, stderr=self.log,
                                   **options)
        self.processes.append(process)
        return process

    def run(self, *command, input=None, check_status=True):
        result = subprocess.run(command, env=self.env, input=input, capture_output=True, text=True,
                                timeout=PATIENCE)
        if check_status and result.returncode != 0:
            raise Failure(f"{' '.join(command)} failed: {result.stderr.strip()}")
        return result.stdout

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            process.wait()
        self.log.close()

    # What the X server and the window manager report.

    def root_work_area(self):
        values = self.cardinals("-root", "_NET_WORKAREA")
        return tuple(values[:4]) if len(values) >= 4 else None

    def cardinals(self, target, name):
        """The numbers of a CARDINAL property: `target` is "-root" or a window id."""
        where = ["-root"] if target == "-root" else ["-id", target]
        text = self.run("xprop", *where, "-notype", name, check_status=False)
        match = re.search(r"=\s*(.*)", text)
        return [int(value) for value in match.group(1).split(",")] if match else []

    def prop(self, window, name):
        return self.run("xprop", "-id", window, name, check_status=False)

    def visible_windows(self, name):
        """Ids of the mapped windows whose title is exactly `name`."""
        text = self.run("xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(name)}$",
                        check_status=False)
        return text.split()

    def any_windows(self, name):
        """Ids of all windows, mapped or not, whose title is exactly `name`."""
        return self.run("xdotool", "search", "--name", f"^{re.escape(name)}$", check_status=False).split()

    def geometry(self, window):
        """(left, top, width, height) of a window in screen coordinates,
        from xwininfo (xdotool's geometry is off by the frame under openbox)."""
        text = self.run("xwininfo", "-id", window)

        def field(label):
            return int(re.search(rf"{label}:\s*(-?\d+)", text).group(1))

        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                field("Height"))

    def parent(self, window):
        text = self.run("xwininfo", "-tree", "-id", window)
        match = re.search(r"Parent window id: (0x[0-9a-f]+)( \(the root window\))?", text)
        return None if match.group(2) else match.group(1)

    def click(self, x, y):
        self.run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def keys(self, window, *keys):
        self.run("xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", *keys)

    def screenshot(self, left, top, width, height):
        """The pixels of a rectangle of the screen, as bytes."""
        return screen_pixels(self.env["DISPLAY"], left, top, width, height)

    def clipboard(self):
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.env,
                                capture_output=True, timeout=PATIENCE)
        return result.stdout.decode("utf-8") if result.returncode == 0 else None

    def own_clipboard(self, text):
        """Another program takes the clipboard: an xclip that holds `text`
        until someone else takes it over."""
        process = self.start(["xclip", "-quiet", "-i", "-selection", "clipboard"], stdin=subprocess.PIPE)
        process.stdin.write(text.encode("utf-8"))
        process.stdin.close()
        wait_for(f"the clipboard to hold {text!r}", lambda: self.clipboard() == text)


class XImage(ctypes.Structure):
    """The head of Xlib's XImage, as far as it is read here."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def screen_pixels(display_name, left, top, width, height):
    """A rectangle of the root window through Xlib's XGetImage: what the
    screen shows there. (xwd looks at every window on the screen first, and
    fails when one goes away meanwhile, as Wine's do under load.)"""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XGetImage.restype = ctypes.POINTER(XImage)
    xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                               ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    xlib.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(display_name.encode())
    check(display, f"cannot open display {display_name}")
    try:
        z_pixmap, all_planes = 2, 0xFFFFFFFF
        image = xlib.XGetImage(display, xlib.XDefaultRootWindow(display), left, top, width, height, all_planes,
                               z_pixmap)
        check(image, f"XGetImage of {(left, top, width, height)} failed")
        try:
            return ctypes.string_at(image.contents.data, image.contents.bytes_per_line * image.contents.height)
        finally:
            xlib.XDestroyImage(image)
    finally:
        xlib.XCloseDisplay(display)


class Flood:
    """`senders` connections that send scans as fast as the program answers
    them, each on a new connection, for `seconds` from the start of the
    block, or until the block ends. Every scan carries a code of its own.
    wrk is the load generator: Python threads would not keep up."""

    SCRIPT = """
counter = 0
function setup(thread)
  thread:set("id", tostring(math.random(100000, 999999)))
end
function request()
  counter = counter + 1
  return wrk.format("GET", "/?vuq=true&linhadig=" .. id .. string.format("%08d", counter))
end
"""

    def __init__(self, directory, senders=64, seconds=10):
        self.script = os.path.join(directory, "flood.lua")
        with open(self.script, "w", encoding="utf-8") as file:
            file.write(self.SCRIPT)
        self.senders, self.seconds = senders, seconds
        self.output = os.path.join(directory, "flood.out")

    def __enter__(self):
        self.began = time.monotonic()
        self.ends = self.began + self.seconds
        with open(self.output, "wb") as out:
            self.process = subprocess.Popen(
                ["wrk", "-t8", f"-c{self.senders}", f"-d{self.seconds}s", "-H", "Connection: close", "-s",
                 self.script, f"http://127.0.0.1:{PORT}/"], stdin=subprocess.DEVNULL, stdout=out,
                stderr=subprocess.STDOUT)
        return self

    def running(self):
        return self.process.poll() is None and time.monotonic() < self.ends

    def at(self, second):
        """Waits until `second` seconds into the flood."""
        time.sleep(max(0.0, self.began + second - time.monotonic()))

    def __exit__(self, *exception):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


def check_during_flood(desktop, flood, click, close, edit_area):
    """What a person does while `flood` runs: a click on CheckBox1 2 s in
    saves the option before the flood ends, Edit1 shows changing codes, and
    Alt+F4 ends the program. `click()` clicks the box and returns a function
    that tells whether the settings file holds "1"; `close()` sends Alt+F4
    and returns the exit code; `edit_area` is Edit1's rectangle on the screen."""
    flood.at(2)
    check(flood.running(), "the flood ended before the click")
    saved = click()
    wait_for("the settings file to hold the click", saved, patience=flood.ends - time.monotonic())
    check(flood.running(), "the settings file was written only after the flood")
    first = desktop.screenshot(*edit_area)
    time.sleep(1)
    second = desktop.screenshot(*edit_area)
    check(flood.running(), "the flood ended before the second picture of Edit1")
    check(first != second, "Edit1 looked the same 1 s apart during the flood: it does not repaint")
    code = close()
    check(code == 0, f"exit code after Alt+F4 during the flood is {code}, not 0")
    check(flood.running(), "the program ended only after the flood")


# --- The program ---------------------------------------------------------------


class Vuq:
    """A copy of the program in a directory of its own."""

    def __init__(self, desktop, program):
        self.desktop = desktop
        self.directory = os.path.join(desktop.directory, "app")
        os.mkdir(self.directory)
        self.path = os.path.join(self.directory, "vuq")
        shutil.copy2(program, self.path)
        self.settings = os.path.join(self.directory, "vuq.ini")
        self.process = desktop.start([self.path], cwd=self.directory)

    @classmethod
    def installed(cls, desktop, directory, command):
        """The program installed in `directory`, started by `command` from
        another folder, as a desktop's launcher does."""
        vuq = cls.__new__(cls)
        vuq.desktop, vuq.directory, vuq.path = desktop, directory, command[0]
        vuq.settings = os.path.join(directory, "vuq.ini")
        vuq.process = desktop.start(command, cwd="/")
        return vuq

    def main_window(self):
        """Waits until the main window is mapped inside openbox's frame."""
        windows = wait_for("the main window", lambda: self.desktop.visible_windows(CAPTION))
        check(len(windows) == 1, f"one main window expected, found {len(windows)}")
        window = windows[0]
        wait_for("the frame of the main window",
                 lambda: self.desktop.parent(window) and self.desktop.cardinals(window, "_NET_FRAME_EXTENTS"))
        return window

    def exit_code(self):
        try:
            return self.process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end") from None

    def settings_bytes(self):
        try:
            with open(self.settings, "rb") as file:
                return file.read()
        except FileNotFoundError:
            return None


def scan(code):
    """Sends a scan as the device does and returns the answer's body."""
    result = subprocess.run(["curl", "-sS", "--max-time", str(int(PATIENCE)),
                             f"http://127.0.0.1:{PORT}/?vuq=true&linhadig={code}"],
                            capture_output=True, text=True)
    check(result.returncode == 0, f"scan {code}: {result.stderr.strip()}")
    return result.stdout


# --- The cases ------------------------------------------------------------------


def case_window(desktop, program):
    """Placement in the work area's bottom-right corner, caption, fixed size,
    no maximize, a top-level window of its own."""
    vuq = Vuq(desktop, program)
    window = vuq.main_window()

    left, right, top, bottom = desktop.cardinals(window, "_NET_FRAME_EXTENTS")
    client = desktop.geometry(window)
    frame = desktop.geometry(desktop.parent(window))
    check(frame == (client[0] - left, client[1] - top, client[2] + left + right, client[3] + top + bottom),
          f"frame {frame} does not hold client {client} with extents {(left, top, right, bottom)}")
    work_left, work_top, work_width, work_height = WORK_AREA
    check((frame[0] + frame[2], frame[1] + frame[3]) == (work_left + work_width, work_top + work_height),
          f"frame {frame}: its bottom-right corner is not the work area's {WORK_AREA}")

    check(f'_NET_WM_NAME(UTF8_STRING) = "{CAPTION}"' in desktop.prop(window, "_NET_WM_NAME"),
          "caption is not Quorvin")
    hints = desktop.prop(window, "WM_NORMAL_HINTS")
    minimum = re.search(r"minimum size: (\d+) by (\d+)", hints)
    maximum = re.search(r"maximum size: (\d+) by (\d+)", hints)
    check(minimum and maximum and minimum.groups() == maximum.groups() ==
          (str(client[2]), str(client[3])), f"size is not fixed at {client[2:]}:\n{hints}")
    actions = desktop.prop(window, "_NET_WM_ALLOWED_ACTIONS")
    for action in ("CLOSE", "MINIMIZE", "MOVE"):
        check(f"_NET_WM_ACTION_{action}" in actions, f"{action} not offered: {actions}")
    for action in ("MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE"):
        check(f"_NET_WM_ACTION_{action}" not in actions, f"{action} offered: {actions}")
    # Its own taskbar entry: no owner window, not skipped by taskbars.
    check("not found" in desktop.prop(window, "WM_TRANSIENT_FOR"), "the main window has an owner")
    check("SKIP_TASKBAR" not in desktop.prop(window, "_NET_WM_STATE"), "the main window skips the taskbar")

    desktop.keys(window, "alt+F4")
    check(vuq.exit_code() == 0, "closing the window did not end the program with exit code 0")


# Points of the main window's design, in client coordinates of its 442 pixel
# wide client area: Edit1 at (8, 8, 425, 21), CheckBox1 at (8, 32, 281, 17).
EDIT_BOX = (100, 18)
CHECK_BOX_INDICATOR = (14, 40)


def click_design_point(desktop, window, point):
    """Clicks a point of the design; the layout scales with the font, and the
    client width gives the scale."""
    left, top, width, _ = desktop.geometry(window)
    scale = width / 442
    desktop.click(left + round(point[0] * scale), top + round(point[1] * scale))


def click_check_box(desktop, window, vuq, settings_expected):
    """Ticks or unticks CheckBox1 with the mouse; the saved settings file
    shows that the click took."""
    click_design_point(desktop, window, CHECK_BOX_INDICATOR)
    wait_for(f"the settings file to hold {settings_expected!r}",
             lambda: vuq.settings_bytes() == settings_expected)


def case_scan_clipboard(desktop, program):
    """A scan shows the code; the clipboard gets it only while CheckBox1 is
    ticked, also after another program has taken the clipboard."""
    vuq = Vuq(desktop, program)
    window = vuq.main_window()

    desktop.own_clipboard("held before")
    check(scan("111") == "OK", "scan 111 not answered OK")
    check(desktop.clipboard() == "held before", "a scan with the box unticked changed the clipboard")
    # The code is in the edit box: copy it out the way a person does.
    click_design_point(desktop, window, EDIT_BOX)
    desktop.keys(window, "ctrl+a", "ctrl+c")
    wait_for("the edit box's text on the clipboard", lambda: desktop.clipboard() == "111")

    click_check_box(desktop, window, vuq, b"1\r\n")
    cases = [  # (as sent, as shown and copied)
        ("123", "123"),
        ("23793.38128%2060000.000003+4", "23793.38128 60000.000003 4"),
        ("%E9%u20AC", "\u00e9\u20ac"),
    ]
    for sent, copied in cases:
        desktop.own_clipboard("taken by another program")
        check(scan(sent) == "OK", f"scan {sent} not answered OK")
        clipboard = desktop.clipboard()
        check(clipboard == copied, f"scan {sent}: clipboard {clipboard!r}, not {copied!r}")

    click_check_box(desktop, window, vuq, b"0\r\n")
    desktop.own_clipboard("kept")
    check(scan("456") == "OK", "scan 456 not answered OK")
    check(desktop.clipboard() == "kept", "a scan after unticking changed the clipboard")

    desktop.keys(window, "alt+F4")
    check(vuq.exit_code() == 0, "exit code after closing is not 0")


# The box as Ctrl+C copies it: caption, text (its CR LF pairs shown as line
# breaks), button.
APPLICATION_ERROR = re.compile(
    r"-{27}\nApplication Error\n-{27}\n"
    r"Exception \w+ in module vuq at [0-9A-F]{8}\.\n"
    r"Could not bind socket\. Address and port are already in use\.\n"
    r"\n-{27}\nOK   \n-{27}\n")


def case_port_taken(desktop, program, address="0.0.0.0"):
    """With port 8098 taken at `address`, the "Application Error" box reports
    it, the main window never shows, and dismissing the box ends with exit
    code 1."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taker:
        taker.bind((address, PORT))
        taker.listen()
        vuq = Vuq(desktop, program)
        box = wait_for("the Application Error box", lambda: desktop.visible_windows("Application Error"))[0]
        check(not desktop.any_windows(CAPTION), "a Quorvin window exists beside the error box")
        check("not found" in desktop.prop(box, "WM_TRANSIENT_FOR"), "the error box has an owner")
        # The box copies its caption, text and buttons with Ctrl+C.
        desktop.keys(box, "ctrl+c")
        copied = wait_for("the error box's text on the clipboard",
                          lambda: (text := desktop.clipboard()) and "Exception" in text and text)
        check(APPLICATION_ERROR.fullmatch(copied), f"error text not as expected:\n{copied}")
        desktop.keys(box, "Return")
        check(vuq.exit_code() == 1, "exit code after a failed start is not 1")
        check(not desktop.any_windows(CAPTION), "a Quorvin window appeared")


def case_port_taken_at_address(desktop, program):
    """Another program's listener on 127.0.0.1:8098 takes the port as much as
    one on 0.0.0.0, as on Windows."""
    case_port_taken(desktop, program, "127.0.0.1")


def case_error_box_while_scanning(desktop, program):
    """A failure in a handler shows the standard error box, owned by the main
    window and captioned Quorvin; scans are still served while it is up."""
    vuq = Vuq(desktop, program)
    window = vuq.main_window()
    os.mkdir(vuq.settings)  # saving the option now fails

    click_design_point(desktop, window, CHECK_BOX_INDICATOR)
    box = wait_for("the error box", lambda: [w for w in desktop.visible_windows(CAPTION) if w != window])[0]
    owner = re.search(r"window id # (0x[0-9a-f]+)", desktop.prop(box, "WM_TRANSIENT_FOR"))
    check(owner and int(owner.group(1), 16) == int(window), "the error box is not owned by the main window")

    check(scan("789") == "OK", "scan while the error box is up not answered OK")
    check(desktop.clipboard() == "789", "scan while the error box is up: the box was ticked, but no copy")

    desktop.keys(box, "ctrl+c")
    copied = wait_for("the error box's text on the clipboard",
                      lambda: (text := desktop.clipboard()) and "Cannot" in text and text)
    # The system's reason is the files layer's business; the frame around it is ours.
    expected = (rf'-{{27}}\nQuorvin\n-{{27}}\nCannot create file "{re.escape(vuq.settings)}"\. [^\n]+\.\n'
                rf'-{{27}}\nOK   \n-{{27}}\n')
    check(re.fullmatch(expected, copied), f"error box text not as expected:\n{copied}")
    desktop.keys(box, "Return")
    wait_for("the error box to close", lambda: desktop.visible_windows(CAPTION) == [window])

    desktop.keys(window, "alt+F4")
    check(vuq.exit_code() == 0, "exit code after closing is not 0")


codes = iter(range(1, 1000))


def expect_auto_copy(desktop, on):
    """Scans a fresh code: with auto-copy on it replaces the clipboard,
    with it off the clipboard keeps what another program put there.
    `desktop` is whatever has that other program and reads the clipboard:
    the X desktop, or Windows under Wine (its suite's `Windows`)."""
    code = f"0019050095401{next(codes)}"
    desktop.own_clipboard(f"held before scan {code}")
    check(scan(code) == "OK", f"scan {code} not answered OK")
    expected = code if on else f"held before scan {code}"
    check(desktop.clipboard() == expected,
          f"auto-copy should be {'on' if on else 'off'}: the clipboard holds {desktop.clipboard()!r}")


class Senders:
    """Threads that keep sending scans, each on a new connection, until the
    block ends; `answered` counts the scans answered "OK". Connections refused
    or cut off once the program ends are tried again."""

    def __init__(self, count=8):
        self.answered = 0
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._send, args=(number,), daemon=True) for number in range(count)]

    def _send(self, number):
        while not self._stop.is_set():
            try:
                with socket.create_connection(("127.0.0.1", PORT), timeout=PATIENCE) as connection:
                    connection.sendall(f"GET /?vuq=true&linhadig={number} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
                    reply = b""
                    while chunk := connection.recv(4096):
                        reply += chunk
                if reply.endswith(b"\r\n\r\nOK"):
                    with self._lock:
                        self.answered += 1
            except OSError:
                time.sleep(0.01)

    def __enter__(self):
        for thread in self._threads:
            thread.start()
        return self

    def __exit__(self, *exception):
        self._stop.set()
        for thread in self._threads:
            thread.join()


def case_close_while_sending(desktop, program):
    """Closing the window while senders keep sending ends the program with
    exit code 0."""
    vuq = Vuq(desktop, program)
    window = vuq.main_window()
    with Senders() as senders:
        wait_for("scans being answered", lambda: senders.answered >= 50)
        desktop.keys(window, "alt+F4")
        check(vuq.exit_code() == 0, "exit code after closing under load is not 0")

def case_flood(desktop, program):
    """The window stays with its user while 64 senders flood it with scans."""
    vuq = Vuq(desktop, program)
    window = vuq.main_window()
    left, top, width, _ = desktop.geometry(window)
    scale = width / 442
    edit_area = (left + round(8 * scale), top + round(8 * scale), round(425 * scale), round(21 * scale))

    def click():
        click_design_point(desktop, window, CHECK_BOX_INDICATOR)
        return lambda: vuq.settings_bytes() == b"1\r\n"

    def close():
        desktop.keys(window, "alt+F4")
        return vuq.exit_code()

    with Flood(desktop.directory) as flood:
        check_during_flood(desktop, flood, click, close, edit_area)


CASES = {
    "window": case_window,
    "flood": case_flood,
    "scan_clipboard": case_scan_clipboard,
    "port_taken": case_port_taken,
    "port_taken_at_address": case_port_taken_at_address,
    "error_box_while_scanning": case_error_box_while_scanning,
    "close_while_sending": case_close_while_sending,
}


def run_on_desktop(case, make_desktop, action):
    """Runs `action(desktop)` on a desktop that `make_desktop(directory)` makes
    in a fresh directory: PASS, or FAIL with the reason, the end of the
    desktop's log and exit code 1."""
    directory = tempfile.mkdtemp(prefix="vuq-e2e-")
    desktop = None
    try:
        desktop = make_desktop(directory)
        action(desktop)
    except Failure as failure:
        print(f"FAIL {case}: {failure}", file=sys.stderr)
        if desktop:
            desktop.close()
            desktop = None
        with open(os.path.join(directory, "desktop.log"), errors="replace") as log:
            sys.stderr.write(log.read()[-4000:])
        sys.exit(1)
    finally:
        if desktop:
            desktop.close()
        shutil.rmtree(directory, ignore_errors=True)
    print(f"PASS {case}")


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        sys.exit(f"usage: {sys.argv[0]} PATH_TO_VUQ {{{'|'.join(CASES)}}}")
    program, case = os.path.abspath(sys.argv[1]), sys.argv[2]
    isolate_network()
    run_on_desktop(case, Desktop, lambda desktop: CASES[case](desktop, program))


if __name__ == "__main__":
    main()
