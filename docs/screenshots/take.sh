#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's pictures (docs/screenshots/*.png): builds veltrano_screenshots
# (docs/screenshots/screenshots.cpp, which drives the real window) and runs it under Xvfb,
# with a private PulseAudio server for the players. Needs what `scripts/setup test` installs.
# Usage: docs/screenshots/take.sh [build-dir] [player]   (player: only the player's picture)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
only="${2:-}"
cmake -S . -B "$build" -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target veltrano_screenshots -j"$(nproc)"
source scripts/pulse-env
# At the scale the window is drawn at on an ordinary screen, and at twice that (the player's
# picture at the first only).
scales="1 2"
if [ "$only" = player ]; then scales=1; fi
for scale in $scales; do
  QT_SCALE_FACTOR=$scale QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1400x900x24" \
    "$build/tests/app/veltrano_screenshots" "$PWD/docs/screenshots" $only
done
