// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The player's sound: the opened file's range converted live (convert/live.h) and handed to
// an audio stream that pulls it, through Qt Multimedia or, in tests, a stream of their own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "convert/live.h"
#include "sound/sound_file.h"

// ---- audio stream --------------------------------------------------------------------

// Pulls up to `frames` interleaved 16-bit frames into `to`; fewer (0 included) only at the end.
using AudioPull = std::function<uint32_t(int16_t* to, uint32_t frames)>;

// An audio output fed by pulling. Start throws MediaError (playback.h).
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

// Qt Multimedia's audio sink on the default output, with a short buffer.
std::unique_ptr<AudioStream> MakeQtAudioStream();
using AudioStreamFactory = std::function<std::unique_ptr<AudioStream>()>;
// Tests install a factory before the player window is made; an empty function restores Qt's.
void SetAudioStreamFactory(AudioStreamFactory factory);
std::unique_ptr<AudioStream> MakeAudioStream();

// ---- live playback -------------------------------------------------------------------

// A file's range played with the settings of the moment. On the GUI thread.
class LivePlayback {
public:
    LivePlayback();
    ~LivePlayback();

    // Opens `path` for the player's own reading; stops what played. False with the reason
    // when it cannot be read.
    bool SetFile(const std::string& path, std::string* reason = nullptr);
    void CloseFile();
    bool HasFile() const { return file_.IsOpen(); }
    const SoundFile& File() const { return file_; }

    // Plays from source frame `from` (the range start when outside the range), or resumes a
    // pause at its place when `from` is where it paused. ConversionError, MediaError.
    void Play(const veltrano::engine::LiveSettings& settings, uint32_t from);
    void Pause();
    void Stop();
    // The settings of the moment; heard at once while playing.
    void Change(const veltrano::engine::LiveSettings& settings);
    void Jump(uint32_t sourceFrame);

    bool Playing() const { return state_ == State::kPlaying; }
    bool Paused() const { return state_ == State::kPaused; }
    // Ends a play that reached its range end without loop (called by a timer of the owner).
    // True when it just ended.
    bool Poll();
    // Where the frame the device plays now stands.
    veltrano::engine::LivePlace Heard() const;
    // The settings last asked for.
    veltrano::engine::LiveSettings Settings() const { return feed_ ? feed_->Settings() : veltrano::engine::LiveSettings{}; }
    // What the feed failed with; empty while it has not.
    std::string Failure() const;

private:
    enum class State { kStopped, kPlaying, kPaused };
    SoundFile file_;
    std::unique_ptr<veltrano::engine::LiveFeed> feed_;
    std::unique_ptr<AudioStream> stream_;
    State state_ = State::kStopped;
    uint32_t pausedAt_ = 0;
};
