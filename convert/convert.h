// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pitch and speed conversion, on whole sound buffers. No Qt, no files. stream.h converts
// a sound that is never held whole, with the same results.
#include <cstdint>
#include <functional>

#include "convert/chain.h"
#include "convert/conversion_error.h"
#include "convert/window.h"
#include "sound/sound_buffer.h"

namespace veltrano::engine {

// Output keeps the input's length; ConversionError, before anything is allocated, on
// settings it cannot use.
void ConvertPitch(const SoundBuffer& input, SoundBuffer& output, float factor, uint32_t n,
                  const ProgressReceiver& progress = {}, CancelFlag cancel = nullptr);

// Output has trunc(input.frames / factor) frames.
void ConvertSpeed(const SoundBuffer& input, SoundBuffer& output, float factor, uint32_t n,
                  const ProgressReceiver& progress = {}, CancelFlag cancel = nullptr);

enum class ChainStep { Pitch, Speed };

// Runs the chain over `source` into `result`; when both changes run by the classic method,
// the pitch result stays in `stage`, otherwise `stage` is left empty. Both are released
// first. `starting` hears of each step as it begins (the smooth method makes both in one
// step, announced as the pitch step when there is one; WholeSteps in conversion.h says
// which). With no change the result is a copy of the source. A cancelled chain leaves both
// empty.
void ConvertChain(const SoundBuffer& source, const ConversionChain& chain, OwnedSound& stage,
                  OwnedSound& result, const ProgressReceiver& progress = {},
                  const std::function<void(ChainStep)>& starting = {}, CancelFlag cancel = nullptr);

}  // namespace veltrano::engine
