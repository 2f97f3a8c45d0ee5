// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The smooth method. The time is stretched by overlap-adding windowed pieces of the input,
// each placed where its waveform matches what the output is already playing, with attacks
// copied whole at their own time; the pitch is then moved by band-limited resampling of the
// stretched sound. No Qt, no files. MakeConversion (conversion.h) makes it for a chain
// whose method is smooth.
//
// The output is made in cells of kCellFrames frames. A cell is computed on its own from
// the input it needs, so the samples never depend on how the output is split between
// threads or pieces, and a player can start at any cell.
#include <cstdint>
#include <memory>
#include <vector>

#include "convert/chain.h"
#include "convert/conversion.h"
#include "convert/kernels.h"
#include "convert/smooth/layout.h"
#include "sound/sound_buffer.h"

namespace veltrano::engine {

struct Tuning;

class SmoothConversion final : public Conversion {
public:
    static constexpr uint32_t kCellFrames = engine::kCellFrames;

    // ConversionError for a channel count outside 1..6, a ratio or segment length the
    // conversion cannot use, or a result longer than 32 bits can count. `rate` times the
    // splicing (search range, attacks); the result does not otherwise depend on it. The
    // chain's method is not looked at.
    SmoothConversion(int channels, int32_t rate, uint32_t inputFrames, const ConversionChain& chain,
                     KernelLevel kernels);
    ~SmoothConversion() override;

    uint32_t OutputFrames() const override;
    int Channels() const override;
    uint32_t InputFrames() const override;

    // Its workers make a cell at a time, from the cell that holds the frame asked for (the
    // grid of restart points is k * kCellFrames), and keep the last one they made while
    // what is asked for stays in it. They read the input they need in any order; the
    // sound in memory is not used in place.
    std::unique_ptr<ConversionWorker> Worker(const FrameReader& read, const InPlace& inPlace) const override;

    // On the cell grid, each just after a point where the splicing starts afresh, so that
    // little is worked out twice; `longest` is not looked at.
    std::vector<uint32_t> PieceBounds(uint32_t longest) const override;

    uint64_t InputFloor(uint32_t outputFrame) const override;

private:
    std::unique_ptr<const smooth::Layout> layout_;
};

// The whole of `input` by the smooth method into `output`, with the work spread as `tuning`
// says; with no change, a copy. The output is left empty on failure.
void ConvertSmooth(const SoundBuffer& input, SoundBuffer& output, const ConversionChain& chain,
                   const ProgressReceiver& progress, const Tuning& tuning);

}  // namespace veltrano::engine
