#!/usr/bin/env bash
# run-on-desktop.sh HEADLESS_PA WINEPREFIX PROGRAM.exe [ARGS...]
# Runs a Windows test program under Wine on a private X server, with a private
# PulseAudio daemon (null speaker, a "mic" source fed from the "micfeed" sink) that
# plays speech into the microphone for as long as the program runs. Wine gets a prefix
# of its own, whose server is stopped at the end so nothing holds the X server.
set -euo pipefail
pa_config=$1 prefix=$2
shift 2
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
pids=()
cleanup() {
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# X server: -displayfd reports the display number once it accepts clients.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
read -r display <"$work/display"
export DISPLAY=":$display"

# Sound server, isolated from any other; it keeps nothing from run to run.
mkdir -m 700 "$work/runtime"
export HOME="$work" XDG_RUNTIME_DIR="$work/runtime" PULSE_SERVER="unix:$work/runtime/pulse/native"
env -u PULSE_SERVER pulseaudio -n -F "$pa_config" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  >"$work/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  pactl info >/dev/null 2>&1 && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/pulse.log" >&2; exit 1; }
  sleep 0.05
done
pactl info >/dev/null
# Speech into the microphone, again and again.
espeak-ng -v ru -w "$work/speech.wav" "Проверка микрофона, раз, два, три." 2>/dev/null
( while :; do paplay -d micfeed "$work/speech.wav" || exit 0; done ) &
pids+=($!)

# Wine's home outlives this run: Wine links the prefix's Desktop, Documents, Pictures...
# to folders of the home it was made under.
export HOME="$prefix.home" WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$HOME"
# A prefix made under a home that is gone has no desktop folder, and Wine's file
# dialogs fail without one: it is made again.
if [ -L "$prefix/drive_c/users/$(id -un)/Desktop" ] && [ ! -e "$prefix/drive_c/users/$(id -un)/Desktop" ]; then
  rm -rf "$prefix"
fi
mkdir -p "$prefix"
"$wine" "$@"
