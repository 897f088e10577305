#!/usr/bin/env bash
# The slowest tests of the last ctest run in a build directory, slowest first:
#   bash scripts/slowest-tests.sh [BUILD_DIR] [COUNT]
# ctest keeps every test's average time in Testing/Temporary/CTestCostData.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
count="${2:-25}"
data="$build/Testing/Temporary/CTestCostData.txt"
[ -f "$data" ] || { echo "No test times in $build yet: run the tests first." >&2; exit 1; }
# Lines are "name runs seconds" up to a "---" line (the failed tests follow it).
awk '/^---/ { exit } NF == 3 { printf "%8.2f s  %s\n", $3, $1; total += $3 }
     END { printf "%8.2f s  (all tests, one core)\n", total }' "$data" |
  sort -rn | head -n "$((count + 1))"
