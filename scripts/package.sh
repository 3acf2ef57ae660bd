#!/usr/bin/env bash
# Builds the Debian package of the controller, with the web pages
# (scripts/build-pages.sh), and leaves it in dist/.
#
#   scripts/package.sh           the board's package (armhf, cross-built)
#   scripts/package.sh native    a package for this machine's architecture
#
# BUILD_DIR names the build directory to use (default build-package-<target>);
# an existing build of the same target is reused. ZX_PACKAGE_VERSION sets the
# package version (default: the project version).
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-armhf}
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DZX_WERROR=${ZX_WERROR:-OFF}")
case $target in
  armhf)
    cmake_args+=(-DCMAKE_TOOLCHAIN_FILE=packaging/armhf-toolchain.cmake)
    # dpkg-shlibdeps reads the armhf libraries' dependency information.
    export DEB_HOST_ARCH=armhf
    ;;
  native) ;;
  *)
    echo "usage: $0 [armhf|native]" >&2
    exit 2
    ;;
esac
[[ -n "${ZX_PACKAGE_VERSION:-}" ]] && cmake_args+=(-DZX_PACKAGE_VERSION="$ZX_PACKAGE_VERSION")
dir=${BUILD_DIR:-build-package-$target}

if [[ ! -f "$dir/CMakeCache.txt" ]]; then
  cmake -S . -B "$dir" -G Ninja -DZX_BUILD_TESTS=OFF "${cmake_args[@]}" >/dev/null
elif [[ -n "${ZX_PACKAGE_VERSION:-}" ]]; then
  cmake "$dir" -DZX_PACKAGE_VERSION="$ZX_PACKAGE_VERSION" >/dev/null
fi
cmake --build "$dir" -j "${JOBS:-2}" --target zephyrix zx-package-files
scripts/build-pages.sh

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
(cd "$dir" && cpack -G DEB -B "$staging" >/dev/null)
mkdir -p dist
for package in "$staging"/*.deb; do
  cp "$package" dist/
  echo "dist/$(basename "$package")"
done
