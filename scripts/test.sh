#!/usr/bin/env bash
# Builds everything and runs every test (the windows' tests run offscreen).
# The slowest tests of the last run: bash scripts/slowest-tests.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
stage "build" bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
stage "suite" ctest --test-dir build --output-on-failure -j2 --timeout 600
