#!/usr/bin/env bash
# Unpacks Debian's Dear ImGui 1.86 source into the cache, so the build can compile it
# with 32-bit ImWchar (Debian's libimgui.a uses 16-bit and cannot show emoji).
# Uses a private apt configuration: the machine's /etc/apt stays untouched.
set -euo pipefail
cache=${ZT_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zorvik-tavolin}
dest="$cache/imgui-1.86"
[ -f "$dest/imgui.cpp" ] && exit 0

mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  mirror=$(awk '/^URIs:/ {print $2}' "$f" | grep -v -- '-security' | head -n1)
  [ -n "$mirror" ] && break
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
fi
[ -n "$mirror" ] || { echo "fetch-imgui-source: no Debian mirror found in /etc/apt" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/src"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" > "$work/sources.list"
cat > "$work/apt.conf" <<CONF
Dir::Etc::SourceList "$work/sources.list";
Dir::Etc::SourceParts "$work/parts";
Dir::State::Lists "$work/lists";
Dir::Cache "$work/cache";
CONF
export APT_CONFIG="$work/apt.conf"
apt-get update -qq
(cd "$work/src" && apt-get source --download-only -qq imgui=1.86+ds-1 >/dev/null && dpkg-source -x --no-check imgui_*.dsc unpacked >/dev/null)
mkdir -p "$cache"
rm -rf "$dest.tmp" && cp -r "$work/src/unpacked" "$dest.tmp" && mv "$dest.tmp" "$dest"
echo "fetch-imgui-source: $dest"
