#!/usr/bin/env bash
# Screenshot of the settings page's matrix and zero-value tables, read from the simulated sensor
# over the serial link, under Xvfb. The form has no table view: a small window shows the page's
# two models. Usage: scripts/shot-tables.sh [build folder] [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/shots}
OUT=${2:-$BUILD/shots}
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" -j4 --target torvane-shots-tables
mkdir -p "$OUT"
unset QT_QPA_PLATFORM
ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "-screen 0 1920x1080x24" "$BUILD/out/torvane-shots-tables" "$(realpath "$OUT")"
ls -l "$OUT"/tables.png
