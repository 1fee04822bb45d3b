#!/usr/bin/env bash
# The window through AT-SPI itself, as a screen reader meets it: its own X server with a window
# manager, D-Bus session and accessibility bus, the utility on them, then atspi_walk.py.
# Usage: atspi_walk.sh BUILD_DIR. Exit 77 (skipped) where the tools are not installed.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
launcher=/usr/libexec/at-spi-bus-launcher
for tool in xvfb-run dbus-run-session openbox xdotool /usr/bin/python3 "$launcher"; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export BUILD="$build" HERE="$here" WORK="$work" LAUNCHER="$launcher"
xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- bash -c '
  set -u
  openbox >"$WORK/openbox.log" 2>&1 & wm=$!
  "$LAUNCHER" --launch-immediately >"$WORK/bus.log" 2>&1 & bus=$!
  sleep 1
  # A home of its own: no remembered window place or settings of the one who runs the tests.
  HOME="$WORK" XDG_CONFIG_HOME="$WORK/config" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    "$BUILD/quavi-utility" >"$WORK/utility.log" 2>&1 & app=$!
  /usr/bin/python3 "$HERE/atspi_walk.py"; rc=$?
  kill $app $bus $wm 2>/dev/null; wait $app 2>/dev/null
  [ $rc -eq 0 ] || sed "s/^/utility: /" "$WORK/utility.log" | tail -20
  exit $rc'
