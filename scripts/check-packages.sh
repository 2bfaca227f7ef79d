#!/usr/bin/env bash
# Checks the two Debian packages in DIR the way a user's system would see them:
#   lintian (no errors), desktop-file-validate, appstreamcli validate, systemd-analyze verify;
#   the program unpacked into an empty folder runs under Xvfb with no trace of the source
#   or build tree, shows its window, writes its config and quits on --action quit;
#   the server's unit refuses to start without the key, and the server started as the
#   unit starts it (an unprivileged user, its settings file) answers /health.
# Usage: scripts/check-packages.sh DIR
set -euo pipefail
dir=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-packages: FAIL: $*" >&2; exit 1; }
step() { echo "check-packages: $*"; }

app_deb=$(ls "$dir"/zorvik-tavolin_*.deb)
storage_deb=$(ls "$dir"/zorvik-storage_*.deb)

step "lintian"
lintian --fail-on error "$app_deb" "$storage_deb" || fail "lintian found errors"

chmod 755 "$work"
dpkg-deb -x "$app_deb" "$work/app"
dpkg-deb -x "$storage_deb" "$work/storage"

step "desktop entry and AppStream data"
desktop-file-validate "$work"/app/usr/share/applications/*.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net "$work"/app/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli validate"
for size in 16 22 24 32 48 64 128 256; do
  icon=$work/app/usr/share/icons/hicolor/${size}x${size}/apps/zorvik-tavolin.png
  [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "icon $icon is not ${size}x${size}"
done

step "dependencies include the libraries opened at run time"
depends=$(dpkg-deb -f "$app_deb" Depends)
for lib in libgtk-3-0 libpulse0 libcurl4; do
  grep -qE "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

step "no trace of the build tree in the program"
bin=$work/app/usr/bin/zorvik-tavolin
cache=${ZT_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zorvik-tavolin}
if ldd "$bin" | grep -e "not found" -e "$src" -e "$cache"; then fail "ldd: libraries missing or from the build tree"; fi
if strings -a "$bin" | grep -F -e "$src" -e "$cache"; then fail "the binary names the source or build tree"; fi

step "the unpacked program runs under Xvfb"
mkdir -m 700 "$work/run"
mkdir "$work/home"
exec 5> "$work/displayfd"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
display=:$(head -n1 "$work/displayfd")
[ "$display" != ":" ] || fail "Xvfb did not start"
run_env=(env -i PATH=/usr/bin:/bin DISPLAY="$display" HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
         NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory NO_COLOR=1)
(cd "$work" && "${run_env[@]}" "$bin" > "$work/app.log" 2>&1) &
app=$!
pids+=($app)
"${run_env[@]}" timeout 60 xdotool search --sync --onlyvisible --name '^Zorvik Tavolin$' >/dev/null \
  || fail "no window; log: $(cat "$work/app.log")"
config=$work/home/.config/Zorvik/Zorvik_Tavolin/config/config.toml
for _ in $(seq 100); do [ -s "$config" ] && break; sleep 0.1; done
[ -s "$config" ] || fail "no config written at $config"
"${run_env[@]}" timeout 5 "$bin" --action quit || fail "--action quit"
for _ in $(seq 200); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "--action quit did not end the program"
wait "$app" || fail "the program ended with status $?"
if grep -F "$src" "$work/app.log"; then fail "the program's log names the build tree"; fi

step "systemd unit"
unit=$work/storage/lib/systemd/system/zorvik-storage.service
systemd-analyze verify "$unit" || fail "systemd-analyze verify"
[ -f "$work/storage/etc/default/zorvik-storage" ] || fail "no settings file"
grep -qx "/etc/default/zorvik-storage" <(dpkg-deb --ctrl-tarfile "$storage_deb" | tar -xO ./conffiles) \
  || fail "the settings file is not a conffile"

step "the unit refuses to start without the key"
# The unit's own check, as systemd runs it ("$$" is systemd's escape for "$").
pre=$(sed -n 's/^ExecStartPre=\/bin\/sh -c //p' "$unit" | sed "s/^'//; s/'\$//; s/\\\$\\\$/\$/g")
set +e
(set -a; . "$work/storage/etc/default/zorvik-storage"; /bin/sh -c "$pre") 2> "$work/refusal.txt"
status=$?
set -e
[ "$status" = 78 ] || fail "the start check passed without a key (status $status)"
grep -q "BREVANT_API_KEY" "$work/refusal.txt" || fail "the refusal does not name the key"

step "the server started as the unit starts it answers /health"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
settings=$work/zorvik-storage.env
cp "$work/storage/etc/default/zorvik-storage" "$settings"
cat >> "$settings" <<ENV
PUBLIC_BASE_URL=http://127.0.0.1:$port
BREVANT_API_KEY=zorvik_check_packages_$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
LISTEN_ADDR=127.0.0.1:$port
ENV
mkdir -m 750 "$work/state"
chown nobody:nogroup "$work/state"
(set -a; . "$settings"; set +a
 /bin/sh -c "$pre" || exit 1
 exec setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs \
   /usr/bin/env DATA_DIR="$work/state" "$work/storage/usr/bin/zorvik-storage") > "$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  curl -fsS "http://127.0.0.1:$port/health" > "$work/health.json" 2>/dev/null && break
  sleep 0.1
done
grep -q '"status":"ok"' "$work/health.json" 2>/dev/null || fail "no /health; log: $(cat "$work/server.log")"
[ -f "$work/state/items.sqlite3" ] || fail "the server did not keep its data in DATA_DIR"

step "all checks passed"
