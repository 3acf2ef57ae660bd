#!/usr/bin/env bash
# Builds the Debian package of the controller, with the web pages
# (scripts/build-pages.sh), and leaves it in dist/.
#
#   scripts/package.sh [--sign GNUPGHOME] [armhf|native]
#
# armhf (the default) is the board's package, cross-built; native one for
# this machine's architecture. With a signing key (--sign, or the variable
# ZX_SIGNING_GNUPGHOME naming a GnuPG home whose one secret key is the
# release key) the package carries that key's public part with its
# debsig-verify policy and is signed with it (debsigs): a board accepts
# firmware signed by the key of its own package only. Without one the package
# is unsigned and its board accepts no firmware upload.
#
# BUILD_DIR names the build directory to use (default build-package-<target>);
# an existing build of the same target is reused. The version is the
# project's; SOURCE_DATE_EPOCH (the changelog's date unless set) makes the
# package reproducible.
set -euo pipefail
cd "$(dirname "$0")/.."

signing_home=${ZX_SIGNING_GNUPGHOME:-}
if [[ ${1:-} == --sign ]]; then
  [[ $# -ge 2 ]] || { echo "usage: $0 [--sign GNUPGHOME] [armhf|native]" >&2; exit 2; }
  signing_home=$2
  shift 2
fi
target=${1:-armhf}
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DZX_WERROR=${ZX_WERROR:-OFF}")
case $target in
  armhf)
    cmake_args+=(-DCMAKE_TOOLCHAIN_FILE=packaging/armhf-toolchain.cmake)
    # dpkg-shlibdeps and dpkg-buildflags work for the board's architecture.
    export DEB_HOST_ARCH=armhf
    ;;
  native) ;;
  *)
    echo "usage: $0 [--sign GNUPGHOME] [armhf|native]" >&2
    exit 2
    ;;
esac
dir=${BUILD_DIR:-build-package-$target}

# The same package from the same tree: file dates from the changelog.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(date -d "$(sed -n 's/^ -- .*@  //p' packaging/changelog.in | head -n 1)" +%s)}

key_id=
key_args=(-DZX_RELEASE_KEYRING=)
if [[ -n $signing_home ]]; then
  key_id=$(GNUPGHOME=$signing_home gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "sec" { print $5; exit }')
  [[ -n $key_id ]] || { echo "$0: no secret key in $signing_home" >&2; exit 1; }
  mkdir -p "$dir"
  GNUPGHOME=$signing_home gpg --batch --yes --export --output "$dir/release-key.gpg" "$key_id"
  key_args=("-DZX_RELEASE_KEYRING=$PWD/$dir/release-key.gpg")
else
  echo "$0: no signing key: the package is unsigned and its board accepts no firmware upload" >&2
fi

# An existing build keeps its own options; only the key changes (install
# rules, nothing is compiled again).
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
  cmake -S . -B "$dir" -G Ninja -DZX_BUILD_TESTS=OFF "${cmake_args[@]}" "${key_args[@]}" >/dev/null
else
  cmake "$dir" "${key_args[@]}" >/dev/null
fi
cmake --build "$dir" -j "${JOBS:-2}" --target zephyrix zx-package-files
scripts/build-pages.sh

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
(cd "$dir" && cpack -G DEB -B "$staging" >/dev/null)
mkdir -p dist
for package in "$staging"/*.deb; do
  if [[ -n $key_id ]]; then
    GNUPGHOME=$signing_home debsigs --sign=origin -k "$key_id" "$package"
  fi
  cp "$package" dist/
  echo "dist/$(basename "$package")"
done
