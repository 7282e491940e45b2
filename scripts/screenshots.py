#!/usr/bin/env python3
"""Makes the README's pictures from the real builds: the window of each
build (Qt under Xvfb, vuq.exe under Wine) with the address hint and with a
received code and the box ticked, and the installer's pages under Wine.

    cmake --preset linux && cmake --build --preset linux
    cmake --preset windows && cmake --build --preset windows --target package
    python3 scripts/screenshots.py [BUILD_ROOT]

BUILD_ROOT holds the presets' build folders (default: build). The PNG files
are written to docs/screenshots/. The desktop is the end-to-end suites' own
(Xvfb with openbox, tests/e2e/), in a network namespace of its own, where a
veth pair gives the PC the documentation address 192.0.2.15 with a default
route, so that the hint shows that address. Needs root for the namespace.
"""

import glob
import os
import struct
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from harness import PATIENCE, Failure, check, hint, wait_for  # noqa: E402
from harness import desktop as desktops  # noqa: E402
from harness import wine as wines  # noqa: E402
from harness.network import isolate_network  # noqa: E402
from harness.program import Vuq, click_check_box  # noqa: E402
from harness.senders import scan  # noqa: E402

OUTPUT = os.path.join(SOURCE, "docs", "screenshots")
ADDRESS = "192.0.2.15"
# A payment slip's typeable line, as a scanning app sends it.
CODE = "23793381286000000000334000000000181230000010000"


def write_png(path, pixels, width, height):
    """The BGRX pixels of XGetImage as an RGB PNG."""
    rows = bytearray()
    for y in range(height):
        row = pixels[y * width * 4:(y + 1) * width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
        rows += b"\x00" + rgb

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
                   chunk(b"IEND", b""))
    print(f"wrote {os.path.relpath(path, SOURCE)} ({width} x {height})")


def frame_of(desktop, window):
    """The window with openbox's frame, on the screen."""
    return desktop.geometry(desktop.parent(window) or window)


def settled(desktop, area, patience=PATIENCE):
    """The pixels of `area` once they have stayed the same for half a second."""
    last, since = desktop.screenshot(*area), time.monotonic()
    deadline = time.monotonic() + patience
    while time.monotonic() < deadline:
        time.sleep(0.1)
        picture = desktop.screenshot(*area)
        if picture != last:
            last, since = picture, time.monotonic()
        elif time.monotonic() - since >= 0.5:
            return picture
    raise Failure(f"the screen at {area} never settled")


def save(desktop, area, name):
    """Writes `area` once it has settled as OUTPUT/name; returns its pixels."""
    pixels = settled(desktop, area)
    write_png(os.path.join(OUTPUT, name), pixels, area[2], area[3])
    return pixels


def picture(desktop, window, name):
    save(desktop, frame_of(desktop, window), name)


def linux_window(build):
    with desktops.session() as desktop:
        vuq = Vuq(desktop, os.path.join(build, "linux", "app", "vuq")).start()
        window = vuq.main_window()
        desktop.keys(window, "Tab")  # the focus on the box: no caret in the pictures
        picture(desktop, window, "linux-hint.png")
        click_check_box(desktop, window, vuq, b"1\r\n")
        check(scan(CODE) == "OK", "the scan was not answered OK")
        picture(desktop, window, "linux-code.png")
        desktop.keys(window, "alt+F4")
        vuq.exit_code()


def wine(build):
    return wines.Wine(os.path.join(build, "windows", "wine"))


def windows_window(build):
    windows_build = os.path.join(build, "windows")
    program = os.path.join(windows_build, "app", "vuq.exe")
    probe = os.path.join(windows_build, "tests", "e2e", "windows", "vuq_probe.exe")
    with wines.session(wine(build)) as (desktop, prefix):
        windows = wines.Windows(desktop, wine(build), prefix, program, probe).start()
        state = windows.state()
        window = windows.x_window()
        desktop.keys(window, "Tab")
        picture(desktop, window, "windows-hint.png")
        windows.click_check_box(state)
        wait_for("the box to be ticked", lambda: windows.probe("state")["checked"])
        check(scan(CODE) == "OK", "the scan was not answered OK")
        picture(desktop, window, "windows-code.png")
        desktop.keys(window, "alt+F4")
        windows.exit_code()


def installer(build):
    """The installer's pages, from the welcome to the finish page, each
    taken once it has settled; Enter presses the page's default button."""
    setup = os.path.join(build, "windows", "Quorvin-1.0.0-setup.exe")
    check(os.path.isfile(setup), f"no {setup}: build the package target of the windows preset")
    with wines.session(wine(build)) as (desktop, prefix):
        desktop.env.update(wine(build).environment(prefix, desktop.env["DISPLAY"]))
        desktop.start([wine(build).wine, setup])
        window = wait_for("the installer", lambda: desktop.visible_windows("Instalação do Quorvin"))[0]
        area = frame_of(desktop, window)
        welcome = save(desktop, area, "setup-welcome.png")
        desktop.keys(window, "Return")
        wait_for("the options page", lambda: desktop.screenshot(*area) != welcome)
        save(desktop, area, "setup-options.png")
        desktop.keys(window, "Return")
        # The finish page follows the files, the uninstaller last of them.
        uninstaller = os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local", "Programs", "Quorvin",
                                   "Desinstalar.exe")
        wait_for("the installed files", lambda: glob.glob(uninstaller))
        time.sleep(1)
        save(desktop, area, "setup-finish.png")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
    isolate_network()
    hint.require_own_network()
    os.makedirs(OUTPUT, exist_ok=True)
    # The PC's network: one address, with the default route.
    hint.add_link()
    hint.add_gateway(ADDRESS)
    try:
        linux_window(build)
        windows_window(build)
        installer(build)
    except Failure as failure:
        sys.exit(f"screenshots: {failure}")


if __name__ == "__main__":
    main()
