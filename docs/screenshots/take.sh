#!/usr/bin/env bash
# Takes docs/screenshots/main-window.png: the real window under Xvfb with a
# file opened through File > Open. Needs xvfb, xdotool, imagemagick and sox.
# Usage: docs/screenshots/take.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
out="$PWD/docs/screenshots/main-window.png"
work=/tmp/veltrano-demo
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
# A private PulseAudio server, so that the player bar finds an audio output.
source scripts/pulse-env
sox -q -n -r 44100 -c 2 -b 16 "$work/Etude.aiff" synth 12.5 sine 440 vol 0.5

xvfb-run -a -s "-screen 0 640x560x24" bash -c '
  set -euo pipefail
  export QT_QPA_PLATFORM=xcb
  "$1" >/dev/null 2>&1 &
  app=$!
  for _ in $(seq 50); do xdotool search --name "^Veltrano$" >/dev/null 2>&1 && break; sleep 0.2; done
  win=$(xdotool search --name "^Veltrano$" | head -1)
  xdotool windowfocus --sync "$win"
  xdotool key ctrl+o
  sleep 1.5
  xdotool windowfocus --sync "$(xdotool getactivewindow 2>/dev/null || xdotool search --name "Open|Veltrano" | tail -1)" || true
  xdotool type --delay 20 "$2"
  xdotool key Return
  sleep 1.5
  import -window root -crop 300x420+185+105 +repage "$3"
  kill $app' _ "$PWD/$build/app/veltrano" "$work/Etude.aiff" "$out"
echo "wrote $out"
