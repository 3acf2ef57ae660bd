#!/usr/bin/env bash
# Installs what the build needs from Debian's packages. Idempotent and quick
# when everything is already there. Pass "armhf" to add the cross toolchain
# and the armhf libraries (used by the cross build and its tests under qemu).
set -euo pipefail

native_packages=(build-essential cmake ninja-build pkg-config
  libjsoncpp-dev libcivetweb-dev libmodbus-dev libcurl4-openssl-dev libiw-dev libsodium-dev libmosquitto-dev
  googletest libgtest-dev libgmock-dev tzdata python3
  ccache
  # the real peers the system tests and benchmarks talk to
  mbpoll python3-pymodbus socat wrk curl chromium
  # an MQTT broker and its clients, and the Prometheus text parser
  mosquitto mosquitto-clients python3-prometheus-client
  # pymodbus imports its serial client, which needs these (only recommended)
  python3-serial-asyncio python3-serial
  # the package checks: systemd-analyze for the unit, lintian, file for CPack,
  # and the firmware signature: signing, the board's verifier and their keys
  systemd lintian file debsigs debsig-verify gnupg
  # the package's life in a Debian chroot
  debootstrap
  # load beside the test suite
  stress-ng
  # the fuzz targets: clang and its libFuzzer runtime
  clang libclang-rt-14-dev)
armhf_packages=(crossbuild-essential-armhf qemu-user
  libjsoncpp-dev:armhf libcivetweb-dev:armhf libmodbus-dev:armhf
  libcurl4-openssl-dev:armhf libiw-dev:armhf libsodium-dev:armhf libmosquitto-dev:armhf libgtest-dev:armhf libgmock-dev:armhf)

wanted=("${native_packages[@]}")
# The pages are built with npm; Debian's Node.js only where none is installed.
command -v npm >/dev/null || wanted+=(nodejs npm)
if [[ " $* " == *" armhf "* ]]; then
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    dpkg --add-architecture armhf
  fi
  wanted+=("${armhf_packages[@]}")
fi

# A package counts as there when it is installed for the architecture asked
# ("name:armhf") or, for a plain name, for this machine's (or for all). With
# the armhf libraries installed too, a plain name matches both.
native=$(dpkg --print-architecture)
missing=()
for package in "${wanted[@]}"; do
  if [[ "$package" == *:* ]]; then
    architectures=${package##*:}
  else
    architectures="$native|all"
  fi
  dpkg-query -W -f='${Status} ${Architecture}\n' "$package" 2>/dev/null |
    grep -qE "^install ok installed ($architectures)\$" || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
