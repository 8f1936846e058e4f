#!/usr/bin/env bash
# Installs what the tests need, builds everything with warnings as errors and runs the
# whole suite through CTest: unit tests, the real program under Xvfb and the Windows package
# under wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/packages.sh"
ensurePackages "${buildPackages[@]}" libgtest-dev libbenchmark-dev xvfb xdotool x11-utils x11-apps \
    imagemagick librsvg2-bin fluxbox openbox libx11-dev libxext-dev xauth \
    lintian desktop-file-utils appstream dpkg-dev file libdecor-0-plugin-1-cairo
# Wayland desktops nested in Xvfb for the desktop end-to-end tests: weston, GNOME's mutter and
# KDE's KWin, with XWayland and a private session bus for the last two.
ensurePackages weston mutter kwin-wayland xwayland dbus-daemon
# The wine tests run the Windows package; it is rebuilt only where something changed.
ensurePackages wine wine64 unzip
zip="$(bash "$root/tools/package-windows.sh")"
# Its standard output is the zip's path alone, for callers that take it as one.
if [ ! -f "$zip" ]; then
    echo "tools/package-windows.sh printed \"$zip\" instead of the path of the zip alone" >&2
    exit 1
fi
cmake -S "$root" -B "$root/build/test" -DCMAKE_BUILD_TYPE=Debug -DKAVONI_WERROR=ON >/dev/null
cmake --build "$root/build/test" -j "$(nproc)"
# The suite under the sanitizers first: any report there stops the run.
bash "$root/tools/sanitize.sh"
# A minute of fuzzing the command line; a crash or broken invariant stops the run.
bash "$root/tools/fuzz.sh" 60
cd "$root/build/test"
ctest --output-on-failure --timeout 300 -j 2
