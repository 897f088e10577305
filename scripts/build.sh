#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build="${BUILD_DIR:-build}"
launcher=()
if command -v ccache >/dev/null; then
  # Three builds (gcc, clang with the sanitizers, the fuzz targets) share it.
  ccache --max-size=20G >/dev/null
  # The cache's settings go into the launcher itself, so a `ninja` run by hand
  # in the build directory stores objects under the same keys as this script:
  # paths relative to the checkout, and no build directory in the hash, so
  # every clone hits what another one compiled (the debug information then
  # names the first one's build directory).
  launcher=("-DCMAKE_CXX_COMPILER_LAUNCHER=env;CCACHE_BASEDIR=$PWD;CCACHE_NOHASHDIR=1;ccache")
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
ninja -C "$build"
