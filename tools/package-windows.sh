#!/usr/bin/env bash
# Cross-builds kavoni.exe for 64-bit Windows (Release) and packs it with the three SDL
# libraries, the data files and every shipped licence text into
# build/package/Kavoni-<version>-win64.zip, one folder inside. Prints the zip's path.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/packages.sh"
ensurePackages zip
prefix="$(bash "$root/tools/windows-libs.sh")"
export KAVONI_WIN64_PREFIX="$prefix"

build="$root/build/win64_cross"
# A build tree configured against other libraries would keep finding those.
if [ "$(cat "$build/libraries" 2>/dev/null)" != "$prefix" ]; then
    rm -rf "$build"
    mkdir -p "$build"
    echo "$prefix" >"$build/libraries"
fi
cmake -S "$root" -B "$build" "-DCMAKE_TOOLCHAIN_FILE=$root/tools/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKAVONI_TESTS=OFF -DKAVONI_WERROR=ON >/dev/null
cmake --build "$build" --target kavoni -j 2 >&2
version="$(sed -n 's/^KAVONI_VERSION:STRING=//p' "$build/CMakeCache.txt")"
date="$(sed -n 's/^KAVONI_SOURCE_DATE_EPOCH:INTERNAL=//p' "$build/CMakeCache.txt")"

name="Kavoni-$version-win64"
packages="$root/build/package"
stage="$packages/$name"
rm -rf "$stage" "$packages/$name.zip"
mkdir -p "$stage/data" "$stage/licenses"
cp "$build/kavoni.exe" "$prefix/bin/SDL2.dll" "$prefix/bin/SDL2_image.dll" \
    "$prefix/bin/SDL2_ttf.dll" "$stage/"
cp "$root/data/InstrumentSerif.ttf" "$root/data/InstrumentSerif-OFL.txt" \
    "$root/data/instrument-brass.png" "$stage/data/"
# Stripping rewrites the time stamp in each file's header: with this, to the packages' date.
SOURCE_DATE_EPOCH="$date" x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll
cp "$root/LICENSE" "$stage/LICENSE.txt"
# The libraries' licences under the names they ship as, rather than their source packages'.
declare -A shippedAs=([libsdl2]=SDL2 [libsdl2-image]=SDL2_image [libsdl2-ttf]=SDL2_ttf
    [freetype]=FreeType [harfbuzz]=HarfBuzz)
for source in "${!shippedAs[@]}"; do
    cp -r "$prefix/licenses/$source" "$stage/licenses/${shippedAs[$source]}"
done
# One folder, entries in a fixed order, no extra file attributes, and every entry dated with the
# packages' date, which zip writes in local time.
find "$stage" -exec touch -h -d "@$date" {} +
(cd "$packages" && find "$name" | LC_ALL=C sort | TZ=UTC zip -qX -@ "$name.zip")
echo "$packages/$name.zip"
