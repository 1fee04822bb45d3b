#!/usr/bin/env python3
"""No two parts of a folder of src/ include each other (a part: a header and its source file): a
pair that does is one part written as two, or a dependency that should point one way."""
import collections
import os
import re
import sys

src = sys.argv[1]
includes = collections.defaultdict(set)
for folder in sorted(os.listdir(src)):
    path = os.path.join(src, folder)
    if not os.path.isdir(path):
        continue
    for name in os.listdir(path):
        if not name.endswith((".h", ".cpp")):
            continue
        part = f"{folder}/{name.rsplit('.', 1)[0]}"
        with open(os.path.join(path, name), encoding="utf-8") as f:
            for line in f:
                m = re.match(r'#include "([^"]+)\.h"', line)
                if m and m.group(1).startswith(folder + "/") and m.group(1) != part:
                    includes[part].add(m.group(1))
pairs = sorted({tuple(sorted((a, b))) for a in includes for b in includes[a] if a in includes.get(b, ())})
for a, b in pairs:
    print(f"{a} and {b} include each other")
print(f"{len(includes)} parts checked, {len(pairs)} pairs that include each other")
sys.exit(1 if pairs else 0)
