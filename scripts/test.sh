#!/usr/bin/env bash
# Builds and runs every test. With no argument: the plain build, the
# AddressSanitizer+UBSan build, the ThreadSanitizer build and the armhf cross
# build with its unit tests under qemu and its Debian package checked (the
# plain variant ends with a short power-cut loop), every fuzz target for
# FUZZ_SECONDS (30) each, and the package's life in a Debian 12 chroot. Name
# some of plain, asan, tsan, armhf, fuzz, chroot to run only those.
set -euo pipefail
cd "$(dirname "$0")/.."

variants=("$@")
((${#variants[@]})) || variants=(plain asan tsan armhf fuzz chroot)

bootstrap_args=()
[[ " ${variants[*]} " == *" armhf "* ]] && bootstrap_args+=(armhf)
scripts/bootstrap.sh "${bootstrap_args[@]}"

jobs=${JOBS:-2}
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON

run_variant() {
  local name=$1
  shift
  local dir=build-$name
  echo "=== $name build ==="
  local start=$SECONDS
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZX_WERROR=$werror "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $name tests ==="
  (cd "$dir" && ctest --output-on-failure -j "$jobs" ${CTEST_ARGS:-})
  echo "=== $name done in $((SECONDS - start)) s ==="
}

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan-suppressions.txt"
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"

for variant in "${variants[@]}"; do
  case $variant in
    plain)
      run_variant plain
      # A short power-cut loop on the plain simulator.
      echo "=== plain power cuts ==="
      scripts/powercut.sh --kills 20 --seconds 300 --sim build-plain/zephyrix-sim
      ;;
    asan) run_variant asan -DZX_SANITIZE=address ;;
    tsan) run_variant tsan -DZX_SANITIZE=thread ;;
    armhf)
      # The system tests start the simulator as a host program; under qemu
      # only the unit tests run.
      CTEST_ARGS="-E ^system" run_variant armhf -DCMAKE_TOOLCHAIN_FILE=packaging/armhf-toolchain.cmake
      # The board's package from that build, and its checks: files, modes,
      # control, dependencies, lintian, the unit, the binary under qemu.
      # Signed with a throw-away key made here: the package's own keyring and
      # policy must accept it.
      echo "=== armhf package ==="
      signing=$(mktemp -d)
      gpg_home=$signing/gnupg
      mkdir -m 700 "$gpg_home"
      GNUPGHOME=$gpg_home gpg --batch --quiet --pinentry-mode loopback --passphrase '' \
        --quick-gen-key "Zephyrix CI throw-away key <ci@zephyrix.example>" ed25519 sign never
      package=$(BUILD_DIR=build-armhf scripts/package.sh --sign "$gpg_home" armhf | tail -n 1)
      GNUPGHOME=$gpg_home gpgconf --kill all
      rm -rf "$gpg_home"
      rmdir "$signing"
      ZX_PACKAGE=$package python3 tests/system/test_package.py -v
      ;;
    chroot)
      # Install, upgrade, refusals, roll-back, remove and purge of this
      # machine's package, from the plain build (scripts/chroot-cycle.sh).
      echo "=== chroot cycle ==="
      cmake -S . -B build-plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZX_WERROR=$werror >/dev/null
      scripts/chroot-cycle.sh
      ;;
    fuzz)
      echo "=== fuzz ==="
      start=$SECONDS
      ZX_WERROR=$werror scripts/fuzz.sh --seconds "${FUZZ_SECONDS:-30}"
      echo "=== fuzz done in $((SECONDS - start)) s ==="
      ;;
    *) echo "unknown variant: $variant" >&2; exit 2 ;;
  esac
done
