#!/usr/bin/env bash
# Soak: the real window reads against quavi-reader-sim with Auto Save on for a long time
# (seconds, default 3600) and prints RSS and open descriptors every sample (default 60 s).
#   scripts/soak.sh [SECONDS] [SAMPLE_SECONDS] [TAGS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh libbenchmark-dev
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)" --target read_loop_bench quavi-reader-sim
export QUAVI_SIM=$PWD/build-bench/quavi-reader-sim
build-bench/bench/read_loop_bench --tags "${3:-1000}" --soak "${1:-3600}" --sample "${2:-60}" 2>/dev/null
