// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one runner: it spreads any conversion (conversion.h) over the threads the way a
// Tuning says, in any order or in order, and runs it over whole buffers in memory. Each
// thread makes its stretches through a worker of its own; a cancel flag stops every one of
// them between chunks with ConversionError(Cancelled).
#include "convert/chain.h"
#include "convert/conversion.h"
#include "convert/driver.h"
#include "sound/sound_buffer.h"

namespace veltrano::engine {

// Runs `conversion` over its whole output, reading through `read` and writing through
// `write` as `order` says, progress positions 0..100 reaching `progress` on the calling
// thread. An exception from the reader or the writer stops every thread and reaches the
// caller; so does ConversionError(Cancelled) once the tuning's cancel flag is set, with
// chunks left unwritten.
void RunConversion(const Conversion& conversion, const FrameReader& read, const FrameWriter& write,
                   const ProgressReceiver& progress, FrameOrder order, const Tuning& tuning);

// Fills `output` anew with the conversion of the whole of `input`, reporting progress as
// the conversion's WholeProgress says. On failure (std::bad_alloc and cancellation among
// others) the output is left empty.
void ConvertWhole(const Conversion& conversion, const SoundBuffer& input, SoundBuffer& output,
                  const ProgressReceiver& progress, const Tuning& tuning);

}  // namespace veltrano::engine
