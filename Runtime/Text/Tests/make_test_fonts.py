#!/usr/bin/env python3
"""Writes the small fonts the font tests read into the folder given as the only argument.

Each font shows one rule of the face and system-font code: plain, bold and italic faces, a
collection of three faces, two files claiming one family under different style names, a face
without a family name, upper-case and refused extensions, a bitmap-only face, and glyphs
as large as the largest glyph texture."""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection

UPM = 1000


def box(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


def make_font(family, style_name, bold=False, italic=False, with_family=True):
    fb = FontBuilder(UPM, isTTF=True)
    names = [".notdef", "space", "A", "W", "I"]
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0x20: "space", 0x41: "A", 0x57: "W", 0x49: "I"})
    empty = TTGlyphPen(None).glyph()
    # 'A' a tall box, 'W' a wide one (wider than tall), 'I' a thin bar.
    fb.setupGlyf({".notdef": empty, "space": empty, "A": box(100, 0, 500, 700),
                  "W": box(0, 0, 1000, 250), "I": box(100, 0, 200, 700)})
    fb.setupHorizontalMetrics({".notdef": (500, 0), "space": (300, 0), "A": (600, 100),
                               "W": (1100, 0), "I": (300, 100)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    name_strings = {"familyName": family, "styleName": style_name,
                    "uniqueFontIdentifier": family + " " + style_name,
                    "fullName": family + " " + style_name,
                    "psName": (family + "-" + style_name).replace(" ", "")}
    fb.setupNameTable(name_strings)
    selection = (0x20 if bold else 0) | (0x01 if italic else 0)
    if selection == 0:
        selection = 0x40
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200,
                fsSelection=selection, usWeightClass=700 if bold else 400)
    fb.setupPost()
    fb.font["head"].macStyle = (1 if bold else 0) | (2 if italic else 0)
    if not with_family:
        table = fb.font["name"]
        table.names = [n for n in table.names if n.nameID not in (1, 16)]
    return fb.font


def make_outsized_font():
    """At 16 units per em one unit is one pixel at size 16: 'W' (and 'A') is a bar exactly as wide
    as the largest glyph texture, 'I' one exactly as tall."""
    fb = FontBuilder(16, isTTF=True)
    fb.setupGlyphOrder([".notdef", "W", "I"])
    fb.setupCharacterMap({0x57: "W", 0x41: "W", 0x49: "I"})
    fb.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "W": box(0, 0, 4096, 8), "I": box(0, 0, 8, 4096)})
    fb.setupHorizontalMetrics({".notdef": (8, 0), "W": (4096, 0), "I": (8, 0)})
    fb.setupHorizontalHeader(ascent=13, descent=-3)
    fb.setupNameTable({"familyName": "Morvo Outsized", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=13, sTypoDescender=-3, usWinAscent=13, usWinDescent=3)
    fb.setupPost()
    return fb.font


BDF = """STARTFONT 2.1
FONT -morvo-bitmap-medium-r-normal--8-80-75-75-c-80-iso10646-1
SIZE 8 75 75
FONTBOUNDINGBOX 8 8 0 0
STARTPROPERTIES 3
FAMILY_NAME "Morvo Bitmap"
WEIGHT_NAME "Medium"
PIXEL_SIZE 8
ENDPROPERTIES
CHARS 1
STARTCHAR A
ENCODING 65
SWIDTH 500 0
DWIDTH 8 0
BBX 8 8 0 0
BITMAP
FF
81
81
81
81
81
81
FF
ENDCHAR
ENDFONT
"""


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    faces = os.path.join(out, "faces")
    system = os.path.join(out, "system")
    os.makedirs(faces, exist_ok=True)
    os.makedirs(system, exist_ok=True)
    # Faces read from memory by the face tests.
    make_font("Morvo Tiny", "Regular").save(os.path.join(faces, "tiny-regular.ttf"))
    make_font("Morvo Tiny", "Italic", italic=True).save(os.path.join(faces, "tiny-italic.ttf"))
    make_font("Morvo Tiny", "Bold", bold=True).save(os.path.join(faces, "tiny-bold.ttf"))
    make_font("", "Regular", with_family=False).save(os.path.join(faces, "nameless.ttf"))
    make_outsized_font().save(os.path.join(faces, "outsized.ttf"))
    # The system font folder of the table tests.
    collection = TTCollection()
    collection.fonts = [make_font("Morvo Trio", "Regular"), make_font("Morvo Trio", "Bold", bold=True),
                        make_font("Morvo Trio", "Italic", italic=True)]
    collection.save(os.path.join(system, "trio.ttc"))
    make_font("Morvo Dup", "Normal").save(os.path.join(system, "dup-a.ttf"))
    make_font("Morvo Dup", "Regular").save(os.path.join(system, "dup-b.ttf"))
    make_font("Morvo Swap", "Regular").save(os.path.join(system, "swap-a.ttf"))
    make_font("Morvo Swap", "Normal").save(os.path.join(system, "swap-b.ttf"))
    make_font("Morvo Upper", "Regular").save(os.path.join(system, "upper.TTF"))
    make_font("Morvo Fon", "Regular").save(os.path.join(system, "skipped.fon"))
    with open(os.path.join(system, "bitmap.otf"), "w") as f:
        f.write(BDF)
    with open(os.path.join(system, "garbage.ttf"), "wb") as f:
        f.write(b"not a font at all" * 8)


if __name__ == "__main__":
    main()
