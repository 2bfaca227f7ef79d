#!/usr/bin/env bash
# Runs every benchmark of a build folder one after another; each prints its figures
# beside a peer measured in the same run. Not part of the tests.
set -uo pipefail
build=${1:?usage: run-benchmarks.sh <build folder>}
status=0
for bench in app/app_idle_bench capture/capture_bench recording/recording_bench \
             audio/audio_denoiser_bench stt/stt_live_bench server/server_upload_bench \
             hotkeys/hotkeys_latency_bench; do
  exe="$build/bench/$bench"
  [ -x "$exe" ] || continue
  echo "=== $bench"
  "$exe" || { echo "=== $bench failed"; status=1; }
done
exit $status
