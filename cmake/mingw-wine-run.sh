#!/usr/bin/env bash
# mingw-wine-run.sh WINE PROGRAM.exe [ARGS...]: the Windows build's programs under Wine,
# for CTest, test discovery and build steps.
# The first program of a Wine session starts its system processes (services, devices),
# which keep that program's standard error open for as long as the session lasts. Were
# that the pipe CTest reads, the test would last as long as the session; so Wine writes
# standard error to a file, passed on when the program ends.
set -uo pipefail
wine=$1
shift
err=$(mktemp)
"$wine" "$@" 2>"$err"
rc=$?
cat "$err" >&2
rm -f "$err"
exit "$rc"
