#!/usr/bin/env python3
"""The xorshift128 generator, written out step by step apart from the C++ class.

Seeding s: x = s, y = 1812433253 s + 1, z = 1812433253 y + 1, w = 1812433253 z + 1.
Next: t = x ^ (x << 11); x, y, z = y, z, w; w = w ^ (w >> 19) ^ t ^ (t >> 8); answer w.
Float: (Next & 0x7FFFFF) times the single-precision value of 1 / 8388607, rounded to single.

Without arguments: prints the table rows (seed, first five words, first three floats' bits).
With --check FILE: verifies that the rows between the rand-table markers of FILE equal this
transcription; exits 1 on the first difference.
"""
import re
import struct
import sys

MASK = 0xFFFFFFFF
SEEDS = [0, 1, 42, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 123456789]


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def f32_bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


SCALE = f32(1.0 / 8388607.0)


class Xorshift128:
    def __init__(self, seed):
        self.x = seed & MASK
        self.y = (1812433253 * self.x + 1) & MASK
        self.z = (1812433253 * self.y + 1) & MASK
        self.w = (1812433253 * self.z + 1) & MASK

    def next(self):
        t = (self.x ^ (self.x << 11)) & MASK
        self.x, self.y, self.z = self.y, self.z, self.w
        self.w = (self.w ^ (self.w >> 19) ^ t ^ (t >> 8)) & MASK
        return self.w

    def next_float(self):
        # The 23-bit integer is exact in single precision; one rounding of the product.
        return f32((self.next() & 0x7FFFFF) * SCALE)


def row(seed):
    words = Xorshift128(seed)
    first_words = [words.next() for _ in range(5)]
    floats = Xorshift128(seed)
    float_bits = [f32_bits(floats.next_float()) for _ in range(3)]
    return "    {0x%08Xu, {%s}, {%s}}," % (
        seed, ", ".join("0x%08Xu" % w for w in first_words), ", ".join("0x%08Xu" % b for b in float_bits))


def rows():
    return [row(seed) for seed in SEEDS]


def check(path):
    text = open(path, encoding="utf-8").read()
    body = text.split("// rand-table-begin", 1)[1].split("// rand-table-end", 1)[0]
    found = [line.strip() for line in body.splitlines() if line.strip().startswith("{")]
    expected = [r.strip() for r in rows()]
    if found != expected:
        for have, want in zip(found + [""] * len(expected), expected):
            if have != want:
                print("table row:     %s\ntranscription: %s" % (have, want))
                return 1
        print("%d rows in the table, %d in the transcription" % (len(found), len(expected)))
        return 1
    print("%d rand rows agree" % len(found))
    return 0


if __name__ == "__main__":
    assert SCALE * 0x7FFFFF >= 1.0 - 2 ** -24, "the scale must map 0x7FFFFF onto 1"
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2]))
    print("\n".join(rows()))
