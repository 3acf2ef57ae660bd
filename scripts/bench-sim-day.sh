#!/usr/bin/env bash
# Benchmark: one simulated 24-hour sunny day at --speed max. Reports the wall
# time, the controller's CPU time per simulated hour and the peak memory.
# Usage: scripts/bench-sim-day.sh [path/to/zephyrix-sim] (built by the
# bench-sim-day target of CMake).
set -euo pipefail
sim=${1:-build-plain/zephyrix-sim}
bench_name=bench
source "$(dirname "$0")/bench-scratch.sh"

echo "bench-sim-day: one sunny day at --speed max (sandbox $root)"
"$sim" --root "$root" --plant sunny --speed max --start "2024-03-20 00:00:00" --duration 86400 \
  --status-interval 3600 --trace "$root/trace.jsonl" >"$root/console.txt" 2>&1 || {
  cat "$root/console.txt"
  exit 1
}
grep -E '^[0-9]{4}/' "$root/console.txt" | awk 'NR % 3 == 0' || true
grep '^zephyrix-sim: \(run ended\|resources\)' "$root/console.txt"
echo "bench-sim-day: $(wc -l <"$root/trace.jsonl") trace lines"
