#!/usr/bin/env python3
"""same-outputs.py MANIFEST DIR_A DIR_B: prints "same" when every file the
manifest lists (first tab-separated field, a path under both folders) is in
both with one SHA-256, else "N differ"."""
import hashlib
import os
import sys


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def main():
    manifest, a, b = sys.argv[1:4]
    bad = 0
    with open(manifest, encoding="utf-8") as listed:
        for line in listed:
            path = line.split("\t")[0]
            pa, pb = os.path.join(a, path), os.path.join(b, path)
            if not (os.path.isfile(pa) and os.path.isfile(pb)) or sha(pa) != sha(pb):
                bad += 1
    print("same" if bad == 0 else "%d differ" % bad)


if __name__ == "__main__":
    main()
