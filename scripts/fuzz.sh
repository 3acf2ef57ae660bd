#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz into build-fuzz (clang,
# AddressSanitizer, UBSan) and runs each for a while:
#   scripts/fuzz.sh [--seconds N] [--runs N] [TARGET...]
# TARGET is a name such as "settings_file" (default: every target). Each run
# starts from the committed seeds in tests/fuzz/corpus/<target>/ and grows its
# corpus in build-fuzz/runs/<target>/corpus; a crashing input is kept in
# build-fuzz/runs/<target>/ and its report shown. --runs stops a target after
# that many executions instead of after N seconds. Prints per target the
# executions, the corpus size and the crashes; exits non-zero on any crash.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30
runs=-1
targets=()
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; seconds=0; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if ((${#targets[@]} == 0)); then
  for source in tests/fuzz/fuzz_*.cpp; do
    name=${source##*/fuzz_}
    targets+=("${name%.cpp}")
  done
fi

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZX_FUZZ=ON \
  -DZX_BUILD_TESTS=OFF -DZX_WERROR="${ZX_WERROR:-ON}" >/dev/null
build_targets=()
for target in "${targets[@]}"; do build_targets+=("fuzz_$target"); done
cmake --build "$build" -j "${JOBS:-2}" --target "${build_targets[@]}"

# The targets save settings and energy files, flushed to the medium each
# time: in memory that costs nothing. A target that crashes leaves its
# sandbox behind; the folder goes with this script, after the fuzzer: a
# fuzzer still running when its sandbox vanished would report a false crash.
scratch=$(mktemp -d "$( [[ -d /dev/shm && -w /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/zephyrix-fuzz.XXXXXX")
fuzzer=
finish() {
  if [[ -n $fuzzer ]]; then
    kill "$fuzzer" 2>/dev/null || true
    wait "$fuzzer" 2>/dev/null || true
  fi
  rm -rf -- "$scratch"
}
trap finish EXIT
trap 'exit 130' INT TERM
export TMPDIR=$scratch
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

failed=0
summary=()
for target in "${targets[@]}"; do
  program=$build/tests/fuzz/fuzz_$target
  seeds=tests/fuzz/corpus/$target
  run=$build/runs/$target
  mkdir -p "$run/corpus"
  options=(-max_len=65536 -timeout=20 -rss_limit_mb=1024 -close_fd_mask=3 -print_final_stats=1
           -artifact_prefix="$run/" -max_total_time="$seconds" -runs="$runs")
  # A dictionary of the format's keywords: the target's own, or its family's
  # (settings.dict for settings_file and settings_post).
  for dict in "tests/fuzz/$target.dict" "tests/fuzz/${target%%_*}.dict"; do
    if [[ -f $dict ]]; then
      options+=(-dict="$dict")
      break
    fi
  done
  log=$run/last-run.log
  echo "=== fuzz $target: ${seconds}s / ${runs} runs ==="
  before=$(find "$run" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  status=0
  "$program" "${options[@]}" "$run/corpus" "$seeds" >"$log" 2>&1 &
  fuzzer=$!
  wait "$fuzzer" || status=$?
  fuzzer=
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  corpus=$(find "$run/corpus" -type f | wc -l)
  after=$(find "$run" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  crashes=$((after - before))
  if ((status != 0)); then
    ((crashes > 0)) || crashes=1
    failed=1
    # The fuzzer's own report first (the run hid the target's output, so a
    # broken invariant shows only as an abort there), then the input run
    # again with the output shown.
    artifact=$(ls -t "$run"/crash-* "$run"/leak-* "$run"/timeout-* "$run"/oom-* 2>/dev/null | head -n 1 || true)
    echo "--- $target failed (status $status); input: ${artifact:-none}"
    grep -v '^#[0-9]' "$log" | tail -n 40
    if [[ -n $artifact ]]; then
      echo "--- $target: the input again"
      "$program" -timeout=20 "$artifact" 2>&1 | grep -v '^Running\|^Executed' | tail -n 40 || true
    fi
  fi
  summary+=("$(printf '%-16s %12s %8s %8s' "$target" "${executions:-0}" "$corpus" "$crashes")")
done

printf '%-16s %12s %8s %8s\n' target executions corpus crashes
printf '%s\n' "${summary[@]}"
exit "$failed"
