#!/bin/sh
# Draws the zero page with live charts into a PNG under a real X server (Xvfb).
# Usage: scripts/shot-zero.sh [build-dir] [out.png]
set -e
# A sanitizer build reports the process-wide objects left at exit; they are meant to live.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
BUILD=${1:-build/zero}
OUT=${2:-$BUILD/shots/zero-page.png}
cmake --build "$BUILD" --target shot_zero
mkdir -p "$(dirname "$OUT")"
xvfb-run -a -s "-screen 0 1920x1080x24" "$BUILD/out/shot_zero" "$OUT" 1600 900
