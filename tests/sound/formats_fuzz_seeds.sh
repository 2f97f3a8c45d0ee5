#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the seed corpus of the formats fuzz target into <folder>/seeds and empties
# <folder>/found: a few hundredths of a second of sound in every format sox writes (and
# ffmpeg, when there, for Opus and M4A), small enough for the fuzzer to work on whole.
set -e
root=$1
rm -rf "$root/found" "$root/seeds"
mkdir -p "$root/found" "$root/seeds"
cd "$root/seeds"
sox -R -n -r 8000 -c 1 -b 16 tone.aiff synth 0.05 sine 440 vol 0.5
sox -R -n -r 8000 -c 2 -b 16 stereo.aiff synth 0.03 sine 440 sine 660 vol 0.5
sox -R tone.aiff tone16.wav
sox -R stereo.aiff -b 24 stereo24.wav
sox -R tone.aiff -e float -b 32 float.wav
sox -R tone.aiff -e u-law ulaw.wav
sox -R tone.aiff -e ima-adpcm ima.wav
sox -R stereo.aiff -b 24 stereo24.aiff
sox -R tone.aiff -b 8 eight.aiff
sox -R tone.aiff tone.flac
sox -R stereo.aiff -b 24 stereo24.flac
sox -R tone.aiff tone.caf
sox -R tone.aiff tone.w64
sox -R tone.aiff tone.au
sox -R tone.aiff tone.ogg 2>/dev/null
sox -R tone.aiff -C 8 tone.mp3 2>/dev/null
if command -v ffmpeg >/dev/null 2>&1; then
  ffmpeg -nostdin -loglevel error -y -i tone.aiff -c:a libopus -b:a 16k tone.opus
  ffmpeg -nostdin -loglevel error -y -i tone.aiff -c:a aac -b:a 16k tone.m4a
  ffmpeg -nostdin -loglevel error -y -i tone.aiff -c:a alac tone-alac.m4a
fi
# Files that name other sound, which the readers refuse to follow (port 9 listens nowhere).
printf '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://127.0.0.1:9/a.m3u8\n' > master.m4a
printf 'ffconcat version 1.0\nfile tone16.wav\n' > list.mp3
printf '<?xml version="1.0"?>\n<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011"><Period><AdaptationSet><Representation id="a" bandwidth="1"><BaseURL>http://127.0.0.1:9/a.wav</BaseURL></Representation></AdaptationSet></Period></MPD>\n' > dash.wav
