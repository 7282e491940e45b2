#!/usr/bin/env python3
"""The Windows packages as a user gets them: the installer and its
uninstaller run under Wine, and the ZIP unpacked.

Usage: windows.py WINE PREFIX_ROOT PACKAGE_DIR PROBE_EXE HELPER_EXE HOLD_OPEN_EXE GUIDE CASE

PACKAGE_DIR holds what the package target made (Quorvin-*-setup.exe and
Quorvin-*-win64.zip) and the build's CPack configuration; GUIDE is
LEIA-ME.txt as the sources have it. HELPER_EXE (installer_helper.cpp) is the
recording stand-in put in place of the prefix's netsh.exe, and the launcher
that runs an installer with a raw command line, or with a standard user's
token (where the installer must elevate itself: Wine shows no UAC prompt and
runs a "runas" program at once); HOLD_OPEN_EXE holds a file open for
writing. The interactive cases need the pt_BR.UTF-8 locale and tesseract
with its Portuguese data (scripts/install-deps.sh test).

Every case but "zip" runs the installer in a fresh Wine prefix on a display
of its own: "install" installs silently, starts the program from the
Start-menu shortcut, scans, ticks the box, installs again over the running
program, starts it from the Startup shortcut, and then uninstalls silently
while it runs; "firewall", "firewall_refused" and "not_elevated" check the
netsh commands the installer and the uninstaller run, and what happens when
they fail, hang or may not run; "special_path" sees netsh receive a path
that a command shell would rewrite; "system_account" and "firewall_only"
are an administrator's deployment; "startup_kept" installs again; "pages"
reads every page and box by OCR at 96 and 120 DPI; "held_settings" and "application_error" install
and uninstall while a copy of the program cannot close at once, and
"application_errors" installs while two copies cannot; "signed"
makes the packages again with a throwaway certificate. The "zip" case
reads the archive and needs neither Wine nor a display. The probe, the
desktop and the prefixes come from the harness (tests/e2e/harness).
"""

import contextlib
import getpass
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import zipfile

from harness import CAPTION, CHECK_BOX_CAPTION, PATIENCE, PORT, Failure, check, runner, wait_for
from harness import ocr
from harness import wine as wines
from harness.hint import steady_picture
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
    "/?vuq=true&linhadig=CÓDIGO",
    "http://192.168.0.15:8098/?vuq=true&linhadig=123",
    '"OK"',
    "403",
    "/S /FIREWALLONLY",
    '"Quorvin (todos os usuários)"',
    '"Application Error"',
    "Could not bind socket. Address and port are already in use.",
    '"Cannot create file"',
    '"Cannot open file"',
    "Iniciar o Quorvin com o Windows",
    r"%LOCALAPPDATA%\Programs\Quorvin",
    "ipconfig",
    "Redes privadas",
    "Firewall do Windows\r\n---",
    "Liberar o Quorvin no Firewall do Windows para a rede local",
    "Aguardando códigos em http://",
    "o computador está sem rede",
    "netsh interface ipv4 show excludedportrange protocol=tcp",
    "shell:startup",
)
# What the guide must not say: an address to be filled in around the one
# the window shows whole, a person this user does not have, and "no
# longer", which is not what is meant.
GUIDE_MISREADINGS = (
    "http://ENDEREÇO",
    "responsável pela informática",
    "já não conseguem",
    "barra de endereço",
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
    check(len(lines) <= 160 and max(len(line) for line in lines) <= 78,
          "LEIA-ME.txt is longer than three screens or wider than a Notepad window")
    flat = re.sub(r"\s+", " ", text)
    for quote in GUIDE_QUOTES:
        # A quote with a line break is a heading: the text as it stands.
        check(quote in (text if "\r\n" in quote else flat), f"LEIA-ME.txt does not quote {quote!r}")
    for misreading in GUIDE_MISREADINGS:
        check(misreading not in flat, f"LEIA-ME.txt says {misreading!r}")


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


def registry_unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


def registry_values(windows, key):
    """The string and DWORD values of a registry key, or None. Exported by
    `reg export`, which writes UTF-16: `reg query` prints in the console's
    code page, where letters outside ASCII are lost."""
    with tempfile.TemporaryDirectory() as directory:
        exported = os.path.join(directory, "key.reg")
        result = subprocess.run([windows.wine.wine, "reg", "export", key, exported, "/y"], env=windows.desktop.env,
                                capture_output=True, timeout=PATIENCE)
        if result.returncode != 0 or not os.path.exists(exported):
            return None
        with open(exported, encoding="utf-16") as file:
            lines = file.read().splitlines()
    values = {}
    for line in lines:
        match = re.fullmatch(r'"((?:[^"\\]|\\.)*)"=(?:"((?:[^"\\]|\\.)*)"|dword:([0-9a-f]{8}))', line)
        if match:
            name, text, number = match.groups()
            values[registry_unescape(name)] = registry_unescape(text) if text is not None else int(number, 16)
    return values


def wait_for_wine(windows):
    """Waits until every Windows process of the prefix has ended."""
    server = wine_run.find_wineserver(windows.wine.wine)
    subprocess.run([server, "-w"], env=windows.desktop.env, timeout=PATIENCE * 3)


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


def case_install(packages, guide, wine, probe, helper, holder):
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
        netsh = NetshStandIn(windows, prefix, helper)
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
        program = installation.windows_directory + r"\vuq.exe"
        calls = netsh.calls()
        check(calls == [netsh_delete(program), netsh_add(program)], f"netsh commands of the install: {calls}")
        for shortcut in (installation.start_menu, installation.startup):
            check(os.path.isfile(shortcut), f"no shortcut {shortcut}")
            check(shortcut_target(shortcut), f"{shortcut} does not start vuq.exe")
        entry = registry_values(windows, UNINSTALL_KEY)
        check(entry is not None, "no uninstall entry under HKCU")
        uninstaller = installation.windows_directory + r"\Desinstalar.exe"
        size = sum(os.path.getsize(os.path.join(installation.directory, name)) for name in files) // 1024
        check(entry.get("EstimatedSize") == size, f"EstimatedSize {entry.get('EstimatedSize')}, "
              f"the files take {size} KiB")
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
        calls = netsh.calls()
        check(calls == [netsh_delete(program), netsh_add(program)], f"netsh commands of installing again: {calls}")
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
        calls = netsh.calls()
        check(calls == [netsh_delete(program)], f"netsh commands of the uninstall: {calls}")
        check(installation.files() is None, f"left in the installed folder: {installation.files()}")
        check(registry_values(windows, UNINSTALL_KEY) is None, "the uninstall entry is still there")
        after = prefix_snapshot(prefix)
        check(after[0] <= before[0] | {os.path.join("users", getpass.getuser(), "AppData", "Local", "Programs")},
              f"left behind: {sorted(after[0] - before[0])}")
        check(after[1] == before[1], f"registry keys left behind: {sorted(after[1] - before[1])}")


# --- The firewall, the running copy, signing ----------------------------------------

# An install folder with a space and a letter outside ASCII, given with /D=.
TEST_DIRECTORY = "C:\\Quorvin Teste \u00e3"
NETSH = r"C:\windows\system32\netsh.exe"
FIREWALL_SENDERS = "LocalSubnet,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,169.254.0.0/16,100.64.0.0/10"
ERROR_CANCELLED = 1223
# What the installer and uninstaller end with when they stop before
# changing anything, or leave files behind.
NOT_DONE = 2


ALL_USERS_RULE = "Quorvin (todos os usuários)"
# The log of a run, in the running account's %TEMP%.
SETUP_LOG = "Quorvin-setup.log"


def netsh_delete(program):
    """Deletes the rules named Quorvin for this vuq.exe only: with name=all,
    netsh would delete every rule for the program, an IT department's too."""
    return ["advfirewall", "firewall", "delete", "rule", "name=Quorvin", "dir=in", f"program={program}"]


def netsh_add(program):
    return ["advfirewall", "firewall", "add", "rule", "name=Quorvin", "dir=in", "action=allow", "protocol=TCP",
            "localport=8098", f"program={program}", "profile=any", f"remoteip={FIREWALL_SENDERS}"]


def netsh_delete_all_users():
    return ["advfirewall", "firewall", "delete", "rule", f"name={ALL_USERS_RULE}", "dir=in"]


def netsh_add_all_users():
    return ["advfirewall", "firewall", "add", "rule", f"name={ALL_USERS_RULE}", "dir=in", "action=allow",
            "protocol=TCP", "localport=8098", "profile=any", f"remoteip={FIREWALL_SENDERS}"]


def windows_path(path):
    """A path of this machine as Wine's Windows programs name it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def prefix_path(prefix, path):
    """Where a path on the prefix's drive C: is on this machine."""
    check(path[:3].upper() == "C:\\", f"not on drive C: {path}")
    return os.path.join(prefix, "drive_c", *path[3:].split("\\"))


class NetshStandIn:
    """The helper in place of the prefix's netsh.exe: it records each command
    line it is started with and exits with the code given to it. Wine runs
    its own netsh.exe, a program of its own build, unless told to prefer
    the file that stands at its place."""

    def __init__(self, windows, prefix, helper):
        self.directory = os.path.join(prefix, "drive_c", "windows", "system32")
        shutil.copy(helper, os.path.join(self.directory, "netsh.exe"))
        windows.desktop.env["WINEDLLOVERRIDES"] += ";netsh.exe=n"
        self.log = os.path.join(self.directory, "netsh.log")
        self.exit_with(0)

    def exit_with(self, code):
        with open(os.path.join(self.directory, "netsh.exit"), "w") as file:
            file.write(str(code))

    def calls(self):
        """The argument lists of the calls so far, each checked to name netsh
        by its full path, and the program path in quotes; forgets them."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as file:
            records = [json.loads(line) for line in file]
        os.remove(self.log)
        for record in records:
            line = record["command_line"]
            check(line.startswith(f'"{NETSH}" '), f"netsh is not called by its full path, in quotes: {line}")
            program = [argument for argument in record["arguments"] if argument.startswith("program=")]
            check(all(f'program="{value[8:]}"' in line for value in program),
                  f"the program path is not in quotes: {line}")
        return [record["arguments"] for record in records]


def launcher(helper, command_line, restricted=False):
    """The helper's command that runs `command_line`, with a standard
    user's token when `restricted`. The command line goes as the hex of its
    UTF-8, whatever the character set Wine reads a Unix program's arguments
    in."""
    mode = "run-restricted" if restricted else "run"
    return [helper, mode, "hex:" + command_line.encode("utf-8").hex()]


class Installer:
    """The installer and its uninstaller in a prefix, with the netsh stand-in,
    started with the command lines a person or a deployment tool types."""

    def __init__(self, packages, desktop, wine, prefix, probe, helper):
        self.windows = wines.Windows(desktop, wine, prefix, None, probe)
        self.prefix = prefix
        self.helper = helper
        self.setup = windows_path(os.path.join(packages, SETUP))
        self.netsh = NetshStandIn(self.windows, prefix, helper)
        self.directory = TEST_DIRECTORY
        self.folder = prefix_path(prefix, TEST_DIRECTORY)
        # Text files open in Notepad, as on Windows; Wine's prefix leaves
        # .txt to the Unix side.
        subprocess.run([wine.wine, "reg", "add", r"HKCR\.txt", "/ve", "/d", "txtfile", "/f"],
                       env=self.windows.desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True, timeout=PATIENCE)

    def log(self):
        """What the runs so far wrote to their log, wherever the prefix's
        %TEMP% is; forgets it."""
        text = ""
        for root, _, files in os.walk(os.path.join(self.prefix, "drive_c")):
            if SETUP_LOG in files:
                path = os.path.join(root, SETUP_LOG)
                with open(path, "rb") as file:
                    text += file.read().decode("utf-16")
                os.remove(path)
        return text

    def run(self, command_line, restricted=False, patience=PATIENCE * 3):
        """Runs a command line as it is (/D=DIR must stand unquoted at its
        end), with a standard user's token when `restricted`, and returns
        its exit code and how long it took."""
        started = time.monotonic()
        process = self.windows.desktop.start([self.windows.wine.wine,
                                              *launcher(self.helper, command_line, restricted)])
        try:
            code = process.wait(timeout=patience)
        except subprocess.TimeoutExpired:
            raise Failure(f"{command_line} did not end") from None
        return code, time.monotonic() - started

    def install(self, *switches, restricted=False):
        code, _ = self.run(" ".join([f'"{self.setup}"', "/S", *switches, f"/D={self.directory}"]), restricted)
        return code

    def uninstall(self, *switches, restricted=False):
        """Runs the uninstaller in place (_?=DIR): otherwise it copies itself
        away and returns at once, before its work is done."""
        uninstaller = f"{self.directory}\\Desinstalar.exe"
        code, _ = self.run(" ".join([f'"{uninstaller}"', "/S", *switches, f"_?={self.directory}"]), restricted)
        return code

    def program(self):
        return f"{self.directory}\\vuq.exe"

    def files(self):
        return sorted(os.listdir(self.folder)) if os.path.isdir(self.folder) else None

    def entry(self):
        return registry_values(self.windows, UNINSTALL_KEY)

    def snapshot(self):
        """The installed files' bytes and times, and the uninstall entry."""
        files = {}
        for name in self.files() or []:
            path = os.path.join(self.folder, name)
            with open(path, "rb") as file:
                files[name] = (file.read(), os.stat(path).st_mtime_ns)
        return files, self.entry()

    def check_installed(self):
        check(self.files() == ["Desinstalar.exe", "LEIA-ME.txt", "vuq.exe"], f"installed files: {self.files()}")
        entry = self.entry()
        check(entry is not None and entry.get("InstallLocation") == self.directory, f"uninstall entry: {entry}")

    def check_removed(self):
        # Run in place, the uninstaller cannot remove itself.
        check(self.files() in (None, ["Desinstalar.exe"]), f"left in the installed folder: {self.files()}")
        check(self.entry() is None, "the uninstall entry is still there")


@contextlib.contextmanager
def installer_in_prefix(packages, wine, probe, helper):
    with wines.session(wine) as (desktop, prefix):
        yield Installer(packages, desktop, wine, prefix, probe, helper)


def case_firewall(packages, guide, wine, probe, helper, holder):
    """The silent install, elevated as Wine's account is, replaces the
    inbound rules for the installed vuq.exe with the one allow rule, deleting
    first, with the paths in quotes; the uninstaller deletes them. When netsh
    fails (the refusal code standing in for every failure), the install or
    uninstall completes all the same."""
    rows = (
        # name, netsh's exit code at install, and at uninstall
        ("allowed", 0, 0),
        ("failing at install", ERROR_CANCELLED, None),
        ("failing at uninstall", 0, ERROR_CANCELLED),
    )
    with installer_in_prefix(packages, wine, probe, helper) as installer:
        program = installer.program()
        for name, at_install, at_uninstall in rows:
            installer.netsh.exit_with(at_install)
            check(installer.install() == 0, f"{name}: the installer did not end with exit code 0")
            installer.check_installed()
            check(installer.netsh.calls() == [netsh_delete(program), netsh_add(program)],
                  f"{name}: netsh commands of the install")
            if at_uninstall is None:
                # No rule was added, so the uninstaller leaves the firewall alone.
                expected = []
            else:
                installer.netsh.exit_with(at_uninstall)
                expected = [netsh_delete(program)]
            check(installer.uninstall() == 0, f"{name}: the uninstaller did not end with exit code 0")
            check(installer.netsh.calls() == expected, f"{name}: netsh commands of the uninstall")
            installer.check_removed()


INSTALLER_CAPTION = "Instalação do Quorvin"
UNINSTALLER_CAPTION = "Desinstalação do Quorvin"
FIREWALL_FAILED_TITLE = "O Firewall do Windows não foi liberado"
# How long the firewall step may take once confirmed, and the code of a
# step that took longer.
FIREWALL_PATIENCE = 60
ERROR_TIMEOUT = 1460


def page_texts(windows, caption_start=INSTALLER_CAPTION):
    """The texts that the installer's (or uninstaller's) window shows, with
    the page's own; none while the probe meets a window that goes away as
    it reads it (a page being replaced by the next)."""
    try:
        answer = windows.probe("texts", caption_start)
    except Failure:
        return []
    return answer["texts"] if answer else []


def press_default(windows, caption_start):
    """Presses the default button of a wizard (Próximo, Instalar, Concluir,
    Desinstalar, Fechar) in its window, whose caption names the page."""
    answer = windows.probe("texts", caption_start)
    check(answer is not None, f"no window {caption_start!r}")
    check(windows.probe("press-ok", answer["window"]["caption"]) == {"pressed": True},
          f"the button of {caption_start!r} could not be pressed")


def press_next(windows):
    press_default(windows, INSTALLER_CAPTION)


def close_started_windows(windows, guide_opened):
    """Closes what Concluir started, as a person would: the program, and
    the guide's Notepad when the finish page had it ticked."""
    windows.state()
    windows.probe("close", CAPTION)
    wait_for("the program to end", lambda: windows.probe("state") is None)
    if guide_opened:
        def guide_windows():
            return windows.desktop.run("xdotool", "search", "--onlyvisible", "--name", "LEIA-ME",
                                       check_status=False).split()

        try:
            shown = wait_for("the guide in Notepad", guide_windows)
        except Failure:
            names = [windows.desktop.run("xdotool", "getwindowname", window, check_status=False).strip()
                     for window in windows.desktop.run("xdotool", "search", "--onlyvisible", "--name", ".",
                                                       check_status=False).split()]
            raise Failure(f"the guide did not open; the windows shown are {names}") from None
        caption = windows.desktop.run("xdotool", "getwindowname", shown[0]).strip()
        check(windows.probe("close", caption) == {"closed": True}, f"the window {caption!r} could not be closed")
        wait_for("Notepad to close", lambda: not guide_windows())


def uninstall_as_a_person(installer, in_place=True):
    """The uninstaller run by a person from a standard user's token: its
    last page says in words of our own that the program is gone. In place
    (_?=) to see its exit code; otherwise as the installed apps list runs
    it, when it copies itself to %TEMP% and that copy does the work."""
    windows = installer.windows
    place = f" _?={installer.directory}" if in_place else ""
    process = windows.desktop.start([windows.wine.wine, *launcher(
        installer.helper, f'"{installer.directory}\\Desinstalar.exe"{place}', restricted=True)])
    wait_for("the uninstaller's confirmation page",
             lambda: "&Desinstalar" in page_texts(windows, UNINSTALLER_CAPTION))
    press_default(windows, UNINSTALLER_CAPTION)
    try:
        texts = wait_for("the uninstaller's last page",
                         lambda: "O Quorvin foi removido" in (texts := page_texts(windows, UNINSTALLER_CAPTION))
                         and texts, patience=FIREWALL_PATIENCE)
    except Failure:
        raise Failure(f"the uninstaller's last page did not show; its window shows {page_texts(windows, UNINSTALLER_CAPTION)}, "
                      f"a box {windows.probe('box', UNINSTALLER_CAPTION)}; the log says {installer.log()!r}") from None
    check("O programa, o guia e a configuração foram apagados deste computador." in texts and
          "Desinstalação Completa" not in texts, f"the uninstaller's last page says {texts}")
    press_default(windows, UNINSTALLER_CAPTION)
    check(exit_code(process, "the uninstaller did not end") == 0, "the uninstaller did not end with exit code 0")
    wait_for("the uninstaller's window to close", lambda: windows.probe("texts", UNINSTALLER_CAPTION) is None)


def case_firewall_refused(packages, guide, wine, probe, helper, holder):
    """Installed by a person who leaves the options as they are, from a
    process that is not elevated (a standard user's token): the installer
    runs itself again elevated for the firewall alone, which runs netsh.
    When that fails (refused) or does not end within its time-out, the
    install completes, a page of its own before the finish page says so,
    the finish page offers the guide ticked, and the log has the code.
    Where it succeeds, no such page shows."""
    rows = (
        # name, what netsh does, whether the page shows, the code in the log
        ("refused", ERROR_CANCELLED, True, ERROR_CANCELLED),
        ("allowed", 0, False, None),
        ("not answering", "hang", True, ERROR_TIMEOUT),
    )
    with installer_in_prefix(packages, wine, probe, helper) as installer:
        windows = installer.windows
        for name, netsh, failed, code in rows:
            installer.netsh.exit_with(netsh)
            started = time.monotonic()
            process = start_interactive_install(installer, restricted=True)

            def page():
                texts = page_texts(windows)
                return ((FIREWALL_FAILED_TITLE in texts and "failed") or
                        (any("O Quorvin foi instalado" in text for text in texts) and "finish"))

            shown = wait_for("the page after the install", page, patience=FIREWALL_PATIENCE + PATIENCE)
            took = time.monotonic() - started
            check(shown == ("failed" if failed else "finish"), f"{name}: after the install, the {shown} page shows")
            check(took < FIREWALL_PATIENCE + PATIENCE, f"{name}: the firewall step took {took:.0f} s")
            if failed:
                press_next(windows)
                wait_for("the finish page", lambda: any("O Quorvin foi instalado" in text
                                                        for text in page_texts(windows)))
            calls = installer.netsh.calls()
            log = installer.log()
            check(calls == [netsh_delete(installer.program()), netsh_add(installer.program())],
                  f"{name}: netsh commands {calls}; the log says {log!r}")
            installer.check_installed()
            check(("FirewallRule" in installer.entry()) != failed, f"{name}: the entry says {installer.entry()}")
            check(f'/S /FIREWALLSTEP=program /D={installer.directory}' in log,
                  f"{name}: the installer did not run itself again for the firewall: {log!r}")
            if code is not None:
                check(f"firewall: not changed ({code})" in log, f"{name}: the log says {log!r}")
            # Concluir starts the installed program ("Executar o Quorvin" is
            # ticked), and after a failure opens the guide.
            press_next(windows)
            check(installer_exit_code(process) == 0, f"{name}: the installer did not end with exit code 0")
            close_started_windows(windows, failed)
            uninstall_as_a_person(installer)
            expected = [] if failed else [netsh_delete(installer.program())]
            check(installer.netsh.calls() == expected, f"{name}: netsh commands of the uninstall")
            installer.check_removed()
            installer.log()


# An install folder with what a command shell would read as its own: a
# variable's name between percent signs (and the variable set), the
# ampersand that ends a command, the exclamation mark of delayed expansion,
# the caret that escapes, and brackets.
SHELL_DIRECTORY = "C:\\Q %QVAR% & !QVAR! ^ (x)"


def case_special_path(packages, guide, wine, probe, helper, holder):
    """netsh receives the program's path exactly as the install folder
    names it, with %QVAR% (QVAR set), &, !, ^ and brackets in it: from the
    installer elevated already (a silent install), from the copy it runs
    elevated for a person's install from a standard user's token, and
    from the uninstaller's own elevated copy."""
    with installer_in_prefix(packages, wine, probe, helper) as installer:
        windows = installer.windows
        windows.desktop.env["QVAR"] = "Quorvin"
        installer.directory = SHELL_DIRECTORY
        installer.folder = prefix_path(installer.prefix, SHELL_DIRECTORY)
        program = installer.program()
        check(installer.install() == 0, "the silent install did not end with exit code 0")
        installer.check_installed()
        calls = installer.netsh.calls()
        check(calls == [netsh_delete(program), netsh_add(program)], f"netsh commands of the silent install: {calls}")

        process = start_interactive_install(installer, restricted=True)
        wait_for("the finish page", lambda: any("O Quorvin foi instalado" in text for text in page_texts(windows)),
                 patience=FIREWALL_PATIENCE)
        calls = installer.netsh.calls()
        check(calls == [netsh_delete(program), netsh_add(program)],
              f"netsh commands of the elevated copy: {calls}")
        check("/FIREWALLSTEP=program" in installer.log(), "the install did not run an elevated copy of itself")
        windows.probe("press", INSTALLER_CAPTION, "&Executar o Quorvin")
        press_next(windows)
        check(installer_exit_code(process) == 0, "the installer did not end with exit code 0")
        if windows.probe("state"):
            close_started_windows(windows, False)

        # Wine, unlike Windows, expands %QVAR% in the name of the program
        # that ShellExecuteExW starts: the uninstaller runs from its copy in
        # %TEMP%, as it does when started from the installed apps list, and
        # only the parameters it passes on hold the folder.
        uninstall_as_a_person(installer, in_place=False)
        calls = installer.netsh.calls()
        check(calls == [netsh_delete(program)], f"netsh commands of the uninstaller's elevated copy: {calls}")
        check(f"/S /FIREWALLSTEP=program _?={SHELL_DIRECTORY}" in installer.log(),
              "the uninstall did not run an elevated copy of itself")
        installer.check_removed()


# Where the SYSTEM account's own folders are: under the Windows folder.
SYSTEM_PROFILE = r"C:\windows\system32\config\systemprofile"


def give_system_folders(installer):
    """The prefix's user gets the folders that the SYSTEM account has."""
    local = SYSTEM_PROFILE + r"\AppData\Local"
    os.makedirs(prefix_path(installer.prefix, local), exist_ok=True)
    for name, value in (("Local AppData", local), ("AppData", SYSTEM_PROFILE + r"\AppData\Roaming")):
        subprocess.run([installer.windows.wine.wine, "reg", "add",
                        r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders", "/v",
                        name, "/t", "REG_SZ", "/d", value, "/f"], env=installer.windows.desktop.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=PATIENCE)


def case_system_account(packages, guide, wine, probe, helper, holder):
    """Run for the SYSTEM account, as a deployment tool runs it, the
    installer and the uninstaller end with exit code 2, change nothing, and
    say why in the log. Wine has no SYSTEM account to run as: the prefix's
    user gets the folders that SYSTEM has, its AppData under the Windows
    folder, which is what the installer goes by."""
    with installer_in_prefix(packages, wine, probe, helper) as installer:
        windows = installer.windows
        check(installer.install("/NOFIREWALL") == 0, "the first install did not end with exit code 0")
        installer.netsh.calls()
        installer.log()
        before = installer.snapshot()
        give_system_folders(installer)
        system_folder = prefix_path(installer.prefix, SYSTEM_PROFILE)
        system_before = sorted(os.path.relpath(os.path.join(root, name), system_folder)
                               for root, directories, files in os.walk(system_folder)
                               for name in directories + files)
        for what, run in (("the installer", lambda: installer.run(f'"{installer.setup}" /S')),
                          ("the installer with /D=", lambda: installer.run(
                              f'"{installer.setup}" /S /D={installer.directory}')),
                          ("the uninstaller", lambda: installer.run(
                              f'"{installer.directory}\\Desinstalar.exe" /S _?={installer.directory}'))):
            code, _ = run()
            check(code == NOT_DONE, f"as SYSTEM, {what} ended with exit code {code}")
            check(installer.snapshot() == before, f"as SYSTEM, {what} changed the install")
            check(installer.netsh.calls() == [], f"as SYSTEM, {what} called netsh")
            log = installer.log()
            check("refused" in log and "SYSTEM" in log, f"as SYSTEM, {what} logged {log!r}")
        system_after = sorted(os.path.relpath(os.path.join(root, name), system_folder)
                              for root, directories, files in os.walk(system_folder)
                              for name in directories + files)
        check(system_after == system_before,
              f"as SYSTEM, something was put in its profile: {sorted(set(system_after) - set(system_before))}")


def case_firewall_only(packages, guide, wine, probe, helper, holder):
    """An administrator's /S /FIREWALLONLY, once per PC, adds the one rule
    for every user's copy, for inbound TCP 8098 from the local ranges and no
    program path, and installs nothing; from a process that is not elevated
    it runs itself again elevated for it. When netsh fails it ends with
    exit code 2. The uninstaller's /FIREWALLONLY removes that rule and
    leaves the user's install as it is."""
    rows = (
        # name, whether the token is a standard user's, netsh's exit code, the installer's
        ("elevated", False, 0, 0),
        ("not elevated", True, 0, 0),
        ("failing", False, ERROR_CANCELLED, NOT_DONE),
    )
    with installer_in_prefix(packages, wine, probe, helper) as installer:
        for name, restricted, netsh, expected in rows:
            installer.netsh.exit_with(netsh)
            code, _ = installer.run(f'"{installer.setup}" /S /FIREWALLONLY', restricted=restricted)
            check(code == expected, f"{name}: /FIREWALLONLY ended with exit code {code}")
            calls = installer.netsh.calls()
            check(calls == [netsh_delete_all_users(), netsh_add_all_users()], f"{name}: netsh commands: {calls}")
            check(installer.files() is None and installer.entry() is None, f"{name}: /FIREWALLONLY installed")
            check(not os.path.isdir(Installation(installer.prefix).directory),
                  f"{name}: /FIREWALLONLY installed in the account's own folder")
            log = installer.log()
            check(("/FIREWALLSTEP=allusers" in log) == restricted, f"{name}: the log says {log!r}")
        installer.netsh.exit_with(0)
        check(installer.install("/NOFIREWALL") == 0, "the user's install did not end with exit code 0")
        before = installer.snapshot()
        check(installer.uninstall("/FIREWALLONLY") == 0, "the uninstaller's /FIREWALLONLY did not end with 0")
        check(installer.netsh.calls() == [netsh_delete_all_users()], "netsh commands of the uninstaller")
        check(installer.snapshot() == before, "the uninstaller's /FIREWALLONLY changed the user's install")


def case_startup_kept(packages, guide, wine, probe, helper, holder):
    """Installed again, the installer keeps the choice on starting with
    Windows that the existing install shows: its Startup shortcut, there
    or not. A first install has it."""
    with installer_in_prefix(packages, wine, probe, helper) as installer:
        startup = Installation(installer.prefix).startup
        check(installer.install("/NOFIREWALL") == 0, "the first install did not end with exit code 0")
        check(os.path.isfile(startup), "the first install made no Startup shortcut")
        os.remove(startup)  # as the install does with the option unticked
        for attempt in (1, 2):
            check(installer.install("/NOFIREWALL") == 0, f"installing again ({attempt}) did not end with 0")
            check(not os.path.exists(Installation(installer.prefix).startup),
                  f"installing again ({attempt}) made the Startup shortcut the user had turned off")
        check(installer.uninstall("/NOFIREWALL") == 0, "the uninstall did not end with exit code 0")
        installer.check_removed()
        check(installer.install("/NOFIREWALL") == 0, "the install after the uninstall did not end with 0")
        check(os.path.isfile(Installation(installer.prefix).startup), "a fresh install made no Startup shortcut")


# --- What a person sees on each page --------------------------------------------------

STRINGS = "strings.nsh"


def installer_strings(guide, directory):
    """The installer's own texts by name, from strings.nsh beside the guide,
    as the pages show them with `directory` as the install folder."""
    texts = {}
    with open(os.path.join(os.path.dirname(guide), STRINGS), encoding="utf-8") as file:
        for line in file:
            match = re.match(r'LangString (\w+) \$\{LANG_PORTUGUESEBR\} "(.*)"\s*$', line)
            if match:
                text = match.group(2).replace("$\\r", "\r").replace("$\\n", "\n").replace('$\\"', '"')
                texts[match.group(1)] = text.replace("$INSTDIR", directory)
    return texts


class Pages:
    """The installer's or uninstaller's window, read by OCR as it stands on
    the screen: every sentence of the texts named must be found whole."""

    def __init__(self, installer, texts, dpi, keep_dir):
        self.installer = installer
        self.texts = texts
        self.dpi = dpi
        self.keep_dir = keep_dir

    def check(self, caption_start, what, names, box=False, shown=()):
        """The texts `names` of strings.nsh, and the texts `shown` as they
        stand, in the window whose caption starts with `caption_start`, or
        in that message box."""
        windows = self.installer.windows
        if box:
            found = wait_for(f"the box {what}", lambda: windows.probe("box", caption_start))
            window = found["box"]
        else:
            window = windows.probe("texts", caption_start)["window"]
        area = wines.rect(window["outer"])
        steady_picture(windows.desktop, area)
        expected = [self.texts[name] for name in names] + list(shown)
        ocr.check_shown(windows.desktop, area, expected, f"{what} at {self.dpi} DPI", self.keep_dir)


def set_dpi(windows, dpi):
    subprocess.run([windows.wine.wine, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                    "REG_DWORD", "/d", str(dpi), "/f"], env=windows.desktop.env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True, timeout=PATIENCE)
    windows.wait_for_wine()


def case_pages(packages, guide, wine, probe, helper, holder):
    """Every page and message of the installer and the uninstaller, at 96
    and at 120 pixels per inch, read by OCR from the screen as a person
    reads it: each sentence it is meant to show is there whole. The install
    meets a failing firewall step, and the uninstall one that leaves the
    rule, so that the texts saying so are read too."""
    check(ocr.available(), "tesseract with its Portuguese data (tesseract-ocr-por) is not installed")
    keep_dir = os.environ.get("VUQ_E2E_KEEP_SCREENS")
    for dpi in (96, 120):
        with installer_in_prefix(packages, wine, probe, helper) as installer:
            windows = installer.windows
            set_dpi(windows, dpi)
            pages = Pages(installer, installer_strings(guide, installer.directory), dpi, keep_dir)
            installer.netsh.exit_with(ERROR_CANCELLED)
            process = start_interactive_install(installer, check_pages=pages)
            wait_for("the page on the firewall", lambda: FIREWALL_FAILED_TITLE in page_texts(windows))
            pages.check(INSTALLER_CAPTION, "the page on the firewall",
                        ("FirewallFailedTitle", "FirewallFailedSubtitle", "FirewallNotChanged"))
            press_next(windows)
            wait_for("the finish page",
                     lambda: any("O Quorvin foi instalado" in text for text in page_texts(windows)))
            pages.check(INSTALLER_CAPTION, "the finish page", ("FinishTitle", "FinishBody"))
            press_next(windows)  # Concluir, which starts the program and opens the guide
            check(installer_exit_code(process) == 0, "the installer did not end with exit code 0")
            close_started_windows(windows, True)

            # The rule in place, then an uninstall that cannot remove it.
            installer.netsh.exit_with(0)
            check(installer.install() == 0, "installing again did not end with exit code 0")
            installer.netsh.exit_with(ERROR_CANCELLED)
            process = windows.desktop.start([windows.wine.wine, *launcher(
                helper, f'"{installer.directory}\\Desinstalar.exe" _?={installer.directory}')])
            wait_for("the uninstaller's confirmation page",
                     lambda: "&Desinstalar" in page_texts(windows, UNINSTALLER_CAPTION))
            # The stock page's own sentences, all but the folder's path and
            # the version etched into the frame's bottom line.
            stock = [text.replace("&", "") for text in page_texts(windows, UNINSTALLER_CAPTION)
                     if "\\" not in text and text.strip() != f"Quorvin {VERSION}" and text.isprintable() and
                     ocr.words(text)]
            pages.check(UNINSTALLER_CAPTION, "the uninstaller's confirmation page", (), shown=stock)
            press_default(windows, UNINSTALLER_CAPTION)
            pages.check(UNINSTALLER_CAPTION, "the uninstaller's message on the rule left", ("FirewallRuleLeft",),
                        box=True)
            windows.probe("press-ok", UNINSTALLER_CAPTION)
            wait_for("the uninstaller's last page",
                     lambda: "O Quorvin foi removido" in page_texts(windows, UNINSTALLER_CAPTION))
            pages.check(UNINSTALLER_CAPTION, "the uninstaller's last page",
                        ("UninstallDoneTitle", "UninstallDoneSubtitle"))
            press_default(windows, UNINSTALLER_CAPTION)
            check(exit_code(process, "the uninstaller did not end") == 0,
                  "the uninstaller did not end with exit code 0")

            # The boxes of the runs that do nothing but say why: the
            # administrator's step failing, and an install as SYSTEM.
            rows = (
                # what, its text, the installer's switches, what comes first
                ("the box on the rule for every user", "AllUsersRuleNotChanged", " /FIREWALLONLY", lambda: None),
                ("the box refusing the SYSTEM account", "SystemAccountRefused", "",
                 lambda: give_system_folders(installer)),
            )
            for what, text, switches, prepare in rows:
                prepare()
                process = windows.desktop.start([windows.wine.wine,
                                                 *launcher(helper, f'"{installer.setup}"{switches}')])
                pages.check(INSTALLER_CAPTION, what, (text,), box=True)
                windows.probe("press-ok", INSTALLER_CAPTION)
                code = exit_code(process, f"after {what}, the installer did not end")
                check(code == NOT_DONE, f"after {what}, the installer ended with exit code {code}")


def case_not_elevated(packages, guide, wine, probe, helper, holder):
    """A silent install calls no netsh at all when it may not: run with a
    standard user's token (the Administrators group disabled, as in the
    token Windows gives an administrator's programs until they are
    elevated), or with /NOFIREWALL. Either way it completes, and so does
    the uninstall, again without netsh."""
    rows = (
        # name, switches, whether the token is a standard user's
        ("standard user", (), True),
        ("/NOFIREWALL", ("/NOFIREWALL",), False),
    )
    with installer_in_prefix(packages, wine, probe, helper) as installer:
        for name, switches, restricted in rows:
            check(installer.install(*switches, restricted=restricted) == 0,
                  f"{name}: the installer did not end with exit code 0")
            installer.check_installed()
            check(installer.netsh.calls() == [], f"{name}: the install called netsh")
            check(installer.uninstall(*switches, restricted=restricted) == 0,
                  f"{name}: the uninstaller did not end with exit code 0")
            check(installer.netsh.calls() == [], f"{name}: the uninstall called netsh")
            installer.check_removed()
        # The control: the same install elevated does call it.
        check(installer.install() == 0 and len(installer.netsh.calls()) == 2, "elevated, netsh was not called")


@contextlib.contextmanager
def held_open(windows, holder, path):
    """Another program holding `path` open for writing, for the block."""
    # The prefix's server first, so that it does not inherit the holder's pipes.
    windows.probe("windows", CAPTION)
    holding = subprocess.Popen([windows.wine.wine, holder, path], env=windows.desktop.env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        answer = holding.stdout.readline().decode().strip()
        check(answer == "held", f"{path} could not be held open: {answer!r}")
        yield
    finally:
        holding.stdin.close()
        holding.wait(timeout=PATIENCE)


PROGRAM_STILL_RUNNING = ("O Quorvin ainda está aberto e não pode ser substituído nem removido.\r\n\r\n"
                         "Feche o Quorvin (e qualquer mensagem dele que esteja na tela) e tente de novo, ou cancele.")


def start_interactive_install(installer, *switches, check_pages=None, restricted=False):
    """The installer started by a person, walked to its Instalar button; in
    Wine's Portuguese (Brazil), as on such a Windows, so that the system's
    own buttons carry their Portuguese names. With `check_pages` (Pages),
    each page is read by OCR on the way; `restricted` runs it with a
    standard user's token."""
    windows = installer.windows
    # The locale must be installed (scripts/install-deps.sh test makes it):
    # without it, Wine falls back to ASCII for file names, and a folder
    # with a letter outside ASCII cannot be written to.
    check("pt_br.utf8" in subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower(),
          "the pt_BR.UTF-8 locale is not installed")
    environment = dict(windows.desktop.env, LANG="pt_BR.UTF-8", LC_ALL="pt_BR.UTF-8")
    command_line = " ".join([f'"{installer.setup}"', *switches, f"/D={installer.directory}"])
    process = subprocess.Popen([windows.wine.wine, *launcher(installer.helper, command_line, restricted)],
                               env=environment,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("the welcome page", lambda: any("Clique em Próximo" in text for text in page_texts(windows)))
    if check_pages:
        check_pages.check(INSTALLER_CAPTION, "the welcome page", ("WelcomeText",))
    press_next(windows)
    wait_for("the options page", lambda: "Iniciar o Quorvin com o Windows" in page_texts(windows))
    if check_pages:
        check_pages.check(INSTALLER_CAPTION, "the options page",
                          ("OptionsTitle", "OptionsSubtitle", "StartupExplanation", "StartupOption",
                           "FirewallExplanation", "FirewallOption", "FirewallConfirmNote"))
    press_next(windows)
    return process


def start_installed_copy(installer):
    windows = installer.windows
    return windows.desktop.start([windows.wine.wine, os.path.join(installer.folder, "vuq.exe")])


def exit_code(process, failure):
    """The process's exit code once it ends, within PATIENCE; otherwise a
    Failure saying `failure`."""
    try:
        return process.wait(timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        raise Failure(failure) from None


def installer_exit_code(process):
    return exit_code(process, "the installer did not end")


def check_refused(installer, what, command, before):
    """An installer or uninstaller that found vuq.exe in use: it ends with
    exit code 2, in bounded time, having changed nothing."""
    code, took = installer.run(command)
    check(code == NOT_DONE, f"{what} ended with exit code {code}, not {NOT_DONE}")
    check(took < PATIENCE * 2, f"{what} took {took:.0f} s")
    check(installer.snapshot() == before, f"{what} changed the installed files or the uninstall entry")


def case_held_settings(packages, guide, wine, probe, helper, holder):
    """The program started while vuq.ini is held open shows its error box
    during set-up. The installer and the uninstaller ask it to close, wait
    for its process a bounded time, find vuq.exe still in use, and stop
    with exit code 2, changing nothing; the program, asked to close during
    set-up, ends as soon as its box is dismissed, without showing its
    window. An uninstall that then cannot remove vuq.ini keeps its entry
    and ends with exit code 2; once the file is free, it removes all."""
    with installer_in_prefix(packages, wine, probe, helper) as installer:
        windows = installer.windows
        pages = Pages(installer, installer_strings(guide, installer.directory), 96,
                      os.environ.get("VUQ_E2E_KEEP_SCREENS"))
        check(installer.install("/NOFIREWALL") == 0, "the first install did not end with exit code 0")
        settings = os.path.join(installer.folder, "vuq.ini")
        with open(settings, "wb") as file:
            file.write(b"1\r\n")
        setup = f'"{installer.setup}" /S /NOFIREWALL /D={installer.directory}'
        uninstall = f'"{installer.directory}\\Desinstalar.exe" /S /NOFIREWALL _?={installer.directory}'
        with held_open(windows, holder, settings):
            program = start_installed_copy(installer)
            try:
                box = wait_for("the error box", lambda: windows.probe("box", CAPTION))
            except Failure:
                raise Failure(f"no error box; the program's exit code is {program.poll()}, its windows "
                              f"{windows.probe('windows', CAPTION)}") from None
            check(box["text"].startswith("Cannot open file"), f"the box says {box['text']!r}")
            before = installer.snapshot()
            check_refused(installer, "the installer", setup, before)
            check_refused(installer, "the uninstaller", uninstall, before)
            check(program.poll() is None and windows.probe("box", CAPTION), "the program's box went")

            # A person installing sees why, and may cancel, changing nothing,
            # or try again once the program is closed.
            for choice in ("Cancelar", "&Repetir"):
                process = start_interactive_install(installer, "/NOFIREWALL")
                found = wait_for("the question whether to try again",
                                 lambda: windows.probe("box", INSTALLER_CAPTION), patience=PATIENCE * 2)
                check(found["text"] == PROGRAM_STILL_RUNNING and found["buttons"] == ["&Repetir", "Cancelar"],
                      f"the installer asks: {found['text']!r} {found['buttons']}")
                if choice == "Cancelar":
                    pages.check(INSTALLER_CAPTION, "the box on the program still running", ("ProgramStillRunning",),
                                box=True, shown=("Repetir", "Cancelar"))
                if choice == "Cancelar":
                    check(windows.probe("press", INSTALLER_CAPTION, choice)["pressed"], "Cancelar not pressed")
                    texts = wait_for("the page of the stopped install",
                                     lambda: "O Quorvin não foi instalado" in page_texts(windows) and
                                     page_texts(windows))
                    check("Nada foi alterado neste computador." in texts, f"the stopped install says {texts}")
                    caption = windows.probe("texts", INSTALLER_CAPTION)["window"]["caption"]
                    check(windows.probe("press", caption, "Cancelar")["pressed"], "Cancelar not pressed")
                    code = installer_exit_code(process)
                    check(code == NOT_DONE, f"cancelled, the installer ended with exit code {code}")
                    check(installer.snapshot() == before, "the cancelled install changed the installed files")
                    continue
                # Its box dismissed, the program, asked to close during
                # set-up, ends without showing its window.
                windows.probe("press-ok", CAPTION)
                code = exit_code(program, "closed during set-up, the program did not end after its box")
                check(code == 0, f"closed during set-up, the program ended with exit code {code}")
                check(windows.probe("windows", CAPTION)["windows"] == [], "a Quorvin window is left")
                check(windows.probe("press", INSTALLER_CAPTION, choice)["pressed"], "Repetir not pressed")
                wait_for("the finish page",
                         lambda: any("O Quorvin foi instalado" in text for text in page_texts(windows)))
                # Concluir starts the new copy, which finds vuq.ini still held.
                press_next(windows)
                check(installer_exit_code(process) == 0, "tried again, the installer did not end with exit code 0")
                wait_for("the new copy's error box", lambda: windows.probe("box", CAPTION))
                windows.probe("press-ok", CAPTION)
                windows.state()
                windows.probe("close", CAPTION)
                wait_for("the new copy to end", lambda: windows.probe("windows", CAPTION)["windows"] == [])

            code, _ = installer.run(uninstall)
            check(code == NOT_DONE, f"with vuq.ini held, the uninstaller ended with exit code {code}")
            check("vuq.ini" in (installer.files() or []), f"vuq.ini is gone: {installer.files()}")
            check(installer.entry() is not None, "with vuq.ini left, the uninstall entry went")
        check(installer.uninstall("/NOFIREWALL") == 0, "the last uninstall did not end with exit code 0")
        installer.check_removed()


@contextlib.contextmanager
def installed_with_port_taken(installer):
    """Installs, then holds the program's port with a listener of the test's
    own, so that a copy started meanwhile is stuck in its "Application
    Error" box."""
    check(installer.install("/NOFIREWALL") == 0, "the first install did not end with exit code 0")
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taker:
        taker.bind(("0.0.0.0", PORT))
        taker.listen()
        yield


def case_application_error(packages, guide, wine, probe, helper, holder):
    """A copy of the installed program stuck in its "Application Error" box
    (the port is taken) has no window to close; the installer and the
    uninstaller dismiss the box, the copy ends with exit code 1, and both
    complete."""
    with installer_in_prefix(packages, wine, probe, helper) as installer:
        windows = installer.windows
        with installed_with_port_taken(installer):
            for what, run in (("the installer", lambda: installer.install("/NOFIREWALL")),
                              ("the uninstaller", lambda: installer.uninstall("/NOFIREWALL"))):
                program = start_installed_copy(installer)
                wait_for("the Application Error box", lambda: windows.probe("box", "Application Error"))
                check(run() == 0, f"{what} did not end with exit code 0")
                code = exit_code(program, f"{what} left the stuck copy running")
                check(code == 1, f"the stuck copy ended with exit code {code}")
        installer.check_removed()


def case_application_errors(packages, guide, wine, probe, helper, holder):
    """Two copies of the installed program stuck in their "Application
    Error" boxes: the installer dismisses both, not only the first it finds,
    and both copies end with exit code 1."""
    with installer_in_prefix(packages, wine, probe, helper) as installer:
        windows = installer.windows
        with installed_with_port_taken(installer):
            def error_boxes():
                return (windows.probe("windows", "Application Error") or {}).get("windows", [])

            programs = []
            for count in (1, 2):
                programs.append(start_installed_copy(installer))
                wait_for(f"{count} Application Error boxes", lambda: len(error_boxes()) >= count)
            check(installer.install("/NOFIREWALL") == 0, "the installer did not end with exit code 0")
            for program in programs:
                code = exit_code(program, "the installer left a stuck copy running")
                check(code == 1, f"a stuck copy ended with exit code {code}")
        check(installer.uninstall("/NOFIREWALL") == 0, "the uninstall did not end with exit code 0")
        installer.check_removed()


def case_signed(packages, guide, wine, probe, helper, holder):
    """With a certificate named in the environment, the package target signs
    vuq.exe (the ZIP's copy and the installer's), the uninstaller and the
    installer, and osslsigncode verifies all of them; the password is not
    in the packaging's output. The signed installer installs and
    uninstalls."""
    password = "Senha de teste 7f3a"
    with tempfile.TemporaryDirectory(prefix="vuq-signed-") as directory:
        key, certificate, pfx = (os.path.join(directory, name) for name in ("key.pem", "cert.pem", "test.pfx"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                        certificate, "-days", "2", "-subj", "/CN=Quorvin test signing", "-addext",
                        "extendedKeyUsage=codeSigning"], check=True, capture_output=True, timeout=PATIENCE)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", certificate, "-out", pfx,
                        "-passout", "env:QUORVIN_SIGN_PASSWORD"], check=True, capture_output=True,
                       env=dict(os.environ, QUORVIN_SIGN_PASSWORD=password), timeout=PATIENCE)
        output = os.path.join(directory, "packages")
        environment = dict(os.environ, QUORVIN_SIGN_PFX=pfx, QUORVIN_SIGN_PASSWORD=password)
        environment.pop("QUORVIN_SIGN_TIMESTAMP_URL", None)
        made = subprocess.run(["cpack", "--config", os.path.join(packages, "CPackConfig.cmake"), "-B", output],
                              env=environment, capture_output=True, timeout=600)
        log = made.stdout + made.stderr
        check(made.returncode == 0, f"cpack failed: {log.decode(errors='replace')[-3000:]}")
        check(password.encode() not in log, "the password is in the packaging's output")

        def verify(path, what):
            result = subprocess.run(["osslsigncode", "verify", "-CAfile", certificate, "-in", path],
                                    capture_output=True, text=True, timeout=PATIENCE)
            check(result.returncode == 0 and "Signature verification: ok" in result.stdout,
                  f"{what} is not signed: {result.stdout[-1500:]}{result.stderr[-500:]}")

        verify(os.path.join(output, SETUP), SETUP)
        with zipfile.ZipFile(os.path.join(output, ZIP)) as archive:
            verify(archive.extract("vuq.exe", directory), "vuq.exe from the ZIP")

        with installer_in_prefix(output, wine, probe, helper) as installer:
            check(installer.install() == 0, "the signed installer did not end with exit code 0")
            installer.check_installed()
            for name in ("vuq.exe", "Desinstalar.exe"):
                verify(os.path.join(installer.folder, name), f"the installed {name}")
            check(installer.uninstall() == 0, "the signed uninstaller did not end with exit code 0")
            installer.check_removed()


# The one case that reads the archive and needs neither Wine nor a display.
OFFLINE = (case_zip,)


def run(case, wine, root, packages, probe, helper, holder, guide):
    packages, probe, helper, holder, guide = (os.path.abspath(path)
                                              for path in (packages, probe, helper, holder, guide))
    if case in OFFLINE:
        case(packages, guide)
    else:
        case(packages, guide, wines.Wine(root, wine), probe, helper, holder)


if __name__ == "__main__":
    runner.main(["WINE", "PREFIX_ROOT", "PACKAGE_DIR", "PROBE_EXE", "HELPER_EXE", "HOLD_OPEN_EXE", "GUIDE"],
                runner.cases(globals()), run, again_when=wines.wine_failed)
