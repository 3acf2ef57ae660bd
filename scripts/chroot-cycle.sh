#!/usr/bin/env bash
# The package's life in a minimal Debian 12 chroot, for this machine's
# architecture: install, upgrade through the firmware installer to a rebuilt
# newer package, refusal of an unsigned and of a foreign-key package,
# roll-back after a package whose controller does not start, remove,
# reinstall over the board's settings, purge (tests/system/chroot/cycle.sh,
# which checks the files at each step).
#
#   scripts/chroot-cycle.sh        as root, after the plain build
#
# The packages: the build's (BUILD_DIR, default build-plain) signed with a
# throw-away release key made here; the same tree rebuilt at a higher
# version, signed; and repacks of that one at a higher version still:
# unsigned, signed with another throw-away key, and signed with a controller
# that exits at once.
#
# The chroot is made with debootstrap (minbase, plus the package's
# dependencies and python3-minimal, which plays systemd's part: see
# tests/system/chroot/systemctl) and cached as a tarball outside the clone
# (ZX_CHROOT_CACHE, default /var/cache/zephyrix-chroot), named after what it
# holds. Without a cached chroot and without the Debian archive
# (ZX_DEBIAN_MIRROR) the cycle is skipped, and says so. The cycle runs in
# namespaces of its own: no network (the controller's ports stay private),
# its own processes and mounts, and without the capabilities to set the
# clock, reboot or load modules. Nothing of the host outside the cache is
# written. The log goes to BUILD_DIR/chroot-cycle.log.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-plain}
cache=${ZX_CHROOT_CACHE:-/var/cache/zephyrix-chroot}
mirror=${ZX_DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=bookworm

if [[ $(id -u) -ne 0 ]]; then
  echo "chroot cycle skipped: it needs root (debootstrap, chroot, dpkg inside the chroot)"
  exit 0
fi
[[ -f $build/CMakeCache.txt ]] || { echo "$0: no build in $build: build it first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zephyrix-chroot-XXXXXX")
cleanup() {
  for home in "$work"/gnupg-*; do
    if [[ -d $home ]]; then
      GNUPGHOME=$home gpgconf --kill all
    fi
  done
  # The build's packaging goes back to unsigned: the key is gone with $work.
  cmake "$build" -DZX_RELEASE_KEYRING= >/dev/null || true
  if [[ -n $work && -d $work ]]; then
    rm -rf "$work"
  fi
}
trap cleanup EXIT
started=$SECONDS

new_key() { # name
  local home=$work/gnupg-$1
  mkdir -m 700 "$home"
  GNUPGHOME=$home gpg --batch --quiet --pinentry-mode loopback --passphrase '' \
    --quick-gen-key "Zephyrix chroot cycle $1 key <$1@zephyrix.example>" ed25519 sign never
  echo "$home"
}

key_id() { # gnupg-home
  GNUPGHOME=$1 gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "sec" { print $5; exit }'
}

sign() { # gnupg-home package
  GNUPGHOME=$1 debsigs --sign=origin -k "$(key_id "$1")" "$2"
}

echo "=== chroot cycle: packages ==="
release=$(new_key release)
foreign=$(new_key foreign)
packages=$work/packages
mkdir -p "$packages"
cp "$(BUILD_DIR=$build scripts/package.sh --sign "$release" native | tail -n 1)" "$packages/installed.deb"
first=$(dpkg-deb --field "$packages/installed.deb" Version)

# The same tree at a higher version, built and signed as a release is.
newer=$first.1
tree=$work/tree
mkdir -p "$tree"
tar -cf - --exclude=./.git --exclude='./build*' --exclude=./dist --exclude=./ui/node_modules . | tar -xf - -C "$tree"
ln -s "$PWD/ui/node_modules" "$tree/ui/node_modules"
sed -i "s/^project(zephyrix VERSION $first /project(zephyrix VERSION $newer /" "$tree/CMakeLists.txt"
grep -q "^project(zephyrix VERSION $newer " "$tree/CMakeLists.txt" || { echo "$0: cannot raise the version" >&2; exit 1; }
newer_built=$(cd "$tree" && scripts/package.sh --sign "$release" native | tail -n 1)
cp "$tree/$newer_built" "$packages/newer.deb"

# Repacks of the newer package at a higher version still.
repack() { # output [binary]
  local root=$work/repack
  rm -rf "$root"
  dpkg-deb -R "$packages/newer.deb" "$root"
  sed -i "s/^Version: .*/Version: $newer.1/" "$root/DEBIAN/control"
  if [[ $# -ge 2 ]]; then
    printf '%s\n' "$2" >"$root/usr/bin/zephyrix"
    (cd "$root" && sed -i "s|^[0-9a-f]*  usr/bin/zephyrix\$|$(md5sum usr/bin/zephyrix)|" DEBIAN/md5sums)
  fi
  dpkg-deb --root-owner-group --build "$root" "$1" >/dev/null
}
repack "$packages/unsigned.deb"
repack "$packages/foreign.deb"
sign "$foreign" "$packages/foreign.deb"
repack "$packages/no-start.deb" $'#!/bin/sh\nexit 3'
sign "$release" "$packages/no-start.deb"
echo "packages built in $((SECONDS - started)) s"

echo "=== chroot cycle: Debian $suite chroot ==="
# Whatever the package depends on (first of each alternative), the same for
# every package of the cycle.
depends=$(dpkg-deb --field "$packages/installed.deb" Depends | tr ',' '\n' |
  sed -e 's/|.*//' -e 's/(.*)//' -e 's/:any//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u | paste -sd, -)
include=$depends,python3-minimal
tarball=$cache/$suite-minbase-$(dpkg --print-architecture)-$(echo "$include" | md5sum | cut -c1-12).tar.gz
root=$work/root
if [[ -f $tarball ]]; then
  echo "cached: $tarball"
else
  if ! curl -fsS --max-time 30 -o /dev/null "$mirror/dists/$suite/Release"; then
    echo "chroot cycle skipped: the Debian archive ($mirror) cannot be reached and no chroot is cached as $tarball"
    exit 0
  fi
  echo "debootstrap --variant=minbase --include=$include $suite from $mirror"
  debootstrap --variant=minbase --include="$include" "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log"; echo "$0: debootstrap failed" >&2; exit 1; }
  mkdir -p "$cache"
  tar -C "$root" -czf "$tarball.new" .
  # One chroot is kept: the one for the current dependencies.
  find "$cache" -maxdepth 1 -name "$suite-minbase-*.tar.gz" ! -name "$(basename "$tarball")" -delete
  mv "$tarball.new" "$tarball"
  rm -rf "$root"
  echo "cached as $tarball"
fi
mkdir "$root"
tar -C "$root" -xzf "$tarball"
mkdir -p "$root/cycle"
cp "$packages"/*.deb tests/system/chroot/cycle.sh "$root/cycle/"
install -m 0755 tests/system/chroot/systemctl "$root/usr/local/sbin/systemctl"
# The chroot has no SPI bus: the ADC's device node is the null device, so the
# controller opens it and reads no sensor, as on a board whose ADC does not
# answer.
mknod -m 0600 "$root/dev/spidev1.0" c 1 3
echo "chroot ready at $((SECONDS - started)) s"

echo "=== chroot cycle: steps ==="
log=$build/chroot-cycle.log
status=0
unshare --mount --net --pid --fork --kill-child chroot "$root" /bin/sh -c '
  mount -t proc proc /proc && mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /tmp &&
  exec setpriv --bounding-set -sys_time,-sys_boot,-sys_module,-sys_rawio /bin/sh /cycle/cycle.sh' 2>&1 |
  tee "$log" || status=$?
echo "=== chroot cycle done in $((SECONDS - started)) s (log: $log) ==="
exit "$status"
