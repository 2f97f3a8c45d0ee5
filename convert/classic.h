// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The classic method: the pitch change's stage, then the speed change's, each overlap-adding
// windowed segments where they fall (pitch_stage.h, speed_stage.h). Its workers walk
// through the chain with a sliding window on each side of it, so any stretch of the output
// comes out as a run over the whole sound gives it.
#include <cstdint>
#include <memory>
#include <vector>

#include "convert/chain.h"
#include "convert/conversion.h"
#include "convert/kernels.h"
#include "convert/stage.h"

namespace veltrano::engine {

class ClassicConversion final : public Conversion {
public:
    // With no step in the chain the source passes unchanged; the chain's method is not
    // looked at. ConversionError for a step its stage refuses, then for more than 6
    // channels.
    ClassicConversion(int channels, uint32_t inputFrames, const ConversionChain& chain, KernelLevel kernels);
    ~ClassicConversion() override;

    int Channels() const override { return channels_; }
    uint32_t InputFrames() const override { return inputFrames_; }
    uint32_t OutputFrames() const override { return outputFrames_; }
    std::unique_ptr<ConversionWorker> Worker(const FrameReader& read, const InPlace& inPlace) const override;
    // A start anywhere costs the same, a segment or two read again: pieces `longest` long,
    // on multiples of 64 frames.
    std::vector<uint32_t> PieceBounds(uint32_t longest) const override;
    uint64_t InputFloor(uint32_t outputFrame) const override;
    // Over a whole buffer, 0 and then the positions of the last stage's block starts (its
    // Progress()), as a plain block loop over the whole sound reports them.
    std::unique_ptr<ProgressRule> WholeProgress(const ProgressReceiver& progress) const override;

private:
    int channels_;
    uint32_t inputFrames_;
    std::unique_ptr<Stage> pitch_;  // either may be missing
    std::unique_ptr<Stage> speed_;
    uint32_t outputFrames_;
};

}  // namespace veltrano::engine
