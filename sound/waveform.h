// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The picture of a sound: the lowest and highest sample of every channel over runs of
// frames, worked out on threads of their own while the picture is drawn from what is known
// so far. A first pass samples the sound sparsely, so that a rough picture of even an hour
// stands within a fraction of a second; the second reads every frame. No Qt.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "sound/sound_buffer.h"

// Fills to[c][0 .. count) with frames [first, first + count); false when it cannot.
// Called from several threads at once.
using WaveformReader = std::function<bool(uint64_t first, uint32_t count, int16_t* const* to)>;

struct Peak {
    int16_t low = 0;
    int16_t high = 0;
};

class Waveform {
public:
    // Frames summed up in one bucket: the finest the summary tells.
    static constexpr uint32_t kBucketFrames = 256;

    struct Options {
        unsigned threads = 2;  // for the full pass
        // The first pass reads one block of kBucketFrames in this many (0 or 1: no first pass,
        // for sounds that read best in order).
        uint32_t sparseStride = 32;
    };

    // Starts working at once on `frames` frames of `channels` channels.
    Waveform(uint16_t channels, uint32_t frames, WaveformReader read, Options options);
    // Stops the work and waits for it.
    ~Waveform();
    Waveform(const Waveform&) = delete;
    Waveform& operator=(const Waveform&) = delete;

    uint16_t Channels() const { return channels_; }
    uint32_t Frames() const { return frames_; }

    enum class Stage { kNothing, kRough, kExact };
    // How far the work has come: kRough once the first pass is done, kExact once every
    // frame was read; a failed read leaves it where it was and sets Failed().
    Stage Reached() const { return stage_.load(std::memory_order_acquire); }
    bool Failed() const { return failed_.load(std::memory_order_acquire); }
    // Rises whenever buckets change: a picture drawn before is out of date.
    uint64_t Revision() const { return revision_.load(std::memory_order_acquire); }
    // Waits until the work has ended (done, failed or stopped).
    void Wait();

    // The lowest and highest sample of channel c over the buckets that frames [a, b) touch,
    // as far as known; false when none of them is known yet.
    bool PeakOf(int c, uint64_t a, uint64_t b, Peak& peak) const;

private:
    void Run();
    bool Scan(uint64_t firstBucket, uint64_t endBucket, uint64_t stride, bool spread);
    void Store(int c, uint64_t bucket, Peak peak);

    const uint16_t channels_;
    const uint32_t frames_;
    const uint64_t buckets_;
    const WaveformReader read_;
    const Options options_;
    // Per channel and bucket: low in the upper 16 bits, high in the lower; kUnknown before.
    std::unique_ptr<std::atomic<uint32_t>[]> peaks_;
    std::atomic<Stage> stage_{Stage::kNothing};
    std::atomic<bool> failed_{false};
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> revision_{0};
    std::thread worker_;
};
