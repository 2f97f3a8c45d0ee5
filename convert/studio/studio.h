// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The studio method. The time is stretched by two phase vocoders with their partials'
// phases locked to their peaks, a fine one for what moves and a broad one for partials
// that hold still, mixed by how still they hold; the pitch is then moved by band-limited
// resampling of the stretched sound. No Qt, no files. MakeConversion (conversion.h) makes it
// for a chain whose method is studio.
//
// Every block of the stretched sound starts from the input's own phases, and the output is
// made in cells (stretch_cells.h), so the samples never depend on how the output is split
// between threads, pieces or a player's fills.
#include <cstdint>
#include <memory>
#include <vector>

#include "convert/chain.h"
#include "convert/conversion.h"
#include "convert/studio/layout.h"

namespace veltrano::engine {

class StudioConversion final : public Conversion {
public:
    // ConversionError for a channel count outside 1..6, a ratio the conversion cannot use,
    // or a result longer than 32 bits can count. `rate` sets the analyses' lengths; segment
    // lengths are not used.
    StudioConversion(int channels, int32_t rate, uint32_t inputFrames, const ConversionChain& chain);
    ~StudioConversion() override;

    uint32_t OutputFrames() const override;
    int Channels() const override;
    uint32_t InputFrames() const override;

    // Its workers make a cell at a time and read the input they need in any order.
    std::unique_ptr<ConversionWorker> Worker(const FrameReader& read, const InPlace& inPlace) const override;

    // On the cell grid, just after each block's start; `longest` is not looked at.
    std::vector<uint32_t> PieceBounds(uint32_t longest) const override;

    uint64_t InputFloor(uint32_t outputFrame) const override;

private:
    std::unique_ptr<const studio::Layout> layout_;
};

}  // namespace veltrano::engine
