#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under build/fuzz and runs each for the
# given number of seconds, starting from its seeds in fuzz/corpus/<target>.
# New inputs stay in the build folder; a crash input is copied into
# fuzz/crashes/<target>/ (replayed by the normal tests from then on).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build/fuzz
cxx=$(command -v clang++-16 || true)
cc=$(command -v clang-16 || true)
if [ -z "$cxx" ]; then
  echo "fuzz: clang++-16 is missing (scripts/install-deps.sh fuzz installs it)" >&2
  exit 2
fi

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >/dev/null
targets=(config_toml hotkey onnx_model server_request server_response)
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

failed=0
printf '%-16s %12s %10s %s\n' target executions exec/s result
for t in "${targets[@]}"; do
  work="$build/work/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$work" "$artifacts"
  log="$build/$t.log"
  status=0
  # Leaks are reported as faults too; -rss_limit_mb bounds what one input may take.
  "$build/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  result=clean
  if [ "$status" -ne 0 ]; then
    failed=1
    result="FAULT (see $log)"
    mkdir -p "fuzz/crashes/$t"
    for f in "$artifacts"/*; do
      [ -f "$f" ] && cp "$f" "fuzz/crashes/$t/" && result="$result; kept $(basename "$f")"
    done
  fi
  printf '%-16s %12s %10s %s\n' "$t" "${runs:-?}" "${speed:-?}" "$result"
done
exit $failed
