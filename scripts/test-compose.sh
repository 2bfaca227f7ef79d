#!/usr/bin/env bash
# End-to-end check of the server's container deployment, as a user runs it:
# `docker-compose up -d --build` with server/docker-compose.yml, then /health, an upload,
# a wrong key refused, and the data kept across `down`/`up`. Also checks that the build
# context holds only the server's sources and that the API key (server/.env) is in no
# image layer. Run through `./zt compose`; too slow for every test run (image build).
#
# Needs root: it starts a dockerd of its own on a private socket, data root and bridge,
# so it neither needs nor touches a system docker, and stops it at the end. The base
# image is made with debootstrap from the Debian mirror apt is configured with (no
# registry needed) and imported under the name server/Dockerfile builds FROM.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env=ZT_CACHE_DIR,XDG_CACHE_HOME,HOME "$0" "$@"
# Debian's docker.io, docker-compose and python3 (the ones apt-packages-compose.txt installs)
# come before any other copy on the PATH.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH

src=$(cd "$(dirname "$0")/.." && pwd)
cache=${ZT_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zorvik-tavolin}
compose_file=$src/server/docker-compose.yml
env_file=$src/server/.env
env_mark="# written by scripts/test-compose.sh"
bridge=zt-compose0          # private bridge of the test's dockerd (interface names: 15 chars)
bridge_addr=10.213.47.1/24
started=$(date +%s)

say() { printf '[%4ds] %s\n' "$(($(date +%s) - started))" "$*"; }
fail() { say "FAIL: $*"; exit 1; }

base_image=$(awk 'toupper($1) == "FROM" { print $2; exit }' "$src/server/Dockerfile")
[ -n "$base_image" ] || fail "no FROM line in server/Dockerfile"
image=$(awk '$1 == "image:" { print $2; exit }' "$compose_file")

if [ -e "$env_file" ] && ! head -1 "$env_file" | grep -qxF "$env_mark"; then
  fail "server/.env exists and is not this test's; move it away first (the test writes its own key there)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zt-compose.XXXXXX")
dockerd_pid=
export DOCKER_HOST=unix://$work/docker.sock
compose() { docker-compose -f "$compose_file" "$@"; }

cleanup() {
  local rc=$?
  set +e
  if [ -n "$dockerd_pid" ]; then
    if [ $rc -ne 0 ]; then
      say "container log:"; compose logs --no-color --tail 40 2>/dev/null
      say "dockerd log (tail):"; tail -n 20 "$work/dockerd.log"
    fi
    compose down -v >/dev/null 2>&1
    kill "$dockerd_pid" 2>/dev/null && wait "$dockerd_pid" 2>/dev/null
  fi
  ip link show "$bridge" >/dev/null 2>&1 && ip link delete "$bridge"
  # A dockerd killed hard can leave its overlay mounts behind; never delete through one.
  findmnt -rn -o TARGET | grep -F "$work/" | sort -r | xargs -r -n1 umount -l
  rm -rf "$work"
  if [ -e "$env_file" ] && head -1 "$env_file" | grep -qxF "$env_mark"; then rm -f "$env_file"; fi
  [ $rc -eq 0 ] && say "PASS" || say "exit $rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- Base image -------------------------------------------------------------------------
# The image's apt reads the same bookworm sources as this machine's apt, so the build
# fetches from the mirror this machine is allowed to reach.
mapfile -t sources < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' \
  'Created-By: Packages' 'Component: main' | awk '$2 ~ /^bookworm(-.*)?$/' | sort -u)
mirror=$(printf '%s\n' "${sources[@]}" | awk '$2 == "bookworm" { print $1; exit }')
[ -n "$mirror" ] || fail "apt has no bookworm main source configured"
sources_list=$(printf '%s\n' "${sources[@]}" | awk '{ print "deb " $1 " " $2 " main" }')

base_tar=$cache/debian-12-minbase.tar
if [ -f "$base_tar" ] && [ "$(tar -xOf "$base_tar" ./etc/apt/sources.list 2>/dev/null)" = "$sources_list" ]; then
  say "base: cached $base_tar"
else
  say "base: debootstrap bookworm (minbase) from the configured mirror"
  root=$work/rootfs
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 \
    || { tail -n 20 "$work/debootstrap.log"; fail "debootstrap"; }
  printf '%s\n' "$sources_list" >"$root/etc/apt/sources.list"
  # The container runtime supplies these; the build host's values have no place in the image.
  rm -rf "$root"/var/cache/apt/archives/*.deb "$root"/var/lib/apt/lists/* "$root"/dev/* \
    "$root/etc/resolv.conf" "$root/etc/hostname"
  mkdir -p "$cache"
  tar -C "$root" --numeric-owner -cf "$base_tar.part" .
  mv "$base_tar.part" "$base_tar"
  rm -rf "$root"
  say "base: cached $base_tar ($(du -h "$base_tar" | cut -f1))"
fi

# --- Private dockerd --------------------------------------------------------------------
ip link show "$bridge" >/dev/null 2>&1 && ip link delete "$bridge"
ip link add name "$bridge" type bridge
ip addr add "$bridge_addr" dev "$bridge"
ip link set "$bridge" up
dockerd --host "$DOCKER_HOST" --data-root "$work/data" --exec-root "$work/exec" \
  --pidfile "$work/dockerd.pid" --bridge "$bridge" >"$work/dockerd.log" 2>&1 &
dockerd_pid=$!
deadline=$(($(date +%s) + 60))
until docker version >/dev/null 2>&1; do
  kill -0 "$dockerd_pid" 2>/dev/null || { tail -n 20 "$work/dockerd.log"; dockerd_pid=; fail "dockerd exited"; }
  [ "$(date +%s)" -lt $deadline ] || fail "dockerd not ready in 60 s"
  sleep 0.2
done
say "dockerd ready ($(docker version -f '{{.Server.Version}}'))"
docker import "$base_tar" "$base_image" >/dev/null
say "base: imported as $base_image"

# --- Build context ----------------------------------------------------------------------
# The test's key: random, so finding it anywhere in the images means the file leaked.
key=zorvik_compose_test_$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base_url=http://127.0.0.1:$port
printf '%s\nPUBLIC_BASE_URL=%s\nBREVANT_API_KEY=%s\n' "$env_mark" "$base_url" "$key" >"$env_file"
export HOST_PORT=127.0.0.1:$port  # loopback only, a free port

# The context exactly as docker-compose (docker-py) packs it; builders that read only
# .dockerignore at the context root (classic, podman) get the same set.
py=$(head -1 "$(command -v docker-compose)" | sed 's/^#!//')
"$py" - "$src" >"$work/context.txt" 2>"$work/context.size" <<'PY'
import io, os, sys, tarfile
from docker.utils import build
root = sys.argv[1]
with open(os.path.join(root, ".dockerignore")) as f:
    exclude = [l.strip() for l in f if l.strip() and not l.startswith("#")]
data = build.tar(root, exclude=exclude, dockerfile=("server/Dockerfile", None)).read()
for m in tarfile.open(fileobj=io.BytesIO(data)).getmembers():
    if m.isfile():
        print(m.name)
print(len(data), file=sys.stderr)
PY
context_bytes=$(cat "$work/context.size")
strays=$(grep -vE '^(server/(CMakeLists\.txt|[^/]+\.(cpp|h)|Dockerfile)|src/common/(CMakeLists\.txt|[^/]+\.(cpp|h))|cmake/ZtLibrary\.cmake|\.dockerignore)$' "$work/context.txt" || true)
[ -z "$strays" ] || fail "build context holds more than the server's sources: $(echo "$strays" | head -5 | tr '\n' ' ')"
say "context: $(wc -l <"$work/context.txt") files, $context_bytes bytes (tar as docker-compose sends it)"

# --- Up, use, down, up ------------------------------------------------------------------
wait_health() {
  local deadline=$(($(date +%s) + 60))
  until curl -fsS "$base_url/health" >"$work/health.json" 2>/dev/null; do
    [ "$(date +%s)" -lt $deadline ] || fail "/health did not answer within 60 s"
    sleep 0.2
  done
}
status() {  # status <curl args...>: prints the HTTP status only
  curl -s -o "$work/body" -w '%{http_code}' "$@"
}

build_started=$(date +%s)
compose up -d --build >"$work/compose-build.log" 2>&1 || { tail -n 40 "$work/compose-build.log"; fail "docker-compose up --build"; }
say "up -d --build: $(($(date +%s) - build_started)) s"
wait_health
say "health: $(cat "$work/health.json")"

upload=$work/upload.png
{ printf '\211PNG\r\n\032\n'; head -c 65536 /dev/urandom; } >"$upload"
code=$(status -H "X-API-Key: wrong_$key" -F "file=@$upload;type=image/png" "$base_url/api/upload/screenshot")
[ "$code" = 401 ] || fail "upload with a wrong key answered $code, not 401"
code=$(status -F "file=@$upload;type=image/png" "$base_url/api/upload/screenshot")
[ "$code" = 401 ] || fail "upload without a key answered $code, not 401"
say "wrong and missing key: 401"
code=$(status -H "X-API-Key: $key" -F "file=@$upload;type=image/png" "$base_url/api/upload/screenshot")
[ "$code" = 200 ] || fail "upload answered $code: $(cat "$work/body")"
link=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["url"])' "$work/body")
case "$link" in "$base_url"/s/*.png) ;; *) fail "upload answered an unexpected link: $link" ;; esac
curl -fsS -o "$work/fetched" "$link" && cmp -s "$upload" "$work/fetched" || fail "fetched file differs from the upload"
say "upload: 200, $link serves the same bytes"

compose down >"$work/compose-down.log" 2>&1 || { cat "$work/compose-down.log"; fail "docker-compose down"; }
if curl -fsS "$base_url/health" >/dev/null 2>&1; then fail "server still answers after down"; fi
compose up -d >"$work/compose-up.log" 2>&1 || { cat "$work/compose-up.log"; fail "docker-compose up after down"; }
wait_health
curl -fsS -o "$work/fetched" "$link" && cmp -s "$upload" "$work/fetched" || fail "upload lost across down/up"
grep -q '"stored_screenshots":1' "$work/health.json" || fail "health after down/up: $(cat "$work/health.json")"
say "down/up: the upload is still served"

# --- No key in any image ----------------------------------------------------------------
# Every image the builds left (final, build stage, intermediates), layers and metadata.
mapfile -t images < <(docker images -aq | sort -u)
docker save -o "$work/images.tar" "${images[@]}"
mkdir "$work/layers"
tar -C "$work/layers" -xf "$work/images.tar"
found=$(find "$work/layers" -name layer.tar -exec sh -c 'tar -tf "$1" | grep -E "(^|/)\.env$" | sed "s|^|$1: |"' _ {} \;)
[ -z "$found" ] || fail "a layer holds an .env file: $found"
if grep -rlaF "$key" "$work/layers" >/dev/null; then fail "the API key is inside an image"; fi
for i in "${images[@]}"; do
  if docker history --no-trunc "$i" | grep -qF "$key"; then fail "the API key is in the history of image $i"; fi
done
say "secret: no .env and no key in ${#images[@]} images ($(du -h "$work/images.tar" | cut -f1) saved)"
say "image $image: $(docker image inspect -f '{{.Size}}' "$image" | numfmt --to=iec) ; total $(($(date +%s) - started)) s"
