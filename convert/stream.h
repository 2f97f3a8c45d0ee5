// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Conversion of a sound that is never held whole: frames come from a reader and go to a
// writer piece by piece, on every core, and come out exactly as ConvertChain gives them
// for the whole sound. No Qt, no files.
#include <cstdint>
#include <functional>
#include <memory>

#include "convert/convert.h"

namespace veltrano::engine {

// Fills to[c][0 .. count) with frames [first, first + count) of the source. Called from
// several threads at once.
using FrameReader = std::function<void(uint64_t first, uint32_t count, int16_t* const* to)>;
// Takes frames [first, first + count) of the result from from[c][0 .. count). Called from
// several threads at once, pieces in any order; each frame is handed over once.
using FrameWriter = std::function<void(uint64_t first, uint32_t count, const int16_t* const* from)>;

// How the reader and the writer are called.
enum class FrameOrder {
    kAny,  // as above: both from several threads at once, pieces in any order
    // One call at a time each. Every read begins after the previous read's beginning (it
    // may overlap its end), and each write where the previous one ended: what a decoder of
    // compressed data and an encoder need. The pieces still convert on every core.
    kInOrder,
};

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

private:
    friend class StreamRunner;
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

}  // namespace veltrano::engine
