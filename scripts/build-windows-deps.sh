#!/usr/bin/env bash
# Builds the third-party libraries of the Windows program from Debian 12 source packages
# with the mingw-w64 cross compilers, static, into one prefix in the source cache.
# Each library is built once: a stamp names its source version and the recipe revision,
# so a later run only builds what is missing or whose recipe changed.
# Uses a private apt configuration: the machine's /etc/apt stays untouched.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/.." && pwd)
cache=${ZT_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zorvik-tavolin}
root="$cache/mingw-w64"
prefix="$root/prefix"
toolchain="$tree/cmake/mingw-w64-x86_64.cmake"
host=x86_64-w64-mingw32
jobs=${ZT_DEPS_JOBS:-2}
mkdir -p "$root/src" "$root/stamps" "$prefix"

log() { echo "build-windows-deps: $*" >&2; }

# The cross compilers, Wine and the tools the libraries' builds use.
mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/apt-packages-windows.txt")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${missing[*]}"
  sudo_=""; [ "$(id -u)" -eq 0 ] || sudo_=sudo
  $sudo_ apt-get update -qq
  $sudo_ env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

apt_dir=""
private_apt() {
  [ -n "$apt_dir" ] && return 0
  local mirror="" f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    mirror=$(awk '/^URIs:/ {print $2}' "$f" | grep -v -- '-security' | head -n1)
    [ -n "$mirror" ] && break
  done
  if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
  fi
  [ -n "$mirror" ] || { log "no Debian mirror found in /etc/apt"; exit 1; }
  apt_dir=$(mktemp -d)
  chmod 755 "$apt_dir"  # apt's download user reads it
  trap 'rm -rf "$apt_dir"' EXIT
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" > "$apt_dir/sources.list"
  cat > "$apt_dir/apt.conf" <<CONF
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/parts";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
CONF
  APT_CONFIG="$apt_dir/apt.conf" apt-get update -qq
}

# source_tree PKG UPSTREAM -> sets tree_dir to the unpacked tree (fetched on first use). Point
# releases replace a package's Debian revision, so only the upstream version is pinned.
source_tree() {
  local pkg=$1 version=$2 dest="$root/src/$1-$2"
  if [ ! -f "$dest/.unpacked" ]; then
    private_apt
    local work got
    work=$(mktemp -d -p "$apt_dir")
    chmod 755 "$work"
    (cd "$work" && APT_CONFIG="$apt_dir/apt.conf" apt-get source --download-only -qq "$pkg" >/dev/null \
      && dpkg-source -x --no-check ./*.dsc unpacked >/dev/null)
    got=$(cd "$work/unpacked" && dpkg-parsechangelog -S Version)
    got=${got#*:}
    case "$got" in
      "$version"*) ;;
      *) log "$pkg: Debian offers $got, this script expects $version"; exit 1 ;;
    esac
    rm -rf "$dest" && mv "$work/unpacked" "$dest" && touch "$dest/.unpacked"
  fi
  tree_dir=$dest
}

stamp_ok() { [ -f "$root/stamps/$1" ]; }
stamp_set() { touch "$root/stamps/$1"; }

# patched_copy NAME SRC PATCH...: sets tree_dir to a copy of SRC with our patches
# (scripts/patches) applied; the unpacked tree in the cache stays as Debian ships it.
patched_copy() {
  local name=$1 src=$2
  shift 2
  tree_dir="$root/build/$name-src"
  rm -rf "$tree_dir" && cp -a "$src" "$tree_dir"
  local p
  for p in "$@"; do
    patch -d "$tree_dir" -p1 -s <"$here/patches/$p" || { log "$name: $p does not apply"; exit 1; }
  done
}

# cmake_lib NAME REVISION PKG VERSION [SUBDIR] -- cmake options...
# (patches="a.patch b.patch" cmake_lib ... applies those first)
cmake_lib() {
  local name=$1 rev=$2 pkg=$3 version=$4 sub=$5
  shift 5
  [ "${1:-}" = "--" ] && shift
  local stamp="$name-$version-r$rev"
  stamp_ok "$stamp" && return 0
  source_tree "$pkg" "$version"
  local src=$tree_dir
  if [ -n "${patches:-}" ]; then
    # shellcheck disable=SC2086
    patched_copy "$name" "$src" $patches
    src=$tree_dir
  fi
  log "building $name $version"
  # An interrupted build resumes where it stopped.
  local bdir="$root/build/$name"
  nice cmake -S "$src/$sub" -B "$bdir" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF \
    "$@" >"$root/build/$name.log" 2>&1 || { tail -30 "$root/build/$name.log"; exit 1; }
  if [ -n "${only_target:-}" ]; then
    nice cmake --build "$bdir" -j "$jobs" --target "$only_target" >>"$root/build/$name.log" 2>&1 || { tail -30 "$root/build/$name.log"; exit 1; }
    install_by_hand "$src" "$bdir"
  else
    nice cmake --build "$bdir" -j "$jobs" >>"$root/build/$name.log" 2>&1 || { tail -30 "$root/build/$name.log"; exit 1; }
    nice cmake --install "$bdir" >>"$root/build/$name.log" 2>&1 || { tail -30 "$root/build/$name.log"; exit 1; }
  fi
  rm -rf "$bdir" "$root/build/$name-src"
  stamp_set "$stamp"
}
mkdir -p "$root/build"

# autotools_lib NAME REVISION PKG VERSION -- configure options...
autotools_lib() {
  local name=$1 rev=$2 pkg=$3 version=$4
  shift 4
  [ "${1:-}" = "--" ] && shift
  local stamp="$name-$version-r$rev"
  stamp_ok "$stamp" && return 0
  source_tree "$pkg" "$version"
  local src=$tree_dir
  log "building $name $version"
  local bdir="$root/build/$name"
  rm -rf "$bdir" && mkdir -p "$bdir"
  (cd "$bdir" && nice "$src/configure" --host=$host --prefix="$prefix" --disable-shared --enable-static "$@" \
     && nice make -j "$jobs" && nice make install) >"$root/build/$name.log" 2>&1 || { tail -30 "$root/build/$name.log"; exit 1; }
  rm -rf "$bdir"
  stamp_set "$stamp"
}

# header_lib NAME TARGET HEADER-PATH...: a header-only library is the same for every
# architecture, so the Debian -dev package installed for the host is copied as it is.
header_lib() {
  local name=$1 target=$2
  shift 2
  local stamp="$name-headers-r1"
  stamp_ok "$stamp" && return 0
  local h
  for h in "$@"; do
    [ -e "$h" ] || { log "$name: $h missing (install the host -dev package)"; exit 1; }
    cp -r "$h" "$prefix/include/"
  done
  mkdir -p "$prefix/lib/cmake/$name"
  cat > "$prefix/lib/cmake/$name/${name}Config.cmake" <<CFG
if(NOT TARGET $target)
  add_library($target INTERFACE IMPORTED)
  set_target_properties($target PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "\${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
CFG
  stamp_set "$stamp"
}
mkdir -p "$prefix/include"

# The ONNX model messages: the host's protoc (the same protobuf release) generates the
# code from the host ONNX package's schema, compiled here for Windows.
onnx_proto() {
  local stamp="onnx_proto-1.12.0-r1"
  stamp_ok "$stamp" && return 0
  local schema=/usr/include/onnx/onnx.proto
  [ -f "$schema" ] || { log "onnx_proto: $schema missing (libonnx-dev)"; exit 1; }
  log "building onnx_proto"
  local bdir="$root/build/onnx_proto"
  rm -rf "$bdir" && mkdir -p "$bdir/in/onnx" "$bdir/out"
  # onnx_pb.h includes the ML variant of the schema by that name.
  cp "$schema" "$bdir/in/onnx/onnx-ml.proto"
  protoc -I"$bdir/in" --cpp_out="$bdir/out" "$bdir/in/onnx/onnx-ml.proto"
  nice $host-g++-posix -O2 -std=c++17 -DONNX_ML=1 -DONNX_NAMESPACE=onnx -I"$prefix/include" -I"$bdir/out" \
    -c "$bdir/out/onnx/onnx-ml.pb.cc" -o "$bdir/onnx-ml.pb.o"
  rm -f "$prefix/lib/libonnx_proto.a"
  $host-ar rcs "$prefix/lib/libonnx_proto.a" "$bdir/onnx-ml.pb.o"
  mkdir -p "$prefix/include/onnx" "$prefix/lib/cmake/ONNX"
  cp "$bdir/out/onnx/onnx-ml.pb.h" /usr/include/onnx/onnx_pb.h "$prefix/include/onnx/"
  cat > "$prefix/lib/cmake/ONNX/ONNXConfig.cmake" <<'CFG'
if(NOT TARGET onnx_proto)
  find_package(Protobuf REQUIRED)
  add_library(onnx_proto STATIC IMPORTED)
  set_target_properties(onnx_proto PROPERTIES
    IMPORTED_LOCATION "${CMAKE_CURRENT_LIST_DIR}/../../libonnx_proto.a"
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include"
    INTERFACE_COMPILE_DEFINITIONS "ONNX_NAMESPACE=onnx;ONNX_ML=1"
    INTERFACE_LINK_LIBRARIES "protobuf::libprotobuf-lite")
endif()
CFG
  rm -rf "$bdir"
  stamp_set "$stamp"
}

want=${*:-all}
wants() { [ "$want" = all ] || [[ " $want " == *" $1 "* ]]; }

# Libraries every part of the program needs.
cmake_lib fmt 1 fmtlib 9.1.0 . -- -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
cmake_lib spdlog 1 spdlog 1.10.0 . -- -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_EXAMPLE=OFF \
  -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_INSTALL=ON -DSPDLOG_WCHAR_FILENAMES=OFF
header_lib tomlplusplus tomlplusplus::tomlplusplus /usr/include/toml++
header_lib nlohmann_json nlohmann_json::nlohmann_json /usr/include/nlohmann
cmake_lib googletest 1 googletest 1.12.1 . -- -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON
# Debian's zlib source drops win32/ (the DLL's resource), so only the static library is built.
install_by_hand() { cp "$2/libzlibstatic.a" "$prefix/lib/libz.a"; cp "$1/zlib.h" "$2/zconf.h" "$prefix/include/"; }
only_target=zlibstatic cmake_lib zlib 1 zlib 1.2.13 . --
cmake_lib libpng 1 libpng1.6 1.6.39 . -- -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_ROOT="$prefix"

# The main window and the GUI's fonts.
if wants ui; then
  cmake_lib glfw 1 glfw3 3.3.8 . -- -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
  cmake_lib freetype 1 freetype 2.12.1 . -- -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON -DZLIB_ROOT="$prefix"
fi
if wants audio; then
  # Its install paths come from GNUInstallDirs, which it never includes.
  cmake_lib kissfft 2 kissfft 131.1.0 . -- -DKISSFFT_DATATYPE=float -DKISSFFT_STATIC=ON \
    -DCMAKE_INSTALL_INCLUDEDIR=include -DCMAKE_INSTALL_LIBDIR=lib \
    -DKISSFFT_TEST=OFF -DKISSFFT_TOOLS=OFF -DKISSFFT_OPENMP=OFF -DKISSFFT_PKGCONFIG=ON
fi
if wants audio; then
  # Only the lite runtime is used (the model's message code is generated for it), so
  # only it is built: the full library compiles its sources again and 52 more files.
  install_by_hand() {
    local c
    for c in libprotobuf-lite protobuf-headers; do cmake --install "$2" --component "$c" >/dev/null; done
  }
  only_target=libprotobuf-lite cmake_lib protobuf 2 protobuf 3.21.12 . -- -Dprotobuf_BUILD_TESTS=OFF \
    -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_LIBPROTOC=OFF -Dprotobuf_WITH_ZLIB=OFF \
    -Dprotobuf_BUILD_EXAMPLES=OFF
  onnx_proto
fi
if wants recording; then
  # The 1.3.1 release tarball's CMake files are incomplete; its configure script works.
  autotools_lib opus 1 opus 1.3.1 -- --disable-doc --disable-extra-programs --disable-stack-protector
  # Its Windows threads wait on kernel semaphores and mutexes: see the patch.
  patches=svt-av1-win32-user-space-sync.patch cmake_lib svt-av1 3 svt-av1 1.4.1 . -- -DBUILD_APPS=OFF \
    -DBUILD_DEC=OFF -DBUILD_TESTING=OFF -DENABLE_NASM=ON -DCMAKE_ASM_NASM_COMPILER=nasm
fi
if wants storage; then
  cmake_lib curl 1 curl 7.88.1 . -- -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON \
    -DENABLE_UNICODE=ON -DZLIB_ROOT="$prefix" -DHTTP_ONLY=ON \
    -DPICKY_COMPILER=OFF  # its seventy warning-flag probes cost more than the warnings are worth here
fi
log "done: $prefix"
