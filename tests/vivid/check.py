#!/usr/bin/env python3
"""Judges what the guest left in the result folder: one PASS or FAIL line per check, exit 1 on
any failure. Usage: check.py OUT RUN... where each RUN is name:formats[:what[:controls]] as
given to the guest (see guest.sh). Stills are decoded with ImageMagick's convert; the colour bars are vivid's default 75%
bars, eight of them across the picture, with vivid's text over the top part."""
import re
import subprocess
import sys
from pathlib import Path

# vivid's 75% colour bars, left to right, in full-range RGB: a still shows these levels whatever
# the camera's format. Limited-range YUV (black at Y=16, 75% white at Y=180) converted as if it
# were full range comes out at about 16 and 179, which the tolerance does not let through.
BARS = [
    ("white", (191, 191, 191)),
    ("yellow", (191, 191, 0)),
    ("cyan", (0, 191, 191)),
    ("green", (0, 191, 0)),
    ("magenta", (191, 0, 191)),
    ("red", (191, 0, 0)),
    ("blue", (0, 0, 191)),
    ("black", (0, 0, 0)),
]
# Per channel, on the mean of a patch inside a bar: room for the still's JPEG, not for a wrong
# range or matrix (BT.709 decoded with a coefficient cut to fit was 10 off in blue).
TOLERANCE = 6

# The formats a run may end up on, by the first format of its setting: a packed RGB run accepts
# any packed RGB format the device has (the program's own choice among them), a YUV run only
# the one it asked for.
RGB_FAMILY = {"RGB3", "BGR3", "XR24", "AR24", "XB24", "AB24", "RX24", "BX24", "RA24", "BA24"}

# What the runs that are about the device's state expect of it: the format the device streams
# (for a run without a format setting, the program's own choice), the still's size (the whole
# picture, whatever the device's buffers hold), and the lines the program says.
SCENARIOS = {
    "busy": {"said": ["could not start (the device is in use by another program", "has started"]},
    "error": {"said": ["could not start (VIDIOC_REQBUFS failed", "has started"]},
    # vivid's TV input (PAL) left at 1440x1152: its picture is 720x576.
    "large": {"size": (720, 576)},
    # The HDMI input at 1366x768: the device's own XR24, not libv4l2's BGR3 (1360 wide).
    "oddwidth": {"fourcc": "XR24", "size": (1366, 768)},
    "range": {"quantization": "Full Range"},
    # 1080i: the device sends 1920x540 fields, the still is the whole 1920x1080 frame. (The run
    # streams RGB, so that it shows the weave alone, whatever becomes of the HD colour matrix.)
    "interlaced": {"size": (1920, 1080), "field": "Alternating"},
}


class Report:
    def __init__(self):
        self.failed = 0

    def check(self, ok, what, detail=""):
        print(f"{'PASS' if ok else 'FAIL'} {what}{': ' + detail if detail else ''}")
        if not ok:
            self.failed += 1
        return ok


def key_values(path):
    values = {}
    if path.exists():
        for line in path.read_text(errors="replace").splitlines():
            if "=" in line:
                k, v = line.split("=", 1)
                values[k.strip()] = v.strip()
    return values


def device_format(path, field=False):
    """Pixel format, width, height and quantization (and field) from v4l2-ctl --get-fmt-video."""
    text = path.read_text(errors="replace") if path.exists() else ""
    fourcc = re.search(r"Pixel Format\s*:\s*'([^']*)'", text)
    size = re.search(r"Width/Height\s*:\s*(\d+)/(\d+)", text)
    quant = re.search(r"Quantization\s*:\s*(.*)", text)
    found = (
        fourcc.group(1).strip() if fourcc else None,
        (int(size.group(1)), int(size.group(2))) if size else None,
        quant.group(1).strip() if quant else None,
    )
    if field:
        f = re.search(r"Field\s*:\s*(.*)", text)
        return found + (f.group(1).strip() if f else None,)
    return found


def decode(path):
    """(width, height, RGB bytes) of a JPEG still, or an error text."""
    data = path.read_bytes() if path.exists() else b""
    if len(data) < 4 or data[:2] != b"\xff\xd8" or data[-2:] != b"\xff\xd9":
        return f"{path.name} is no complete JPEG ({len(data)} bytes)"
    kind = subprocess.run(["identify", "-regard-warnings", "-format", "%m", str(path)],
                          capture_output=True, text=True)
    if kind.returncode != 0 or kind.stdout.strip() != "JPEG":
        return f"{path.name} does not decode: {kind.stderr.strip()[:200]}"
    ppm = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], capture_output=True)
    if ppm.returncode != 0:
        return f"{path.name} does not convert: {ppm.stderr.decode(errors='replace')[:200]}"
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm.stdout)
    if not m:
        return f"{path.name}: unexpected decoder output"
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, ppm.stdout[m.end():]


def bar_levels(w, h, rgb):
    """Mean colour of a patch in the middle of each bar, below vivid's text."""
    means = []
    for i in range(len(BARS)):
        x0, x1 = int((i + 0.3) * w / len(BARS)), int((i + 0.7) * w / len(BARS))
        y0, y1 = int(0.6 * h), int(0.9 * h)
        sums, n = [0, 0, 0], 0
        for y in range(y0, y1, 2):
            row = rgb[(y * w + x0) * 3:(y * w + x1) * 3]
            for c in range(3):
                sums[c] += sum(row[c::3])
            n += len(row) // 3
        means.append(tuple(round(s / max(n, 1)) for s in sums))
    return means


def check_still(report, label, path, size, levels_label):
    """A valid JPEG of the device's size whose bars have the right levels."""
    got = decode(path)
    if not report.check(not isinstance(got, str), f"{label} is a valid JPEG",
                        got if isinstance(got, str) else f"{got[0]}x{got[1]}"):
        return
    w, h, rgb = got
    if size:
        report.check((w, h) == size, f"{label} has the device's size",
                     f"{w}x{h}, device {size[0]}x{size[1]}")
    means = bar_levels(w, h, rgb)
    wrong = [f"{name} {mean} (want {want})" for (name, want), mean in zip(BARS, means)
             if any(abs(a - b) > TOLERANCE for a, b in zip(mean, want))]
    report.check(not wrong, f"{label} {levels_label}",
                 "; ".join(wrong) if wrong else "black " + str(means[-1]) + ", white " + str(means[0]))


def check_run(report, out, plan):
    name, formats, *rest = plan.split(":")
    what = rest[0] if rest else ""
    replug = what == "replug"
    expect = SCENARIOS.get(what, {})
    first = expect.get("fourcc", formats.split(",")[0])
    run = out / name
    r = key_values(run / "result.txt")
    if not report.check(bool(r), f"{name}: the program ran in the guest", str(run / "result.txt")):
        return
    report.check(r.get("window") == "1" and r.get("messagebox") == "0",
                 f"{name}: camera found (window up, no start-up message box)",
                 f"window={r.get('window')} messagebox={r.get('messagebox')}")
    fourcc, size, quant, field = device_format(run / "format.txt", field=True)
    report.check(fourcc == first, f"{name}: the device streams {first}"
                 + (" as the setting asks" if formats != "-" else ", its own format"),
                 f"device format {fourcc}")
    print(f"     {name}: device format {fourcc} {size} field {field} quantization {quant}")
    if "size" in expect:
        report.check(size is not None and (size[0], size[1] * (2 if field == "Alternating" else 1))
                     == expect["size"], f"{name}: the device's frames hold the whole picture",
                     f"device {size} {field}, picture {expect['size']}")
        size = expect["size"]
    if "field" in expect:
        report.check(field == expect["field"], f"{name}: the device sends {expect['field']} fields",
                     f"field {field}")
    err = (run / "stderr.txt").read_text(errors="replace") if (run / "stderr.txt").exists() else ""
    for text in expect.get("said", []):
        n = err.count(text)
        report.check(n == 1, f"{name}: said once on stderr: {text}", f"{n} times")
    # From limited-range YUV the levels show that the range was expanded (not 16 and 179).
    levels = f"has the bars' levels from {fourcc} (black 0, 75% white 191)"
    for n in (0, 1):
        if n == 1 and "quantization" in expect:
            _, _, quant_last = device_format(run / "format-last.txt")
            report.check(quant_last == expect["quantization"],
                         f"{name}: the device's range changed while streaming", f"{quant_last}")
            levels = f"has the bars' levels after the change to {quant_last}"
        if report.check(r.get(f"still{n}") == "1", f"{name}: Capture {n + 1} wrote Camglimpse{n}.jpg"):
            check_still(report, f"{name}: Camglimpse{n}.jpg", run / "root" / f"Camglimpse{n}.jpg",
                        size, levels)
    if replug:
        report.check(r.get("disconnect") == "1", f"{name}: vivid's disconnect control was set")
        report.check(r.get("gone") == "1", f"{name}: the camera cannot be opened while unplugged")
        report.check(r.get("alive_when_gone") == "1", f"{name}: the program runs on without the camera")
        report.check(r.get("still_while_gone") == "0", f"{name}: Capture without the camera writes nothing")
        lines = int(r.get("lines_when_gone", "0") or 0)
        report.check(1 <= lines <= 2, f"{name}: the loss is said on stderr, once",
                     f"{lines} new stderr lines")
        report.check(r.get("held_when_gone") == "0", f"{name}: the program lets go of the gone camera",
                     f"{r.get('held_when_gone')} open files of a video node")
        report.check(r.get("returned") == "1",
                     f"{name}: the camera came back once the last open file of it closed")
        if report.check(r.get("still_after_return") == "1",
                        f"{name}: Capture works again once the camera is back, without a restart"):
            _, size_back, _ = device_format(run / "format-after-return.txt")
            check_still(report, f"{name}: Camglimpse2.jpg (after the return)",
                        run / "root" / "Camglimpse2.jpg", size_back, levels)
        lines = int(r.get("lines_when_back", "0") or 0)
        report.check(lines >= 1, f"{name}: the return is said on stderr", f"{lines} new stderr lines")
    report.check(r.get("exit") == "0", f"{name}: Exit ends the program with status 0",
                 f"exit={r.get('exit')}")
    for line in err.splitlines()[:20]:
        print(f"     {name} stderr: {line}")


def main():
    out = Path(sys.argv[1])
    report = Report()
    g = key_values(out / "guest.txt")
    report.check(g.get("xserver") == "1", "the guest's X server started")
    report.check(g.get("device", "none") != "none", "vivid's webcam node is there", g.get("device", ""))
    for plan in sys.argv[2:]:
        if plan.startswith("loopback:"):
            report.check(g.get("loopback") == "1",
                         "v4l2loopback streams MJPEG once vivid is unloaded",
                         (out / "loopback.txt").read_text(errors="replace").strip()[:200]
                         if (out / "loopback.txt").exists() else "")
        check_run(report, out, plan)
    report.check(g.get("done") == "1", "the guest finished every run")
    print(f"{report.failed} check(s) failed" if report.failed else "all checks passed")
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
