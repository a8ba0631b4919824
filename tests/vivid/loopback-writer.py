#!/usr/bin/env python3
"""Feeds a v4l2loopback device MJPEG frames, as a webcam's driver would hand them to the kernel:
sets the output format once, then writes the given JPEG files in turn, one frame a write, at
the given rate until killed. Usage: loopback-writer.py DEVICE FPS FRAME.jpg..."""
import fcntl
import os
import struct
import sys
import time

VIDIOC_S_FMT = 0xC0D05605  # _IOWR('V', 5, struct v4l2_format), 208 bytes on 64-bit
V4L2_BUF_TYPE_VIDEO_OUTPUT = 2
V4L2_FIELD_NONE = 1
V4L2_COLORSPACE_JPEG = 7
MJPG = int.from_bytes(b"MJPG", "little")


def jpeg_size(data):
    """Width and height from a JPEG's start-of-frame segment."""
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            raise ValueError("not a JPEG marker")
        marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            return int.from_bytes(data[i + 7:i + 9], "big"), int.from_bytes(data[i + 5:i + 7], "big")
        i += 2 + length
    raise ValueError("no start of frame")


def main():
    device, fps, paths = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
    frames = [open(p, "rb").read() for p in paths]
    width, height = jpeg_size(frames[0])
    fd = os.open(device, os.O_RDWR)
    # struct v4l2_format: the type, padding, then struct v4l2_pix_format in a 200-byte union.
    pix = struct.pack("12I", width, height, MJPG, V4L2_FIELD_NONE, 0,
                      max(len(f) for f in frames) * 2, V4L2_COLORSPACE_JPEG, 0, 0, 0, 0, 0)
    fmt = bytearray(struct.pack("I4x", V4L2_BUF_TYPE_VIDEO_OUTPUT) + pix.ljust(200, b"\0"))
    fcntl.ioctl(fd, VIDIOC_S_FMT, fmt)
    print(f"loopback-writer: {width}x{height} MJPEG at {fps} fps to {device}", flush=True)
    period, n, start = 1.0 / fps, 0, time.monotonic()
    while True:
        os.write(fd, frames[n % len(frames)])
        n += 1
        time.sleep(max(0.0, start + n * period - time.monotonic()))


if __name__ == "__main__":
    main()
