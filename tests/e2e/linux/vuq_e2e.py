#!/usr/bin/env python3
"""The built Linux program as a person sees it, under Xvfb and openbox.

Usage: vuq_e2e.py PATH_TO_VUQ CASE

Each case starts its own X display with openbox keeping a 40 pixel strip
free at the bottom, as a taskbar would, runs a copy of vuq from a directory
of its own (its settings file lands there) and drives it from outside:
xdotool for the mouse and keys, xwininfo and xprop for what the window
manager shows, curl for scans, xclip for the clipboard. The desktop, the
program, the senders and the runner come from the harness (tests/e2e/harness).
"""

import os
import re
import socket
import time

from harness import CAPTION, PORT, check, runner, wait_for
from harness import desktop as desktops
from harness.checks import check_during_flood
from harness.desktop import WORK_AREA
from harness import hint
from harness.program import CHECK_BOX_INDICATOR, EDIT_BOX, Vuq, click_check_box, click_design_point, design_edit_area
from harness.senders import CODES_AS_SHOWN, Flood, Senders, SilentPeers, numbered_codes, scan


# --- The cases ------------------------------------------------------------------


def case_window(desktop, program):
    """Placement in the work area's bottom-right corner, caption, fixed size,
    no maximize, a top-level window of its own."""
    vuq = Vuq(desktop, program).start()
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


def case_scan_clipboard(desktop, program):
    """A scan shows the code; the clipboard gets it only while CheckBox1 is
    ticked, also after another program has taken the clipboard."""
    vuq = Vuq(desktop, program).start()
    window = vuq.main_window()

    desktop.own_clipboard("held before")
    check(scan("111") == "OK", "scan 111 not answered OK")
    check(desktop.clipboard() == "held before", "a scan with the box unticked changed the clipboard")
    # The code is in the edit box: copy it out the way a person does.
    click_design_point(desktop, window, EDIT_BOX)
    desktop.keys(window, "ctrl+a", "ctrl+c")
    wait_for("the edit box's text on the clipboard", lambda: desktop.clipboard() == "111")

    click_check_box(desktop, window, vuq, b"1\r\n")
    for sent, copied in CODES_AS_SHOWN:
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
        vuq = Vuq(desktop, program).start()
        box = wait_for("the Application Error box", lambda: desktop.visible_windows("Application Error"))[0]
        check(not desktop.x_windows(CAPTION), "a Quorvin window exists beside the error box")
        check("not found" in desktop.prop(box, "WM_TRANSIENT_FOR"), "the error box has an owner")
        # The box copies its caption, text and buttons with Ctrl+C.
        desktop.keys(box, "ctrl+c")
        copied = wait_for("the error box's text on the clipboard",
                          lambda: (text := desktop.clipboard()) and "Exception" in text and text)
        check(APPLICATION_ERROR.fullmatch(copied), f"error text not as expected:\n{copied}")
        desktop.keys(box, "Return")
        check(vuq.exit_code() == 1, "exit code after a failed start is not 1")
        check(not desktop.x_windows(CAPTION), "a Quorvin window appeared")


def case_port_taken_at_address(desktop, program):
    """Another program's listener on 127.0.0.1:8098 takes the port as much as
    one on 0.0.0.0, as on Windows."""
    case_port_taken(desktop, program, "127.0.0.1")


def case_error_box_while_scanning(desktop, program):
    """A failure in a handler shows the standard error box, owned by the main
    window and captioned Quorvin; scans are still served while it is up."""
    vuq = Vuq(desktop, program).start()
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


def case_close_while_sending(desktop, program):
    """Closing the window while senders keep sending ends the program with
    exit code 0."""
    vuq = Vuq(desktop, program).start()
    window = vuq.main_window()
    with Senders() as senders:
        wait_for("scans being answered", lambda: senders.answered >= 50)
        desktop.keys(window, "alt+F4")
        check(vuq.exit_code() == 0, "exit code after closing under load is not 0")


def case_numbered_scans(desktop, program):
    """Numbered scans sent one after another: Edit1 ends on the last one."""
    vuq = Vuq(desktop, program).start()
    window = vuq.main_window()
    codes = numbered_codes()
    for code in codes:
        check(scan(code) == "OK", f"scan {code} not answered OK")
    # The box unticked, so the clipboard holds only what is copied out of Edit1.
    click_design_point(desktop, window, EDIT_BOX)
    desktop.keys(window, "ctrl+a", "ctrl+c")
    wait_for(f"Edit1's text {codes[-1]} on the clipboard", lambda: desktop.clipboard() == codes[-1])
    desktop.keys(window, "alt+F4")
    check(vuq.exit_code() == 0, "exit code after closing is not 0")


def case_flood(desktop, program):
    """The window stays with its user while 64 senders flood it with scans."""
    vuq = Vuq(desktop, program).start()
    window = vuq.main_window()
    edit_area = design_edit_area(desktop, window)

    def click():
        click_design_point(desktop, window, CHECK_BOX_INDICATOR)
        return lambda: vuq.settings_bytes() == b"1\r\n"

    def close():
        desktop.keys(window, "alt+F4")
        return vuq.exit_code()

    with Flood(desktop.directory) as flood:
        check_during_flood(desktop, flood, click, close, edit_area)


def case_address_hint(desktop, program):
    """While Edit1 is empty it shows a grey hint with the PC's address, also
    while it has the focus; the hint is no text (a copy takes nothing), it
    follows the network within 2 s, and the handler's clear brings it back.
    Read through the screen: the hint's pixels in Edit1's area."""
    hint.require_own_network()
    hint.add_link()
    vuq = Vuq(desktop, program).start()
    window = vuq.main_window()
    area = design_edit_area(desktop, window)
    hint.check_shown_while_focused(desktop, area)

    desktop.own_clipboard("held before")
    click_design_point(desktop, window, EDIT_BOX)
    desktop.keys(window, "ctrl+a", "ctrl+c")
    time.sleep(0.5)
    check(desktop.clipboard() == "held before", "selecting and copying the hint changed the clipboard")

    # The focus on CheckBox1, so that no caret blinks in the pictures.
    desktop.keys(window, "Tab")
    no_network = hint.steady_picture(desktop, area)
    hint.add_other_address()
    hint.wait_for_picture(desktop, area, "an address", changed_from=no_network)
    other_only = hint.steady_picture(desktop, area)
    # An address with the default route comes first.
    hint.add_gateway()
    taken = hint.wait_for_picture(desktop, area, "the address with the default route", changed_from=other_only)
    print(f"the hint followed an address and a default route after {taken:.3f} s")
    with_gateway = hint.steady_picture(desktop, area)

    check(scan("123") == "OK", "scan 123 not answered OK")
    hint.wait_for_picture(desktop, area, "the scanned code", changed_from=with_gateway)
    check(scan("") == "OK", "an empty code not answered OK")
    hint.wait_for_picture(desktop, area, "the hint again after an empty code", equal_to=with_gateway)

    hint.remove_gateway()
    hint.wait_for_picture(desktop, area, "the first address's hint again", equal_to=other_only)
    hint.remove_link()
    taken = hint.wait_for_picture(desktop, area, "the hint of no network again", equal_to=no_network)
    print(f"the hint followed the link's removal after {taken:.3f} s")

    desktop.keys(window, "alt+F4")
    check(vuq.exit_code() == 0, "exit code after closing is not 0")


def case_descriptor_limit(desktop, program):
    """With the descriptor limit at 1024, soft and hard alike (so raising the
    soft limit cannot help), and 1100 connections that send nothing: a click
    on CheckBox1 whose save fails shows its error box, which closes; a click
    whose save succeeds saves; a scan is answered once the peers have gone;
    and Alt+F4 ends the program with exit code 0."""
    limit = 1024
    vuq = Vuq(desktop, program)
    os.mkdir(vuq.settings)  # the first save fails
    vuq.start(descriptors=limit)
    window = vuq.main_window()
    with SilentPeers(1100) as peers:
        # The peers take what the program lets them have.
        wait_for("the peers to fill the program's descriptors", lambda: vuq.open_descriptors() >= 900)
        time.sleep(1)
        print(f"descriptors in use at the clicks: {vuq.open_descriptors()} of {limit}, "
              f"{peers.taken()} peers accepted")
        click_design_point(desktop, window, CHECK_BOX_INDICATOR)
        box = wait_for("the error box", lambda: [w for w in desktop.visible_windows(CAPTION) if w != window])[0]
        desktop.keys(box, "Return")
        wait_for("the error box to close", lambda: desktop.visible_windows(CAPTION) == [window])
        os.rmdir(vuq.settings)
        # The failed save left the box ticked: this click unticks it.
        click_check_box(desktop, window, vuq, b"0\r\n")
        peers.leave()
        left = time.monotonic()
        check(scan("after-the-peers") == "OK", "the scan after the peers left was not answered OK")
        print(f"a scan was answered {time.monotonic() - left:.3f} s after the peers left")
    desktop.keys(window, "alt+F4")
    check(vuq.exit_code() == 0, "exit code after closing is not 0")


def case_connection_wakes_main_thread(desktop, program):
    """The main thread wakes as each connection comes, before its request
    does: connections that close without a request, and so bring it no
    work, wake it each time, where a quiet second as long wakes it hardly
    at all."""
    vuq = Vuq(desktop, program).start()
    vuq.main_window()
    pid = vuq.process.pid

    def main_thread_sleeps():
        with open(f"/proc/{pid}/task/{pid}/status") as status:
            return int(re.search(r"^voluntary_ctxt_switches:\s+(\d+)", status.read(), re.M).group(1))

    connections = 50
    time.sleep(1)
    before = main_thread_sleeps()
    time.sleep(connections * 0.02)
    quiet = main_thread_sleeps() - before
    before = main_thread_sleeps()
    for _ in range(connections):
        with socket.create_connection(("127.0.0.1", PORT)):
            pass
        time.sleep(0.02)
    woken = main_thread_sleeps() - before
    print(f"the main thread slept {quiet} times in a quiet second, {woken} times over {connections} connections")
    check(woken >= quiet + connections, f"{connections} connections woke the main thread {woken} times, "
          f"a quiet second {quiet} times")
    check(scan("after-the-connections") == "OK", "the scan after the connections was not answered OK")
    desktop.keys(vuq.main_window(), "alt+F4")
    check(vuq.exit_code() == 0, "exit code after closing is not 0")


CASES = runner.cases(globals())


def run(case, program):
    with desktops.session() as desktop:
        case(desktop, os.path.abspath(program))


if __name__ == "__main__":
    runner.main(["PATH_TO_VUQ"], CASES, run)
