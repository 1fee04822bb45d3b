#!/usr/bin/env bash
# Sets up, builds, starts the simulated reader as COM1 (QUAVI_SIM_COM to change) and the utility
# against it; extra arguments go to the simulator (see build/quavi-reader-sim --help).
# Without a display the window runs under Xvfb and a screenshot is written.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
COM=${QUAVI_SIM_COM:-1}
SHOT=${QUAVI_SCREENSHOT:-$PWD/build/quavi-utility.png}
simlog=$(mktemp)
build/quavi-reader-sim --com "$COM" --tags "${QUAVI_SIM_TAGS:-12}" --tamper-every 40 --di-every 25 "$@" >"$simlog" &
sim=$!
cleanup() { kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -f "$simlog"; }
trap cleanup EXIT
for _ in $(seq 50); do [ -s "$simlog" ] && break; sleep 0.1; done
kill -0 "$sim" 2>/dev/null || { echo "The simulated reader did not start" >&2; exit 1; }
echo "Simulated reader on $(head -n1 "$simlog") as COM$COM: choose COM$COM in the port list, then Read TAG."
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  build/quavi-utility
else
  echo "No display: running the window under Xvfb; screenshot to $SHOT"
  xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
    build/quavi-utility & app=$!
    sleep "${QUAVI_SHOT_DELAY:-3}"
    import -window root "'"$SHOT"'" && echo "Screenshot: '"$SHOT"'"
    if [ -n "${QUAVI_KEEP_RUNNING:-}" ]; then wait $app; else kill $app; fi'
fi
