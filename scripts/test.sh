#!/usr/bin/env bash
# Installs what the build and the tests need, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANE_SANITIZE=ON -DTORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build/sanitize -j"$(nproc)"
cd build/sanitize
ctest --output-on-failure -j"$(nproc)" --timeout 600
