#!/usr/bin/env python3
"""Judges what the guest left in the result folder: one PASS or FAIL line per check, exit 1 on
any failure. Usage: check.py OUT RUN... where each RUN is name:formats[:what[:controls]] as
given to the guest (see guest.sh). The colour bars are vivid's default 75% bars, eight of them
across the picture, with vivid's text over the top part. Each still and each screenshot of the
preview is held against a textbook decode of the device's own samples: one raw frame the guest
took in the same format and colour fields, decoded here with the formulas of its encoding and
range. Stills and screenshots are read with ImageMagick's convert."""
import re
import subprocess
import sys
from pathlib import Path

# vivid's 75% colour bars, left to right, in full-range RGB. The device's own samples must decode
# to about these (a guard on the decoder below and on vivid, not a measure of the program).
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
SAMPLES_NEAR_BARS = 8
# Per channel, on the mean of a patch inside a bar: how far the program's pixels may be from the
# textbook decode of the same samples. A still may be off by what its JPEG coding costs on a flat
# bar besides, measured for each run on flat bars of its own colours at its size, and held to
# at most JPEG_COST_MAX.
EXACT = 3
JPEG_COST_MAX = 2
STILL_QUALITY, STILL_SAMPLING = 90, "2x2"  # how the program writes its stills
# The emulated screen the program draws (its default), scaled to fit the host window, centred.
SCREEN = (480, 640)

# What in v4l2-ctl's account of a format says how its samples are to be read.
COLOUR_FIELDS = ["Width/Height", "Pixel Format", "Field", "Bytes per Line", "Colorspace",
                 "Transfer Function", "YCbCr/HSV Encoding", "Quantization"]
# Y'CbCr encodings by the words v4l2-ctl uses for them: the weights of red and blue.
WEIGHTS = [("240M", (0.212, 0.087)), ("2020", (0.2627, 0.0593)), ("709", (0.2126, 0.0722)),
           ("601", (0.299, 0.114))]
# Where each component lies in a group of two pixels of the packed 4:2:2 layouts: Y, Cb, Cr.
PACKED_422 = {"YUYV": (0, 1, 3), "UYVY": (1, 0, 2), "YVYU": (0, 3, 1), "VYUY": (1, 2, 0)}
# The packed RGB layouts: bytes per pixel and where R, G and B lie.
PACKED_RGB = {"RGB3": (3, (0, 1, 2)), "BGR3": (3, (2, 1, 0)), "XR24": (4, (2, 1, 0)),
              "AR24": (4, (2, 1, 0)), "XB24": (4, (0, 1, 2)), "AB24": (4, (0, 1, 2))}

# The formats a run may end up on, by the first format of its setting: a packed RGB run accepts
# any packed RGB format the device has (the program's own choice among them), a YUV run only
# the one it asked for.
RGB_FAMILY = {"RGB3", "BGR3", "XR24", "AR24", "XB24", "AB24", "RX24", "BX24", "RA24", "BA24"}

# What the runs that are about the device's state expect of it: the format the device streams
# (for a run without a format setting, the program's own choice), the still's size (the whole
# picture, whatever the device's buffers hold), and the lines the program says.
SCENARIOS = {
    "busy": {"said": ["could not start (the device is in use by another program", "has started"]},
    # A driver that refuses the stream is not waited for: the start-up message instead, and the
    # program runs on without a camera.
    "error": {"said": ["could not start (VIDIOC_REQBUFS failed"], "unsaid": ["has started"],
              "no_camera": True},
    # vivid's TV input (PAL) left at 1440x1152: its picture is 720x576.
    "large": {"size": (720, 576)},
    # The HDMI input at 1366x768: the device's own XR24, not libv4l2's BGR3 (1360 wide).
    "oddwidth": {"fourcc": "XR24", "size": (1366, 768)},
    "range": {"quantization": "Full Range"},
    # 1080i: the device sends 1920x540 fields of BT.709 YUYV, the still is the whole 1920x1080
    # frame.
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


def read(path):
    return path.read_text(errors="replace") if path.exists() else ""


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


def decode(path, kind):
    """(width, height, RGB bytes) of a JPEG or PNG file, or an error text."""
    data = path.read_bytes() if path.exists() else b""
    if kind == "JPEG" and (len(data) < 4 or data[:2] != b"\xff\xd8" or data[-2:] != b"\xff\xd9"):
        return f"{path.name} is no complete JPEG ({len(data)} bytes)"
    found = subprocess.run(["identify", "-regard-warnings", "-format", "%m", str(path)],
                           capture_output=True, text=True)
    if found.returncode != 0 or found.stdout.strip() != kind:
        return f"{path.name} does not decode: {found.stderr.strip()[:200]}"
    ppm = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], capture_output=True)
    if ppm.returncode != 0:
        return f"{path.name} does not convert: {ppm.stderr.decode(errors='replace')[:200]}"
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm.stdout)
    if not m:
        return f"{path.name}: unexpected decoder output"
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, ppm.stdout[m.end():]


def patches(w, h, rect=None):
    """The patch in the middle of each bar, below vivid's text, of a picture w x h or of the part
    rect = (x, y, width, height) of it: (x0, x1, y0, y1) each."""
    x, y, pw, ph = rect or (0, 0, w, h)
    return [(int(x + (i + 0.3) * pw / len(BARS)), int(x + (i + 0.7) * pw / len(BARS)),
             int(y + 0.6 * ph), int(y + 0.9 * ph)) for i in range(len(BARS))]


def bar_levels(w, h, rgb, rect=None):
    """Mean colour of each bar's patch in RGB bytes, unrounded."""
    means = []
    for x0, x1, y0, y1 in patches(w, h, rect):
        sums, n = [0, 0, 0], 0
        for y in range(y0, y1, 2):
            row = rgb[(y * w + x0) * 3:(y * w + x1) * 3]
            for c in range(3):
                sums[c] += sum(row[c::3])
            n += len(row) // 3
        means.append(tuple(s / max(n, 1) for s in sums))
    return means


def value_of(text, key):
    m = re.search(re.escape(key) + r"\s*:\s*(.*)", text)
    return m.group(1).strip() if m else ""


def textbook(fmt_path, raw_path):
    """Each bar's mean colour in a textbook decode of the device's own frame (unrounded), or an
    error text. The frame is in the format v4l2-ctl reports in fmt_path."""
    text = fmt_path.read_text(errors="replace") if fmt_path.exists() else ""
    data = raw_path.read_bytes() if raw_path.exists() else b""
    fourcc, size, _, _ = device_format(fmt_path, field=True)
    bpl = re.search(r"Bytes per Line\s*:\s*(\d+)", text)
    if not fourcc or not size or not bpl or not data:
        return f"no frame of the device's own ({raw_path.name}, {len(data)} bytes)"
    w, h, bpl = size[0], size[1], int(bpl.group(1))
    if fourcc in ("MJPG", "JPEG"):
        # The buffer may hold more than the frame (v4l2loopback hands out whole buffers): the
        # frame ends at the first end marker after its scan starts, as a decoder reads it.
        jpeg = raw_path.with_suffix(".jpg")
        jpeg.write_bytes(jpeg_frame(data))
        got = decode(jpeg, "JPEG")
        return got if isinstance(got, str) else bar_levels(*got)
    full = "Full Range" in value_of(text, "Quantization")
    if fourcc == "RGBP":
        # RGB 5-6-5 in little-endian 16-bit words, each field stretched to 0..255.
        if len(data) < bpl * (h - 1) + w * 2:
            return f"{raw_path.name} is short: {len(data)} bytes"
        stretch = (lambda v: v) if full else (lambda v: (v - 16) * 255 / 219)

        def rgb(x, y):
            o = y * bpl + x * 2
            v = data[o] | data[o + 1] << 8
            levels = ((v >> 11) * 255 / 31, ((v >> 5) & 63) * 255 / 63, (v & 31) * 255 / 31)
            return tuple(min(max(stretch(c), 0), 255) for c in levels)
    elif fourcc in PACKED_RGB:
        step, at = PACKED_RGB[fourcc]
        if len(data) < bpl * (h - 1) + w * step:
            return f"{raw_path.name} is short: {len(data)} bytes"

        def pixel(x, y):
            o = y * bpl + x * step
            return [data[o + a] for a in at]
        stretch = (lambda v: v) if full else (lambda v: (v - 16) * 255 / 219)

        def rgb(x, y):
            return tuple(min(max(stretch(v), 0), 255) for v in pixel(x, y))
    else:
        enc = value_of(text, "YCbCr/HSV Encoding")
        if "Constant Luminance" in enc:
            return "BT.2020 constant luminance has no decode here"
        kr, kb = next((k for name, k in WEIGHTS if name in enc), (None, None))
        if kr is None:
            return f"unknown encoding {enc!r}"
        if fourcc in PACKED_422:
            yo, uo, vo = PACKED_422[fourcc]
            need = bpl * (h - 1) + w * 2

            def sample(x, y):
                o = y * bpl + (x // 2) * 4
                return data[o + yo + 2 * (x % 2)], data[o + uo], data[o + vo]
        elif fourcc in ("NV12", "NV21"):
            first = 0 if fourcc == "NV12" else 1
            need = bpl * h + bpl * (h // 2)

            def sample(x, y):
                o = bpl * h + (y // 2) * bpl + (x // 2) * 2
                return data[y * bpl + x], data[o + first], data[o + 1 - first]
        elif fourcc in ("NV16", "NV61"):
            first = 0 if fourcc == "NV16" else 1
            need = bpl * h * 2

            def sample(x, y):
                o = bpl * h + y * bpl + (x // 2) * 2
                return data[y * bpl + x], data[o + first], data[o + 1 - first]
        elif fourcc == "422P":
            half = bpl // 2
            u0, v0 = bpl * h, bpl * h + half * h
            need = bpl * h + 2 * half * h

            def sample(x, y):
                o = y * half + x // 2
                return data[y * bpl + x], data[u0 + o], data[v0 + o]
        elif fourcc in ("YU12", "YV12"):
            half = bpl // 2
            u0, v0 = bpl * h, bpl * h + half * (h // 2)
            if fourcc == "YV12":
                u0, v0 = v0, u0
            need = bpl * h + 2 * half * (h // 2)

            def sample(x, y):
                o = (y // 2) * half + x // 2
                return data[y * bpl + x], data[u0 + o], data[v0 + o]
        else:
            return f"no textbook decode here for {fourcc}"
        if len(data) < need:
            return f"{raw_path.name} is short: {len(data)} bytes, {need} needed"

        def rgb(x, y):
            yy, cb, cr = sample(x, y)
            if full:
                yv, cb, cr = yy / 255, (cb - 128) / 255, (cr - 128) / 255
            else:
                yv, cb, cr = (yy - 16) / 219, (cb - 128) / 224, (cr - 128) / 224
            r = yv + 2 * (1 - kr) * cr
            b = yv + 2 * (1 - kb) * cb
            g = (yv - kr * r - kb * b) / (1 - kr - kb)
            return tuple(min(max(v * 255, 0), 255) for v in (r, g, b))
    means = []
    for x0, x1, y0, y1 in patches(w, h):
        sums, n = [0.0, 0.0, 0.0], 0
        for y in range(y0, y1, 2):
            for x in range(x0, x1):
                for c, v in enumerate(rgb(x, y)):
                    sums[c] += v
                n += 1
        means.append(tuple(s / max(n, 1) for s in sums))
    return means


def jpeg_frame(data):
    """The JPEG frame at the start of a buffer, up to its end marker (all of it when it has none)."""
    at = 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker = data[at + 1]
        if marker == 0xFF:  # fill byte
            at += 1
            continue
        length = int.from_bytes(data[at + 2:at + 4], "big")
        if marker == 0xDA:  # start of scan: in the coded data, 0xFF is never followed by 0xD9
            end = data.find(b"\xff\xd9", at + 2 + length)
            return data[:end + 2] if end >= 0 else data
        at += 2 + length
    return data


def shown(means):
    return ", ".join(f"{name} {tuple(round(c) for c in m)}" for (name, _), m in zip(BARS, means))


def off(means, ref):
    """The largest difference of any channel of any bar."""
    return max(abs(a - b) for m, r in zip(means, ref) for a, b in zip(m, r))


def jpeg_cost(w, h, ref):
    """How far the still's JPEG coding moves the means of flat bars of these colours at this
    size: ImageMagick's libjpeg at the program's quality and chroma sampling."""
    bars = [f"xc:rgb({','.join(str(round(c)) for c in m)})" for m in ref]
    bw = -(-w // len(BARS))
    made = subprocess.run(["convert", "-size", f"{bw}x{h}", *bars, "+append", "-crop",
                           f"{w}x{h}+0+0", "-quality", str(STILL_QUALITY), "-sampling-factor",
                           STILL_SAMPLING, "jpg:-"], capture_output=True)
    back = subprocess.run(["convert", "jpg:-", "-depth", "8", "ppm:-"], input=made.stdout,
                          capture_output=True)
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", back.stdout)
    if made.returncode != 0 or not m:
        return None
    coded = bar_levels(int(m.group(1)), int(m.group(2)), back.stdout[m.end():])
    return off(coded, [tuple(round(c) for c in r) for r in ref])


def check_levels(report, label, means, ref, tolerance, what):
    wrong = [f"{name} {tuple(round(c) for c in m)} (textbook {tuple(round(c) for c in r)})"
             for (name, _), m, r in zip(BARS, means, ref)
             if any(abs(a - b) > tolerance for a, b in zip(m, r))]
    report.check(not wrong, f"{label} {what}, within {tolerance:g} levels",
                 "; ".join(wrong) if wrong else f"off by {off(means, ref):.1f} at most")


def check_still(report, label, path, size, ref, what):
    """A valid JPEG of the device's size whose bars are those of the textbook decode."""
    got = decode(path, "JPEG")
    if not report.check(not isinstance(got, str), f"{label} is a valid JPEG",
                        got if isinstance(got, str) else f"{got[0]}x{got[1]}"):
        return
    w, h, rgb = got
    if size:
        report.check((w, h) == size, f"{label} has the device's size",
                     f"{w}x{h}, device {size[0]}x{size[1]}")
    if isinstance(ref, str):
        return
    cost = jpeg_cost(w, h, ref)
    if not report.check(cost is not None and cost <= JPEG_COST_MAX,
                        f"{label}: JPEG coding costs at most {JPEG_COST_MAX} levels on these flat bars",
                        f"{cost:.2f} levels" if cost is not None else "could not be measured"):
        return
    check_levels(report, label, bar_levels(w, h, rgb), ref, EXACT + cost,
                 f"matches the textbook decode of {what} (and JPEG's cost)")


def video_window(trace):
    """The preview window's last rectangle on the emulated screen, from the trace."""
    rect = None
    if trace.exists():
        for text in trace.read_text(errors="replace").splitlines():
            m = re.search(r'"class":"CamglimpseVideo".*?"rect":\[(-?\d+),(-?\d+),(-?\d+),(-?\d+)\]',
                          text)
            if m:
                rect = tuple(int(v) for v in m.groups())
    return rect


def fit(area, w, h):
    """The largest rectangle of shape w x h in area, centred, as the renderer places a picture."""
    aw, ah = area[2] - area[0], area[3] - area[1]
    pw, ph = aw, aw * h // w
    if ph > ah:
        pw, ph = ah * w // h, ah
    left, top = area[0] + (aw - pw) // 2, area[1] + (ah - ph) // 2
    return left, top, pw, ph


def check_preview(report, label, path, trace, size, ref, what):
    """The screenshot's picture, where the renderer put it, has the textbook decode's bars."""
    got = decode(path, "PNG")
    area = video_window(trace)
    if not report.check(not isinstance(got, str) and area is not None and size is not None,
                        f"{label}: a screenshot of the preview",
                        got if isinstance(got, str) else f"window {area}"):
        return
    if isinstance(ref, str):
        return
    w, h, rgb = got
    x, y, pw, ph = fit(area, size[0], size[1])
    s = min(w / SCREEN[0], h / SCREEN[1])
    ox, oy = int((w - SCREEN[0] * s) / 2), int((h - SCREEN[1] * s) / 2)
    rect = (ox + x * s, oy + y * s, pw * s, ph * s)
    check_levels(report, label, bar_levels(w, h, rgb, rect), ref, EXACT,
                 f"matches the textbook decode of {what}")


def check_run(report, out, plan):
    name, formats, *rest = plan.split(":")
    what = rest[0] if rest else ""
    replug = what == "replug"
    expect = SCENARIOS.get(what, {})
    # A run's format setting decides its format; without one, the scenario says what is chosen.
    first = expect.get("fourcc", "-") if formats == "-" else formats.split(",")[0]
    run = out / name
    r = key_values(run / "result.txt")
    if not report.check(bool(r), f"{name}: the program ran in the guest", str(run / "result.txt")):
        return
    err = (run / "stderr.txt").read_text(errors="replace") if (run / "stderr.txt").exists() else ""
    if expect.get("no_camera"):
        report.check(r.get("window") == "1" and r.get("messagebox") == "1",
                     f"{name}: the window up with the start-up message box",
                     f"window={r.get('window')} messagebox={r.get('messagebox')}")
        report.check(r.get("still0") == "0", f"{name}: Capture without a camera writes nothing")
        for text in expect.get("said", []):
            n = err.count(text)
            report.check(n == 1, f"{name}: said once on stderr: {text}", f"{n} times")
        for text in expect.get("unsaid", []):
            report.check(text not in err, f"{name}: not said: {text}")
        report.check(r.get("exit") == "0", f"{name}: Exit ends the program with status 0",
                     f"exit={r.get('exit')}")
        for line in err.splitlines()[:20]:
            print(f"     {name} stderr: {line}")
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
    for text in expect.get("said", []):
        n = err.count(text)
        report.check(n == 1, f"{name}: said once on stderr: {text}", f"{n} times")
    # The still n (and the screenshot of the preview beside it) against the device's own frame
    # taken in the same format and colour fields: the one taken as they were at first where the
    # guest took one (the run that changes the range), else the one taken at the end.
    refs = {}

    def reference(n, fmt_file):
        raw = n if (run / f"raw{n}.bin").exists() else 1
        raw_fmt = run / f"raw{raw}-format.txt"
        same = [k for k in COLOUR_FIELDS if value_of(read(raw_fmt), k) != value_of(read(run / fmt_file), k)]
        report.check(not same, f"{name}: the device's own frame {raw} is in the format of still {n}",
                     "differs in " + ", ".join(same) if same else value_of(read(raw_fmt), "Quantization"))
        if raw not in refs:
            ref = textbook(raw_fmt, run / f"raw{raw}.bin")
            ideal = [b for _, b in BARS]
            report.check(not isinstance(ref, str) and off(ref, ideal) <= SAMPLES_NEAR_BARS,
                         f"{name}: the device's own frame {raw} decodes to vivid's 75% bars "
                         f"within {SAMPLES_NEAR_BARS} levels",
                         ref if isinstance(ref, str) else shown(ref))
            refs[raw] = ref
        return refs[raw], value_of(read(raw_fmt), "Pixel Format").split(" ")[0] + " " + \
            value_of(read(raw_fmt), "Quantization")

    for n in (0, 1):
        if n == 1 and "quantization" in expect:
            _, _, quant_last = device_format(run / "format-last.txt")
            report.check(quant_last == expect["quantization"],
                         f"{name}: the device's range changed while streaming", f"{quant_last}")
        if report.check(r.get(f"still{n}") == "1", f"{name}: Capture {n + 1} wrote Camglimpse{n}.jpg"):
            ref, what_raw = reference(n, "format.txt" if n == 0 else "format-last.txt")
            check_still(report, f"{name}: Camglimpse{n}.jpg", run / "root" / f"Camglimpse{n}.jpg",
                        size, ref, what_raw)
            check_preview(report, f"{name}: the preview after Capture {n + 1}",
                          run / f"preview{n}.png", run / "trace.jsonl", size, ref, what_raw)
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
            ref, what_raw = reference(2, "format-after-return.txt")
            check_still(report, f"{name}: Camglimpse2.jpg (after the return)",
                        run / "root" / "Camglimpse2.jpg", size_back, ref, what_raw)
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
