#!/usr/bin/env bash
# Takes the README's pictures (docs/screenshots/*.png): builds veltrano_screenshots
# (docs/screenshots/screenshots.cpp, which drives the real window) and runs it under Xvfb,
# with a private PulseAudio server for the players. Needs what `scripts/setup test` installs.
# Usage: docs/screenshots/take.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
cmake -S . -B "$build" -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target veltrano_screenshots -j"$(nproc)"
source scripts/pulse-env
# At the scale the window is drawn at on an ordinary screen, and at twice that.
for scale in 1 2; do
  QT_SCALE_FACTOR=$scale QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" \
    "$build/tests/app/veltrano_screenshots" "$PWD/docs/screenshots"
done
