#!/usr/bin/env bash
# Runs zephyrix-sim at --speed max for DAYS simulated days with every link
# busy and fails when memory, threads or descriptors grow after the first day
# or a status CSV row is missing. See scripts/soak.py.
# Usage: scripts/soak.sh DAYS [--sim PATH] [--keep]
set -euo pipefail
exec python3 "$(dirname "$0")/soak.py" "$@"
