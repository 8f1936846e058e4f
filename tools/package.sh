#!/usr/bin/env bash
# The package command: builds the program's packages into build/package.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/package-deb.sh"
bash "$root/tools/package-windows.sh"
