#!/bin/sh
# Draws the chart and address widgets with synthetic data into PNGs under a real X server
# (Xvfb): widgets-charts.png, widgets-trajectory.png, widgets-address.png.
# Usage: scripts/shot-widgets.sh [build-dir] [out-dir]
set -e
BUILD=${1:-build/widgets}
OUT=${2:-$BUILD/shots}
cmake --build "$BUILD" --target shot_widgets
mkdir -p "$OUT"
unset QT_QPA_PLATFORM
# A sanitizer build reports the X libraries' own start-up allocations as leaks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
xvfb-run -a -s "-screen 0 1920x1080x24" "$BUILD/out/shot_widgets" "$OUT"
