#!/usr/bin/env bash
# Builds the benchmark preset and prints every figure: read loop (10, 1,000, 10,000 tags),
# one transaction, the tag table alone, start-up. Nothing here asserts a time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh libbenchmark-dev
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)"
B=build-bench
export QUAVI_SIM=$PWD/$B/quavi-reader-sim
CYCLES=${QUAVI_BENCH_CYCLES:-400}
echo "== machine: $(nproc) cores, $(free -g | awk '/Mem:/{print $2}') GiB, $(uname -r), $(date -u +%Y-%m-%d)"
echo "== read loop, whole program, 115200,n,8,1, Auto Save on, $CYCLES cycles"
for tags in 10 1000 10000; do $B/bench/read_loop_bench --tags "$tags" --cycles "$CYCLES"; done
echo "== one transaction over a pseudo-terminal"
$B/bench/transaction_bench --count "${QUAVI_BENCH_TRANSACTIONS:-500}"
echo "== tag table alone"
$B/bench/table_bench --benchmark_min_time=0.2
echo "== start-up, process start to window shown (offscreen), ms, 11 runs"
runs=$(for _ in $(seq 11); do $B/bench/startup_bench; done | sort -n)
echo "$runs" | tr '\n' ' '; echo
echo "median: $(echo "$runs" | sed -n 6p) ms"
