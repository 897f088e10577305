#!/usr/bin/env bash
# Builds the Debian package of the bench PC into build/ (or $BUILD_DIR):
# build/tvn2520ver_<version>_<arch>.deb. Install it with
#   apt-get install ./build/tvn2520ver_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
BUILD_DIR="$build" bash scripts/build.sh
rm -f "$build"/tvn2520ver_*.deb
(cd "$build" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
ls "$build"/tvn2520ver_*.deb
