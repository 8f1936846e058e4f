#!/usr/bin/env bash
# Renders the housing picture from its SVG source with rsvg-convert.
# Usage: tools/render-housing.sh [output.png]   (default: data/instrument-brass.png)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source="$root/data/instrument-brass.svg"
output="${1:-$root/data/instrument-brass.png}"

for tool in rsvg-convert convert; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "render-housing: $tool not found (Debian packages librsvg2-bin, imagemagick)" >&2
        exit 1
    fi
done

# Pixel size equals artwork units so the picture lines up with the outline geometry.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rsvg-convert --format=png --width=1268 --height=1241 --output="$work/rgb.png" "$source"
# rsvg-convert writes an opaque picture as RGB; ship it as RGBA, without time stamps, so a
# render gives the same file every time.
convert "$work/rgb.png" -strip -define png:exclude-chunks=date,time PNG32:"$output"
