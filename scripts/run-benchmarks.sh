#!/usr/bin/env bash
# Runs every benchmark of a build folder one after another; each prints its figures
# beside a peer measured in the same run. At the end, the lines each printed for the
# summary ("row: | ... |") as one table, with the machine's load before and after:
# the machine may be shared, so read the ratios to the peers rather than the times.
# Not part of the tests. ZT_BENCH_SECONDS sets the recordings' length (default 20).
set -uo pipefail
build=${1:?usage: run-benchmarks.sh <build folder>}
export ZT_BENCH_SECONDS=${ZT_BENCH_SECONDS:-20}
status=0
out=$(mktemp)
trap 'rm -f "$out"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
run() {  # run <label> <bench> [args...]
  local label=$1 exe="$build/bench/$2"
  shift 2
  [ -x "$exe" ] || { echo "=== $label: not built, skipped"; return; }
  echo "=== $label"
  "$exe" "$@" | tee -a "$out" || { echo "=== $label failed"; status=1; }
}
run "recording, full motion" recording/recording_bench
ZT_BENCH_SCENE=desktop run "recording, ordinary desktop" recording/recording_bench
run "video grab path" recording/video_grab_bench
run "hotkey to overlay" hotkeys/hotkeys_latency_bench
run "capture" capture/capture_bench
run "start-up and idle" app/app_idle_bench 10 7
run "denoiser" audio/audio_denoiser_bench
run "live transcription" stt/stt_live_bench
run "server uploads" server/server_upload_bench

echo
echo "Summary (load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores)"
echo "| What | Ours | Peer | Target |"
echo "|---|---|---|---|"
grep '^row: ' "$out" | sed 's/^row: //'
exit $status
