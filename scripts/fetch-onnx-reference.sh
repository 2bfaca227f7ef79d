#!/usr/bin/env bash
# Installs the pinned onnxruntime-node (tests and benchmarks compare our ONNX
# interpreter against it) into a cache folder outside the work tree. Safe to run again.
# Package scripts stay off: the Linux x64 binary ships inside the package itself, and
# the install script would only try to download optional GPU providers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src="$here/../tests/tools/onnx-reference"
dest="${ZT_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zorvik-tavolin}/onnx-reference"

if ! command -v npm >/dev/null || ! command -v node >/dev/null; then
  echo "fetch-onnx-reference: node and npm are needed" >&2
  exit 1
fi

mkdir -p "$dest"
stamp="$dest/.installed-lock"
if [ -f "$stamp" ] && cmp -s "$stamp" "$src/package-lock.json" &&
   [ -f "$dest/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/onnxruntime_binding.node" ]; then
  exit 0
fi

cp "$src/package.json" "$src/package-lock.json" "$dest/"
(cd "$dest" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
# Prove the binding loads before calling it installed.
(cd "$dest" && node -e "require('./node_modules/onnxruntime-node')")
cp "$src/package-lock.json" "$stamp"
echo "fetch-onnx-reference: onnxruntime-node ready in $dest"
