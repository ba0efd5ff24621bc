# Debian 12 packages, sourced by the other scripts. ccache, where a tree is
# built again or beside another, compiles only what changed; mold links the
# Linux trees (scripts/configure.sh).
BUILD_PACKAGES=(build-essential ccache cmake ninja-build mold qt6-base-dev qt6-base-dev-tools libgl-dev libgtest-dev libx11-dev libcli11-dev)
# Network namespaces, the window under Xvfb, screenshots and the probe benchmark;
# dbus-x11, as an ordinary desktop has it, so that no session bus is started for
# the program behind its back.
TEST_PACKAGES=(iproute2 procps xvfb xdotool imagemagick x11-utils fping iputils-ping clang libclang-rt-14-dev dbus-x11)
# The Windows build: MinGW-w64 cross compiler, Wine to run its tests,
# GoogleTest's sources to build for it, icoutils for the .ico; g++ and
# iproute2 for the sleeping host and the namespaces of the network tests,
# Xvfb, xdotool, ImageMagick and x11-utils for the window's.
WINDOWS_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 libgtest-dev libcli11-dev g++ iproute2 icoutils xvfb
                  xdotool imagemagick x11-utils)
# The packages: cpack with dpkg-shlibdeps (dpkg-dev, binutils) and makensis
# (nsis); lintian, hardening-check (devscripts), desktop-file-utils, man-db
# and Wine for checking what they make.
PACKAGE_PACKAGES=(dpkg-dev binutils gzip nsis lintian devscripts desktop-file-utils man-db groff-base file wine wine64)
