#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each for the given number of seconds (default 180), or with --runs N for N executions each.
# Corpora live in build-fuzz/corpus/<target>; a crashing input is left as build-fuzz/crash-* and
# belongs in the test suite as a regression case. Targets run two at a time on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
limit="-max_total_time=${1:-180}"
if [ "${1:-}" = "--runs" ]; then limit="-runs=${2:?--runs takes a number}"; fi
scripts/setup.sh clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"
targets=(fuzz_link_receive fuzz_decoder fuzz_log_line fuzz_settings fuzz_tag_ack fuzz_site_message fuzz_config_files
  fuzz_site_inputs fuzz_kept_state)
run() {
  local t=$1
  mkdir -p build-fuzz/corpus/$t
  (cd build-fuzz && ./fuzz/$t "$limit" -max_len=4096 -print_final_stats=1 corpus/$t >"$t.out" 2>&1)
  local rc=$?
  echo "== $t ($limit): exit $rc"
  grep -E "stat::number_of_executed_units|stat::new_units_added|stat::average_exec_per_sec|ERROR|SUMMARY" "build-fuzz/$t.out" || true
  return $rc
}
status=0
pids=()
for t in "${targets[@]}"; do
  run "$t" & pids+=($!)
  if [ ${#pids[@]} -ge "$(nproc)" ]; then wait "${pids[0]}" || status=1; pids=("${pids[@]:1}"); fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
