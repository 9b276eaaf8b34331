#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the tests: all of them
# in a normal build, then with AddressSanitizer and UndefinedBehaviorSanitizer
# all but the long numeric accuracy runs and the long window sessions
# (labels numeric and window-long), which repeat on more data the code that
# the other tests take through the same paths with their memory checked.
# The widget tests run headless; each real-window test starts its own Xvfb.
#
# Work that does not depend on the step in front runs beside it: the test
# tools install while the build compiles, and the next build compiles while
# tests run (the real-window tests mostly wait for the screen). Its nice 19
# ranks it only within its own session: where the kernel groups processes by
# session (autogroup), as Debian's does, it shares the processor with the
# tests as an equal rather than taking only what they leave idle.
set -euo pipefail
cd "$(dirname "$0")"

timings=()
step_name="" step_start=$SECONDS
step() {  # step <name>: ends the step before (its time is kept for the summary) and starts this one
  [ -n "$step_name" ] && timings+=("$(printf '%-30s %5d s' "$step_name" $((SECONDS - step_start)))")
  step_name="$1" step_start=$SECONDS
  [ -n "$1" ] && echo "== $1"
  return 0
}

logs="$PWD/build/test-sh-logs"
mkdir -p "$logs"
declare -A background_pid
in_background() {  # in_background <name> <command...>: in a process group of its own, output in $logs/<name>.log
  local name=$1
  shift
  echo "== $name: in the background ($logs/$name.log)"
  rm -f "$logs/$name.took"
  # shellcheck disable=SC2016  # expanded by the inner shell
  setsid bash -c 'start=$SECONDS; "${@:2}"; status=$?; echo $((SECONDS - start)) >"$1"; exit $status' \
    _ "$logs/$name.took" "$@" >"$logs/$name.log" 2>&1 &
  background_pid[$name]=$!
}
finish() {  # finish <name>: waits for it; its failure fails the run with its output
  local name=$1
  if ! wait "${background_pid[$name]}"; then
    echo "== $name failed; the end of its output ($logs/$name.log):"
    tail -n 80 "$logs/$name.log"
    exit 1
  fi
  unset "background_pid[$name]"
  timings+=("$(printf '%-30s %5d s' "  ($name, in the background)" "$(cat "$logs/$name.took")")")
}
on_exit() {
  local pid
  for pid in "${background_pid[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
  step ""
  echo "== time per step"
  printf '%s\n' "${timings[@]}"
  printf '%-30s %5d s\n' total "$SECONDS"
}
trap on_exit EXIT

step "install (what the build needs)"
./scripts/install-deps.sh --build
in_background install-test-tools ./scripts/install-deps.sh

jobs="$(nproc)"
export OPENCV_LOG_LEVEL=ERROR
# Rendered test pictures are kept here and shared by both builds (see
# tests/support/FixtureCache.h).
export ORVELLE_FIXTURE_CACHE="$PWD/build/fixture-cache"

step "build"
# Line tables only (-g1): a failure's backtrace and the address checker's
# reports name file and line, and the compiler writes no types or variables,
# which took a sixth of the compile time of the larger files. Both builds link
# with gold (binutils, beside the default linker): four times faster on the
# forty test programs, each linking the image library and Qt.
link_flags="-fuse-ld=gold"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" >/dev/null
cmake --build build -j"$jobs"
finish install-test-tools

# The program's code lightly optimised, as the address checker is meant to be
# used: unoptimised, its small-matrix arithmetic made a checked call per
# element (the tests' own code stays unoptimised, tests/CMakeLists.txt).
in_background sanitizer-build bash -c "
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG='-g1 -O1' \
    -DORVELLE_SANITIZE=ON -DORVELLE_BENCH=OFF -DCMAKE_EXE_LINKER_FLAGS='$link_flags' >/dev/null &&
  nice -n 19 cmake --build build-asan -j$jobs"
step "tests"
(cd build && ctest --output-on-failure -j"$jobs")

step "sanitizer build (the rest)"
finish sanitizer-build
# The fuzz targets' clang build (build-fuzz/), for scripts/run-fuzz.sh below.
in_background fuzz-build env ORVELLE_FUZZ_BUILD_ONLY=1 nice -n 19 ./scripts/run-fuzz.sh
step "sanitizer tests"
(
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="print_suppressions=0"
  cd build-asan && ctest --output-on-failure -j"$jobs" -LE '^(numeric|window-long)$'
)

# Each fuzz target for a bounded time.
step "fuzzing"
finish fuzz-build
./scripts/run-fuzz.sh
