// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The smooth method. The time is stretched by overlap-adding windowed pieces of the input,
// each placed where its waveform matches what the output is already playing, with attacks
// copied whole at their own time; the pitch is then moved by band-limited resampling of the
// stretched sound. No Qt, no files. ConvertChain and ConversionStream run it for a chain
// whose method is ConversionMethod::kSmooth.
//
// The output is made in cells of kCellFrames frames. A cell is computed on its own from
// the input it needs, so the samples never depend on how the output is split between
// threads or pieces, and a player can start at any cell.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "convert/chain.h"
#include "convert/kernels.h"
#include "convert/smooth/layout.h"
#include "sound/sound_buffer.h"

namespace veltrano::engine {

struct Tuning;

class SmoothConversion {
public:
    static constexpr uint32_t kCellFrames = smooth::kCellFrames;

    // ConversionError for a channel count outside 1..6, a ratio or segment length the
    // conversion cannot use, or a result longer than 32 bits can count. `rate` times the
    // splicing (search range, attacks); the result does not otherwise depend on it. The
    // chain's method is not looked at.
    SmoothConversion(int channels, int32_t rate, uint32_t inputFrames, const ConversionChain& chain,
                     KernelLevel kernels);
    ~SmoothConversion();

    uint32_t OutputFrames() const;
    int Channels() const;
    uint32_t InputFrames() const;

    // Produces output frames [lo, hi), any range, on the calling thread: they come to `write`
    // in order, a cell's part at a time, exactly as a whole run gives them. The work starts
    // at the cell holding lo (the grid of restart points is k * kCellFrames), reading the
    // input it needs through `read` in any order. After each cell `afterCell` hears how
    // many frames were written; false from it stops. ConversionError, or what the reader or
    // writer throw, reach the caller.
    void Run(uint32_t lo, uint32_t hi, const FrameReader& read, const FrameWriter& write,
             const std::function<bool(uint32_t written)>& afterCell = {}) const;

    // Pieces of the output for Run calls of their own, on the cell grid: each starts just
    // after a point where the splicing starts afresh, so that little is worked out twice.
    // Any split gives the same samples; these are the cheapest places to start.
    std::vector<uint32_t> PieceBounds() const;

    // The first input frame that producing output frames from `outputFrame` on may read.
    uint64_t InputFloor(uint32_t outputFrame) const;

private:
    std::unique_ptr<const smooth::Layout> layout_;
};

// Runs a smooth conversion over its whole output on up to one thread per core, reporting
// the share written on the calling thread. An exception from `read` or `write` stops every
// thread and reaches the caller. kInOrder: the reader and the writer are called one at a
// time, reads beginning in order and writes one after the other, as FrameOrder says.
void RunSmooth(const SmoothConversion& conversion, const FrameReader& read, const FrameWriter& write,
               const ProgressReceiver& progress, const Tuning& tuning, FrameOrder order = FrameOrder::kAny);

// The whole of `input` by the smooth method into `output`; with no change, a copy. The
// output is left empty on failure.
void ConvertSmooth(const SoundBuffer& input, SoundBuffer& output, const ConversionChain& chain,
                   const ProgressReceiver& progress, const Tuning& tuning);

}  // namespace veltrano::engine
