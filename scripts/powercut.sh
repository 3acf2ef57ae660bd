#!/usr/bin/env bash
# Kills zephyrix-sim with SIGKILL at random moments while settings are saved
# through the web API, and checks the files after every kill. See
# scripts/powercut.py for what is checked.
# Usage: scripts/powercut.sh [--kills N] [--seconds S] [--seed N] [--sim PATH]
set -euo pipefail
exec python3 "$(dirname "$0")/powercut.py" "$@"
