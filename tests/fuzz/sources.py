#!/usr/bin/env python3
"""Prints the sources under src/ that the given files reach through their
#include "..." lines: each header found and the .cpp beside it, followed in
turn, so a random run builds with what its code uses today.
Usage: sources.py REPO FILE..."""
import os
import re
import sys

src = os.path.join(os.path.abspath(sys.argv[1]), "src")
todo = [os.path.abspath(f) for f in sys.argv[2:]]
seen = set()
units = []
while todo:
    f = todo.pop()
    if f in seen or not os.path.exists(f):
        continue
    seen.add(f)
    if f.endswith(".cpp") and f.startswith(src + os.sep):
        units.append(f)
    with open(f, encoding="utf-8") as text:
        for name in re.findall(r'^#include "([^"]+)"', text.read(), re.M):
            header = os.path.join(src, name)
            if os.path.exists(header):
                todo += [header, os.path.splitext(header)[0] + ".cpp"]
print("\n".join(sorted(units)))
