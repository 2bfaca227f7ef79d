#!/usr/bin/env bash
# Builds the two Debian packages into build/package/packages and checks them as a user's
# system would see them (scripts/check-packages.sh). A build folder of its own: installed
# paths (/usr, /etc) and source paths mapped out of the binaries differ from a dev build.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$src/build/package

# Source, build and third-party source paths stay out of the binaries (assert messages
# carry __FILE__); the cache folder follows the rule of install-deps.sh.
cache=${ZT_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zorvik-tavolin}
map="-ffile-prefix-map=$src/=/usr/src/zorvik-tavolin/ -ffile-prefix-map=$cache/=/usr/src/"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DZT_BUILD_TESTS=OFF -DZT_BUILD_BENCH=OFF -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" >/dev/null
cmake --build "$build"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" >/dev/null)
rm -rf "$build/packages/_CPack_Packages"
ls -l "$build"/packages/*.deb

"$src/scripts/check-packages.sh" "$build/packages"
