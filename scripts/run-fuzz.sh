#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ and runs each for a bounded
# time, starting from a scratch copy of its seed corpus. A crash, a sanitizer
# report, a leak, a timeout or running out of memory fails the run; the input
# that did it is kept under build-fuzz/findings/<target>/.
#
#   scripts/run-fuzz.sh                                  # every target, 30 s each
#   ORVELLE_FUZZ_SECONDS=600 scripts/run-fuzz.sh fuzz_grid
#   ORVELLE_FUZZ_SELFTEST=heap scripts/run-fuzz.sh       # a planted finding: must fail
#     (kinds: abort heap ubsan leak hang oom)
#   ORVELLE_FUZZ_BUILD_ONLY=1 scripts/run-fuzz.sh        # builds the targets, runs nothing
#
# Installs nothing: clang and its libFuzzer runtime come from install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${ORVELLE_FUZZ_SECONDS:-30}"
jobs="${ORVELLE_FUZZ_JOBS:-$(nproc)}"
selftest="${ORVELLE_FUZZ_SELFTEST:-}"
build="build-fuzz"
all_targets=(fuzz_settings fuzz_grid fuzz_corner fuzz_picture)

if [ $# -gt 0 ]; then
  targets=("$@")
elif [ -n "$selftest" ]; then
  targets=(fuzz_settings)
else
  targets=("${all_targets[@]}")
fi
for target in "${targets[@]}"; do
  case " ${all_targets[*]} " in
    *" $target "*) ;;
    *) echo "run-fuzz.sh: no fuzz target $target (there are: ${all_targets[*]})" >&2; exit 2 ;;
  esac
done
if ! command -v clang++ >/dev/null 2>&1; then
  echo "run-fuzz.sh: clang++ is missing; scripts/install-deps.sh installs it" >&2
  exit 2
fi

# Per target: the longest input worth mutating (a token of params.txt is cut
# at 1023 bytes; a grid input holds up to 1024 corners of 8 bytes; a corner
# input up to a 96 x 96 picture), and a time per input far above the slowest
# legitimate one (a whole 160 x 160 board of 121 corners builds in half a
# second under the sanitizers), so that a timeout means a hang.
target_options() {
  case "$1" in
    fuzz_settings) echo "-max_len=1100 -timeout=10 -dict=fuzz/fuzz_settings.dict" ;;
    fuzz_grid) echo "-max_len=12000 -timeout=20" ;;
    fuzz_corner) echo "-max_len=10000 -timeout=10" ;;
    fuzz_picture) echo "-max_len=8192 -timeout=10 -malloc_limit_mb=64" ;;
  esac
}

echo "== fuzz build"
selftest_flag=OFF
if [ -n "$selftest" ]; then
  case "$selftest" in
    abort | heap | ubsan | leak | hang | oom) ;;
    *) echo "run-fuzz.sh: ORVELLE_FUZZ_SELFTEST is one of abort heap ubsan leak hang oom" >&2; exit 2 ;;
  esac
  selftest_flag=ON
  export ORVELLE_FUZZ_SELFTEST="$selftest"
fi
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DORVELLE_FUZZ_SELFTEST="$selftest_flag" >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]}"
[ -n "${ORVELLE_FUZZ_BUILD_ONLY:-}" ] && exit 0

# Any report ends the run, a leak included; abort_on_error stays off so that
# libFuzzer's death callback writes the input out first.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="print_suppressions=0"
export OPENCV_LOG_LEVEL=SILENT

rm -rf "$build/tmp"
mkdir -p "$build/logs" "$build/tmp"
rm -f "$build"/logs/*.pid
# The pictures that fuzz_picture writes stay inside the build folder.
export TMPDIR="$PWD/$build/tmp"

run_target() {
  local target=$1
  local corpus="$build/corpus/$target" findings="$build/findings/$target"
  # A fresh copy each time: a corpus grown by an earlier run would spend the
  # time budget replaying itself, and the repository's seeds stay untouched.
  rm -rf "$corpus"
  mkdir -p "$corpus" "$findings"
  cp fuzz/corpus/"$target"/* "$corpus"/
  if [ -n "$selftest" ] && [ "$target" = fuzz_settings ]; then
    printf 'orvelle-selftest' >"$corpus/selftest"
  fi
  touch "$build/logs/$target.start"
  local started rc=0
  started=$(date +%s)
  # shellcheck disable=SC2046  # the options are words on purpose
  "$build/bin/$target" $(target_options "$target") -max_total_time="$seconds" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" \
    >"$build/logs/$target.log" 2>&1 &
  echo $! >"$build/logs/$target.pid"
  wait $! || rc=$?
  rm -f "$build/logs/$target.pid"
  echo "$rc $(( $(date +%s) - started ))" >"$build/logs/$target.result"
}

# On Ctrl+C or a TERM, the fuzzers this run started stop too.
# shellcheck disable=SC2317  # called by the trap
stop_fuzzers() {
  local pidfile
  for pidfile in "$build"/logs/*.pid; do
    if [ -f "$pidfile" ]; then
      kill "$(cat "$pidfile")" 2>/dev/null || true
    fi
  done
  exit 130
}

echo "== fuzzing ${targets[*]} for ${seconds} s each, ${jobs} at a time"
trap stop_fuzzers INT TERM
running=0
for target in "${targets[@]}"; do
  rm -f "$build/logs/$target.result"
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true
trap - INT TERM

# Last value of "key: N" in a log, or "?".
stat_of() {
  local value
  value=$(grep -ao "$2[: ]*[0-9]*" "$1" | tail -n 1 | grep -o '[0-9]*$' || true)
  echo "${value:-?}"
}

failed=0
summary=()
for target in "${targets[@]}"; do
  log="$build/logs/$target.log"
  read -r rc elapsed <"$build/logs/$target.result" || { rc=1; elapsed='?'; }
  runs=$(stat_of "$log" 'stat::number_of_executed_units')
  [ "$runs" = '?' ] && runs=$(grep -ao 'Done [0-9]* runs' "$log" | grep -o '[0-9]*' || echo '?')
  rss=$(stat_of "$log" 'stat::peak_rss_mb')
  coverage=$(stat_of "$log" ' cov')
  corpus=$(stat_of "$log" ' corp')
  mapfile -t found < <(find "$build/findings/$target" -maxdepth 1 -type f \
                         -newer "$build/logs/$target.start" | sort)
  status=ok
  if [ "$rc" != 0 ] || [ ${#found[@]} -gt 0 ]; then
    status=FAILED
    failed=1
    echo
    echo "== $target failed (exit status $rc); its log is $log. The report:"
    # From the first line of the report to the end of its stack.
    sed -n '/ERROR: \|runtime error\|property failed\|WARNING: .*Sanitizer/,$p' "$log" |
      grep -v '^MS: \|^Base64: \|^0x[0-9a-f]*,\|^stat::' | head -n 60
    if [ ${#found[@]} -gt 0 ]; then
      for artifact in "${found[@]}"; do
        echo "Reproducer kept: $artifact"
        echo "Rerun it:        $build/bin/$target $artifact"
      done
    else
      echo "No reproducer was written; the log has the whole run."
    fi
  fi
  summary+=("$(printf '%-14s %-6s %10s runs in %4s s   coverage %5s   corpus %5s   peak RSS %5s MB   findings %d' \
    "$target" "$status" "$runs" "$elapsed" "$coverage" "$corpus" "$rss" "${#found[@]}")")
done

echo
echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
