#!/usr/bin/env bash
# Configures a build tree the one way that the tests, CI and the packages
# share, so that the programs packaged are the ones the tests ran on:
#
#   scripts/configure.sh linux    [DIR]   # build: RelWithDebInfo with Debian's hardening flags
#   scripts/configure.sh windows  [DIR]   # build-win: cross-built with MinGW-w64
#   scripts/configure.sh sanitize [DIR]   # build-asan: Debug with ASan and UBSan, no benchmarks
#
# Tests are on in all three; ccache is used when it is installed. Dates in
# the packages come from SOURCE_DATE_EPOCH when it is set (scripts/package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?linux, windows or sanitize}
args=(-DBUILD_TESTING=ON)
if command -v ccache >/dev/null; then
    # The tests share a precompiled header, which ccache caches only when told
    # that its macros and times may be trusted.
    launcher="env;CCACHE_SLOPPINESS=pch_defines,time_macros;ccache"
    args+=("-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" "-DCMAKE_C_COMPILER_LAUNCHER=$launcher")
fi
# mold links the Linux trees' fifty programs in a seventh of the CPU time
# that GNU ld takes (measured on the test programs); the programs keep every
# hardening flag (tests/packaging checks them).
linker=()
if command -v mold >/dev/null; then
    linker=(-fuse-ld=mold)
fi
case $kind in
linux)
    dir=${2:-build}
    # Debian's hardening flags, as a package built by Debian would have them:
    # fortify, stack protector, PIE, full RELRO and immediate binding.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
           "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
           "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS) ${linker[*]}")
    ;;
windows)
    dir=${2:-build-win}
    args+=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo)
    ;;
sanitize)
    dir=${2:-build-asan}
    # Line tables are all a sanitizer's report needs, and build faster than
    # full debugging information.
    args+=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DROUSEFLEET_SANITIZE=ON -DROUSEFLEET_BENCHMARKS=OFF
           "-DCMAKE_EXE_LINKER_FLAGS=${linker[*]}")
    ;;
*)
    echo "usage: $0 linux|windows|sanitize [DIR]" >&2
    exit 2
    ;;
esac
# Ninja keeps both cores busy to the end of a build, where make waits on each
# target's links; a tree made earlier keeps the generator it was made with.
if command -v ninja >/dev/null && [[ ! -e "$dir/CMakeCache.txt" ]]; then
    args+=(-G Ninja)
fi
cmake -S . -B "$dir" "${args[@]}" >/dev/null
