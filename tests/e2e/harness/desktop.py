"""The desktop a case runs the program on: Xvfb with openbox (or, for the
Wayland case, weston with XWayland), the X tools pointed at it, the
clipboard and the screen's pixels.

`python3 -m harness.desktop DIRECTORY` starts the same desktop for a shell
script, prints its DISPLAY and XDG_RUNTIME_DIR as shell assignments, and
keeps it until it gets SIGTERM or SIGINT.
"""

import contextlib
import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from harness import PATIENCE, Failure, check, wait_for

SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 800
BOTTOM_MARGIN = 40
WORK_AREA = (0, 0, SCREEN_WIDTH, SCREEN_HEIGHT - BOTTOM_MARGIN)


def thread_stacks(pid):
    """What each thread of a program that should have ended is doing: its
    stack as gdb reads it from the running process, for a failure's report."""
    if not shutil.which("gdb"):
        return ""
    try:
        result = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt 15"],
                                capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return "--- gdb did not read the threads in time\n"
    stacks = [line for line in result.stdout.decode(errors="replace").splitlines()
              if line.startswith(("Thread ", "#"))]
    return "--- its threads:\n" + "\n".join(stacks)[-12000:] + "\n--- end of its threads\n"


def start_xvfb(start):
    """Starts Xvfb through `start(command, pass_fds=...)` and returns the
    process and its display, ":N" (Xvfb picks a free number)."""
    # -noreset: without it the server resets when its last client leaves
    # (an X tool that asks before openbox has connected), reports its
    # display again on the pipe that is closed by then, and dies.
    read_end, write_end = os.pipe()
    try:
        process = start(["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0",
                         f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24", "-nolisten", "tcp"], pass_fds=(write_end,))
    finally:
        os.close(write_end)
    # Xvfb writes the number and the line feed after it in two writes, and
    # dies when the second one meets a closed pipe: the whole line is read.
    reported = b""
    try:
        deadline = time.monotonic() + PATIENCE
        while not reported.endswith(b"\n"):
            check(select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))[0],
                  "Xvfb did not start")
            chunk = os.read(read_end, 64)
            if not chunk:
                break
            reported += chunk
    finally:
        os.close(read_end)
    display = reported.decode().strip()
    check(display.isdigit(), "Xvfb did not report its display")
    return process, ":" + display


class Session:
    """Processes started in one directory with one environment and one log,
    ended together."""

    def __init__(self, directory, **environment):
        self.directory = directory
        self.processes = []
        # The programs under test, each with the file its output goes to, so
        # that a failure can tell whether one of them had ended, and how.
        self.programs = []
        runtime = os.path.join(directory, "runtime")
        os.makedirs(runtime, 0o700, exist_ok=True)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=directory, LC_ALL="C.UTF-8", **environment)
        self.log_path = os.path.join(directory, "desktop.log")
        self.log = open(self.log_path, "ab")

    def start(self, command, stdin=subprocess.DEVNULL, env=None, output=None, **options):
        """Starts `command` with its output in the session's log, or, for a
        program under test, in the file `output` (NAME.log), whose end a
        failure shows with how the program ended, if it has."""
        if output is None:
            process = subprocess.Popen(command, env=env or self.env, stdin=stdin, stdout=self.log,
                                       stderr=self.log, **options)
        else:
            with open(output, "ab") as log:
                process = subprocess.Popen(command, env=env or self.env, stdin=stdin, stdout=log, stderr=log,
                                           **options)
            self.programs.append((process, output))
        self.processes.append(process)
        return process

    def run(self, *command, input=None, check_status=True):
        result = subprocess.run(command, env=self.env, input=input, capture_output=True, text=True,
                                timeout=PATIENCE)
        if check_status and result.returncode != 0:
            raise Failure(f"{' '.join(command)} failed: {result.stderr.strip()}")
        return result.stdout

    def end(self, process):
        if process.poll() is None:
            process.kill()
        process.wait()

    def stop_all(self):
        for process in reversed(self.processes):
            self.end(process)
        self.processes = []
        self.programs = []

    def close(self):
        self.stop_all()
        if not self.log.closed:
            self.log.close()

    def log_tail(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()[-4000:]

    def programs_report(self):
        """What a failure shows of the programs under test: whether each
        still runs or how it ended (its exit code, or the signal that ended
        it), and the end of its output."""
        report = []
        for process, output in self.programs:
            status = process.poll()
            if status is None:
                how = "is still running"
            elif status < 0:
                how = f"had ended, killed by signal {signal.Signals(-status).name}"
            else:
                how = f"had ended with exit code {status}"
            try:
                with open(output, errors="replace") as log:
                    tail = log.read()[-3000:]
            except OSError:
                tail = ""
            name = os.path.splitext(os.path.basename(output))[0]
            report.append(f"--- {name} (pid {process.pid}) {how}; the end of its output:\n"
                          f"{tail or '(nothing)'}\n--- end of {name}'s output\n")
            if status is None:
                report.append(thread_stacks(process.pid))
        return "".join(report)

    def signalled(self):
        """The programs under test that a crash ended (a fault's signal, or
        an abort), as "NAME (SIGNAL)"; not those the tests killed."""
        crashes = {signal.SIGSEGV, signal.SIGBUS, signal.SIGILL, signal.SIGFPE, signal.SIGABRT}
        return [f"{os.path.splitext(os.path.basename(output))[0]} ({signal.Signals(-process.returncode).name})"
                for process, output in self.programs
                if process.poll() is not None and -process.returncode in crashes]

    def x_windows(self, name, shown_only=False):
        """Ids of the X windows whose title is exactly `name`: all of them,
        mapped or not, or only those shown (`shown_only`)."""
        shown = ["--onlyvisible"] if shown_only else []
        return self.run("xdotool", "search", *shown, "--name", f"^{re.escape(name)}$", check_status=False).split()


class Desktop(Session):
    """Xvfb with openbox keeping a 40 pixel strip free at the bottom, as a
    taskbar would, and the X tools pointed at it."""

    def __init__(self, directory):
        super().__init__(directory)
        # An X server that dies after it reported its display (another one
        # took the number first, say) is started again.
        for _ in range(3):
            try:
                _, self.env["DISPLAY"] = start_xvfb(self.start)
                self.start(["openbox", "--config-file", self.openbox_config()])
                # The work area is set a little after openbox announces itself,
                # and a program that starts earlier sees the whole screen.
                wait_for("openbox's work area", lambda: self.root_work_area() == WORK_AREA)
                self.settle_keyboard()
                if all(process.poll() is None for process in self.processes):
                    return
            except Failure:
                pass
            self.stop_all()
        raise Failure("no X display with openbox could be started")

    def settle_keyboard(self):
        """The first key that xdotool types makes the X server's test keyboard
        the source of key events, and the server tells of a new keyboard map.
        openbox then drops every key binding and grabs it again, and a key
        that comes meanwhile goes to the focused window instead: an Alt+F4
        typed as a session's first key could be lost. So one key that means
        nothing is typed here, before any window is shown. openbox handles
        its events in order, so once it has switched to another desktop and
        back, asked after that key, its bindings are in place again."""
        self.run("xdotool", "key", "shift")
        for desktop in ("1", "0"):
            self.run("xdotool", "set_desktop", desktop)
            wait_for(f"openbox to show desktop {desktop}",
                     lambda: self.run("xdotool", "get_desktop", check_status=False).strip() == desktop)

    def openbox_config(self):
        """Debian's openbox configuration (key and mouse bindings included),
        with a bottom margin in place of a taskbar and no popup naming the
        desktop it switches to."""
        with open("/etc/xdg/openbox/rc.xml", encoding="utf-8") as source:
            config = source.read()
        config, count = re.subn(r"<margins>.*?</margins>",
                                f"<margins><top>0</top><bottom>{BOTTOM_MARGIN}</bottom>"
                                "<left>0</left><right>0</right></margins>", config, flags=re.S)
        check(count == 1, "openbox's rc.xml has no <margins> section")
        # No popup naming the desktop when settle_keyboard() switches it.
        config, count = re.subn(r"<popupTime>.*?</popupTime>", "<popupTime>0</popupTime>", config, flags=re.S)
        check(count == 1, "openbox's rc.xml has no <popupTime>")
        path = os.path.join(self.directory, "rc.xml")
        with open(path, "w", encoding="utf-8") as target:
            target.write(config)
        return path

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
        # xdotool walks the window tree, and a window that openbox reparents
        # into its frame meanwhile is met twice.
        return list(dict.fromkeys(text.split()))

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

    def framed_window(self, caption):
        """The one mapped window titled `caption`, once openbox has framed it."""
        windows = wait_for("the main window", lambda: self.visible_windows(caption))
        check(len(windows) == 1, f"one main window expected, found {len(windows)}: {windows}")
        window = windows[0]
        wait_for("the frame of the main window",
                 lambda: self.parent(window) and self.cardinals(window, "_NET_FRAME_EXTENTS"))
        return window

    def click(self, x, y):
        self.run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def focused_window(self):
        """The window that has the input focus (the client window whose
        child it may be), or None."""
        focused = self.run("xdotool", "getwindowfocus", check_status=False).strip()
        return int(focused, 0) if focused else None

    def focus(self, window):
        """Activates `window` through the window manager and waits until the
        X server has given it the input focus, and the window manager calls
        it the active window: its key bindings act on that window."""
        self.run("xdotool", "windowactivate", "--sync", window)
        wanted = int(window, 0)
        wait_for(f"the input focus on window {window}",
                 lambda: self.focused_window() == wanted and
                 int(self.run("xdotool", "getactivewindow", check_status=False).strip() or "0") == wanted)

    def keys(self, window, *keys):
        """Types `keys` into `window` as a person at the keyboard does, once it
        has the focus: real key events through the X server, which the window
        manager's bindings see, so that Alt+F4 closes the window the way a
        user's does. (Keys that xdotool aims at a window, also through a
        command chain's window, go to it as synthetic events whenever the
        focus is not on it at that moment, and a window manager never sees
        those: the close is lost.)"""
        self.focus(window)
        self.run("xdotool", "key", "--clearmodifiers", *keys)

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


class Weston(Session):
    """weston's headless compositor with XWayland, as in the Wayland
    sessions of Ubuntu and Fedora, and the X tools pointed at its XWayland
    display."""

    SOCKET = "vuq-e2e-wayland"

    def __init__(self, directory):
        super().__init__(directory, WAYLAND_DISPLAY=self.SOCKET, XDG_SESSION_TYPE="wayland")
        for name in ("DISPLAY", "QT_QPA_PLATFORM"):
            self.env.pop(name, None)
        self.compositor = self.start(["weston", "--backend=headless-backend.so", "--xwayland",
                                      f"--socket={self.SOCKET}", "--idle-time=0"])
        # Weston names the display that XWayland will serve (started on the
        # first X client) once it listens for X clients.
        self.env["DISPLAY"] = wait_for("weston's XWayland display", self.x_display)
        wait_for("an X client to connect", lambda: self.run("xprop", "-root", check_status=False) != "")

    def x_display(self):
        check(self.compositor.poll() is None, "weston ended")
        with open(self.log_path, errors="replace") as log:
            match = re.search(r"xserver listening on display (:\d+)", log.read())
        return match and match.group(1)

    def end(self, process):
        # Weston ends cleanly on SIGTERM, and takes its display's lock file along.
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                process.kill()
        process.wait()


@contextlib.contextmanager
def session(make=Desktop, directory=None):
    """A desktop that `make(directory)` makes in a fresh directory (or in
    `directory`), for the block; on a failure, shows the end of its log."""
    own = directory is None
    directory = directory or tempfile.mkdtemp(prefix="vuq-e2e-")
    desktop = None
    try:
        desktop = make(directory)
        yield desktop
    except Failure as failure:
        programs = ""
        if desktop:
            # Before closing, which ends whatever still runs.
            programs = desktop.programs_report()
            failure.signalled = desktop.signalled()
            desktop.close()
        with contextlib.suppress(OSError):
            with open(os.path.join(directory, "desktop.log"), errors="replace") as log:
                sys.stderr.write(log.read()[-4000:])
        sys.stderr.write(programs)
        raise
    finally:
        if desktop:
            desktop.close()
        if own:
            shutil.rmtree(directory, ignore_errors=True)


@contextlib.contextmanager
def bare_display():
    """An Xvfb display of its own, with no window manager, for the block;
    None where there is no Xvfb."""
    if not shutil.which("Xvfb"):
        yield None
        return
    servers = []

    def start(command, **options):
        servers.append(subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, **options))
        return servers[-1]

    try:
        try:
            _, display = start_xvfb(start)
        except Failure:
            display = None
        yield display
    finally:
        for server in servers:
            server.kill()
            server.wait()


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


def main():
    """Starts a desktop for a shell script and keeps it until told to end."""
    if len(sys.argv) != 2:
        sys.exit("usage: python3 -m harness.desktop DIRECTORY")
    ended = []
    signal.signal(signal.SIGTERM, lambda *_: ended.append(True))
    signal.signal(signal.SIGINT, lambda *_: ended.append(True))
    desktop = Desktop(os.path.abspath(sys.argv[1]))
    try:
        print(f"DISPLAY={desktop.env['DISPLAY']}\nXDG_RUNTIME_DIR={desktop.env['XDG_RUNTIME_DIR']}", flush=True)
        while not ended:
            time.sleep(0.2)
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
