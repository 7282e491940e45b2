"""The resources of a Windows executable, read with icoutils' wrestool:
no Wine needed."""

import subprocess

from harness import PATIENCE, check


def resource(program, kind, name=None):
    command = ["wrestool", "-x", "--raw", f"--type={kind}", *([f"--name={name}"] if name else []), program]
    result = subprocess.run(command, capture_output=True, timeout=PATIENCE)
    check(result.returncode == 0 and result.stdout, f"no resource of type {kind} in {program}")
    return result.stdout


def version_value(record, key):
    """One string of the version record: the UTF-16 text after its key."""
    text = record.decode("utf-16-le", errors="replace")
    at = text.find(key + "\x00")
    check(at >= 0, f"no {key} in the version record")
    rest = text[at + len(key):].lstrip("\x00")
    return rest.split("\x00", 1)[0]
