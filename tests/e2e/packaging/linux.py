#!/usr/bin/env python3
"""The Linux install for one user, as the README gives it, then the program
started the way a desktop starts it: from the installed entry's Exec line.

Usage: linux.py BUILD_DIR

Runs packaging/linux/install-for-user.sh --autostart on the build, with a
temporary home whose path has a space and a "$" in it, so that the Exec
line's quoting is put to work. It checks the desktop entry, the autostart
entry and the icon in the hicolor sizes, then starts the program from the
entry's Exec line under Xvfb and openbox (the harness's desktop), from
another folder: it shows its window, answers a scan, and
saves vuq.ini beside the installed executable when the box is ticked.
make_icons comes from packaging/linux, which CMake puts on PYTHONPATH.
"""

import os
import subprocess
import tempfile

import make_icons
from harness import PATIENCE, check, runner
from harness import desktop as desktops
from harness.checks import expect_auto_copy
from harness.program import Vuq, click_check_box

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
HICOLOR_SIZES = (16, 32, 48, 64, 128, 256)
ESCAPES = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}


def entry_values(path):
    """The keys of a desktop entry's [Desktop Entry] group, with the escapes
    of string values undone."""
    check(os.path.isfile(path), f"no desktop entry {path}")
    with open(path, encoding="utf-8") as file:
        lines = file.read().splitlines()
    check(lines and lines[0] == "[Desktop Entry]", f"{path} does not start with [Desktop Entry]")
    values = {}
    for line in lines[1:]:
        if not line or line.startswith("#"):
            continue
        key, separator, value = line.partition("=")
        check(separator and not line.startswith("["), f"{path}: not a key: {line!r}")
        unescaped, index = "", 0
        while index < len(value):
            if value[index] == "\\" and index + 1 < len(value) and value[index + 1] in ESCAPES:
                unescaped += ESCAPES[value[index + 1]]
                index += 2
            else:
                unescaped += value[index]
                index += 1
        values[key.strip()] = unescaped
    return values


def exec_arguments(value):
    """An Exec value split into arguments by the Desktop Entry
    format's quoting rules (field codes such as %f are not used)."""
    arguments, current, quoted, index, started = [], "", False, 0, False
    while index < len(value):
        char = value[index]
        if quoted:
            if char == "\\":
                check(value[index + 1:index + 2] in ('"', "`", "$", "\\"), f"a stray backslash in Exec: {value!r}")
                current += value[index + 1]
                index += 1
            elif char == '"':
                quoted = False
            else:
                check(char not in "`$", f"an unescaped {char!r} in Exec: {value!r}")
                current += char
        elif char == '"':
            quoted = started = True
        elif char == " ":
            if started:
                arguments.append(current)
            current, started = "", False
        elif char == "%":
            check(value[index:index + 2] == "%%", f"a field code in Exec: {value!r}")
            current += "%"
            index += 1
            started = True
        else:
            current += char
            started = True
        index += 1
    check(not quoted, f"an unclosed quote in Exec: {value!r}")
    if started:
        arguments.append(current)
    return arguments


def install_for_user(home, build):
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME")}
    environment["HOME"] = home
    result = subprocess.run(["bash", os.path.join(SOURCE, "packaging", "linux", "install-for-user.sh"), "--autostart",
                             "--build-dir", build], env=environment, capture_output=True, text=True,
                            timeout=PATIENCE * 6)
    check(result.returncode == 0, f"install-for-user.sh failed:\n{result.stdout}\n{result.stderr}")


def case_install(desktop, build):
    home = tempfile.mkdtemp(prefix="home of $user ", dir=desktop.directory)
    install_for_user(home, build)
    prefix = os.path.join(home, ".local", "opt", "quorvin")
    entry = entry_values(os.path.join(home, ".local", "share", "applications", "quorvin.desktop"))
    expected = {"Type": "Application", "Name": "Quorvin", "Icon": "quorvin", "Terminal": "false"}
    seen = {key: entry.get(key) for key in expected}
    check(seen == expected, f"desktop entry: {entry}")
    autostart = entry_values(os.path.join(home, ".config", "autostart", "quorvin.desktop"))
    check(autostart == entry, f"the autostart entry differs from the menu's: {autostart}")

    icons = make_icons.desktop_icons(make_icons.icon_file())
    check(sorted(icons) == list(HICOLOR_SIZES), f"the Windows icon's sizes: {sorted(icons)}")
    for size in HICOLOR_SIZES:
        path = os.path.join(home, ".local", "share", "icons", "hicolor", f"{size}x{size}", "apps", "quorvin.png")
        check(os.path.isfile(path), f"no icon {path}")
        with open(path, "rb") as file:
            check(file.read() == icons[size], f"the {size} px icon is not the Windows icon's image")

    command = exec_arguments(entry["Exec"])
    check(command == [os.path.join(prefix, "vuq")], f"Exec does not start the installed program: {command}")
    vuq = Vuq.installed(desktop, prefix, command)
    window = vuq.main_window()
    expect_auto_copy(desktop, False)
    click_check_box(desktop, window, vuq, b"1\r\n")
    expect_auto_copy(desktop, True)
    desktop.keys(window, "alt+F4")
    check(vuq.exit_code() == 0, "exit code after closing is not 0")
    check(sorted(os.listdir(prefix)) == ["share", "vuq", "vuq.ini"], f"the installed folder: {os.listdir(prefix)}")


def run(case, build):
    with desktops.session() as desktop:
        case(desktop, os.path.abspath(build))


if __name__ == "__main__":
    runner.main(["BUILD_DIR"], runner.cases(globals()), run)
