// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way sound leaves the program: an audio stream that pulls interleaved 16-bit frames
// from what feeds it, on a thread of its own. The player bars feed it from a file reader
// (playback.h), the practice player from the live conversion (live_playback.h); tests put a
// stream of their own in its place.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

// The media system's failure; what() is its text.
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Pulls up to `frames` interleaved 16-bit frames into `to`; fewer (0 included) only at the end.
using AudioPull = std::function<uint32_t(int16_t* to, uint32_t frames)>;

// An audio output fed by pulling. Start throws MediaError.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    // Begins pulling on a thread of the stream's own; nothing plays before.
    virtual void Start(int32_t rate, uint16_t channels, AudioPull pull) = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Drops what the output holds; the stream pulls nothing more.
    virtual void Stop() = 0;
    // Frames pulled since Start that have already been played.
    virtual uint64_t PlayedFrames() const = 0;
    // Pulled the last frame there was and played it.
    virtual bool Drained() const = 0;
};

// What the practice player's output holds: short, for a change to be heard soon, yet long
// enough for a busy machine not to run it dry.
inline constexpr int kLiveBufferMs = 60;

// Qt Multimedia's audio sink on the default output, holding `bufferMs` of sound.
std::unique_ptr<AudioStream> MakeQtAudioStream(int bufferMs = kLiveBufferMs);
// The default output is there and plays this format.
bool AudioOutputTakes(int32_t rate, uint16_t channels);

using AudioStreamFactory = std::function<std::unique_ptr<AudioStream>()>;
// Tests install a factory before the player window is made; an empty function restores Qt's.
void SetAudioStreamFactory(AudioStreamFactory factory);
// The installed factory's stream, or Qt's with the live buffer.
std::unique_ptr<AudioStream> MakeAudioStream();
