#!/usr/bin/env bash
# End-to-end check of the server's container deployment, as a user runs it:
# `docker-compose up -d --build` with server/docker-compose.yml (or podman-compose with
# `podman` as argument), then /health, an upload, a wrong key refused, and the data kept
# across `down`/`up`. Also checks that the build context holds only the server's sources
# and that the API key (server/.env) is in no image. Run through `./zt compose [podman]`;
# too slow for every test run (the image build takes minutes).
#
# Needs root. Docker: a dockerd of its own on a private socket, data root and bridge,
# stopped at the end, so a system docker is neither needed nor touched. Podman: storage
# and network settings of its own. The base image is made with debootstrap from the
# Debian mirror apt is configured with (no registry needed) and imported under the name
# server/Dockerfile builds FROM.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env=ZT_CACHE_DIR,XDG_CACHE_HOME,HOME "$0" "$@"
engine=${1:-docker}
case "$engine" in
  docker) compose_cmd=docker-compose ;;
  podman) compose_cmd=podman-compose ;;
  *) echo "usage: $0 [docker|podman]" >&2; exit 2 ;;
esac
# Debian's engines, compose clients and python3 (apt-packages-compose.txt) come before
# any other copy on the PATH.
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
engine_up=
had_cni_bridge=
export DOCKER_HOST=unix://$work/docker.sock
eng() { "$engine" "$@"; }
compose() { "$compose_cmd" -f "$compose_file" "$@"; }

cleanup() {
  local rc=$?
  set +e
  if [ -n "$engine_up" ]; then
    if [ $rc -ne 0 ]; then
      say "container log:"; compose logs --tail 40 2>/dev/null
      [ -n "$dockerd_pid" ] && { say "dockerd log (tail):"; tail -n 20 "$work/dockerd.log"; }
    fi
    say "cleanup: down -v, stopping $engine"
    compose down -v >/dev/null 2>&1
    if [ "$engine" = podman ]; then
      podman rm -af >/dev/null 2>&1
      podman system reset -f >/dev/null 2>&1
      # CNI leaves its default bridge and address records behind; only the ones this run made go.
      [ -z "$had_cni_bridge" ] && ip link show cni-podman0 >/dev/null 2>&1 && ip link delete cni-podman0
      comm -13 "$work/cni-before" <(ls /var/lib/cni/networks 2>/dev/null | sort) \
        | while read -r n; do rm -rf "/var/lib/cni/networks/$n"; done
    fi
  fi
  if [ -n "$dockerd_pid" ]; then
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

# --- Engine -----------------------------------------------------------------------------
if [ "$engine" = docker ]; then
  ip link show "$bridge" >/dev/null 2>&1 && ip link delete "$bridge"
  ip link add name "$bridge" type bridge
  ip addr add "$bridge_addr" dev "$bridge"
  ip link set "$bridge" up
  dockerd --host "$DOCKER_HOST" --data-root "$work/data" --exec-root "$work/exec" \
    --pidfile "$work/dockerd.pid" --bridge "$bridge" >"$work/dockerd.log" 2>&1 &
  dockerd_pid=$!
  engine_up=1
  deadline=$(($(date +%s) + 60))
  until docker version >/dev/null 2>&1; do
    kill -0 "$dockerd_pid" 2>/dev/null || { tail -n 20 "$work/dockerd.log"; fail "dockerd exited"; }
    [ "$(date +%s)" -lt $deadline ] || fail "dockerd not ready in 60 s"
    sleep 0.2
  done
  say "dockerd ready ($(docker version -f '{{.Server.Version}}'))"
else
  mkdir -p "$work/podman"
  had_cni_bridge=$(ip link show cni-podman0 >/dev/null 2>&1 && echo yes || true)
  ls /var/lib/cni/networks 2>/dev/null | sort >"$work/cni-before"
  cat >"$work/containers.conf" <<CONF
[containers]
# Where root lacks CAP_SYS_RESOURCE (some VMs, nested containers) podman's default,
# raising nofile and nproc to the maximum, fails in the runtime.
default_ulimits = ["nofile=20000:20000", "nproc=4096:4096"]
[engine]
tmp_dir = "$work/podman/tmp"
[network]
network_config_dir = "$work/podman/net"
CONF
  cat >"$work/storage.conf" <<CONF
[storage]
driver = "overlay"
graphroot = "$work/podman/root"
runroot = "$work/podman/run"
CONF
  export CONTAINERS_CONF=$work/containers.conf CONTAINERS_STORAGE_CONF=$work/storage.conf
  engine_up=1
  say "podman $(podman version -f '{{.Client.Version}}'), private storage"
fi
eng import "$base_tar" "$base_image" >"$work/import.log" 2>&1 || { cat "$work/import.log"; fail "import of the base image"; }
say "base: imported as $base_image"

# --- Build context ----------------------------------------------------------------------
# The test's key: random, so finding it anywhere in the images means the file leaked.
key=zorvik_compose_test_$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base_url=http://127.0.0.1:$port
printf '%s\nPUBLIC_BASE_URL=%s\nBREVANT_API_KEY=%s\n' "$env_mark" "$base_url" "$key" >"$env_file"
export HOST_PORT=127.0.0.1:$port  # loopback only, a free port

allowed='^(server/(CMakeLists\.txt|[^/]+\.(cpp|h)|Dockerfile)|src/common/(CMakeLists\.txt|[^/]+\.(cpp|h))|cmake/ZtLibrary\.cmake|\.dockerignore)$'
check_context() {  # check_context <file list> <who packs it>
  local strays
  strays=$(grep -vE "$allowed" "$1" || true)
  [ -z "$strays" ] || fail "build context ($2) holds more than the server's sources: $(echo "$strays" | head -5 | tr '\n' ' ')"
}
# Builders read one of the two ignore files; they must say the same.
diff <(grep -vE '^\s*(#|$)' "$src/.dockerignore") <(grep -vE '^\s*(#|$)' "$src/server/Dockerfile.dockerignore") \
  >/dev/null || fail ".dockerignore and server/Dockerfile.dockerignore differ"
if [ "$engine" = docker ]; then
  # The context exactly as docker-compose (docker-py) packs and sends it.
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
  check_context "$work/context.txt" docker-compose
  say "context: $(wc -l <"$work/context.txt") files, $(cat "$work/context.size") bytes (tar as docker-compose sends it)"
fi
# What the engine's own builder (docker CLI with the classic builder, podman) takes in:
# a probe image that copies the whole context, listed from inside.
printf 'FROM %s\nCOPY . /ctx/\n' "$base_image" >"$work/probe.Dockerfile"
DOCKER_BUILDKIT=0 eng build -f "$work/probe.Dockerfile" -t zt-context-probe "$src" >"$work/probe.log" 2>&1 \
  || { tail -n 20 "$work/probe.log"; fail "$engine build of the context probe"; }
eng run --rm zt-context-probe find /ctx -type f -printf '%P\n' >"$work/context-$engine.txt"
check_context "$work/context-$engine.txt" "$engine build"
sent=$(sed -n 's/^Sending build context to Docker daemon *//p' "$work/probe.log")
say "context: $(wc -l <"$work/context-$engine.txt") files, $(eng run --rm zt-context-probe du -sh /ctx | cut -f1) in the image${sent:+, $sent sent} ($engine build)"
if [ "$engine" = docker ]; then
  # BuildKit reads the ignore file named after the Dockerfile (server/Dockerfile.dockerignore)
  # instead; the probe gets a copy of it under its own name, and writes out what it took in.
  cp "$src/server/Dockerfile.dockerignore" "$work/probe.Dockerfile.dockerignore"
  printf 'FROM scratch\nCOPY . /\n' >"$work/probe.Dockerfile"
  DOCKER_BUILDKIT=1 docker build -f "$work/probe.Dockerfile" -o "type=local,dest=$work/context-buildkit" "$src" \
    >"$work/probe-buildkit.log" 2>&1 || { tail -n 20 "$work/probe-buildkit.log"; fail "BuildKit build of the context probe"; }
  (cd "$work/context-buildkit" && find . -type f -printf '%P\n') >"$work/context-buildkit.txt"
  check_context "$work/context-buildkit.txt" BuildKit
  say "context: $(wc -l <"$work/context-buildkit.txt") files, $(du -sh "$work/context-buildkit" | cut -f1) (docker build with BuildKit)"
fi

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
compose up -d --build >"$work/compose-build.log" 2>&1 || { tail -n 40 "$work/compose-build.log"; fail "$compose_cmd up --build"; }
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

compose down >"$work/compose-down.log" 2>&1 || { cat "$work/compose-down.log"; fail "$compose_cmd down"; }
if curl -fsS "$base_url/health" >/dev/null 2>&1; then fail "server still answers after down"; fi
compose up -d >"$work/compose-up.log" 2>&1 || { cat "$work/compose-up.log"; fail "$compose_cmd up after down"; }
wait_health
curl -fsS -o "$work/fetched" "$link" && cmp -s "$upload" "$work/fetched" || fail "upload lost across down/up"
grep -q '"stored_screenshots":1' "$work/health.json" || fail "health after down/up: $(cat "$work/health.json")"
say "down/up: the upload is still served"

# --- No key in any image ----------------------------------------------------------------
# Every image the builds left (final, build stage, intermediates), layers and metadata.
mapfile -t images < <(eng images -aq | sort -u)
save() { if [ "$engine" = podman ]; then podman save -m --format docker-archive "$@"; else docker save "$@"; fi; }
# Read as a stream: written out, the saved images would be gigabytes to delete afterwards.
# Layers are tar files inside the saved tar, whatever the archive names them.
save "${images[@]}" | python3 -c '
import io, sys, tarfile
key = sys.argv[1].encode()
found, size = [], 0
def scan(stream, where, mode):
    global size
    with tarfile.open(fileobj=stream, mode=mode) as tar:
        for m in tar:
            name = where + m.name
            if m.name.rsplit("/", 1)[-1] == ".env":
                found.append(name + ": an .env file")
            if not m.isfile():
                continue
            data = tar.extractfile(m).read()
            if data[257:262] == b"ustar":
                scan(io.BytesIO(data), name + ": ", "r:")
                continue
            size += len(data)
            if key in data:
                found.append(name + ": holds the key")
scan(sys.stdin.buffer, "", "r|")
print("\n".join(found) if found else f"clean {size >> 20} MiB")
' "$key" >"$work/secret.txt"
grep -q '^clean ' "$work/secret.txt" || fail "secret in an image: $(head -5 "$work/secret.txt")"
for i in "${images[@]}"; do
  if eng history --no-trunc "$i" | grep -qF "$key"; then fail "the API key is in the history of image $i"; fi
done
say "secret: no .env and no key in ${#images[@]} images (files and metadata, $(cut -d' ' -f2- "$work/secret.txt") read)"
# The image's own health check (zorvik-storage --check-health), as the engine runs it.
container=$(eng ps -q --filter label=com.docker.compose.service=zorvik-storage | head -1)
[ -n "$container" ] || fail "no running zorvik-storage container"
if [ "$engine" = podman ]; then
  # Podman runs the checks from systemd timers; without systemd they are run on demand.
  podman healthcheck run "$container" >/dev/null || fail "podman healthcheck run failed"
else
  # The first check runs one interval (30 s) after the start; the scan above took most of it.
  deadline=$(($(date +%s) + 90))
  until [ "$(docker inspect -f '{{.State.Health.Status}}' "$container")" = healthy ]; do
    [ "$(date +%s)" -lt $deadline ] || fail "container not healthy: $(docker inspect -f '{{json .State.Health}}' "$container")"
    sleep 1
  done
fi
say "health check: healthy"
say "image $image: $(eng image inspect -f '{{.Size}}' "$image" | numfmt --to=iec); total $(($(date +%s) - started)) s"
