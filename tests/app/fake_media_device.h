// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A media device that never sounds, for the window's unit tests.
#include <string>
#include <vector>

#include "app/playback.h"

// Stands in for the media system in unit tests: records every call, opens any
// existing file (or fails with failOpenWith when that is set), never sounds.
class FakeMediaDevice : public MediaDevice {
public:
    void Open(const std::string& path) override;
    void Play() override;
    void Stop() override;
    void Rewind() override;
    void Close() override;
    bool IsOpen() const override { return open; }
    bool IsPlaying() const override { return playing; }

    std::vector<std::string> calls;  // "Open <path>", "Play", "Stop", "Rewind", "Close"
    std::string path;                // the open file
    bool open = false;
    bool playing = false;
    std::string failOpenWith;        // non-empty: Open throws MediaError with this text
};


#include "app/live_playback.h"

// What the player's fake audio streams did: the test plays the device's part, pulling frames
// when it wishes, and reads what was handed over.
struct FakeAudioState {
    std::vector<int16_t> captured;  // every frame pulled, interleaved
    AudioPull pull;                 // the stream running, if any
    int32_t rate = 0;
    uint16_t channels = 0;
    int starts = 0;
    bool paused = false;
    bool ended = false;  // a pull came back short

    bool Running() const { return static_cast<bool>(pull); }
    // The device takes up to `frames` frames now; returns how many came.
    uint32_t Pull(uint32_t frames);
    // Frames captured so far.
    uint64_t Frames() const { return channels ? captured.size() / channels : 0; }
};

// Plays nothing: hands the pull to the test through `state`.
class FakeAudioStream : public AudioStream {
public:
    explicit FakeAudioStream(FakeAudioState& state) : state_(state) {}
    ~FakeAudioStream() override { Stop(); }
    void Start(int32_t rate, uint16_t channels, AudioPull pull) override;
    void Pause() override { state_.paused = true; }
    void Resume() override { state_.paused = false; }
    void Stop() override { state_.pull = nullptr; }
    uint64_t PlayedFrames() const override { return state_.Frames() - startFrames_; }
    bool Drained() const override { return state_.ended; }

private:
    FakeAudioState& state_;
    uint64_t startFrames_ = 0;
};
