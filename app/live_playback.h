// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The player's sound: the opened file's range converted live (convert/live.h) and handed to
// the audio stream (audio_output.h) that pulls it.
#include <cstdint>
#include <memory>
#include <string>

#include "app/audio_output.h"
#include "convert/live.h"
#include "sound/sound_file.h"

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
