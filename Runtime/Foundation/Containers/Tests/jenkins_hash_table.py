#!/usr/bin/env python3
"""Jenkins' 32-bit integer hash, written out step by step apart from the C++ map.

Without arguments: prints the table rows of the keys below for the C++ test.
With --check FILE: verifies that the rows between the hash-table markers of FILE
equal this transcription; exits 1 on the first difference.
"""
import re
import sys

MASK = 0xFFFFFFFF

KEYS = [0, 1, 2, 11, 12, 100, 4242, 65535, 65536, 0x7FFFFFFF, -3, -12, -10002, -0x7FFFFFFF]


def jenkins(key):
    a = key & MASK
    a = ((a + 0x7ED55D16) + (a << 12)) & MASK
    a = ((a ^ 0xC761C23C) ^ (a >> 19)) & MASK
    a = ((a + 0x165667B1) + (a << 5)) & MASK
    a = ((a + 0xD3A2646C) ^ (a << 9)) & MASK
    a = ((a + 0xFD7046C5) + (a << 3)) & MASK
    a = ((a ^ 0xB55A4F09) ^ (a >> 16)) & MASK
    return a


def rows():
    return ["    {%d, 0x%08Xu}," % (k, jenkins(k)) for k in KEYS]


def check(path):
    text = open(path, encoding="utf-8").read()
    body = text.split("// hash-table-begin", 1)[1].split("// hash-table-end", 1)[0]
    found = re.findall(r"\{(-?\d+), 0x([0-9A-Fa-f]{8})u\}", body)
    if not found:
        print("no hash rows in", path)
        return 1
    for key, value in found:
        expected = jenkins(int(key))
        if int(value, 16) != expected:
            print("key %s: table says 0x%s, transcription gives 0x%08X" % (key, value, expected))
            return 1
    print("%d hash rows agree" % len(found))
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2]))
    print("\n".join(rows()))
