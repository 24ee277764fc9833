#!/usr/bin/env python3
"""Turns a built executable into the Linux package's build, in place.

The program holds the marker "mivra-package-build=0" once (src/core/version.cpp);
its last byte becomes "1", which makes the program a package build: no update
address, and an about view that says the package manager brings updates. The
file is otherwise unchanged, so the package needs no build of its own.

    python3 tools/mark_package_build.py <executable>
"""

import sys

MARKER = b"mivra-package-build="


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: mark_package_build.py <executable>")
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    found = []
    at = data.find(MARKER)
    while at != -1:
        if at + len(MARKER) < len(data) and data[at + len(MARKER)] in b"01":
            found.append(at)
        at = data.find(MARKER, at + 1)
    if len(found) != 1:
        sys.exit("%s: expected the package marker once, found it %d times" % (path, len(found)))
    data[found[0] + len(MARKER)] = ord("1")
    with open(path, "r+b") as f:
        f.write(data)


if __name__ == "__main__":
    main()
