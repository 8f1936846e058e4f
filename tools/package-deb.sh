#!/usr/bin/env bash
# Builds the Debian package with Debian's hardening flags through CPack.
# Usage: tools/package-deb.sh [output-directory]   (default: build/package)
# Leaves kavoni_<debian version>_amd64.deb there and prints its path.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/packages.sh"
ensurePackages "${buildPackages[@]}" dpkg-dev file
output="$(mkdir -p "${1:-$root/build/package}" && cd "${1:-$root/build/package}" && pwd)"
tree="$root/build/deb"

cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake reads no CPPFLAGS, so the preprocessor's share (_FORTIFY_SOURCE) goes with the compiler's.
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
# Release names the build in the version line; the optimisation comes from Debian's flags alone.
cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_INSTALL_PREFIX=/usr -DKAVONI_TESTS=OFF -DKAVONI_WERROR=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
# The date the configuration settled on also dates the archive's entries.
SOURCE_DATE_EPOCH="$(sed -n 's/^KAVONI_SOURCE_DATE_EPOCH:INTERNAL=//p' "$tree/CMakeCache.txt")"
export SOURCE_DATE_EPOCH
cmake --build "$tree" -j 2 >&2
rm -f "$tree"/cpack/kavoni_*.deb
(cd "$tree" && cpack -G DEB -B "$tree/cpack" >/dev/null)
package="$(ls "$tree"/cpack/kavoni_*.deb)"
rm -f "$output"/kavoni_*.deb
cp "$package" "$output/"
echo "$output/$(basename "$package")"
