"""Reading what a person sees: a rectangle of the screen is taken from the
X server, enlarged (tesseract reads text of dialog size badly at its own
size) and read by Debian's tesseract in Portuguese; a sentence is found in
what it read when some run of its words matches closely, which allows for
the letters OCR gets wrong and the line breaks of the page."""

import difflib
import os
import re
import shutil
import subprocess
import tempfile
import unicodedata

from harness import PATIENCE, Failure, check

# How far a picture is enlarged before tesseract reads it.
SCALE = 3
# How close a run of the words read must come to the sentence, as
# difflib's ratio of the two texts once both are normalized.
CLOSE_ENOUGH = 0.88


def available():
    """Whether tesseract and its Portuguese data are installed."""
    if not shutil.which("tesseract"):
        return False
    languages = subprocess.run(["tesseract", "--list-langs"], capture_output=True, text=True,
                               timeout=PATIENCE).stdout.split()
    return "por" in languages


def enlarged_ppm(pixels, width, height, scale=SCALE):
    """A binary PPM of a screenshot in the X server's 32 bits per pixel
    (blue, green, red, unused), each pixel made a square of `scale`."""
    stride = len(pixels) // height
    rows = []
    for y in range(height):
        row = pixels[y * stride:y * stride + width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
        wide = bytes(b for x in range(width) for b in bytes(rgb[3 * x:3 * x + 3]) * scale)
        rows.extend([wide] * scale)
    return b"P6\n%d %d\n255\n" % (width * scale, height * scale) + b"".join(rows)


def read_screen(desktop, area, keep_as=None):
    """The text tesseract reads in `area` (left, top, width, height) of the
    desktop's screen. `keep_as` names a file to keep the enlarged picture
    in, for a person to look at when a check fails."""
    left, top, width, height = area
    picture = enlarged_ppm(desktop.screenshot(left, top, width, height), width, height)
    with tempfile.TemporaryDirectory(prefix="vuq-ocr-") as directory:
        path = os.path.join(directory, "screen.ppm")
        with open(path, "wb") as file:
            file.write(picture)
        if keep_as:
            shutil.copy(path, keep_as)
        # Page segmentation 11: sparse text, as a dialog's labels and buttons are.
        result = subprocess.run(["tesseract", path, "stdout", "-l", "por", "--psm", "11"], capture_output=True,
                                timeout=PATIENCE * 3)
    check(result.returncode == 0, f"tesseract failed: {result.stderr.decode(errors='replace')[-500:]}")
    return result.stdout.decode("utf-8", errors="replace")


def words(text):
    """The words of a text for matching: accents, case and punctuation
    dropped, and a word broken at a line's end by a hyphen joined again."""
    text = re.sub(r"-\s*\n\s*", "", text)
    text = unicodedata.normalize("NFKD", text)
    text = "".join(c for c in text if not unicodedata.combining(c)).lower()
    return re.findall(r"[a-z0-9]+", text)


def closeness(sentence, read):
    """How closely the best run of the words `read` matches `sentence`,
    from 0 to 1."""
    wanted = words(sentence)
    seen = words(read)
    if not wanted:
        return 1.0
    target = " ".join(wanted)
    best = 0.0
    for length in {max(1, len(wanted) + d) for d in (-2, -1, 0, 1, 2)}:
        for start in range(0, max(1, len(seen) - length + 1)):
            candidate = " ".join(seen[start:start + length])
            matcher = difflib.SequenceMatcher(None, target, candidate, autojunk=False)
            if matcher.real_quick_ratio() <= best or matcher.quick_ratio() <= best:
                continue
            best = max(best, matcher.ratio())
    return best


def sentences(text):
    """A text split into its sentences, at a full stop, a colon, a line
    break or the end of a question, each as it stands."""
    parts = re.split(r"(?<=[.:?!])\s+|\s*\r?\n\s*", text)
    return [part.strip() for part in parts if words(part)]


def missing_sentences(expected, read):
    """The sentences of `expected` (texts, each split into sentences) that
    cannot be found in the text `read`, each with its closeness."""
    missing = []
    for text in expected:
        for sentence in sentences(text):
            score = closeness(sentence, read)
            if score < CLOSE_ENOUGH:
                missing.append((sentence, round(score, 2)))
    return missing


def check_shown(desktop, area, expected, what, keep_dir=None):
    """Every sentence of the texts `expected` is found by OCR in `area` of
    the screen; otherwise a Failure naming those that are not, with what
    OCR read."""
    keep_as = None
    if keep_dir:
        keep_as = os.path.join(keep_dir, re.sub(r"[^A-Za-z0-9]+", "_", what) + ".ppm")
    read = read_screen(desktop, area, keep_as)
    missing = missing_sentences(expected, read)
    if missing:
        raise Failure(f"{what}: not shown on the screen: {missing}; OCR read: {read!r}")
    return read
