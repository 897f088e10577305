#!/usr/bin/env bash
# The ThreadSanitizer run: a clang -fsanitize=thread build of the test programs
# whose tests run threads, and those tests only: the station's rows (update
# --all in the library and in the tool, the station window's rows polled from
# the window's thread) and the journal's sender (its thread, the windows it
# speaks to, the real PostgreSQL server it sends to). Run it after changing
# what these threads share.
#
# Builds into build-tsan/ (or $TSAN_BUILD_DIR); the normal build/ is untouched.
# A report stops the test that made it (halt_on_error) and fails the run.
# scripts/tsan.supp names only the libraries built without the sanitizer,
# whose locks it cannot see.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
# The compiler and its sanitizer runtimes, beside what the build needs.
bash scripts/deps.sh clang libclang-rt-14-dev

build="${TSAN_BUILD_DIR:-build-tsan}"
source scripts/ccache.sh
san="-fsanitize=thread -fno-omit-frame-pointer"

# The programs of those tests; they bring what they run (the tool, the window
# program, the completion file).
targets=(test_station test_cli test_gui test_journal test_journal_server)

configure_and_build() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" \
    -DTVN_BUILD_BENCH=OFF -DTVN_BUILD_FUZZ=OFF "${launcher[@]}" >/dev/null
  ninja -C "$build" "${targets[@]}"
}

# The tests whose code runs in more than one thread, by program:
#   test_station  UpdateAll (a thread per programmer)
#   test_cli      update --all of the tool, each programmer in its thread
#   test_gui      the station window's rows, its journal sender, its module
#                 histories looked up in a thread pool
#   test_journal  appends from several threads, the sender's thread
#   test_journal_server  the sender against the real server (every test: the
#                 fixture pg starts and stops the server)
tests=(
  '^UpdateAll\.'
  '^CliBench\.(AllProgrammersAtOnceWithOneFailingAndOneUnplugged|AllGoodProgrammersExitZero|UnwritableJournalAddsItsOwnExitCode)$'
  '^CliJsonUpdate\.EveryProgrammerOfUpdateAllHasItsResultThenTheSummary$'
  '^CliMessages\.TwoParallelUpdatesOfAllProgrammersCreateNoTemporaryFile$'
  '^TerminalProgressAll\.'
  '^ModuleCli\.UpdateAllPairsProgrammersWithModules$'
  '^StationWindow\.' '^StationShift\.'
  '^JournalFile\.ConcurrentAppendsNeverInterleave$' '^JournalSenderWithoutServer\.'
  '^JournalServerTest\.' 'OlderSchemaTest\.' 'UnsentAtStartUp\.'
)
regex="$(IFS='|'; echo "${tests[*]}")"

# second_deadlock_stack: a lock-order report shows where both locks were taken.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

stage "thread sanitizer build" configure_and_build
# The pg fixture's start and stop come with the journal server's tests.
stage "thread sanitizer tests" ctest --test-dir "$build" --output-on-failure -j2 --timeout 1200 -R "$regex"
