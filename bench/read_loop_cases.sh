#!/usr/bin/env bash
# The read loop's four cases on the platform of QT_QPA_PLATFORM (bench/run.sh runs it offscreen
# and under Xvfb). Arguments: the bench build folder and the cycles of the settled cases.
set -euo pipefail
B=$1
CYCLES=$2
"$B"/bench/read_loop_bench --tags 10 --cycles "$CYCLES"
"$B"/bench/read_loop_bench --tags 10000 --cycles "$CYCLES"
"$B"/bench/read_loop_bench --tags 2000 --cycles 2000 --new
"$B"/bench/read_loop_bench --tags 10000 --cycles 10000 --new
# With the statistics columns and the RSSI chart shown.
"$B"/bench/read_loop_bench --tags 10000 --cycles "$CYCLES" --stats
"$B"/bench/read_loop_bench --tags 2000 --cycles 2000 --new --stats
# With the frame monitor open, listing every frame (empty polls too).
"$B"/bench/read_loop_bench --tags 10 --cycles "$CYCLES" --monitor
"$B"/bench/read_loop_bench --tags 10000 --cycles "$CYCLES" --stats --monitor
# Tamper alarms with every second report, each an event: without the monitor, with it open and
# 10,000 events listed, and opened then closed again.
"$B"/bench/read_loop_bench --tags 10 --cycles "$CYCLES" --alarms
"$B"/bench/read_loop_bench --tags 10 --cycles "$CYCLES" --alarms --events 10000 --monitor
"$B"/bench/read_loop_bench --tags 10 --cycles "$CYCLES" --alarms --events 10000 --monitor-closed
