#!/usr/bin/env bash
# Takes docs/screenshots/main-window.png: the real window under Xvfb with an
# MP3 file opened, named on its command line. Needs xvfb, xdotool, imagemagick
# and sox.
# Usage: docs/screenshots/take.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
out="$PWD/docs/screenshots/main-window.png"
work=/tmp/veltrano-demo
mkdir -p "$work"
# A private PulseAudio server, so that the player bar finds an audio output.
source scripts/pulse-env
# Its own clean-up, and the folder's.
trap 'kill ${VELTRANO_PULSE_PID:-} 2>/dev/null || true; rm -rf "${VELTRANO_PULSE_DIR:-}" "$work"' EXIT
sox -q -n -r 44100 -c 2 -b 16 "$work/Etude.aiff" synth 12.5 sine 440 vol 0.5
veltrano_cli="$PWD/$build/cli/veltrano-cli"
"$veltrano_cli" convert "$work/Etude.aiff" "$work/Etude.mp3"

xvfb-run -a -s "-screen 0 640x560x24" bash -c '
  set -euo pipefail
  export QT_QPA_PLATFORM=xcb
  "$1" "$2" >/dev/null 2>&1 &
  app=$!
  for _ in $(seq 50); do xdotool search --name "^Veltrano$" >/dev/null 2>&1 && break; sleep 0.2; done
  sleep 1.5
  import -window root -crop 300x420+185+105 +repage "$3"
  kill $app' _ "$PWD/$build/app/veltrano" "$work/Etude.mp3" "$out"
echo "wrote $out"
