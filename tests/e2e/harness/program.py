"""The program under test: a copy of it in a directory of its own (its
settings file lands beside it), started, waited for and ended."""

import os
import resource
import shutil
import subprocess

from harness import CAPTION, PATIENCE, Failure, read_bytes, wait_for
from harness.senders import try_scan


def descriptor_limit(limit):
    """What makes a program start with `limit` as both its soft and its hard
    limit on open descriptors, as `ulimit -n` before it would: None, or a
    function for Popen's preexec_fn."""
    if limit is None:
        return None
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))


class Program:
    """A copy of `program` named `name` in the directory `directory` of the
    desktop's; with no `program`, only the directory is known."""

    def __init__(self, desktop, program, name, directory="app"):
        self.desktop = desktop
        self.directory = self.path = self.settings = None
        if program:
            self.directory = os.path.join(desktop.directory, directory)
            os.mkdir(self.directory)
            os.chmod(self.directory, 0o755)
            self.path = os.path.join(self.directory, name)
            shutil.copy2(program, self.path)
            self.settings = os.path.join(self.directory, "vuq.ini")
        self.process = None

    def output(self):
        """The file the started program's standard output and error go to:
        in the desktop's directory, not the program's, which holds only what
        the program itself puts there."""
        place = os.path.basename(self.directory.rstrip(os.sep)) if self.directory else "program"
        return os.path.join(self.desktop.directory, f"{place}-{os.path.basename(self.path)}.log")

    def exit_code(self):
        try:
            return self.process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            # Whether the window is still shown tells a close that never came
            # from an end that hangs.
            shown = self.desktop.x_windows(CAPTION, shown_only=True)
            raise Failure(f"the program did not end (its window is {'still shown' if shown else 'gone'})") from None

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def settings_bytes(self):
        return read_bytes(self.settings)

    def open_descriptors(self):
        """How many descriptors the started process has open."""
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))

    def wait_for_port(self):
        """Waits until the running program answers a scan on port 8098."""
        wait_for("the program to answer a scan", lambda: self.process.poll() is None and try_scan("4321"))


class Vuq(Program):
    """The Linux program: a copy started with `settings` as its file (None:
    none), from its directory, or installed elsewhere (`installed`)."""

    def __init__(self, desktop, program, directory="app", settings=None):
        super().__init__(desktop, program, "vuq", directory)
        if settings is not None:
            with open(self.settings, "wb") as file:
                file.write(settings)

    @classmethod
    def installed(cls, desktop, directory, command):
        """The program installed in `directory`, started by `command` from
        another folder, as a desktop's launcher does."""
        vuq = cls(desktop, None)
        vuq.directory, vuq.path = directory, command[0]
        vuq.settings = os.path.join(directory, "vuq.ini")
        vuq.process = desktop.start(command, cwd="/", output=vuq.output())
        return vuq

    def start(self, run_as=(), env=None, descriptors=None):
        """`descriptors`: the soft and hard limit on open descriptors it
        starts with; None leaves the desktop's."""
        self.process = self.desktop.start([*run_as, self.path], cwd=self.directory, env=env,
                                          preexec_fn=descriptor_limit(descriptors), output=self.output())
        return self

    def main_window(self):
        """Waits until the main window is mapped inside openbox's frame."""
        return self.desktop.framed_window(CAPTION)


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


def design_edit_area(desktop, window):
    """Edit1's rectangle on the screen: its design (8, 8, 425, 21), scaled
    as the client width is."""
    left, top, width, _ = desktop.geometry(window)
    scale = width / 442
    return (left + round(8 * scale), top + round(8 * scale), round(425 * scale), round(21 * scale))


def click_check_box(desktop, window, vuq, settings_expected):
    """Ticks or unticks CheckBox1 with the mouse; the saved settings file
    shows that the click took."""
    click_design_point(desktop, window, CHECK_BOX_INDICATOR)
    wait_for(f"the settings file to hold {settings_expected!r}",
             lambda: vuq.settings_bytes() == settings_expected)
