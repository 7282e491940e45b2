#!/usr/bin/env python3
"""The built vuq.exe as a person sees it, under Wine on Xvfb and openbox.

Usage: vuq_e2e.py WINE PREFIX_ROOT VUQ_EXE PROBE_EXE CASE

Each case runs a copy of vuq.exe from a directory of its own, in a fresh
copy of a pristine Wine prefix (made once under PREFIX_ROOT, see
harness/wine.py), on an X display of its own with openbox keeping a 40
pixel strip free at the bottom, as a taskbar would. It reads the program
from outside: the probe (a Win32 program of ours, in the same prefix) for
what Windows itself reports of the windows and the clipboard, xprop and
xclip for what the X side shows, curl for scans, xdotool for keys and
clicks. Wine, the prefixes, the probe and the desktop come from the harness
(tests/e2e/harness).

The "resources" case reads the executable's resources with icoutils and
needs neither Wine nor a display.

When it can, the script runs itself in a private network namespace, so that
port 8098 is its own.
"""

import os
import re
import shutil
import socket
import struct
import subprocess
import time

from harness import CAPTION, CHECK_BOX_CAPTION, PATIENCE, PORT, check, runner, wait_for
from harness import hint
from harness import wine as wines
from harness.checks import check_during_flood
from harness.desktop import WORK_AREA
from harness.pe import resource, version_value
from harness.senders import CODES_AS_SHOWN, Flood, Senders, SilentPeers, exchange, numbered_codes, scan
from harness.wine import BOX_CLASS, control, rect

HERE = os.path.dirname(os.path.abspath(__file__))

# The main window's design at 96 pixels per inch, where "0" in Wine's Tahoma
# measures 13 pixels as it does on Windows: nothing is scaled.
CLIENT_SIZE = (442, 52)
EDIT_RECT = (8, 8, 425, 21)
CHECK_BOX_RECT = (8, 32, 281, 17)


# --- The cases ------------------------------------------------------------------


def case_window(desktop, windows):
    """Fixed size, no maximize box, placed in the work area's bottom-right
    corner by its outer frame, a taskbar button of its own, the controls of
    the design, and Tab moving between them."""
    windows.start()
    # The window manager activates the new window a moment after it shows.
    state = wait_for("the main window, active", lambda: (s := windows.probe("state")) and s["window"]["active"] and s)
    window = state["window"]
    check(rect(state["work_area"]) == WORK_AREA, f"work area {state['work_area']}, not {WORK_AREA}")
    check(window["caption"] == CAPTION and window["visible"], f"main window: {window}")
    for style, wanted in (("caption_bar", True), ("system_menu", True), ("minimize_box", True),
                          ("maximize_box", False), ("sizing_frame", False), ("topmost", False)):
        check(window[style] == wanted, f"{style} should be {wanted}: {window}")
    check(window["owner"] == "0x0" and not window["tool_window"], f"main window has an owner: {window}")
    check((window["client"]["width"], window["client"]["height"]) == CLIENT_SIZE,
          f"client area {window['client']}, not {CLIENT_SIZE}")
    outer = window["outer"]
    check((outer["right"], outer["bottom"]) == (WORK_AREA[2], WORK_AREA[3]),
          f"outer rectangle {outer} does not end at the work area's width and height {WORK_AREA[2:]}")

    check([c["class"].lower() for c in state["controls"]] == ["edit", "button"],
          f"controls, in tab order: {state['controls']}")
    edit, check_box = control(state, "Edit"), control(state, "Button")
    check(rect(edit["rect"]) == EDIT_RECT and edit["tab_stop"] and edit["client_edge"] and edit["text"] == "",
          f"Edit1: {edit}")
    check(rect(check_box["rect"]) == CHECK_BOX_RECT and check_box["tab_stop"] and not check_box["checked"] and
          check_box["text"] == CHECK_BOX_CAPTION, f"CheckBox1: {check_box}")
    check(state["focus"] == edit["id"], f"the focus is not in Edit1 at start: {state['focus']}")

    # Only the main window shows; the application's own window stays hidden.
    shown = [w for w in windows.probe("windows", CAPTION)["windows"] if w["visible"]]
    check(len(shown) == 1 and shown[0]["handle"] == window["handle"], f"shown Quorvin windows: {shown}")

    # What the window manager learns from Wine: a fixed size, no maximize,
    # no owner, a taskbar entry and an icon.
    x_window = windows.x_window()
    hints = desktop.prop(x_window, "WM_NORMAL_HINTS")
    minimum = re.search(r"minimum size: (\d+) by (\d+)", hints)
    maximum = re.search(r"maximum size: (\d+) by (\d+)", hints)
    check(minimum and maximum and minimum.groups() == maximum.groups(), f"size is not fixed:\n{hints}")
    actions = desktop.prop(x_window, "_NET_WM_ALLOWED_ACTIONS")
    for action in ("MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE"):
        check(f"_NET_WM_ACTION_{action}" not in actions, f"{action} offered: {actions}")
    check("not found" in desktop.prop(x_window, "WM_TRANSIENT_FOR"), "the main window has an owner on X")
    check("SKIP_TASKBAR" not in desktop.prop(x_window, "_NET_WM_STATE"), "the main window skips the taskbar")
    check("not found" not in desktop.prop(x_window, "_NET_WM_ICON"), "the main window shows no icon")

    # Tab and Shift+Tab move the focus between the two controls.
    for keys, focused in (("Tab", check_box), ("shift+Tab", edit), ("Tab", check_box)):
        desktop.keys(x_window, keys)
        wait_for(f"the focus in {focused['class']} after {keys}",
                 lambda: windows.probe("state")["focus"] == focused["id"])
    # The space bar ticks the focused check box.
    desktop.keys(x_window, "space")
    wait_for("the check box ticked by the space bar", lambda: windows.probe("state")["checked"])

    check(windows.probe("close", CAPTION), "no window to close")
    check(windows.exit_code() == 0, "closing the window did not end the program with exit code 0")


def case_scan_clipboard(desktop, windows):
    """A scan shows the code in Edit1; while CheckBox1 is ticked the code goes
    to the clipboard as Unicode text, seen by Windows programs and by X."""
    windows.start()
    state = windows.state()
    x_window = windows.x_window()

    windows.own_clipboard("held before")
    check(scan("111") == "OK", "scan 111 not answered OK")
    check(windows.probe("state")["edit"] == "111", "Edit1 does not show 111")
    check(windows.clipboard() == "held before", "a scan with the box unticked changed the clipboard")

    # Ticked with a real click on the box's indicator.
    windows.click_check_box(state)
    wait_for("the click to tick the check box", lambda: windows.probe("state")["checked"])
    for sent, copied in [*CODES_AS_SHOWN, ("", "")]:
        windows.own_clipboard("taken by another program")
        check(scan(sent) == "OK", f"scan {sent!r} not answered OK")
        shown = windows.probe("state")["edit"]
        check(shown == copied, f"scan {sent!r}: Edit1 shows {shown!r}, not {copied!r}")
        seen = windows.probe("clipboard")
        check(seen["text"] == copied and "CF_UNICODETEXT" in seen["formats"],
              f"scan {sent!r}: Windows sees the clipboard as {seen}, not {copied!r}")
        # An empty text is no X selection that xclip could print.
        if copied:
            windows.x_clipboard_becomes(copied)

    # Unticked by the probe's BM_CLICK: the next scan leaves the clipboard alone.
    check(windows.probe("click-check") == {"checked": False}, "BM_CLICK did not untick the check box")
    windows.own_clipboard("kept")
    check(scan("456") == "OK", "scan 456 not answered OK")
    check(windows.probe("state")["edit"] == "456", "Edit1 does not show 456")
    check(windows.clipboard() == "kept", "a scan after unticking changed the clipboard")

    desktop.keys(x_window, "alt+F4")
    check(windows.exit_code() == 0, "exit code after Alt+F4 is not 0")


APPLICATION_ERROR = re.compile(r"Exception \w+ in module vuq\.exe at [0-9A-F]{8}\.\r\n"
                               r"Could not bind socket\. Address and port are already in use\.\r\n")


def port_taken(desktop, windows, taker):
    """With port 8098 taken by `taker`, the task-modal "Application Error"
    box without owner reports it, the main window never shows, and
    dismissing the box ends the program with exit code 1."""
    with taker:
        windows.start()
        found = wait_for("the Application Error box", lambda: windows.probe("box", "Application Error"))
        box = found["box"]
        check(box["class"] == BOX_CLASS and found["buttons"] == ["OK"], f"not a message box with OK: {found}")
        check(box["owner"] == "0x0", f"the box has an owner: {box}")
        check(APPLICATION_ERROR.fullmatch(found["text"]), f"error text not as expected: {found['text']!r}")
        # Task-modal: the program's other windows (the hidden application
        # window) are disabled while the box is up; none of them shows.
        others = windows.probe("windows", CAPTION)["windows"]
        check(others and not any(w["visible"] or w["enabled"] for w in others),
              f"the program's windows beside the box: {others}")

        x_box = wait_for("the box on X", lambda: desktop.visible_windows("Application Error"))[0]
        desktop.keys(x_box, "Return")
        check(windows.exit_code() == 1, "exit code after a failed start is not 1")
        check(not desktop.x_windows(CAPTION), "a Quorvin window appeared")


def listener(address, share_port=False):
    """A socket listening on `address`:8098, with SO_REUSEPORT when `share_port`."""
    taker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if share_port:
        taker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    taker.bind((address, PORT))
    taker.listen()
    return taker


def case_port_taken(desktop, windows):
    """Another program listens on 0.0.0.0:8098: the bind fails."""
    port_taken(desktop, windows, listener("0.0.0.0"))


def case_port_taken_at_address(desktop, windows):
    """Another program listens on 127.0.0.1:8098. Windows lets a default bind
    to 0.0.0.0:8098 succeed beside it, and the scans to 127.0.0.1 would go to
    the other program, so the program must find that listener itself. Wine
    binds by the host's rules, which refuse the bind, so its server is made
    to share the port as Windows does: a library preloaded into it sets
    SO_REUSEPORT on binds to 8098, and the other listener sets it too."""
    library = os.path.join(desktop.directory, "share_port.so")
    compiler = shutil.which("cc") or shutil.which("gcc")
    check(compiler, "no C compiler for the Wine server's preloaded library")
    subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", library, os.path.join(HERE, "share_port.c"), "-ldl"],
                   check=True, timeout=PATIENCE)
    # Started here, persistent, the server is the one every Wine process of
    # the case talks to; it returns once it is ready, and the prefix's clean-up
    # ends it.
    subprocess.run([windows.wine.wineserver, "-p"], env=dict(desktop.env, LD_PRELOAD=library), check=True,
                   timeout=PATIENCE)
    port_taken(desktop, windows, listener("127.0.0.1", share_port=True))


def case_close_while_sending(desktop, windows):
    """Closing the window while senders keep sending ends the program with
    exit code 0."""
    windows.start()
    windows.state()
    x_window = windows.x_window()
    # And one that never finishes its request: stopping must not wait for it.
    with socket.create_connection(("127.0.0.1", PORT), timeout=PATIENCE) as silent, Senders() as senders:
        silent.sendall(b"GET /?vuq=true&linhadig=1 HTTP/1.1\r\n")
        wait_for("scans being answered", lambda: senders.answered >= 30)
        desktop.keys(x_window, "alt+F4")
        check(windows.exit_code() == 0, "exit code after closing under load is not 0")


def case_flood(desktop, windows, auto_copy=False):
    """The window stays with its user while 64 senders flood it with scans;
    with `auto_copy`, while each of them also takes the clipboard, and the
    click then unticks the box."""
    settings = os.path.join(windows.directory, "vuq.ini")
    if auto_copy:
        with open(settings, "wb") as file:
            file.write(b"1\r\n")
    windows.start()
    state = wait_for("the main window, with the option restored",
                     lambda: (s := windows.probe("state")) and s["checked"] == auto_copy and s)
    x_window = windows.x_window()
    origin = state["window"]["client_origin"]
    edit = control(state, "Edit")["rect"]
    edit_area = (origin[0] + edit["left"], origin[1] + edit["top"], edit["width"], edit["height"])
    clicked = b"0\r\n" if auto_copy else b"1\r\n"

    def click():
        windows.click_check_box(state)
        return lambda: os.path.exists(settings) and open(settings, "rb").read() == clicked

    def close():
        desktop.keys(x_window, "alt+F4")
        return windows.exit_code()

    with Flood(desktop.directory) as flood:
        check_during_flood(desktop, flood, click, close, edit_area)


def case_flood_auto_copy(desktop, windows):
    """The flood again, with CheckBox1 ticked from the start."""
    case_flood(desktop, windows, auto_copy=True)


def case_numbered_scans(desktop, windows):
    """Numbered scans sent one after another: Edit1 ends on the last one."""
    windows.start()
    windows.state()
    codes = numbered_codes()
    for code in codes:
        check(scan(code) == "OK", f"scan {code} not answered OK")
    shown = windows.probe("state")["edit"]
    check(shown == codes[-1], f"Edit1 shows {shown!r}, not the last code {codes[-1]}")
    check(windows.probe("close", CAPTION), "no window to close")
    check(windows.exit_code() == 0, "exit code after closing is not 0")


def case_show_command(desktop, windows):
    """Started minimized, the window shows minimized and inactive; started
    maximized, it shows maximized. Either way it runs and closes normally."""
    for launcher, expected in (("/min", {"minimized": True, "maximized": False, "active": False}),
                               ("/max", {"minimized": False, "maximized": True})):
        windows.start(launcher)
        window = wait_for(f"the main window started {launcher}",
                          lambda: (s := windows.probe("state")) and s["window"]["visible"] and s["window"])
        seen = {key: window[key] for key in expected}
        check(seen == expected, f"started {launcher}: {seen}, not {expected}")
        check(scan("7") == "OK", f"started {launcher}: scan not answered OK")
        check(windows.probe("close", CAPTION), "no window to close")
        check(windows.exit_code() == 0, f"started {launcher}: exit code is not 0")


CLIPBOARD_FAILURE = re.compile(rb"HTTP/1\.1 500 Internal Server Error\r\nConnection: close\r\n"
                               rb"Content-Length: (\d+)\r\n\r\n(Cannot open clipboard: [^\r\n]+)")


def case_clipboard_held(desktop, windows):
    """While another program holds the clipboard, a scan with auto-copy on
    shows its code but is answered 500 with "Cannot open clipboard: " and the
    system's reason; once the clipboard is free, scans copy again."""
    windows.start()
    windows.state()
    check(windows.probe("click-check") == {"checked": True}, "BM_CLICK did not tick the check box")
    windows.own_clipboard("before")
    with windows.clipboard_held():
        reply = exchange(b"GET /?vuq=true&linhadig=555 HTTP/1.1\r\n\r\n")
        match = CLIPBOARD_FAILURE.fullmatch(reply)
        check(match and int(match.group(1)) == len(match.group(2)), f"answer while the clipboard is held: {reply!r}")
        check(windows.probe("state")["edit"] == "555", "Edit1 does not show the code")
    check(scan("556") == "OK", "scan after the clipboard was freed not answered OK")
    check(windows.clipboard() == "556", "scan after the clipboard was freed: no copy")
    windows.x_clipboard_becomes("556")
    check(windows.probe("close", CAPTION), "no window to close")
    check(windows.exit_code() == 0, "exit code after closing is not 0")


def mul_div(value, numerator, denominator):
    """value * numerator / denominator rounded half away from zero, as Win32's MulDiv."""
    product = value * numerator
    half = denominator // 2
    return (product + half) // denominator if product >= 0 else -((-product + half) // denominator)


def case_high_dpi(desktop, windows):
    """The program's own scaling at 120 pixels per inch: the font grows by
    120/96, and the client area and the controls by the height of "0" in that
    font over 13; the window still stands in the bottom-right corner of the
    work area. The manifest declares no DPI awareness, so Windows 8.1 and
    later always report 96 to the program and stretch its window themselves;
    only Wine and older Windows report 120 and let this code run."""
    subprocess.run([windows.wine.wine, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                    "REG_DWORD", "/d", "120", "/f"], env=desktop.env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True, timeout=PATIENCE)
    font_height = mul_div(-11, 120, 96)
    measured = windows.probe("measure", "Tahoma", str(font_height), "0")
    check(measured["pixels_per_inch"] == 120, f"the screen does not report 120 pixels per inch: {measured}")
    zero = measured["height"]
    check(zero != 13, f'"0" measures 13 pixels at {font_height}: nothing would scale')

    windows.start()
    state = windows.state()
    window = state["window"]
    width, height = CLIENT_SIZE
    check((window["client"]["width"], window["client"]["height"]) ==
          (mul_div(width, zero, 13), mul_div(height, zero, 13)),
          f'client area {window["client"]} is not {CLIENT_SIZE} scaled by {zero}/13')
    for window_class, design in (("Edit", EDIT_RECT), ("Button", CHECK_BOX_RECT)):
        expected = tuple(mul_div(value, zero, 13) for value in design)
        seen = rect(control(state, window_class)["rect"])
        check(seen == expected, f"{window_class} at {seen}, not {design} scaled by {zero}/13: {expected}")
    outer = window["outer"]
    check((outer["right"], outer["bottom"]) == (WORK_AREA[2], WORK_AREA[3]),
          f"outer rectangle {outer} does not end at the work area's width and height {WORK_AREA[2:]}")
    check(windows.probe("close", CAPTION), "no window to close")
    check(windows.exit_code() == 0, "exit code after closing is not 0")


def case_error_box_while_scanning(desktop, windows):
    """A failure in a handler shows the standard error box, owned by the main
    window; scans are still taken while it is up (the hand-off wakes the main
    thread inside the box's own message loop), and the program goes on."""
    os.mkdir(os.path.join(windows.directory, "vuq.ini"))  # saving the option now fails
    windows.start()
    state = windows.state()
    window = state["window"]
    windows.click_check_box(state)

    found = wait_for("the error box", lambda: windows.probe("box", CAPTION))
    box = found["box"]
    check(box["class"] == BOX_CLASS and found["buttons"] == ["OK"], f"not a message box with OK: {found}")
    check(box["owner"] == window["handle"], f"the box is not owned by the main window: {box}")
    check(found["text"].startswith("Cannot create file ") and found["text"].endswith("."),
          f"error text: {found['text']!r}")
    check(not windows.probe("windows", CAPTION)["windows"][0]["enabled"], "the main window is not disabled")

    for code in ("789", "790"):
        check(scan(code) == "OK", f"scan {code} while the box is up not answered OK")
        check(windows.clipboard() == code, f"scan {code} while the box is up: the box is ticked, but no copy")

    check(windows.probe("press-ok", CAPTION), "no box to press OK in")
    wait_for("the box to close", lambda: windows.probe("box", CAPTION) is None)
    after = windows.probe("state")
    check(after["edit"] == "790" and after["checked"] and after["window"]["enabled"], f"after the box: {after}")
    check(windows.probe("close", CAPTION), "no window to close")
    check(windows.exit_code() == 0, "exit code after closing is not 0")


def case_descriptor_limit(desktop, windows):
    """Wine at a descriptor limit of 1024, soft and hard alike, for vuq.exe
    and the Wine server it starts, against as many connections that send
    nothing as Wine holds there (VUQ_E2E_SILENT_PEERS, 100 by default): a
    click on CheckBox1 saves, a scan is answered once the peers have gone,
    and closing ends with exit code 0. Each connection, and each socket that
    a thread waiting in accept has made ahead for its AcceptEx, costs the
    Wine server about five descriptors, and the Windows build keeps no
    reserve, since Windows has no such limit: with the sixty-four waiting
    threads, from about 140 connections on the Wine server runs out, the
    settings file cannot be opened, and the accepts it has pending never
    complete again."""
    count = int(os.environ.get("VUQ_E2E_SILENT_PEERS", "100"))
    windows.start(descriptors=1024)
    state = windows.state()
    with SilentPeers(count) as peers:
        # As many as Wine takes: until the count has not grown for 2 s.
        seen = []
        wait_for("the accepted peers to stop growing",
                 lambda: seen.append(peers.taken()) or (len(seen) > 40 and 0 < seen[-1] <= seen[-41]))
        print(f"{seen[-1]} of {count} silent peers accepted at the click")
        windows.click_check_box(state)
        wait_for("the click to be saved", lambda: windows.settings_bytes() == b"1\r\n")
        peers.leave()
        left = time.monotonic()
        check(scan("after-the-peers") == "OK", "the scan after the peers left was not answered OK")
        print(f"a scan was answered {time.monotonic() - left:.3f} s after the peers left")
    check(windows.probe("close", CAPTION), "no window to close")
    check(windows.exit_code() == 0, "exit code after closing is not 0")


# --- The executable's resources ---------------------------------------------------


def case_address_hint(desktop, windows):
    """Edit1's cue banner, read with EM_GETCUEBANNER, names the namespace's
    addresses, the one with the default route first; it shows while Edit1
    has the focus, is not Edit1's text (WM_GETTEXT, a copy), and stays
    through the handler's clear; without a network it says so.
    Wine's NotifyIpInterfaceChange and NotifyRouteChange2 are stubs, and its
    NotifyUnicastIpAddressChange never calls back ("semi-stub"), so the hint
    following a change is shown by the Linux suite only."""
    hint.require_own_network()
    hint.add_link()
    hint.add_other_address()
    hint.add_gateway()
    windows.start()
    state = windows.state()
    x_window = windows.x_window()
    cue = windows.probe("cue")
    check(cue == {"cue": hint.BOTH, "text": ""}, f"Edit1's cue banner and text: {cue}")

    windows.own_clipboard("held before")
    edit = control(state, "Edit")
    origin = state["window"]["client_origin"]
    area = (origin[0] + edit["rect"]["left"], origin[1] + edit["rect"]["top"], edit["rect"]["width"],
            edit["rect"]["height"])
    desktop.click(area[0] + area[2] // 2, area[1] + area[3] // 2)
    wait_for("Edit1 to have the focus", lambda: windows.probe("state")["focus"] == edit["id"])
    hint.check_shown_while_focused(desktop, area)
    desktop.keys(x_window, "ctrl+a", "ctrl+c")
    check(windows.clipboard() == "held before", "selecting and copying the hint changed the clipboard")

    check(scan("123") == "OK", "scan 123 not answered OK")
    check(windows.probe("cue") == {"cue": hint.BOTH, "text": "123"}, "after a scan of 123")
    check(scan("") == "OK", "an empty code not answered OK")
    check(windows.probe("cue") == {"cue": hint.BOTH, "text": ""}, "after an empty code")
    desktop.keys(x_window, "alt+F4")
    check(windows.exit_code() == 0, "exit code after Alt+F4 is not 0")

    # Started again with only loopback left.
    hint.remove_link()
    windows.start()
    x_window = windows.x_window()
    cue = windows.probe("cue")
    check(cue == {"cue": hint.NO_NETWORK, "text": ""}, f"Edit1's cue banner without a network: {cue}")
    desktop.keys(x_window, "alt+F4")
    check(windows.exit_code() == 0, "exit code after Alt+F4 is not 0")


def case_resources(program):
    """The icon's six 32-bit images, the version record and the manifest."""
    listing = subprocess.run(["wrestool", "-l", program], capture_output=True, text=True, timeout=PATIENCE).stdout
    check("type=group_icon" in listing and "type=version" in listing and "--type=24" in listing,
          f"resources:\n{listing}")
    group = resource(program, 14)
    reserved, kind, count = struct.unpack_from("<HHH", group)
    check((reserved, kind) == (0, 1), "the icon group is not an icon directory")
    images = []
    for index in range(count):
        width, height, _, _, _, bits, _, _ = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
        images.append((width or 256, height or 256, bits))
    check(sorted(images, reverse=True) == [(s, s, 32) for s in (256, 128, 64, 48, 32, 16)],
          f"icon images: {images}")

    record = resource(program, 16)
    fixed = record.find(struct.pack("<I", 0xFEEF04BD))
    check(fixed >= 0, "the version record has no fixed part")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", record, fixed + 8)
    check((file_ms, file_ls, product_ms, product_ls) == (0x10000, 0, 0x10000, 0),
          "file and product versions are not 1.0.0.0")
    expected = {"FileDescription": "Quorvin", "InternalName": "vuq", "OriginalFilename": "vuq",
                "FileVersion": "1.0.0.0", "ProductVersion": "1.0.0.0", "ProductName": "Quorvin"}
    seen = {key: version_value(record, key) for key in expected}
    check(seen == expected, f"version strings: {seen}")
    check("041604E4\x00" in record.decode("utf-16-le", errors="replace"), "no string block 041604E4")
    translation = record.find("Translation\x00".encode("utf-16-le"))
    check(translation >= 0, "no Translation in the version record")
    language, code_page = struct.unpack_from("<HH", record, record.find(struct.pack("<HH", 0x0416, 1252),
                                                                         translation))
    check((language, code_page) == (0x0416, 1252), "the translation is not Portuguese (Brazil), 1252")

    manifest = resource(program, 24, 1).decode("utf-8")
    check(re.search(r'name="Microsoft\.Windows\.Common-Controls"\s+version="6\.0\.0\.0"', manifest),
          f"no Common Controls 6 in the manifest:\n{manifest}")
    check(re.search(r'<requestedExecutionLevel\s+level="asInvoker"\s+uiAccess="false"', manifest),
          f"not asInvoker without UI access:\n{manifest}")
    check("dpiAware" not in manifest and "dpiAwareness" not in manifest, "the manifest declares DPI awareness")


# The one case that reads the executable and needs neither Wine nor a display.
OFFLINE = (case_resources,)


def run(case, wine, root, program, probe):
    """One case; a desktop case on a display and in a prefix of its own."""
    program, probe = os.path.abspath(program), os.path.abspath(probe)
    if case in OFFLINE:
        case(program)
        return
    wine = wines.Wine(root, wine)
    with wines.session(wine) as (desktop, prefix):
        case(desktop, wines.Windows(desktop, wine, prefix, program, probe))


if __name__ == "__main__":
    runner.main(["WINE", "PREFIX_ROOT", "VUQ_EXE", "PROBE_EXE"], runner.cases(globals()), run,
                again_when=wines.wine_failed)
