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

