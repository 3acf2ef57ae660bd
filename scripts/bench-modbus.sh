#!/usr/bin/env bash
# Benchmark: 2,000 reads of the 25 Modbus registers over TCP from one master
# in a loop, against zephyrix-sim at --speed 1 and, in the same run, against a
# bare libmodbus server (the same library with no application behind it).
# Everything stays on 127.0.0.1. Reports p50 and p99 latency and reads per
# second. Targets: p50 <= 1 ms, and at least 0.8 of the bare server's rate.
# Usage: scripts/bench-modbus.sh SIM MASTER BARE_SERVER [READS] (paths as the
# bench-modbus target of CMake passes them). The master alternates its reads
# between the two servers in rounds, so that both meet the same machine load.
set -euo pipefail
sim=${1:-build/zephyrix-sim}
master=${2:-build/modbus-bench-master}
bare=${3:-build/modbus-bench-bare-server}
reads=${4:-2000}
bench_name=bench-modbus
source "$(dirname "$0")/bench-scratch.sh"

bare_port=$(free_port)
"$bare" "$bare_port" >"$root/bare.txt" 2>&1 &
pids+=($!)
sim_port=$(free_port)
# The controller's console goes to a file, as on the board to the journal:
# its frame dumps are part of what a read costs.
"$sim" --root "$root/sandbox" --plant manual --speed 1 --modbus-port "$sim_port" --http-port 0 \
  --status-interval 0 >"$root/console.txt" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do
  grep -q '^Zephyrix Controller Application' "$root/console.txt" && break
  sleep 0.05
done
grep -q '^Zephyrix Controller Application' "$root/console.txt" || {
  cat "$root/console.txt"
  exit 1
}

echo "bench-modbus: $reads reads of 25 registers at 30001, one master, 127.0.0.1"
printf '| %-28s | %6s | %8s | %8s | %8s |\n' server reads "p50 ms" "p99 ms" "reads/s"
printf '|%s|%s|%s|%s|%s|\n' "------------------------------" "--------" "----------" "----------" "----------"
declare -A rate
# Both servers in one master, their reads alternating in rounds of 100.
while read -r line; do
  eval "$(echo "$line" | tr ' ' '\n' | sed 's/^/r_/')"
  server=bare
  label="bare libmodbus server"
  if [[ $r_port == "$sim_port" ]]; then
    server=sim
    label="zephyrix-sim --speed 1"
  fi
  rate[$server]=$r_reads_per_s
  printf '| %-28s | %6s | %8s | %8s | %8s |\n' "$label" "$r_reads" "$r_p50_ms" "$r_p99_ms" "$r_reads_per_s"
done < <("$master" "$reads" "$bare_port" "$sim_port")
[[ -n ${rate[sim]:-} && -n ${rate[bare]:-} ]] || exit 1
awk -v s="${rate[sim]}" -v b="${rate[bare]}" \
  'BEGIN { printf "bench-modbus: zephyrix-sim reaches %.2f of the bare server'"'"'s rate\n", s / b }'
