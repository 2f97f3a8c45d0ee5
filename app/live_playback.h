// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The player's sound: the opened file's range converted live (convert/live.h) and handed to
// the audio stream (audio_output.h) that pulls it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/audio_output.h"
#include "convert/live.h"
#include "sound/sound_file.h"

// Between the feed and the device: the volume, and a fade of a few milliseconds wherever the
// sound stops or starts again (pause, resume, stop), so that no step is heard there. Pull
// runs on the device's thread, the rest on any.
class LiveGate {
public:
    explicit LiveGate(uint32_t fadeFrames);

    // Up to `frames` frames from `source` into `to`, faded and scaled by the volume; while
    // closed, silence (or the end of the sound when closed to end).
    uint32_t Pull(int16_t* to, uint32_t frames, uint16_t channels, const AudioPull& source);
    // Anew from the device's first frame: open at once, or fading in.
    void Reset(bool fadeIn);
    void Open();           // fades in from the next frame
    void Close(bool end);  // fades out; then silence, or (end) the end of the sound
    void SetVolume(float volume);
    float Volume() const { return volume_; }
    // Frames taken from the source before the device's frame `played`.
    uint64_t SourceFramesAt(uint64_t played) const;

private:
    enum Want { kOpen, kSilent, kEnd };
    struct Checkpoint {
        uint64_t device, source;
        bool silent;
    };
    void Note(uint64_t device, uint64_t source, bool silent);

    std::vector<float> levels_;  // a raised cosine, levels_[i] for i of fadeFrames
    std::atomic<int> want_{kOpen};
    std::atomic<float> volume_{1.0f};
    std::atomic<bool> reset_{false};
    bool resetFadeIn_ = false;  // read with reset_
    // The device's thread's own.
    uint32_t level_ = 0;  // index into levels_; levels_.size(): full
    uint64_t device_ = 0, source_ = 0;
    bool silent_ = false;
    mutable std::mutex mutex_;  // the checkpoints
    std::vector<Checkpoint> checkpoints_;
};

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
    // Both fade the sound out; Stop ends the play then (the device drains the fade).
    void Pause();
    void Stop();
    // The settings of the moment; heard at once while playing.
    void Change(const veltrano::engine::LiveSettings& settings);
    void Jump(uint32_t sourceFrame);
    // The settings from the start of loop pass `pass` on (LiveFeed::ChangeAtPass); false
    // when that cannot be, while playing or otherwise.
    bool ChangeAtPass(const veltrano::engine::LiveSettings& settings, uint64_t pass);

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
    // The device's volume, 0 to 1; the converted sound and Save's result are untouched.
    void SetVolume(float volume) { gate_->SetVolume(volume); }
    // Interleaved frames before every repeat of a loop (LiveFeed::SetGap), kept for plays to come.
    void SetGap(std::vector<int16_t> frames);
    float Volume() const { return gate_->Volume(); }

private:
    enum class State { kStopped, kPlaying, kPaused };
    // Stops the feed and the device at once.
    void StopNow();
    SoundFile file_;
    std::unique_ptr<veltrano::engine::LiveFeed> feed_;
    std::unique_ptr<AudioStream> stream_;
    State state_ = State::kStopped;
    uint32_t pausedAt_ = 0;
    std::shared_ptr<LiveGate> gate_;
    int32_t gateRate_ = 44100;  // the rate its fade was made for
    std::vector<int16_t> gap_;
    bool fadingOut_ = false;  // stopped: the device plays the fade out, then StopNow
};
