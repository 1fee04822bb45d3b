#!/usr/bin/env python3
"""Every relative link and image of the documents resolves: a file (or folder) that is there, and
for a link into a Markdown file with #anchor, a heading that makes that anchor."""
import os
import re
import sys

root = sys.argv[1]
docs = [os.path.join(root, "README.md")]
for folder, _, files in os.walk(os.path.join(root, "docs")):
    docs += [os.path.join(folder, f) for f in files if f.endswith(".md")]
docs += [os.path.join(root, f) for f in os.listdir(root) if f.endswith(".md") and f != "README.md"]

link = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")


def anchors(path):
    out = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"#+\s+(.*)", line)
            if m:
                text = re.sub(r"[^\w\- ]", "", m.group(1).strip().lower())
                out.add(text.replace(" ", "-"))
    return out


broken = []
checked = 0
for doc in sorted(set(docs)):
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    # Code blocks and spans hold examples, not links.
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    text = re.sub(r"`[^`\n]*`", "", text)
    for target in link.findall(text):
        if re.match(r"^[a-z]+:", target):
            continue
        checked += 1
        path, _, anchor = target.partition("#")
        where = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
        if not os.path.exists(where):
            broken.append(f"{os.path.relpath(doc, root)}: {target} (no such file)")
        elif anchor and where.endswith(".md") and anchor.lower() not in anchors(where):
            broken.append(f"{os.path.relpath(doc, root)}: {target} (no such heading)")
for b in broken:
    print(b)
print(f"{len(docs)} documents, {checked} relative links and images checked, {len(broken)} broken")
sys.exit(1 if broken else 0)
