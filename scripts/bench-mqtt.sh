#!/usr/bin/env bash
# Benchmark: the MQTT client beside the control loop. Runs zephyrix-sim on the
# sunny plant at noon against Debian's mosquitto on a free 127.0.0.1 port,
# records every message the broker passes on (mosquitto_sub -v), and reports
# how late the control passes started and how long the state publishes took,
# from /metrics at the end. Exits 1 when a control pass started late.
# Usage: scripts/bench-mqtt.sh [SIMULATED_SECONDS [SPEED [OUTPUT_DIR]]]
#   (defaults 3600 s at speed 1, as on the board; OUTPUT_DIR keeps the
#   captured messages and the last /metrics page)
set -euo pipefail
seconds=${1:-3600}
speed=${2:-1}
output=${3:-}
sim=${ZEPHYRIX_SIM:-build-plain/zephyrix-sim}
bench_name=mqtt
source "$(dirname "$0")/bench-scratch.sh"

broker_port=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$broker_port" >"$root/mosquitto.conf"
mosquitto -c "$root/mosquitto.conf" >"$root/mosquitto.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  mosquitto_pub -h 127.0.0.1 -p "$broker_port" -t probe -n 2>/dev/null && break
  sleep 0.1
done
mosquitto_sub -h 127.0.0.1 -p "$broker_port" -v -t '#' >"$root/messages.txt" 2>&1 &
pids+=($!)

http_port=$(free_port)
echo "bench-mqtt: $seconds simulated s at speed $speed, broker 127.0.0.1:$broker_port (sandbox $root)"
"$sim" --root "$root/board" --plant sunny --speed "$speed" --start "2024-06-21 12:00:00" \
  --duration "$seconds" --status-interval 600 --http-port "$http_port" \
  --mqtt-host 127.0.0.1 --mqtt-port "$broker_port" >"$root/console.txt" 2>&1 &
sim_pid=$!
pids+=($sim_pid)

# The page is read while the simulator still runs, a little before its end.
metrics=""
while kill -0 "$sim_pid" 2>/dev/null; do
  page=$(curl -sf "http://127.0.0.1:$http_port/metrics" || true)
  [[ -n $page ]] && metrics=$page
  sleep 1
done
wait "$sim_pid" || { tail -n 20 "$root/console.txt"; exit 1; }
[[ -n $metrics ]] || { echo "bench-mqtt: /metrics never answered" >&2; exit 1; }

value() { awk -v name="$1" '$1 == name { print $2 }' <<<"$metrics"; }
passes=$(value zephyrix_control_passes_total)
late=$(value zephyrix_control_passes_late_total)
echo "bench-mqtt: control passes $passes, late (over 0.1 s) $late," \
  "longest delay $(value zephyrix_control_pass_lateness_max_seconds) s," \
  "longest pass $(value zephyrix_control_pass_duration_max_seconds) s"
echo "bench-mqtt: state publish last $(value 'zephyrix_mqtt_state_publish_seconds{which="last"}') s," \
  "longest $(value 'zephyrix_mqtt_state_publish_seconds{which="max"}') s;" \
  "$(value zephyrix_mqtt_messages_published_total) messages published," \
  "$(wc -l <"$root/messages.txt") lines received by mosquitto_sub"
if [[ -n $output ]]; then
  mkdir -p "$output"
  cp "$root/messages.txt" "$output/mosquitto_sub-v.txt"
  printf '%s\n' "$metrics" >"$output/metrics.txt"
fi
[[ $late == 0 ]]
