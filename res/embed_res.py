#!/usr/bin/env python3
"""Checks a compiled resource file and turns it into a C++ source that embeds it.

usage: embed_res.py input.res output.cpp [--expect TYPE:NAME ...]
       embed_res.py input.res --list

Each --expect names a resource that must be present with a numeric type and name (as
5:102). A symbolic id the preprocessor did not expand becomes a string name in the compiled
file, so a missing numeric entry fails the build here, listing what the file holds."""
import struct
import sys


def read_id(data, pos):
    (first,) = struct.unpack_from("<H", data, pos)
    if first == 0xFFFF:
        (value,) = struct.unpack_from("<H", data, pos + 2)
        return value, pos + 4
    chars = []
    while True:
        (c,) = struct.unpack_from("<H", data, pos)
        pos += 2
        if c == 0:
            break
        chars.append(chr(c))
    return "".join(chars), pos


def entries(data):
    pos = 0
    while pos + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, pos)
        rtype, p = read_id(data, pos + 8)
        name, p = read_id(data, p)
        p = (p + 3) & ~3
        _, _, lang = struct.unpack_from("<IHH", data, p)
        start = pos + header
        if not (size == 0 and rtype == 0 and name == 0):
            yield rtype, name, lang, data[start:start + size]
        pos = (start + size + 3) & ~3


def parse_expect(text):
    t, n = text.split(":", 1)
    conv = lambda s: int(s, 0) if s[0].isdigit() else s
    return conv(t), conv(n)


def main(argv):
    data = open(argv[1], "rb").read()
    found = list(entries(data))
    if len(argv) > 2 and argv[2] == "--list":
        for rtype, name, lang, blob in found:
            print(f"type={rtype!r} name={name!r} lang={lang:#x} size={len(blob)}")
        return 0
    out = argv[2]
    expected = [parse_expect(a) for a in argv[argv.index("--expect") + 1:]] if "--expect" in argv else []
    have = {(t, n) for t, n, _, _ in found}
    missing = [e for e in expected if e not in have]
    if missing:
        sys.stderr.write(f"error: {argv[1]} lacks the resources {missing}; it holds:\n")
        for rtype, name, lang, blob in found:
            sys.stderr.write(f"  type={rtype!r} name={name!r} lang={lang:#x}\n")
        sys.stderr.write("a symbolic id was probably not expanded (check the #include of app/resource.h)\n")
        return 1
    lines = ["// Generated from the compiled resource script; registers it as the program's resources.",
             "#include \"res/EmbeddedResources.h\"", "",
             "#include \"platform/window/ResourceModules.h\"", "",
             "namespace {", "alignas(4) const std::uint8_t kRes[] = {"]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in data[i:i + 16]) + ",")
    lines += ["};",
              "const bool kRegistered = (platform::window::SetProgramResources(kRes), true);",
              "}  // namespace", "",
              "std::span<const std::uint8_t> camglimpse::EmbeddedResources() {",
              "    (void)kRegistered;", "    return kRes;", "}", ""]
    open(out, "w").write("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
