#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a fixed time from its committed seeds.
# Fails when any target crashes, leaks, hangs or trips a sanitizer; the input that did it is
# kept under build/fuzz/artifacts.  FUZZ_SECONDS sets the time per target (default 25).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-25}
build=$PWD/build/fuzz
# libFuzzer reads a time of 0 as "run for ever".
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "FUZZ_SECONDS must be a whole number of seconds above 0" >&2
  exit 2
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${FUZZ_JOBS:-2}"

work=$(mktemp -d "${TMPDIR:-/tmp}/otp_fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Reports name functions and lines when the symbolizer is there.
for symbolizer in "$(command -v llvm-symbolizer || true)" /usr/lib/llvm-14/bin/llvm-symbolizer; do
  if [ -x "$symbolizer" ]; then
    export ASAN_SYMBOLIZER_PATH=$symbolizer
    break
  fi
done

failed=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  seeds=$PWD/fuzz/corpus/$name
  if [ ! -d "$seeds" ]; then
    echo "fuzz $name: no seed corpus in $seeds" >&2
    failed+=("$name")
    continue
  fi
  mkdir -p "$work/$name/corpus" "$work/$name/tmp"
  log=$work/$name/log
  echo "== fuzz $name for ${seconds}s"
  status=0
  # New inputs go to the scratch corpus; the committed seeds are only read.
  TMPDIR=$work/$name/tmp "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
    "$work/$name/corpus" "$seeds" </dev/null >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|property failed' "$log"; then
    tail -n 60 "$log" >&2
    echo "fuzz $name: FAILED (exit status $status)" >&2
    failed+=("$name")
  else
    grep -E "^Done " "$log" || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing passed"
