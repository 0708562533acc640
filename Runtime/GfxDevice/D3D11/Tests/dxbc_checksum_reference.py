#!/usr/bin/env python3
"""Independent model of the container checksum: MD5 rounds written out here, with the container's
own final padding. Prints the digests that DxbcContainerTests compares against; the inputs are
bytes (7 * i + 3) & 0xFF for the listed lengths."""
import math
import struct

SHIFTS = [7, 12, 17, 22] * 4 + [5, 9, 14, 20] * 4 + [4, 11, 16, 23] * 4 + [6, 10, 15, 21] * 4
CONSTANTS = [int(abs(math.sin(i + 1)) * 2**32) & 0xFFFFFFFF for i in range(64)]


def rotate(x, n):
    return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF


def compress(state, block):
    words = struct.unpack("<16I", block)
    a, b, c, d = state
    for i in range(64):
        if i < 16:
            f, g = (b & c) | (~b & d), i
        elif i < 32:
            f, g = (d & b) | (~d & c), (5 * i + 1) % 16
        elif i < 48:
            f, g = b ^ c ^ d, (3 * i + 5) % 16
        else:
            f, g = c ^ (b | ~d), (7 * i) % 16
        f = (f + a + CONSTANTS[i] + words[g]) & 0xFFFFFFFF
        a, d, c = d, c, b
        b = (b + rotate(f, SHIFTS[i])) & 0xFFFFFFFF
    return [(x + y) & 0xFFFFFFFF for x, y in zip(state, [a, b, c, d])]


def checksum(data):
    state = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    whole = len(data) // 64 * 64
    for offset in range(0, whole, 64):
        state = compress(state, data[offset:offset + 64])
    rest = data[whole:]
    bits = (8 * len(data)) & 0xFFFFFFFF
    tail = struct.pack("<I", (bits >> 2) | 1)
    if len(rest) <= 55:
        block = struct.pack("<I", bits) + rest + b"\x80"
        state = compress(state, block + bytes(60 - len(block)) + tail)
    else:
        block = rest + b"\x80"
        state = compress(state, block + bytes(64 - len(block)))
        state = compress(state, struct.pack("<I", bits) + bytes(56) + tail)
    return struct.pack("<4I", *state)


if __name__ == "__main__":
    for length in (0, 12, 55, 56, 63, 64, 65, 119, 120):
        data = bytes((7 * i + 3) & 0xFF for i in range(length))
        print(f'{{{length}, "{checksum(data).hex()}"}},')
