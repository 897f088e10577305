#!/usr/bin/env bash
# The sanitizer run: an AddressSanitizer + UndefinedBehaviorSanitizer build of
# everything with clang, the whole test suite on it, then each libFuzzer target
# (fuzz/<name>/target.cpp) for a fixed time from its seed corpus. Run it after
# changing a parser: the Intel HEX reader, the image container, the settings
# file or the JPEG decoder.
#
# Builds into build-asan/ (or $ASAN_BUILD_DIR) and the fuzz targets into
# build-asan-fuzz/ (or $FUZZ_BUILD_DIR); the normal build/ is untouched. The
# fuzz targets' build alone carries the coverage instrumentation the fuzzers
# steer by, so the suite runs on code without it. FUZZ_SECONDS sets the time
# per target (default 60); two targets run at a time, one a core. New inputs
# the fuzzers find stay in the build directory; a crash leaves its input there
# and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
# The compiler and its sanitizer and fuzzer runtimes, beside what the build needs.
bash scripts/deps.sh clang libclang-rt-14-dev

build="${ASAN_BUILD_DIR:-build-asan}"
fuzzbuild="${FUZZ_BUILD_DIR:-build-asan-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
source scripts/ccache.sh
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

configure_and_build() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" \
    -DTVN_BUILD_BENCH=OFF -DTVN_BUILD_FUZZ=OFF "${launcher[@]}" >/dev/null
  ninja -C "$build"
}

fuzz_targets=()
for src in fuzz/*/target.cpp; do fuzz_targets+=("$(basename "$(dirname "$src")")"); done

# fuzzer-no-link: the library code the targets reach carries the coverage.
configure_and_build_fuzz() {
  cmake -S . -B "$fuzzbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$san -fsanitize=fuzzer-no-link" \
    -DCMAKE_EXE_LINKER_FLAGS="$san" -DTVN_BUILD_GUI=OFF -DTVN_BUILD_TESTS=OFF \
    -DTVN_BUILD_BENCH=OFF -DTVN_BUILD_FUZZ=ON "${launcher[@]}" >/dev/null
  ninja -C "$fuzzbuild" "${fuzz_targets[@]/#/fuzz_}"
}

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

stage "sanitizer build" configure_and_build
stage "sanitizer suite" ctest --test-dir "$build" --output-on-failure -j2 --timeout 1200
stage "fuzz build" configure_and_build_fuzz

# One target for its time, in a directory of its own (the image load writes its
# temporary file there); new inputs go to the working corpus, the seeds in the
# tree stay as they are. Leaves one summary line in its directory.
fuzz_one() {
  local name="$1"
  local work="$PWD/$fuzzbuild/fuzz-run/$name"
  local bin="$PWD/$fuzzbuild/fuzz/fuzz_$name"
  local seeds="$PWD/fuzz/$name/corpus"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  local log="$work/fuzz.log" result runs start end
  start=$(date +%s)
  if (cd "$work" && "$bin" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/" corpus "$seeds") >"$log" 2>&1; then
    result="ok"
  else
    result="FAILED (see $log)"
  fi
  end=$(date +%s)
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  echo "fuzz_$name: ${runs:-?} executions in ${seconds} s ($((end - start)) s with start-up), $result" >"$work/summary"
  [ "$result" = ok ]
}

fuzz_all() {
  local status=0 running=0 name
  for name in "${fuzz_targets[@]}"; do
    if [ "$running" -ge 2 ]; then
      wait -n || status=1
      running=$((running - 1))
    fi
    fuzz_one "$name" &
    running=$((running + 1))
  done
  while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
  done
  for name in "${fuzz_targets[@]}"; do
    cat "$fuzzbuild/fuzz-run/$name/summary"
    if grep -q FAILED "$fuzzbuild/fuzz-run/$name/summary"; then tail -n 40 "$fuzzbuild/fuzz-run/$name/fuzz.log"; fi
  done
  return $status
}

stage "fuzzing (${#fuzz_targets[@]} targets, ${seconds} s each, two at a time)" fuzz_all
