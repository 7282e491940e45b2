#!/usr/bin/env python3
"""The Windows packages as a user gets them: the installer and its
uninstaller run under Wine, and the ZIP unpacked.

Usage: windows.py WINE PREFIX_ROOT PACKAGE_DIR PROBE_EXE GUIDE CASE

PACKAGE_DIR holds what the package target made (Quorvin-*-setup.exe and
Quorvin-*-win64.zip); GUIDE is LEIA-ME.txt as the sources have it. The
"install" case installs silently into a fresh Wine prefix on a display of
its own, starts the program from the Start-menu shortcut, scans, ticks the
box, installs again over the running program, starts it from the Startup
shortcut, and then uninstalls silently while it runs; the "zip"
case reads the archive and needs neither Wine nor a display. The probe,
the desktop and the prefixes come from the harness (tests/e2e/harness).
"""

import getpass
import os
import re
import subprocess
import tempfile
import zipfile

from harness import CAPTION, CHECK_BOX_CAPTION, PATIENCE, Failure, check, runner, wait_for
from harness import wine as wines
from harness.pe import resource, version_value
from harness.senders import scan

HERE = os.path.dirname(os.path.abspath(__file__))

VERSION = "1.0.0"
FILE_VERSION = (0x10000, 0)  # 1.0.0.0, as the fixed part of a version record holds it
SETUP = f"Quorvin-{VERSION}-setup.exe"
ZIP = f"Quorvin-{VERSION}-win64.zip"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvin"
ICON = os.path.join(HERE, "..", "..", "..", "resources", "vuq.ico")

# What the guide must quote exactly as the program and the installer show
# it, so that a person can match the two.
GUIDE_QUOTES = (
    CHECK_BOX_CAPTION,
    "http://ENDEREÇO:8098/",
    "/?vuq=true&linhadig=CÓDIGO",
    '"OK"',
    '"Application Error"',
    "Could not bind socket. Address and port are already in use.",
    '"Cannot create file"',
    '"Cannot open file"',
    "Iniciar o Quorvin com o Windows",
    r"%LOCALAPPDATA%\Programs\Quorvin",
    "ipconfig",
    "Redes privadas",
)


def check_guide(guide, shipped):
    """LEIA-ME.txt as shipped: the sources' file, plain text for Notepad
    (UTF-8 with a byte-order mark, CRLF line breaks), quoting the program."""
    with open(guide, "rb") as file:
        source = file.read()
    check(shipped == source, "the shipped LEIA-ME.txt differs from the sources' file")
    check(shipped.startswith(b"\xef\xbb\xbf"), "LEIA-ME.txt does not start with the UTF-8 byte-order mark")
    text = shipped[3:].decode("utf-8")
    check(text.endswith("\r\n") and "\n" not in text.replace("\r\n", "") and "\r" not in text.replace("\r\n", ""),
          "LEIA-ME.txt has line breaks other than CR LF")
    lines = text.split("\r\n")
    check(len(lines) <= 120 and max(len(line) for line in lines) <= 78,
          "LEIA-ME.txt is longer than two screens or wider than a Notepad window")
    flat = re.sub(r"\s+", " ", text)
    for quote in GUIDE_QUOTES:
        check(quote in flat, f"LEIA-ME.txt does not quote {quote!r}")


def icon_images(path):
    """The images of an .ico file, as the bytes that an executable's
    RT_ICON resources hold."""
    with open(path, "rb") as file:
        data = file.read()
    count = int.from_bytes(data[4:6], "little")
    images = []
    for index in range(count):
        entry = data[6 + 16 * index:22 + 16 * index]
        size, offset = int.from_bytes(entry[8:12], "little"), int.from_bytes(entry[12:16], "little")
        images.append(data[offset:offset + size])
    return sorted(images)


def executable_icon_images(program):
    listing = subprocess.run(["wrestool", "-l", "--type=3", program], capture_output=True, text=True,
                             timeout=PATIENCE).stdout
    names = re.findall(r"--name=(\d+)", listing)
    return sorted(resource(program, 3, name) for name in names)


def check_icon_and_version(program, description):
    """The program's icon, all six images, and version 1.0.0.0."""
    check(executable_icon_images(program) == icon_images(ICON), f"{description} does not carry the program icon")
    record = resource(program, 16)
    fixed = record.find((0xFEEF04BD).to_bytes(4, "little"))
    check(fixed >= 0, f"{description}: the version record has no fixed part")
    versions = [int.from_bytes(record[fixed + 8 + 4 * i:fixed + 12 + 4 * i], "little") for i in range(4)]
    check(versions == [*FILE_VERSION, *FILE_VERSION], f"{description}: the version is not 1.0.0.0: {versions}")
    for key in ("FileVersion", "ProductVersion"):
        value = version_value(record, key)
        check(value == "1.0.0.0", f"{description}: {key} is {value!r}")


# --- The ZIP ----------------------------------------------------------------------


def case_zip(packages, guide):
    """The archive unpacks to exactly vuq.exe and LEIA-ME.txt, side by side."""
    with zipfile.ZipFile(os.path.join(packages, ZIP)) as archive:
        names = sorted(archive.namelist())
        check(names == ["LEIA-ME.txt", "vuq.exe"], f"the ZIP holds {names}")
        check_guide(guide, archive.read("LEIA-ME.txt"))
        with tempfile.TemporaryDirectory() as directory:
            program = archive.extract("vuq.exe", directory)
            check_icon_and_version(program, "vuq.exe from the ZIP")


# --- The installer ------------------------------------------------------------------


class Installation:
    """Where the installer puts things in a prefix, for the user Wine runs as."""

    def __init__(self, prefix):
        user = os.path.join(prefix, "drive_c", "users", getpass.getuser())
        self.directory = os.path.join(user, "AppData", "Local", "Programs", "Quorvin")
        programs = os.path.join(user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs")
        self.start_menu = os.path.join(programs, "Quorvin.lnk")
        # Windows names it "Startup", Wine "StartUp"; Windows paths ignore case.
        startup = [name for name in os.listdir(programs) if name.lower() == "startup"] if os.path.isdir(programs) else []
        self.startup = os.path.join(programs, startup[0] if startup else "Startup", "Quorvin.lnk")
        self.windows_directory = r"C:\users" + "\\" + getpass.getuser() + r"\AppData\Local\Programs\Quorvin"

    def files(self):
        return sorted(os.listdir(self.directory)) if os.path.isdir(self.directory) else None


def prefix_snapshot(prefix):
    """Every file and folder of the prefix's drive C: with the user's
    registry, as text, for what an install and uninstall leave behind."""
    paths = set()
    drive = os.path.join(prefix, "drive_c")
    for root, directories, files in os.walk(drive):
        relative = os.path.relpath(root, drive)
        # Wine's own scratch space, and the uninstaller's copy of itself.
        if relative.split(os.sep)[-1] == "Temp" or "/Temp/" in f"/{relative}/":
            continue
        paths.update(os.path.join(relative, name) for name in directories + files)
    with open(os.path.join(prefix, "user.reg"), encoding="utf-8", errors="replace") as registry:
        keys = {line for line in registry if line.startswith("[") and "quorvin" in line.lower()}
    return paths, keys


def registry_values(windows, key):
    """The values of a registry key as `reg query` prints them, or None."""
    result = subprocess.run([windows.wine.wine, "reg", "query", key], env=windows.desktop.env, capture_output=True,
                            timeout=PATIENCE)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.decode("utf-8", errors="replace").splitlines():
        match = re.match(r"\s+(\S+)\s+(REG_\w+)\s+(.*)$", line)
        if match:
            values[match.group(1)] = match.group(3).strip()
    return values


def run_silently(windows, program, *arguments):
    """Runs an installer or uninstaller with /S and returns its exit code."""
    process = windows.desktop.start([windows.wine.wine, program, "/S", *arguments])
    try:
        return process.wait(timeout=PATIENCE * 3)
    except subprocess.TimeoutExpired:
        raise Failure(f"{os.path.basename(program)} /S did not end") from None


def shortcut_target(path):
    """The program a shell link starts: the Unicode or ANSI path it names."""
    with open(path, "rb") as file:
        data = file.read()
    texts = [data.decode("utf-16-le", errors="ignore"), data.decode("latin-1")]
    return any("vuq.exe" in text for text in texts)


def case_install(packages, guide, wine, probe):
    """A silent install puts the program, its guide, the uninstaller, the
    shortcuts and the uninstall entry in place; the program started from the
    Start-menu shortcut listens, shows its window and saves vuq.ini in its
    installed folder; installing again while it runs closes it and keeps
    vuq.ini; a silent uninstall, while it runs again, closes it and leaves
    nothing behind."""
    setup = os.path.join(packages, SETUP)
    check_icon_and_version(setup, SETUP)
    with wines.session(wine) as (desktop, prefix):
        windows = wines.Windows(desktop, wine, prefix, None, probe)
        installation = Installation(prefix)
        before = prefix_snapshot(prefix)

        check(run_silently(windows, setup) == 0, "the installer did not end with exit code 0")
        windows.wait_for_wine()
        files = installation.files()
        check(files == ["Desinstalar.exe", "LEIA-ME.txt", "vuq.exe"], f"installed files: {files}")
        with open(os.path.join(installation.directory, "LEIA-ME.txt"), "rb") as file:
            check_guide(guide, file.read())
        for program in ("vuq.exe", "Desinstalar.exe"):
            check_icon_and_version(os.path.join(installation.directory, program), f"the installed {program}")
        for shortcut in (installation.start_menu, installation.startup):
            check(os.path.isfile(shortcut), f"no shortcut {shortcut}")
            check(shortcut_target(shortcut), f"{shortcut} does not start vuq.exe")
        entry = registry_values(windows, UNINSTALL_KEY)
        check(entry is not None, "no uninstall entry under HKCU")
        uninstaller = installation.windows_directory + r"\Desinstalar.exe"
        expected = {"DisplayName": "Quorvin", "DisplayVersion": VERSION,
                    "UninstallString": f'"{uninstaller}"', "QuietUninstallString": f'"{uninstaller}" /S',
                    "InstallLocation": installation.windows_directory}
        seen = {name: entry.get(name) for name in expected}
        check(seen == expected, f"uninstall entry: {entry}")

        # Started as a person starts it: from the Start menu.
        windows.process = desktop.start([wine.wine, "start", "/unix", installation.start_menu])
        state = windows.state()
        check(state["window"]["caption"] == CAPTION and state["window"]["visible"], f"main window: {state}")
        check(scan("0019") == "OK", "the installed program did not answer a scan")
        check(windows.probe("state")["edit"] == "0019", "the installed program does not show the scan")
        check(windows.probe("click-check") == {"checked": True}, "BM_CLICK did not tick the check box")
        settings = os.path.join(installation.directory, "vuq.ini")
        wait_for("vuq.ini in the installed folder",
                 lambda: os.path.exists(settings) and open(settings, "rb").read() == b"1\r\n")

        # Installed again over the running program, as an update is: the
        # installer closes it first, and the option stays in vuq.ini. Started
        # as Windows starts it at login, from the Startup shortcut, the box
        # is ticked again.
        check(run_silently(windows, setup) == 0, "installing again did not end with exit code 0")
        check(windows.probe("state") is None, "installing again left the program running")
        with open(settings, "rb") as file:
            check(file.read() == b"1\r\n", "installing again changed vuq.ini")
        windows.process = desktop.start([wine.wine, "start", "/unix", installation.startup])
        check(windows.state()["checked"], "started from the Startup shortcut, the box is not ticked")

        # The uninstaller copies itself away and returns at once; the copy
        # closes the running program and removes everything.
        check(run_silently(windows, os.path.join(installation.directory, "Desinstalar.exe")) == 0,
              "the uninstaller did not end with exit code 0")
        wait_for("the uninstaller to close the program", lambda: windows.probe("state") is None)
        windows.wait_for_wine()
        check(installation.files() is None, f"left in the installed folder: {installation.files()}")
        check(registry_values(windows, UNINSTALL_KEY) is None, "the uninstall entry is still there")
        after = prefix_snapshot(prefix)
        check(after[0] <= before[0] | {os.path.join("users", getpass.getuser(), "AppData", "Local", "Programs")},
              f"left behind: {sorted(after[0] - before[0])}")
        check(after[1] == before[1], f"registry keys left behind: {sorted(after[1] - before[1])}")


# The one case that reads the archive and needs neither Wine nor a display.
OFFLINE = (case_zip,)


def run(case, wine, root, packages, probe, guide):
    packages, probe, guide = (os.path.abspath(path) for path in (packages, probe, guide))
    if case in OFFLINE:
        case(packages, guide)
    else:
        case(packages, guide, wines.Wine(root, wine), probe)


if __name__ == "__main__":
    runner.main(["WINE", "PREFIX_ROOT", "PACKAGE_DIR", "PROBE_EXE", "GUIDE"], runner.cases(globals()), run)
