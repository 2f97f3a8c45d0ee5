// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pitch and speed conversion, on whole sound buffers. No Qt, no files. stream.h converts
// a sound that is never held whole, with the same results.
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

    bool operator==(const ConversionStep&) const = default;
};

enum class ConversionMethod {
    // Windowed segments overlap-added where they fall (ConvertPitch, ConvertSpeed).
    kClassic,
    // Pieces spliced where the waveform matches, attacks kept in place, the pitch moved by
    // band-limited resampling; both changes in one pass (smooth.h). The speed step's segment
    // length (the pitch step's without one) sets the splicing pieces: a fifth of it, at
    // least 5 ms. Lengths as the classic method gives them.
    kSmooth,
};

// The pitch change (if any) first, then the speed change (if any).
struct ConversionChain {
    std::optional<ConversionStep> pitch;
    std::optional<ConversionStep> speed;
    ConversionMethod method = ConversionMethod::kClassic;

    // Each change only where its ratio is not exactly 1.
    static ConversionChain For(float pitchFactor, uint32_t pitchSamples, float speedFactor,
                               uint32_t speedSamples, ConversionMethod method = ConversionMethod::kClassic);
    bool Changes() const { return pitch || speed; }
    // The same conversion: the same steps by the same method.
    bool operator==(const ConversionChain&) const = default;
    // Converted by the smooth method: one of the changes is there to make.
    bool Smooth() const { return method == ConversionMethod::kSmooth && Changes(); }
};

enum class ChainStep { Pitch, Speed };

// Runs the chain over `source` into `result`; when both changes run by the classic method,
// the pitch result stays in `stage`, otherwise `stage` is left empty. Both are released
// first. `starting` hears of each step as it begins (the smooth method makes both in one
// step, announced as the pitch step when there is one). With no change the result is a
// copy of the source. A
// cancelled chain leaves both empty.
void ConvertChain(const SoundBuffer& source, const ConversionChain& chain, OwnedSound& stage,
                  OwnedSound& result, const ProgressReceiver& progress = {},
                  const std::function<void(ChainStep)>& starting = {}, CancelFlag cancel = nullptr);

}  // namespace veltrano::engine
