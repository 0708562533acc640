#!/usr/bin/env python3
"""Recomputes the patch errors and height ranges of a height field dump from its samples.

Usage: check_patch_errors.py DUMP_PROGRAM WORK_DIRECTORY
"""
import os
import struct
import subprocess
import sys


def main():
    program, directory = sys.argv[1], sys.argv[2]
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "heightmap.bin")
    subprocess.run([program, path], check=True)
    with open(path, "rb") as f:
        data = f.read()
    width, levels = struct.unpack_from("<ii", data, 0)
    (scale_y,) = struct.unpack_from("<f", data, 8)
    offset = 12
    heights = struct.unpack_from("<%dh" % (width * width), data, offset)
    offset += 2 * width * width
    patches = sum(4 ** (levels - j) for j in range(levels + 1))
    errors = struct.unpack_from("<%df" % patches, data, offset)
    offset += 4 * patches
    bounds = struct.unpack_from("<%df" % (2 * patches), data, offset)
    offset += 8 * patches
    assert offset == len(data), "dump has %d bytes, expected %d" % (len(data), offset)
    assert width == 16 * 2 ** levels + 1

    def sample(x, y):
        x = min(max(x, 0), width - 1)
        y = min(max(y, 0), width - 1)
        return heights[x * width + y]

    failures = 0
    index = 0
    for level in range(levels + 1):
        side = 2 ** (levels - level)
        step = 2 ** level
        span = 16 * step
        for py in range(side):
            for px in range(side):
                block = [[sample(step * (16 * px + r), step * (16 * py + c)) * scale_y / 32766.0
                          for c in range(17)] for r in range(17)]
                worst = 0.0
                if level > 0:
                    for m in range(span + 1):
                        r0 = m // step
                        r1 = min(r0 + 1, 16)
                        fr = (m % step) / step
                        for n in range(span + 1):
                            c0 = n // step
                            c1 = min(c0 + 1, 16)
                            fc = (n % step) / step
                            near = block[r0][c0] + fc * (block[r0][c1] - block[r0][c0])
                            far = block[r1][c0] + fc * (block[r1][c1] - block[r1][c0])
                            value = near + fr * (far - near)
                            actual = sample(span * px + m, span * py + n) * scale_y / 32766.0
                            worst = max(worst, abs(value - actual))
                values = [v for row in block for v in row]
                low = min(values) / scale_y
                high = max(values) / scale_y
                checks = [("error", errors[index], worst, 1e-4 * scale_y),
                          ("min", bounds[2 * index], low, 1e-6),
                          ("max", bounds[2 * index + 1], high, 1e-6)]
                for name, got, expected, tolerance in checks:
                    if abs(got - expected) > tolerance:
                        failures += 1
                        print("patch %d (%d, %d, level %d) %s: engine %r, expected %r"
                              % (index, px, py, level, name, got, expected))
                index += 1
    if failures:
        sys.exit(1)
    nonzero = sum(1 for e in errors if e > 0)
    print("%d patches checked, %d with a non-zero error" % (patches, nonzero))


if __name__ == "__main__":
    main()
