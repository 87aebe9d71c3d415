#!/usr/bin/env bash
# Sets up, builds and runs every test: a normal build, then the same tests under AddressSanitizer
# and UndefinedBehaviorSanitizer. GUI tests run under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

run_ctest() {
  # One X server for the tests that open windows in process (they find it through DISPLAY); the
  # tests of the real program start private servers of their own (tests/app/xsession.h). Without
  # -noreset the server starts over each time its last client leaves, and drops a test that is
  # connecting at that moment ("Can't open display").
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 600
}

"$root/scripts/build.sh" build
run_ctest "$root/build"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$root/scripts/build.sh" build-asan -DORVANTA_SANITIZE=ON -DORVANTA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
run_ctest "$root/build-asan"
