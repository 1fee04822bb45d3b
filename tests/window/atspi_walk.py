#!/usr/bin/python3
"""The window as a screen reader meets it, through AT-SPI itself.

Run by atspi_walk.sh inside its own X server, D-Bus session and accessibility bus. On every page:
each control that takes the focus has a role, a name of its own (no two alike in view, none made up
from an object's name) and, for a list, its choice as its text. Then by keyboard alone: Tab walks
the window, and every stop is said by a role and a name.
"""
import re
import subprocess
import sys
import time

import pyatspi

MADE_UP = re.compile(r"^(Label|Panel|Shape) ?\d+$|^qt_|^(pc|pn|sb|btn|cmb|grd|ed) [A-Z]")
QUIET_ROLES = {"filler", "panel", "unknown", "redundant object"}
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def application(timeout=30.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.childCount > 0:
                for i in range(app.childCount):
                    frame = app.getChildAtIndex(i)
                    if frame is not None and frame.name.startswith("Quavi Utility"):
                        return frame
        time.sleep(0.2)
    raise SystemExit("FAIL: the window never appeared on the accessibility bus")


def controls(root):
    """The showing controls that take the focus, in tree order (a table's cells are its own)."""
    found = []

    def walk(a):
        try:
            states = a.getState()
            role = a.getRoleName()
        except Exception:
            return
        if not states.contains(pyatspi.STATE_SHOWING):
            return
        if states.contains(pyatspi.STATE_FOCUSABLE) and role != "page tab":
            found.append(a)
        if role in ("table", "list", "tree table", "combo box"):
            return
        for i in range(a.childCount):
            child = a.getChildAtIndex(i)
            if child is not None:
                walk(child)

    walk(root)
    return found


def said(a):
    """What a screen reader says of a control: its label's words (a list's), then its name."""
    labels = [r.getTarget(i).name for r in a.getRelationSet()
              if r.getRelationType() == pyatspi.RELATION_LABELLED_BY for i in range(r.getNTargets())]
    return ", ".join([label.strip() for label in labels if label.strip()] + [a.name.strip()])


def check_view(root, where):
    names = {}
    for a in controls(root):
        role, name = a.getRoleName(), said(a)
        what = f"{where}: {role} {name!r}"
        if role in QUIET_ROLES and name != "Pages":
            fail(what + " has no role a screen reader can say")
        if not a.name.strip():
            fail(what + " has no name")
            continue
        if MADE_UP.search(a.name):
            fail(what + " is a name made up from an object's name")
        if role == "page tab list":
            continue
        if role == "combo box" and name == a.name.strip():
            fail(what + " has no label saying what it chooses")
        if name in names:
            fail(f"{what} and {names[name]} are said alike")
        names[name] = f"{role} {name!r}"
    return len(names)


def pages(frame):
    for a in controls(frame):
        if a.getRoleName() == "page tab list":
            children = [a.getChildAtIndex(i) for i in range(a.childCount)]
            return [c for c in children if c is not None and c.getRoleName() == "page tab"]
    fail("no page tab list found")
    return []


def main():
    frame = application()
    time.sleep(1.0)
    tabs = pages(frame)
    seen = 0
    for tab in tabs:
        tab.queryAction().doAction(0)
        time.sleep(0.4)
        count = check_view(frame, "page " + tab.name)
        print(f"page {tab.name}: {count} controls said, each by its own name", flush=True)
        seen += 1
    if seen < 5:
        fail(f"only {seen} pages found")

    # By keyboard alone: every Tab stop says a role and a name.
    subprocess.run(["xdotool", "search", "--sync", "--name", "Quavi Utility", "windowactivate", "--sync"],
                   check=False, capture_output=True)
    time.sleep(0.5)
    stops = []
    for _ in range(70):
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        time.sleep(0.15)
        focused = [a for a in controls(frame) if a.getState().contains(pyatspi.STATE_FOCUSED)]
        if not focused:
            fail(f"Tab stop {len(stops) + 1} shows no focus to a screen reader")
            continue
        a = focused[-1]
        stops.append((a.getRoleName(), said(a)))
        if not a.name.strip() or a.getRoleName() in QUIET_ROLES - {"filler"}:
            fail(f"Tab stop {len(stops)} is said {a.getRoleName()!r} {a.name!r}")
    distinct = len(set(stops))
    print(f"Tab: {len(stops)} stops, {distinct} distinct controls, each said by a role and a name", flush=True)
    if distinct < 30:
        fail(f"Tab reached only {distinct} controls")
    if failures:
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main()
