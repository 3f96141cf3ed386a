#!/bin/sh
# Draws every tab of the configuration page, connected to the simulated sensor over the TCP
# server link, into PNGs under a real X server (Xvfb); the sensor-config tab for two families.
# Usage: scripts/shot-config.sh [build-dir] [out-dir]
set -e
# A sanitizer build reports the process-wide objects left at exit; they are meant to live.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
BUILD=${1:-build/config}
OUT=${2:-$BUILD/shots}
cmake --build "$BUILD" --target shot_config
mkdir -p "$OUT"
xvfb-run -a -s "-screen 0 1920x1080x24" "$BUILD/out/shot_config" "$OUT" 1600 900
