// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/stream.h"

#include "convert/pitch_stage.h"
#include "convert/smooth/smooth.h"
#include "convert/speed_stage.h"
#include "convert/stream_runner.h"

namespace veltrano::engine {

ConversionStream::ConversionStream(uint16_t channels, uint32_t frames, const ConversionChain& chain, int32_t rate) {
    if (channels < 1 || channels > kMaxChannels) throw ConversionError(ConversionFault::TooManyChannels);
    // The kernels are chosen here; every level gives the same samples.
    const KernelLevel kernels = Tuning{}.kernels;
    plan_ = ReportingMemory([&] {
        auto plan = std::make_unique<Plan>();
        plan->channels = channels;
        plan->frames = frames;
        if (chain.Smooth()) {
            plan->smooth = std::make_unique<SmoothConversion>(channels, rate, frames, chain, kernels);
            plan->outputFrames = plan->smooth->OutputFrames();
            return plan;
        }
        if (chain.pitch) plan->pitch = MakePitchStage(frames, chain.pitch->factor, chain.pitch->n, kernels);
        if (chain.speed) plan->speed = MakeSpeedStage(frames, chain.speed->factor, chain.speed->n, kernels);
        plan->outputFrames = plan->speed ? plan->speed->OutputFrames() : frames;
        return plan;
    });
}

ConversionStream::~ConversionStream() = default;

uint32_t ConversionStream::OutputFrames() const { return plan_->outputFrames; }

void ConversionStream::Run(const FrameReader& read, const FrameWriter& write,
                           const ProgressReceiver& progress, FrameOrder order, CancelFlag cancel) const {
    ReportingMemory([&] {
        const Tuning tuning{.cancel = cancel};
        const StreamRunner runner(*this, tuning);
        if (order == FrameOrder::kInOrder)
            runner.RunInOrder(read, write, progress);
        else
            runner.Run(read, write, progress);
    });
}

}  // namespace veltrano::engine
