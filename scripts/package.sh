#!/usr/bin/env bash
# Builds the packages into dist/: the Debian package rousefleet_VERSION_ARCH.deb,
# and for Windows the portable rousefleet-VERSION-win64.zip and the installer
# rousefleet-VERSION-setup.exe, with their SHA256SUMS. They are made from the
# trees the tests run on, build (Linux) and build-win (Windows), configured
# by scripts/configure.sh: a tree already built is reused as it is, one not
# yet there is made and only the programs are built. VERSION is the
# project's (CMakeLists.txt). tests/packaging/check_packages.sh checks them.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

# Dates in the packages (the Debian changelog's) are the last commit's, so
# that building the same commit again gives the same files.
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

# Configuring again changes nothing built: the same flags as the tests'.
echo "== Linux program and Debian package (build)"
scripts/configure.sh linux build
cmake --build build -j2 --target rousefleet package_docs
(cd build && cpack -G DEB)

echo "== Windows programs, zip and installer (build-win)"
scripts/configure.sh windows build-win
cmake --build build-win -j2 --target rousefleet rousefleet-cli
# Both take the programs stripped; the tree keeps them with their symbols.
cmake --build build-win --target installer
(cd build-win && cpack -G ZIP)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
win_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win/CMakeCache.txt)
[[ -n "$version" && "$version" == "$win_version" ]] || {
    echo "No one version: '$version' on Linux, '$win_version' on Windows" >&2
    exit 1
}
arch=$(dpkg --print-architecture)
mkdir -p dist
rm -f dist/rousefleet_*.deb dist/rousefleet-*.zip dist/rousefleet-*-setup.exe dist/SHA256SUMS
cp build/"rousefleet_${version}_${arch}.deb" \
   build-win/"rousefleet-${version}-win64.zip" \
   build-win/"rousefleet-${version}-setup.exe" dist/
(cd dist && sha256sum rousefleet_* rousefleet-* >SHA256SUMS)
echo "Packages in $PWD/dist:"
ls -l dist
