// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Conversion of a sound that is never held whole: frames come from a reader and go to a
// writer piece by piece, on every core, and come out exactly as ConvertChain gives them
// for the whole sound. No Qt, no files.
#include <cstdint>
#include <functional>
#include <memory>

#include "convert/chain.h"
#include "convert/convert.h"

namespace veltrano::engine {

class Conversion;

class ConversionStream {
public:
    // With no change in the chain the source passes unchanged. ConversionError as the
    // whole-buffer conversions give it, and for a channel count outside 1..6. `rate` times
    // the smooth method's splicing; the classic method does not use it.
    ConversionStream(uint16_t channels, uint32_t frames, const ConversionChain& chain, int32_t rate);
    ~ConversionStream();

    uint32_t OutputFrames() const;

    // Progress positions 0..100 reach `progress` on the calling thread. An exception from
    // the reader or the writer stops every thread and reaches the caller; so does
    // ConversionError(Cancelled) once `cancel` is set, with chunks left unwritten.
    void Run(const FrameReader& read, const FrameWriter& write, const ProgressReceiver& progress = {},
             FrameOrder order = FrameOrder::kAny, CancelFlag cancel = nullptr) const;

    // What the stream runs, for RunConversion (runner.h) with a Tuning of its own.
    const Conversion& conversion() const { return *conversion_; }

private:
    std::unique_ptr<Conversion> conversion_;
};

}  // namespace veltrano::engine
