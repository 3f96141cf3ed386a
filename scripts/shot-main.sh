#!/usr/bin/env bash
# Screenshots of the main window under Xvfb at 1920x1080: before connecting and while a
# simulated sensor streams. Usage: scripts/shot-main.sh [build folder] [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/shots}
OUT=${2:-$BUILD/shots}
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" -j"$(nproc)" --target torvane-shots-main Almanac Plumbline
mkdir -p "$OUT"
ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "-screen 0 1920x1080x24" "$BUILD/out/torvane-shots-main" "$(realpath "$OUT")"
ls -l "$OUT"/*.png
