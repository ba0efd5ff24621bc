#!/usr/bin/env bash
# Builds the packages into dist/: the Debian package rousefleet_VERSION_ARCH.deb,
# and for Windows the portable rousefleet-VERSION-win64.zip and the installer
# rousefleet-VERSION-setup.exe, with their SHA256SUMS. The Linux program is
# built in build-pkg, the Windows one in build-pkg-win; VERSION is the
# project's (CMakeLists.txt). tests/packaging/check_packages.sh checks them.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
# cpack with dpkg-shlibdeps (dpkg-dev, binutils) and makensis (nsis); lintian,
# desktop-file-utils, man-db and Wine for checking what they make.
PACKAGE_PACKAGES=(dpkg-dev binutils gzip nsis lintian desktop-file-utils man-db groff-base wine wine64)
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

# Dates in the packages (the Debian changelog's) are the last commit's, so
# that building the same commit again gives the same files.
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

echo "== Linux program and Debian package (build-pkg)"
# Debian's hardening flags, as a package built by Debian would have them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Only the program and its documents: the benchmarks stay out of this build.
cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
      -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
      "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >/dev/null
cmake --build build-pkg -j2 --target rousefleet package_docs
(cd build-pkg && cpack -G DEB)

echo "== Windows programs, zip and installer (build-pkg-win)"
cmake -S . -B build-pkg-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build-pkg-win -j2
cmake --build build-pkg-win --target installer
(cd build-pkg-win && cpack -G ZIP)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-pkg/CMakeCache.txt)
win_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-pkg-win/CMakeCache.txt)
[[ -n "$version" && "$version" == "$win_version" ]] || {
    echo "No one version: '$version' on Linux, '$win_version' on Windows" >&2
    exit 1
}
arch=$(dpkg --print-architecture)
mkdir -p dist
rm -f dist/rousefleet_*.deb dist/rousefleet-*.zip dist/rousefleet-*-setup.exe dist/SHA256SUMS
cp build-pkg/"rousefleet_${version}_${arch}.deb" \
   build-pkg-win/"rousefleet-${version}-win64.zip" \
   build-pkg-win/"rousefleet-${version}-setup.exe" dist/
(cd dist && sha256sum rousefleet_* rousefleet-* >SHA256SUMS)
echo "Packages in $PWD/dist:"
ls -l dist
