#pragma once
// What the two conversions share: checks, allocation, progress, and splitting the output
// into stretches that run on their own threads.
#include <algorithm>
#include <cstdint>
#include <functional>

#include "convert/engine_detail.h"

namespace veltrano::engine {

// Called at each block start of a stretch, in block order; false means stop.
using BlockHook = std::function<bool(uint64_t blockStart)>;
// Fills output frames [lo, hi): clears them, then adds every block's share in block order.
using StretchWork = std::function<void(uint32_t lo, uint32_t hi, const BlockHook& atBlock)>;

// Within one stretch, the first output frame that no block has written yet. Blocks write
// ranges that start in order, so frames from there on still hold whatever the allocation
// left: the first contribution is stored rather than added, and frames that no block
// reaches are cleared.
class FirstWrites {
public:
    FirstWrites(SoundBuffer& output, uint64_t lo) : output_(output), mark_(lo) {}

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
            std::fill(output_.samples[c] + mark_, output_.samples[c] + end, int16_t{0});
        mark_ = end;
    }

private:
    SoundBuffer& output_;
    uint64_t mark_;
};

void CheckSegmentLength(uint32_t n);
void CheckFactor(float factor, const char* what);
void CheckChannels(const SoundBuffer& input);

// AllocSoundBuffer, with running out of memory reported as ConversionError.
void AllocOutput(const SoundBuffer& input, uint32_t frames, SoundBuffer& output);

// Runs `work` over [0, frames) split into stretches, and reports progress on the calling
// thread exactly as the plain block loop would: at every block start s = b * h that is
// a multiple of `every`, trunc(s / (frames * 0.01)).
void RunStretches(uint32_t frames, uint32_t h, uint32_t every, const ProgressReceiver& progress,
                  const Options& options, const StretchWork& work);

}  // namespace veltrano::engine
