#!/usr/bin/env bash
# Renders the application icon from its SVG source to the PNG sizes the desktop's icon theme uses.
# Usage: tools/render-icon.sh [output-directory]   (default: data/icons)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source="$root/data/icons/kavoni.svg"
output="${1:-$root/data/icons}"

for tool in rsvg-convert convert; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "render-icon: $tool not found (Debian packages librsvg2-bin, imagemagick)" >&2
        exit 1
    fi
done

mkdir -p "$output"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for size in 16 24 32 48 64 128 256; do
    rsvg-convert --format=png --width="$size" --height="$size" --output="$work/$size.png" "$source"
    # Without time stamps, so a render gives the same file every time.
    convert "$work/$size.png" -strip -define png:exclude-chunks=date,time PNG32:"$output/kavoni-$size.png"
done
