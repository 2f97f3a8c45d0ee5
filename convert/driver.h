#pragma once
// What the two conversions share: checks, allocation, progress, and splitting the output
// into stretches that run on their own threads.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "convert/engine_detail.h"

namespace veltrano::engine {

// Called at each block start of a stretch, in block order; false means stop.
using BlockHook = std::function<bool(uint64_t blockStart)>;
// Fills output frames [lo, hi): clears them, then adds every block's share in block order.
using StretchWork = std::function<void(uint32_t lo, uint32_t hi, const BlockHook& atBlock)>;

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

// One conversion set up for an input of a given length, able to fill any stretch of its
// output on its own: every output frame comes out the same whichever stretches it is
// computed in.
class Stage {
public:
    virtual ~Stage() = default;
    virtual uint32_t OutputFrames() const = 0;
    // The input frames [first, end) that output frames [lo, hi) read. `first` is at or
    // before every position the stretch reads from, so a window from there holds them all.
    virtual std::pair<uint64_t, uint64_t> Reads(uint32_t lo, uint32_t hi) const = 0;
    // Fills output frames [lo, hi), which `out` holds, from `in`, which holds Reads(lo, hi).
    virtual void Run(const FrameWindow& in, const FrameWindow& out, uint32_t lo, uint32_t hi,
                     const BlockHook& atBlock) const = 0;
};

// Both throw ConversionError for a segment length or factor the conversion cannot use.
std::unique_ptr<Stage> MakePitchStage(uint32_t inputFrames, float factor, uint32_t n, KernelLevel kernels);
std::unique_ptr<Stage> MakeSpeedStage(uint32_t inputFrames, float factor, uint32_t n, KernelLevel kernels);

void CheckSegmentLength(uint32_t n);
void CheckFactor(float factor, const char* what);
void CheckChannels(const SoundBuffer& input);

// AllocSoundBuffer, with running out of memory reported as ConversionError.
void AllocOutput(const SoundBuffer& input, uint32_t frames, SoundBuffer& output);

// Runs `work(lo, hi, onCaller)` over [0, frames) split into pieces, on up to one thread per
// core. The first exception from any thread sets `stop`, which keeps further pieces from
// starting, and reaches the caller once every thread has ended.
using PieceWork = std::function<void(uint32_t lo, uint32_t hi, bool onCaller)>;
void RunPieces(uint32_t frames, const Options& options, std::atomic<bool>& stop, const PieceWork& work);

// Runs `work` over [0, frames) split into stretches, and reports progress on the calling
// thread exactly as the plain block loop would: at every block start s = b * h that is
// a multiple of `every`, trunc(s / (frames * 0.01)).
void RunStretches(uint32_t frames, uint32_t h, uint32_t every, const ProgressReceiver& progress,
                  const Options& options, const StretchWork& work);

}  // namespace veltrano::engine
