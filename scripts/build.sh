#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BUILD_DIR); with target
# names as arguments, only those (and what they link).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build="${BUILD_DIR:-build}"
source scripts/ccache.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
ninja -C "$build" "$@"
