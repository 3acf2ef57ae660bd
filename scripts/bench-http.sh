#!/usr/bin/env bash
# Benchmark: the status route against a static file of the same bytes from
# the same server, with wrk on 127.0.0.1 (10 s, 16 connections each), then the
# status route again while another client keeps a network status request in
# flight. Prints a table of request rates and latencies.
# Usage: scripts/bench-http.sh [path/to/zephyrix-sim] (built by the bench-http
# target of CMake).
set -euo pipefail
sim=${1:-build/zephyrix-sim}
duration=${BENCH_SECONDS:-10}
connections=16
bench_name=bench-http
source "$(dirname "$0")/bench-scratch.sh"
port=$(free_port)

sim_options=(--root "$root/sandbox" --speed 1 --plant manual --status-interval 0 --http-port "$port")
# Where the simulator can send its reachability probes to a listener on this
# machine that never answers, every network status request takes the probes'
# full time-out: the slow request of the last row.
if "$sim" --help | grep -q -- '--internet-probe'; then
  probe_port=$(free_port)
  python3 -c '
import socket, sys, time
server = socket.socket(); server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1]))); server.listen(64)
held = []
while True:
    held.append(server.accept()[0])
' "$probe_port" &
  pids+=($!)
  sim_options+=(--internet-probe "http://127.0.0.1:$probe_port/")
fi
"$sim" "${sim_options[@]}" >"$root/console.txt" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/api/status/system/" && break
  sleep 0.1
done
base="http://127.0.0.1:$port"
curl -sf -o "$root/sandbox/var/www/status-copy.json" "$base/api/status/system/"
bytes=$(stat -c %s "$root/sandbox/var/www/status-copy.json")

# wrk --latency: requests per second, p50 and p99 in ms.
measure() {
  wrk -t2 -c"$connections" -d"${duration}s" --latency "$1" >"$root/wrk.txt"
  awk '
    function ms(text) {
      if (text ~ /us$/) return substr(text, 1, length(text) - 2) / 1000
      if (text ~ /ms$/) return substr(text, 1, length(text) - 2) + 0
      if (text ~ /s$/) return substr(text, 1, length(text) - 1) * 1000
      return text
    }
    /Requests\/sec/ { rate = $2 }
    $1 == "50.000%" || $1 == "50%" { p50 = ms($2) }
    $1 == "99.000%" || $1 == "99%" { p99 = ms($2) }
    /Non-2xx/ { bad = $NF }
    /Socket errors/ { errors = $0 }
    END { printf "%.0f %.2f %.2f %s\n", rate, p50, p99, (bad == "" ? 0 : bad) }
  ' "$root/wrk.txt"
}

read -r api_rate api_p50 api_p99 api_bad <<<"$(measure "$base/api/status/system/")"
read -r file_rate file_p50 file_p99 file_bad <<<"$(measure "$base/status-copy.json")"

# Another client keeps asking for the network status, one request after the
# other, all the while.
(while true; do curl -s -o /dev/null --max-time 30 "$base/api/status/network/"; done) &
pids+=($!)
sleep 0.5
slow_start=$(date +%s.%N)
curl -s -o /dev/null "$base/api/status/network/"
slow_seconds=$(echo "$(date +%s.%N) - $slow_start" | bc)
read -r busy_rate busy_p50 busy_p99 busy_bad <<<"$(measure "$base/api/status/system/")"

echo "bench-http: wrk -t2 -c$connections -d${duration}s --latency against zephyrix-sim --speed 1 on 127.0.0.1 ($bytes-byte status document, $(nproc) CPUs)"
printf '| %-46s | %9s | %8s | %8s | %7s |\n' "target" "req/s" "p50 ms" "p99 ms" "non-2xx"
printf '|%s|%s|%s|%s|%s|\n' "------------------------------------------------" "-----------" "----------" "----------" "---------"
printf '| %-46s | %9s | %8s | %8s | %7s |\n' "GET /api/status/system/" "$api_rate" "$api_p50" "$api_p99" "$api_bad"
printf '| %-46s | %9s | %8s | %8s | %7s |\n' "GET /status-copy.json (same bytes, static)" "$file_rate" "$file_p50" "$file_p99" "$file_bad"
printf '| %-46s | %9s | %8s | %8s | %7s |\n' "GET /api/status/system/, network status busy" "$busy_rate" "$busy_p50" "$busy_p99" "$busy_bad"
echo "ratio status route / static file: $(echo "scale=2; $api_rate / $file_rate" | bc)"
echo "one network status request alone took ${slow_seconds} s"
