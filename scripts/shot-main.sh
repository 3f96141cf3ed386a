#!/usr/bin/env bash
# Screenshots of the main window under Xvfb, at 1366x768 and at 1920x1080 (a screen of each
# size): the settings page before connecting, listening and connecting, the zero-drift page
# with a test run of 6-decimal values, and the charts with read-outs above 1000 and below
# zero. Usage: scripts/shot-main.sh [build folder] [output folder] [WxH ...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/shots}
OUT=${2:-$BUILD/shots}
shift $(( $# > 2 ? 2 : $# ))
SIZES=("$@")
if [ ${#SIZES[@]} -eq 0 ]; then
    SIZES=(1366x768 1920x1080)
fi
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" -j4 --target torvane-shots-main Almanac Plumbline
mkdir -p "$OUT"
for size in "${SIZES[@]}"; do
    w=${size%x*}
    h=${size#*x}
    ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "-screen 0 ${w}x${h}x24" \
        "$BUILD/out/torvane-shots-main" "$(realpath "$OUT")" "$w" "$h"
done
ls -l "$OUT"/*.png
