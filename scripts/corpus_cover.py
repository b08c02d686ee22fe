#!/usr/bin/env python3
"""Picks a few archives of the corpus that between them carry every tag its manifest knows.

For a run that can afford a few dozen program starts, not one per archive (the i686 smoke test
under qemu): greedily the archive that adds the most tags not yet carried, the smaller first on a
tie, then the largest intact archive that unpacks to at most 16 MiB, so that the inflater also
gets real work at a cost an emulated run can bear. Prints a line for each: its path, relative to
the corpus folder given as the only argument, a tab, and the password of its encrypted entries
(empty when it has none).
"""
import json
import os
import sys


def main():
    corpus = sys.argv[1]
    with open(os.path.join(corpus, "manifest.json"), encoding="utf-8") as f:
        archives = [a for a in json.load(f)["archives"]
                    if os.path.isfile(os.path.join(corpus, a["path"]))]
    left = {tag for a in archives for tag in a["tags"]}
    picked = []
    while left:
        best = max(archives,
                   key=lambda a: (len(left & set(a["tags"])), -a["size_bytes"], a["path"]))
        picked.append(best)
        left -= set(best["tags"])
    intact = [a for a in archives
              if a["entries"] and all(e.get("intact") for e in a["entries"])
              and sum(e["size"] or 0 for e in a["entries"]) <= 16 << 20 and a not in picked]
    if intact:
        picked.append(max(intact, key=lambda a: (a["size_bytes"], a["path"])))
    for archive in picked:
        passwords = [e["password"] for e in archive["entries"] if e.get("password")]
        print(f"{archive['path']}\t{passwords[0] if passwords else ''}")


if __name__ == "__main__":
    main()
