#!/bin/sh
# Draws every tab of the configuration page in the main window, connected to the simulated
# sensor over the TCP server link, into PNGs under a real X server (Xvfb), at 1366x768 and at
# 1920x1080 (a screen of each size); the sensor-config tab for three families. The tool lists
# every text it finds cut and every control out of reach, and fails when it finds any.
# Usage: scripts/shot-config.sh [build-dir] [out-dir] [WxH ...]
set -e
cd "$(dirname "$0")/.."
# A sanitizer build reports the process-wide objects left at exit; they are meant to live.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
BUILD=${1:-build/config}
OUT=${2:-$BUILD/shots}
[ $# -gt 2 ] && shift 2 || set --
SIZES=${*:-"1366x768 1920x1080"}
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" -j4 --target shot_config Almanac Plumbline
mkdir -p "$OUT"
status=0
for size in $SIZES; do
    w=${size%x*}
    h=${size#*x}
    xvfb-run -a -s "-screen 0 ${w}x${h}x24" "$BUILD/out/shot_config" "$OUT" "$w" "$h" || status=1
done
exit $status
