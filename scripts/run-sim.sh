#!/usr/bin/env bash
# Installs what is missing, builds, and runs the controller on the simulated
# board. Arguments go to zephyrix-sim (see zephyrix-sim --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
# The web pages; the simulator runs without them if they cannot be built.
scripts/build-pages.sh || echo "run-sim: the web pages were not built (see above); continuing without them" >&2
cmake -S . -B build-plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-plain -j "${JOBS:-2}" --target zephyrix-sim
exec build-plain/zephyrix-sim "$@"
