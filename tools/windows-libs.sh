#!/usr/bin/env bash
# Cross-builds SDL2, SDL2_image and SDL2_ttf (with FreeType and HarfBuzz inside SDL2_ttf) for
# 64-bit Windows from Debian's source packages with mingw-w64. The result is cached outside the
# clone, keyed by the source versions and the build options, so a fresh clone reuses it.
# Prints the install prefix (bin/*.dll, lib, include, licenses/) as its only standard output.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/tools/packages.sh"

sources=(libsdl2 freetype harfbuzz libsdl2-ttf libsdl2-image)
common=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_TOOLCHAIN_FILE=$root/tools/mingw-w64-x86_64.cmake")
declare -A options=(
    # Only video and audio are used; leaving out the input devices shortens the build.
    [libsdl2]="-DSDL_TEST=OFF -DSDL_STATIC=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF
        -DSDL_SENSOR=OFF -DSDL_POWER=OFF"
    [freetype]="-DBUILD_SHARED_LIBS=OFF -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON
        -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON"
    # Without the Threads package HarfBuzz uses Windows locks instead of winpthreads.
    [harfbuzz]="-DBUILD_SHARED_LIBS=OFF -DHB_HAVE_FREETYPE=ON -DHB_BUILD_SUBSET=OFF
        -DCMAKE_DISABLE_FIND_PACKAGE_Threads=ON"
    # HarfBuzz shaping makes the text match the Linux build pixel for pixel.
    [libsdl2-ttf]="-DBUILD_SHARED_LIBS=ON -DSDL2TTF_VENDORED=OFF -DSDL2TTF_HARFBUZZ=ON
        -DSDL2TTF_SAMPLES=OFF"
    # stb reads the PNG; vendored mode keeps JPEG and PNG packages out of the installed config.
    [libsdl2-image]="-DBUILD_SHARED_LIBS=ON -DSDL2IMAGE_BACKEND_STB=ON -DSDL2IMAGE_VENDORED=ON
        -DSDL2IMAGE_SAMPLES=OFF -DSDL2IMAGE_DEPS_SHARED=OFF"
)
# Licence texts shipped with the libraries, relative to each source tree. Debian's copyright
# file also covers what a library carries inside (stb_image, QOI, miniz, nanosvg, ...).
declare -A licences=(
    [libsdl2]="LICENSE.txt debian/copyright"
    [freetype]="LICENSE.TXT docs/FTL.TXT debian/copyright"
    [harfbuzz]="COPYING debian/copyright"
    [libsdl2-ttf]="LICENSE.txt debian/copyright"
    [libsdl2-image]="LICENSE.txt debian/copyright"
)

log() { echo "windows-libs: $*" >&2; }

# Adds deb-src entries mirroring the machine's own Debian entries, unless sources are known.
ensureSourceEntries() {
    apt-cache showsrc libsdl2 2>/dev/null | grep -q '^Package:' && return 0
    local codename
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    local list=/etc/apt/sources.list.d/kavoni-deb-src.list
    local deb822=/etc/apt/sources.list.d/kavoni-deb-src.sources
    # One-line format: "deb [options] uri suite components".
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        if [ -e "$file" ] && [ "$file" != "$list" ]; then cat "$file"; fi
    done | awk -v codename="$codename" '
            $1 == "deb" {
                suite = ($2 ~ /^\[/) ? "" : $3
                for (i = 2; i <= NF && suite == ""; i++) if ($i ~ /\]$/) suite = $(i + 2)
                if (suite == codename || index(suite, codename "-") == 1) { $1 = "deb-src"; print }
            }' >"$list.new"
    # deb822 format: stanzas separated by blank lines; keep the Debian suites of "deb" stanzas.
    for file in /etc/apt/sources.list.d/*.sources; do
        if [ -e "$file" ] && [ "$file" != "$deb822" ]; then cat "$file" && echo; fi
    done | awk -v codename="$codename" '
        function flush(   i, keep, n, parts, suites) {
            if (types ~ /(^| )deb( |$)/ && enabled != "no") {
                n = split(suiteLine, parts, " ")
                for (i = 1; i <= n; i++)
                    if (parts[i] == codename || index(parts[i], codename "-") == 1)
                        suites = suites " " parts[i]
                if (suites != "") {
                    print "Types: deb-src"
                    print "Suites:" suites
                    printf "%s", body
                    print ""
                }
            }
            types = ""; enabled = ""; suiteLine = ""; body = ""; field = ""
        }
        /^#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^[ \t]/ { if (field != "types" && field != "suites") body = body $0 "\n"; next }
        {
            name = tolower(substr($0, 1, index($0, ":") - 1))
            value = substr($0, index($0, ":") + 1)
            gsub(/^[ \t]+|[ \t]+$/, "", value)
            field = name
            if (name == "types") types = value
            else if (name == "enabled") enabled = tolower(value)
            else if (name == "suites") suiteLine = value
            else body = body $0 "\n"
        }
        END { flush() }' >"$deb822.new"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    for file in "$list" "$deb822"; do
        if [ -s "$file.new" ]; then "${sudo[@]}" mv "$file.new" "$file"; else rm -f "$file.new"; fi
    done
    if [ ! -e "$list" ] && [ ! -e "$deb822" ]; then
        log "no Debian ($codename) entries in the apt sources to derive deb-src entries from"
        return 1
    fi
    log "added deb-src entries derived from the apt sources"
    "${sudo[@]}" apt-get update -qq >&2
}

# The user's cache directory after the XDG rules: XDG_CACHE_HOME when it is absolute, else
# ~/.cache, with ~ from HOME or, where HOME is unset, from the account as a login shell would.
cacheHome() {
    if [[ "${XDG_CACHE_HOME:-}" == /* ]]; then
        echo "$XDG_CACHE_HOME"
        return 0
    fi
    local home="${HOME:-}"
    [ -n "$home" ] || home="$(getent passwd "$(id -u)" | cut -d: -f6)"
    if [[ "$home" != /* ]]; then
        log "no cache directory for the libraries: set HOME or XDG_CACHE_HOME to an absolute path"
        return 1
    fi
    echo "$home/.cache"
}

# The version apt-get source fetches, from the name of its .dsc file.
sourceVersion() {
    apt-get source --print-uris --only-source "$1" 2>/dev/null |
        sed -n "s/^'[^']*' $1_\(.*\)\.dsc .*/\1/p" | head -n 1
}

ensurePackages g++-mingw-w64-x86-64-win32 cmake make dpkg-dev pkg-config
ensureSourceEntries

declare -A versions=()
keyText="$(x86_64-w64-mingw32-gcc -dumpfullversion)"
keyText+=$'\n'"$(cat "$root/tools/mingw-w64-x86_64.cmake")"
for package in "${sources[@]}"; do
    versions[$package]="$(sourceVersion "$package")"
    if [ -z "${versions[$package]}" ]; then
        log "apt cannot find the source package $package"
        exit 1
    fi
    # Word lists joined by single spaces, so their line breaks do not count.
    # shellcheck disable=SC2206
    words=(${options[$package]} ${licences[$package]})
    keyText+=$'\n'"$package ${versions[$package]} ${words[*]}"
done
key="$(printf '%s' "$keyText" | sha256sum | cut -c1-16)"
cache="$(cacheHome)/kavoni"
prefix="$cache/win64-$key"
if [ -e "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
# Clones building at the same time take turns; the second finds the first one's result.
mkdir -p "$cache"
exec 9>"$cache/win64-$key.lock"
flock 9
if [ -e "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

log "building the Windows libraries into $prefix (a few minutes, once per machine)"
work="$cache/work-$key"
rm -rf "$prefix" "$work"
mkdir -p "$work" "$prefix/licenses"
export KAVONI_WIN64_PREFIX="$prefix"
# Only the cross-built libraries may satisfy pkg-config, never the host's.
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
for package in "${sources[@]}"; do
    log "$package ${versions[$package]}"
    started=$SECONDS
    mkdir -p "$work/$package"
    wanted="$package=${versions[$package]}"
    if ! (cd "$work/$package" && apt-get source -qq --only-source "$wanted") \
        >"$work/$package.log" 2>&1; then
        log "apt-get source $package failed, see $work/$package.log"
        exit 1
    fi
    tree="$(find "$work/$package" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
    # shellcheck disable=SC2086 # the option strings are word lists
    if ! { cmake -S "$tree" -B "$work/$package/build" "${common[@]}" \
        "-DCMAKE_INSTALL_PREFIX=$prefix" ${options[$package]} &&
        cmake --build "$work/$package/build" -j 2 && cmake --install "$work/$package/build"; } \
        >>"$work/$package.log" 2>&1; then
        log "building $package failed, see $work/$package.log"
        exit 1
    fi
    log "$package built in $((SECONDS - started)) s"
    mkdir -p "$prefix/licenses/$package"
    for file in ${licences[$package]}; do cp "$tree/$file" "$prefix/licenses/$package/"; done
done
printf '%s\n' "$keyText" >"$prefix/.complete"
rm -rf "$work"
echo "$prefix"
