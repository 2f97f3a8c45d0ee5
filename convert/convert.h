#pragma once
// Pitch and speed conversion by windowed overlap-add, on whole sound buffers. No Qt, no
// files. stream.h converts a sound that is never held whole, with the same results.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "convert/conversion_error.h"
#include "convert/window.h"
#include "sound/sound_buffer.h"

namespace veltrano::engine {

// Receives progress positions 0..100 on the calling thread.
using ProgressReceiver = std::function<void(int position)>;

// Another thread sets it to stop a conversion early: the conversion then ends in
// ConversionError(Cancelled), its output left empty. nullptr: never stopped.
using CancelFlag = const std::atomic<bool>*;

// Output keeps the input's length; ConversionError, before anything is allocated, on
// settings it cannot use.
void ConvertPitch(const SoundBuffer& input, SoundBuffer& output, float factor, uint32_t n,
                  const ProgressReceiver& progress = {}, CancelFlag cancel = nullptr);

// Output has trunc(input.frames / factor) frames.
void ConvertSpeed(const SoundBuffer& input, SoundBuffer& output, float factor, uint32_t n,
                  const ProgressReceiver& progress = {}, CancelFlag cancel = nullptr);

struct ConversionStep {
    float factor;
    uint32_t n;  // segment length in samples
};

// The pitch change (if any) first, then the speed change (if any).
struct ConversionChain {
    std::optional<ConversionStep> pitch;
    std::optional<ConversionStep> speed;

    // Each change only where its ratio is not exactly 1.
    static ConversionChain For(float pitchFactor, uint32_t pitchSamples, float speedFactor,
                               uint32_t speedSamples);
    bool Changes() const { return pitch || speed; }
};

enum class ChainStep { Pitch, Speed };

// Runs the chain over `source` into `result`; when both changes run, the pitch result stays
// in `stage`, otherwise `stage` is left empty. Both are released first. `starting` hears of
// each step as it begins. With no change the result is a copy of the source. A cancelled
// chain leaves both empty.
void ConvertChain(const SoundBuffer& source, const ConversionChain& chain, OwnedSound& stage,
                  OwnedSound& result, const ProgressReceiver& progress = {},
                  const std::function<void(ChainStep)>& starting = {}, CancelFlag cancel = nullptr);

}  // namespace veltrano::engine
