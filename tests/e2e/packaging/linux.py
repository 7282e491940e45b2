#!/usr/bin/env python3
"""The Linux install for one user, as the README gives it, then the program
started the way a desktop starts it: from the installed entry's Exec line.

Usage: linux.py BUILD_DIR

Runs packaging/linux/install-for-user.sh --autostart on the build, given as
a relative --build-dir, with a temporary home whose path has a space and a
"$" in it, so that the Exec line's quoting is put to work. It checks the
desktop entry (desktop-file-validate finds nothing to say), the autostart
entry and the icon in the hicolor sizes, then starts the program from the
entry's Exec line under Xvfb and openbox (the harness's desktop), from
another folder: it shows its window with the program's own icon and the
entry's window class, answers a scan, and saves vuq.ini beside the
installed executable when the box is ticked. Then, with the program
started again, --uninstall closes it and removes all it installed,
vuq.ini included, and says so; an option without its value
gets the usage line. make_icons comes from packaging/linux, which CMake
puts on PYTHONPATH.
"""

import os
import re
import struct
import subprocess
import tempfile

import make_icons
from harness import PATIENCE, Failure, check, runner
from harness import desktop as desktops
from harness.checks import expect_auto_copy
from harness.hint import steady_picture
from harness.program import Vuq, click_check_box, design_edit_area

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


def install_for_user(home, *arguments, cwd=None):
    """Runs install-for-user.sh with `arguments` for a user whose home is `home`."""
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("XDG_DATA_HOME", "XDG_CONFIG_HOME")}
    environment["HOME"] = home
    return subprocess.run(["bash", os.path.join(SOURCE, "packaging", "linux", "install-for-user.sh"), *arguments],
                          env=environment, capture_output=True, text=True, timeout=PATIENCE * 6, cwd=cwd)


def validate_entry(path):
    """desktop-file-validate as Debian ships it: no error, warning or hint."""
    result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True, timeout=PATIENCE)
    check(result.returncode == 0 and not (result.stdout + result.stderr).strip(),
          f"desktop-file-validate {path}:\n{result.stdout}{result.stderr}")


def icon_rows(size):
    """The Windows icon's image of `size` pixels as rows of (r, g, b, a)."""
    data = make_icons.icon_file()
    _, _, count = struct.unpack_from("<HHH", data)
    for index in range(count):
        side, _, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
        if side == size:
            return make_icons.dib_rows(data[offset:offset + length])
    raise Failure(f"the Windows icon has no {size} px image")


def window_icons(desktop, window):
    """{size: rows of (r, g, b, a)} of the window's _NET_WM_ICON: width,
    height and then ARGB pixels, for each image."""
    text = desktop.run("xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON", check_status=False)
    match = re.search(r"=\s*(.*)", text, re.S)
    check(match, f"the window has no icon: {text.strip()}")
    values = [int(value) for value in match.group(1).replace("\n", " ").split(",")]
    icons, index = {}, 0
    while index + 2 <= len(values):
        width, height = values[index], values[index + 1]
        pixels = values[index + 2:index + 2 + width * height]
        index += 2 + width * height
        icons[width] = [[(p >> 16 & 255, p >> 8 & 255, p & 255, p >> 24 & 255) for p in pixels[y * width:(y + 1) * width]]
                        for y in range(height)]
    return icons


def same_image(seen, expected):
    """Pixel for pixel, the alpha exactly; colours as shown (premultiplied by
    the alpha) within rounding, since the toolkit keeps them premultiplied."""
    if seen is None or len(seen) != len(expected):
        return False
    for seen_row, expected_row in zip(seen, expected):
        for (*colour, alpha), (*wanted, wanted_alpha) in zip(seen_row, expected_row):
            if alpha != wanted_alpha or any(abs(a - b) * alpha > 255 for a, b in zip(colour, wanted)):
                return False
    return True


def luminance(blue, green, red):
    """WCAG's relative luminance of a pixel."""
    def linear(channel):
        channel /= 255
        return channel / 12.92 if channel <= 0.04045 else ((channel + 0.055) / 1.055) ** 2.4

    return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue)


def check_hint_contrast(desktop, window):
    """Edit1's grey hint, as the screen shows it with the focus elsewhere
    (no caret): its darkest pixel stands out from the box's background by
    at least 4.5:1, WCAG's minimum for text."""
    desktop.keys(window, "Tab")
    left, top, width, height = design_edit_area(desktop, window)
    inner = (left + 4, top + 4, width - 8, height - 8)
    pixels = steady_picture(desktop, inner)
    background = luminance(*pixels[(inner[2] - 1) * 4:(inner[2] - 1) * 4 + 3])
    darkest = min(luminance(*pixels[i:i + 3]) for i in range(0, len(pixels), 4))
    ratio = (max(background, darkest) + 0.05) / (min(background, darkest) + 0.05)
    check(ratio >= 4.5, f"the hint's contrast with the box is {ratio:.2f}:1, below 4.5:1")
    return ratio


def files_under(directory):
    return sorted(os.path.relpath(os.path.join(root, name), directory)
                  for root, _, names in os.walk(directory) for name in names)


def case_install(desktop, build):
    home = tempfile.mkdtemp(prefix="home of $user ", dir=desktop.directory)
    before = files_under(home)
    for arguments in (["--build-dir"], ["--autostart", "--build-dir"], ["--uninstall", "--autostart"]):
        result = install_for_user(home, *arguments)
        check(result.returncode == 2 and result.stderr.startswith("usage: ") and "unbound" not in result.stderr,
              f"install-for-user.sh {' '.join(arguments)}: exit code {result.returncode}, {result.stderr!r}")
    # The build named from where the user stands.
    result = install_for_user(home, "--autostart", "--build-dir", os.path.basename(build),
                              cwd=os.path.dirname(build))
    check(result.returncode == 0, f"install-for-user.sh failed:\n{result.stdout}\n{result.stderr}")
    prefix = os.path.join(home, ".local", "opt", "quorvin")
    entry_path = os.path.join(home, ".local", "share", "applications", "quorvin.desktop")
    validate_entry(entry_path)
    entry = entry_values(entry_path)
    expected = {"Type": "Application", "Name": "Quorvin", "Icon": "quorvin", "Terminal": "false",
                "StartupWMClass": "vuq"}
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
    # The dock links the window to the entry by its class, and shows the program's own icon.
    wm_class = re.findall(r'"([^"]*)"', desktop.prop(window, "WM_CLASS"))
    check(len(wm_class) == 2 and wm_class[1] == entry["StartupWMClass"],
          f"WM_CLASS {wm_class} is not the entry's StartupWMClass {entry['StartupWMClass']!r}")
    icons = window_icons(desktop, window)
    for size in (16, 32, 48):
        check(same_image(icons.get(size), icon_rows(size)), f"the window's {size} px icon is not the program's")
    print(f"the hint's contrast: {check_hint_contrast(desktop, window):.2f}:1")
    expect_auto_copy(desktop, False)
    click_check_box(desktop, window, vuq, b"1\r\n")
    expect_auto_copy(desktop, True)
    desktop.keys(window, "alt+F4")
    check(vuq.exit_code() == 0, "exit code after closing is not 0")
    check(sorted(os.listdir(prefix)) == ["share", "vuq", "vuq.ini"], f"the installed folder: {os.listdir(prefix)}")

    # Uninstalled while a copy runs: the copy is closed first, and ends.
    vuq = Vuq.installed(desktop, prefix, command)
    vuq.main_window()
    result = install_for_user(home, "--uninstall")
    check(result.returncode == 0, f"install-for-user.sh --uninstall failed:\n{result.stdout}\n{result.stderr}")
    check("Closed the running Quorvin." in result.stdout, f"--uninstall does not say it closed the program:\n"
          f"{result.stdout}")
    check(vuq.process.poll() is not None, "--uninstall left the installed program running")
    check("removed" in result.stdout and prefix in result.stdout and "vuq.ini" in result.stdout,
          f"--uninstall does not say what it removed:\n{result.stdout}")
    left = [path for path in files_under(home) if path not in before]
    check(not left, f"--uninstall left {left}")
    check(not os.path.exists(prefix), f"--uninstall left {prefix}")


def run(case, build):
    with desktops.session() as desktop:
        case(desktop, os.path.abspath(build))


if __name__ == "__main__":
    runner.main(["BUILD_DIR"], runner.cases(globals()), run)
