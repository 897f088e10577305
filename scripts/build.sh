#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build="${BUILD_DIR:-build}"
launcher=()
if command -v ccache >/dev/null; then
  # Paths relative to the checkout, so several checkouts share one cache.
  export CCACHE_BASEDIR="$PWD"
  # Three builds (gcc, clang with the sanitizers, the fuzz targets) share it.
  ccache --max-size=20G >/dev/null
  # Nor the build directory: a fresh clone hits what another one compiled (the
  # debug information then names the first one's build directory).
  export CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
ninja -C "$build"
