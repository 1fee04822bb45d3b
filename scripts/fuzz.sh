#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each for the given number of seconds (default 180). Corpora live in build-fuzz/corpus/<target>;
# a crashing input is left as build-fuzz/crash-* and belongs in the test suite as a regression case.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-180}
scripts/setup.sh clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"
status=0
for t in fuzz_link_receive fuzz_decoder fuzz_log_line fuzz_settings; do
  mkdir -p build-fuzz/corpus/$t
  echo "== $t, ${SECONDS_EACH}s"
  if ! (cd build-fuzz && ./fuzz/$t -max_total_time="$SECONDS_EACH" -max_len=4096 -print_final_stats=1 corpus/$t 2>&1 |
        grep -E "stat::number_of_executed_units|stat::new_units_added|ERROR|SUMMARY|Done" ); then
    status=1
  fi
done
exit $status
