#!/bin/sh
# Draws the settings page with each network connection type chosen (Modbus TCP, UDP, LiTai)
# into PNGs under a real X server (Xvfb).
# Usage: scripts/shot-links.sh [build-dir] [out-dir]
set -e
# A sanitizer build reports the process-wide objects left at exit; they are meant to live.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
BUILD=${1:-build/dbg}
OUT=${2:-$BUILD/shots}
cmake --build "$BUILD" --target shot_links
mkdir -p "$OUT"
xvfb-run -a -s "-screen 0 1920x1080x24" "$BUILD/out/shot_links" "$OUT"
