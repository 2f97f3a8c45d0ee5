// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One change of the classic method, set up for an input of a given length, able to fill
// any stretch of its output from a window of its input. The classic conversion
// (classic.h) runs its stages one after the other; pitch_stage.h and speed_stage.h make
// them.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "convert/conversion_error.h"
#include "sound/sound_buffer.h"

namespace veltrano::engine {

// Called at each block start of a stretch, in block order; false means stop.
using BlockHook = std::function<bool(uint64_t blockStart)>;

// Frames [first, end) of a sound `length` frames long, one array per channel, with
// samples[c][0] holding frame `first`. A whole buffer is the window [0, frames).
struct FrameWindow {
    int16_t* samples[kMaxChannels] = {};
    int channels = 0;
    uint64_t first = 0;
    uint64_t end = 0;
    uint32_t length = 0;

    static FrameWindow Whole(const SoundBuffer& buffer) {
        FrameWindow w;
        for (int c = 0; c < kMaxChannels; ++c) w.samples[c] = buffer.samples[c];
        w.channels = buffer.channels;
        w.end = w.length = buffer.frames;
        return w;
    }
    int16_t* At(int c, uint64_t frame) const { return samples[c] + (frame - first); }
};

// Within one stretch, the first output frame that no block has written yet. Blocks write
// ranges that start in order, so frames from there on still hold whatever the allocation
// left: the first contribution is stored rather than added, and frames that no block
// reaches are cleared.
class FirstWrites {
public:
    FirstWrites(const FrameWindow& output, uint64_t lo) : output_(output), mark_(lo) {}

    // Readies output frames [a, e) for one block's writes; returns where the part that is
    // written for the first time begins (a <= result <= e).
    uint64_t Begin(uint64_t a, uint64_t e) {
        ClearTo(a);
        const uint64_t fresh = std::min(std::max(a, mark_), e);
        mark_ = std::max(mark_, e);
        return fresh;
    }
    // Clears whatever of [mark, end) no block wrote.
    void ClearTo(uint64_t end) {
        if (end <= mark_) return;
        for (int c = 0; c < output_.channels; ++c)
            std::fill(output_.At(c, mark_), output_.At(c, end), int16_t{0});
        mark_ = end;
    }

private:
    const FrameWindow& output_;
    uint64_t mark_;
};

// Where a whole-buffer run reports progress: at every block start s = b * hop that is a
// multiple of `every`, as trunc(s / (frames * 0.01)).
struct ProgressSteps {
    uint32_t hop;
    uint32_t every;
};

// Every output frame comes out the same whichever stretches it is computed in.
class Stage {
public:
    virtual ~Stage() = default;
    virtual uint32_t OutputFrames() const = 0;
    virtual ProgressSteps Progress() const = 0;
    // The input frames [first, end) that output frames [lo, hi) read. `first` is at or
    // before every position the stretch reads from, so a window from there holds them all.
    virtual std::pair<uint64_t, uint64_t> Reads(uint32_t lo, uint32_t hi) const = 0;
    // Fills output frames [lo, hi), which `out` holds, from `in`, which holds Reads(lo, hi).
    virtual void Run(const FrameWindow& in, const FrameWindow& out, uint32_t lo, uint32_t hi,
                     const BlockHook& atBlock) const = 0;
};

// The checks every stage makes of its settings when it is made.
void CheckSegmentLength(uint32_t n);
void CheckRatio(float factor, ConversionFault fault);

}  // namespace veltrano::engine
