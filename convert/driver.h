#pragma once
// What the two conversions share: checks, allocation, progress, and splitting the output
// into stretches that run on their own threads.
#include <cstdint>
#include <functional>

#include "convert/engine_detail.h"

namespace veltrano::engine {

// Called at each block start of a stretch, in block order; false means stop.
using BlockHook = std::function<bool(uint64_t blockStart)>;
// Fills output frames [lo, hi): clears them, then adds every block's share in block order.
using StretchWork = std::function<void(uint32_t lo, uint32_t hi, const BlockHook& atBlock)>;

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
