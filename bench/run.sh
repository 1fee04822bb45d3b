#!/usr/bin/env bash
# Builds the benchmark preset and prints every figure: the read loop in four cases (10 and 10,000
# tags settled, a stream of 2,000 and of 10,000 new tags) and two with the statistics columns and
# chart shown, on the offscreen platform and on a real X server (Xvfb, xcb), one transaction, the
# tag table alone, start-up. Nothing asserts a time.
# QUAVI_BENCH_CYCLES sets the cycles of the settled cases (default 400); QUAVI_BENCH_PLATFORMS
# the platforms (default "offscreen xcb").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh libbenchmark-dev xvfb xauth python3
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)"
B=build-bench
export QUAVI_SIM=$PWD/$B/quavi-reader-sim
CYCLES=${QUAVI_BENCH_CYCLES:-400}
# The offscreen platform with a desktop's screen: the window opens at its design size there (the
# platform's own 800 x 600 screen would make it shrink to fit).
OFFSCREEN="offscreen:configfile=$PWD/tests/support/offscreen_screen.json"
echo "== machine: $(nproc) cores, $(free -g | awk '/Mem:/{print $2}') GiB, $(uname -r), $(date -u +%Y-%m-%d)"
echo "== read loop, whole program, 115200,n,8,1, Auto Save on"
for platform in ${QUAVI_BENCH_PLATFORMS:-offscreen xcb}; do
  if [ "$platform" = xcb ]; then
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" bench/read_loop_cases.sh "$B" "$CYCLES"
  else
    QT_QPA_PLATFORM=${platform/#offscreen/$OFFSCREEN} bench/read_loop_cases.sh "$B" "$CYCLES"
  fi
done 2> >(grep -v XDG_RUNTIME_DIR >&2)
echo "== one transaction over a pseudo-terminal"
$B/bench/transaction_bench --count "${QUAVI_BENCH_TRANSACTIONS:-500}"
echo "== tag table alone"
$B/bench/table_bench --benchmark_min_time=0.2
echo "== start-up, process start to window shown (offscreen), ms, 11 runs"
runs=$(for _ in $(seq 11); do QT_QPA_PLATFORM=$OFFSCREEN $B/bench/startup_bench; done | sort -n)
echo "$runs" | tr '\n' ' '; echo
echo "median: $(echo "$runs" | sed -n 6p) ms"
echo "== gateways into one local mosquitto (publish interval 0 and 10 s)"
QUAVI_CLI=$PWD/$B/quavi-cli python3 bench/gateway_bench.py scale --gateways "${QUAVI_BENCH_GATEWAYS:-1,4,8}"
echo "== a run's reports over a link with a 1 s round trip to the broker"
QUAVI_CLI=$PWD/$B/quavi-cli python3 bench/gateway_bench.py rtt --seconds 30
echo "== a gateway killed (SIGKILL) at random moments with the broker away: what never arrived"
QUAVI_CLI=$PWD/$B/quavi-cli python3 bench/gateway_bench.py kill --kills 5
echo "== a burst of tag commands: reading and the watchdog meanwhile"
QUAVI_CLI=$PWD/$B/quavi-cli python3 bench/gateway_bench.py burst
echo "== the site's zone decisions against where walking tags really are"
$B/bench/site_zones_bench --tags 20 --hours 2
echo "== the zone tracker's tick, nothing heard"
$B/bench/site_tick_bench --tags 20000 --gateways 1000
echo "== the site service under load: SQLite, PostgreSQL; delay to the bus; history size; memory"
scripts/setup.sh postgresql curl
bench/site_bench.sh "$B"
echo "== the site's web page with 1,000 tags live (Debian's Chromium, headless)"
scripts/setup.sh chromium
$B/bench/site_page_bench "$B" --tags 1000 --seconds 20
echo "== one tag's day of visits from a year of history (10,000 tags, 6 visits a day: some 4 GB)"
rm -f /tmp/quavi-site-year.db*
$B/bench/site_query_bench --database sqlite:/tmp/quavi-site-year.db --tags "${QUAVI_SITE_YEAR_TAGS:-10000}" --days 365
rm -f /tmp/quavi-site-year.db*
