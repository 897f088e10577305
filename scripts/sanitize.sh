#!/usr/bin/env bash
# The sanitizer run: an AddressSanitizer + UndefinedBehaviorSanitizer build of
# everything with clang, the whole test suite on it, then each libFuzzer target
# (fuzz/<name>/target.cpp) for a fixed time from its seed corpus. Run it after
# changing a parser: the Intel HEX reader, the image container, the settings
# file or the JPEG decoder.
#
# Builds into build-asan/ (or $ASAN_BUILD_DIR); the normal build/ is untouched.
# FUZZ_SECONDS sets the time per target (default 60). New inputs the fuzzers
# find stay in the build directory; a crash leaves its input there and fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."
# The compiler and its sanitizer and fuzzer runtimes, beside what the build needs.
bash scripts/deps.sh clang libclang-rt-14-dev

build="${ASAN_BUILD_DIR:-build-asan}"
seconds="${FUZZ_SECONDS:-60}"
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# fuzzer-no-link: the library code carries the coverage the fuzzers steer by.
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$san -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="$san" \
  -DTVN_BUILD_BENCH=OFF -DTVN_BUILD_FUZZ=ON "${launcher[@]}" >/dev/null
ninja -C "$build"

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

echo "== Tests on the sanitizer build"
ctest --test-dir "$build" --output-on-failure -j2 --timeout 1200

echo "== Fuzzing, ${seconds} s per target"
status=0
summary=()
for src in fuzz/*/target.cpp; do
  name="$(basename "$(dirname "$src")")"
  work="$PWD/$build/fuzz-run/$name"
  bin="$PWD/$build/fuzz/fuzz_$name"
  seeds="$PWD/fuzz/$name/corpus"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  log="$work/fuzz.log"
  # Run in its own directory (the image load writes its temporary file there);
  # new inputs go to the working corpus, the seeds in the tree stay as they are.
  if (cd "$work" && "$bin" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/" corpus "$seeds") >"$log" 2>&1; then
    result="ok"
  else
    result="FAILED (see $log)"
    status=1
    tail -n 40 "$log"
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  summary+=("fuzz_$name: ${runs:-?} executions in ${seconds} s, $result")
done
printf '%s\n' "${summary[@]}"
exit $status
