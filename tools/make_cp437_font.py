#!/usr/bin/env python3
"""Writes platform/window/cp437_font.cpp, the 8 x 16 code page 437 glyphs of the window display.

Run by hand from the repository root (not part of the build):
    python3 tools/make_cp437_font.py && clang-format -i platform/window/cp437_font.cpp

The glyphs come from the VGA 8 x 16 console fonts of Debian's console-setup-linux package. A PSF
font is indexed by its own glyph positions and carries a table of the Unicode characters each
glyph shows; every code page 437 code (through CP437_TO_UNICODE in platform/text/cp437.h) is looked up
there. A glyph that the font also lists for another code page 437 character is a stand-in (the
256-glyph fonts draw the double box lines with the single ones) and is not taken. The few
characters no font holds are drawn here (OWN_GLYPHS).
"""

import gzip
import re
import struct
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CP437_HEADER = ROOT / "platform" / "cp437.h"
OUTPUT = ROOT / "platform" / "window" / "cp437_font.cpp"
FONT_DIR = Path("/usr/share/consolefonts")
# The first font holds every picture and box glyph with none of them shared; the second gives
# the Latin letters the first one lacks.
FONTS = ["FullGreek-VGA16.psf.gz", "Uni2-VGA16.psf.gz"]
PACKAGE = "console-setup-linux"
COPYRIGHT = Path("/usr/share/doc") / PACKAGE / "copyright"
COPYRIGHT_FONTS = Path("/usr/share/doc") / PACKAGE / "copyright.fonts.gz"

# Drawn for this program: the font files have no glyph for these characters.
OWN_GLYPHS = {
    0x10: [  # U+25BA black right-pointing pointer
        "........",
        "#.......",
        "##......",
        "###.....",
        "####....",
        "#####...",
        "#######.",
        "#####...",
        "####....",
        "###.....",
        "##......",
        "#.......",
        "........",
        "........",
        "........",
        "........",
    ],
    0x11: [  # U+25C4 black left-pointing pointer
        "........",
        "......#.",
        ".....##.",
        "....###.",
        "...####.",
        "..#####.",
        "#######.",
        "..#####.",
        "...####.",
        "....###.",
        ".....##.",
        "......#.",
        "........",
        "........",
        "........",
        "........",
    ],
}


def read_cp437_table():
    text = CP437_HEADER.read_text()
    body = text[text.index("CP437_TO_UNICODE = {") : text.index("};")]
    codes = [int(value, 16) for value in re.findall(r"0x([0-9A-Fa-f]{4})\b", body)]
    if len(codes) != 256:
        sys.exit(f"{CP437_HEADER}: expected 256 code points, found {len(codes)}")
    return codes


def read_psf1(path):
    """Glyph bitmaps and, for each glyph, the Unicode characters it shows."""
    data = gzip.open(path).read()
    if data[:2] != b"\x36\x04":
        sys.exit(f"{path}: not a PSF1 font")
    mode, height = data[2], data[3]
    if height != 16 or not mode & 0x02:
        sys.exit(f"{path}: expected 8 x 16 glyphs with a Unicode table")
    count = 512 if mode & 0x01 else 256
    glyphs = [data[4 + i * 16 : 4 + (i + 1) * 16] for i in range(count)]
    unicodes = [[] for _ in range(count)]
    position = 4 + count * 16
    glyph = 0
    in_sequence = False
    while glyph < count:
        (value,) = struct.unpack_from("<H", data, position)
        position += 2
        if value == 0xFFFF:
            glyph += 1
            in_sequence = False
        elif value == 0xFFFE:
            in_sequence = True  # combining sequences follow; a single character never does
        elif not in_sequence:
            unicodes[glyph].append(value)
    return glyphs, unicodes


def package_version():
    result = subprocess.run(
        ["dpkg-query", "-W", "-f=${Version}", PACKAGE], capture_output=True, text=True, check=True
    )
    return result.stdout.strip()


def public_domain_statement():
    statement = "All console fonts are public domain by nature."
    if statement not in COPYRIGHT.read_text():
        sys.exit(f"{COPYRIGHT}: the public-domain statement is gone; check the licence")
    return statement


def u_vga16_notice():
    text = gzip.open(COPYRIGHT_FONTS).read().decode("utf-8")
    section = text[text.index("== u_vga16.bdf") :].split("\n== ")[0]
    return [line.replace("\u00a9", "(C)") for line in section.strip().splitlines()[1:]]


def bitmap_rows(picture):
    assert len(picture) == 16 and all(len(row) == 8 for row in picture)
    return bytes(int(row.replace("#", "1").replace(".", "0"), 2) for row in picture)


def main():
    codes = read_cp437_table()
    wanted = set(codes)
    fonts = [(name, *read_psf1(FONT_DIR / name)) for name in FONTS]
    table = []
    for code, unicode in enumerate(codes):
        if code in OWN_GLYPHS:
            table.append((bitmap_rows(OWN_GLYPHS[code]), f"U+{unicode:04X}, drawn here"))
            continue
        for name, glyphs, unicodes in fonts:
            index = next((i for i, shown in enumerate(unicodes) if unicode in shown), None)
            if index is None:
                continue
            if {u for u in unicodes[index] if u in wanted} != {unicode}:
                continue
            table.append((glyphs[index], f"U+{unicode:04X}, {name.split('-')[0]}"))
            break
        else:
            sys.exit(f"no glyph for code page 437 0x{code:02X} (U+{unicode:04X})")

    version = package_version()
    lines = [
        "// Generated by tools/make_cp437_font.py; do not edit.",
        "//",
        "// Origin: the VGA 8 x 16 console fonts " + " and ".join(FONTS) + " of the Debian",
        f"// package {PACKAGE} {version}, converted from their own code positions to code page",
        '// 437 through their Unicode tables; the glyphs marked "drawn here" are our own.',
        "//",
        f"// Licence: {COPYRIGHT} states:",
        f'//   "{public_domain_statement()}"',
        f"// and {COPYRIGHT_FONTS}",
        "// gives for u_vga16.bdf, the VGA 8 x 16 source font:",
    ]
    lines += [f"//   {line}".rstrip() for line in u_vga16_notice()]
    lines += [
        "",
        '#include "platform/window/cp437_font.h"',
        "",
        "namespace kestuvan {",
        "",
        "// clang-format off",
        "const std::array<std::array<std::uint8_t, 16>, 256> CP437_FONT_8X16 = {{",
    ]
    for code, (rows, origin) in enumerate(table):
        lines.append(f"  // 0x{code:02X} {origin}")
        lines.append("  {" + ", ".join(f"0x{row:02X}" for row in rows) + "},")
    lines += ["}};", "// clang-format on", "", "}  // namespace kestuvan", ""]
    OUTPUT.write_text("\n".join(lines))


if __name__ == "__main__":
    main()
