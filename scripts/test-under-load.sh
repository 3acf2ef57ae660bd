#!/usr/bin/env bash
# Runs scripts/test.sh while stress-ng keeps both cores busy, as a busy build
# machine would: the suite must hold when every process waits for the CPU.
# Usage: scripts/test-under-load.sh [--rounds N] [VARIANT...]
# Runs the named variants of scripts/test.sh (plain when none is named) N
# times in a row (1 by default) and stops at the first failing round.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=1
if [[ "${1:-}" == "--rounds" ]]; then
  rounds=${2:?--rounds needs a count}
  shift 2
fi
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "test-under-load: bad round count: $rounds" >&2; exit 2; }
variants=("$@")
((${#variants[@]})) || variants=(plain)

command -v stress-ng >/dev/null || scripts/bootstrap.sh
stress-ng --cpu 2 --quiet &
stress_pid=$!
trap 'kill "$stress_pid" 2>/dev/null || true; wait "$stress_pid" 2>/dev/null || true' EXIT

for ((round = 1; round <= rounds; round++)); do
  echo "=== under load: round $round of $rounds ($(date -u +%H:%M:%S) UTC) ==="
  start=$SECONDS
  if ! scripts/test.sh "${variants[@]}"; then
    echo "=== under load: round $round FAILED after $((SECONDS - start)) s ==="
    exit 1
  fi
  echo "=== under load: round $round passed in $((SECONDS - start)) s ==="
done
echo "=== under load: $rounds of $rounds rounds passed ==="
