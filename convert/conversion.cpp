// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/conversion.h"

#include <algorithm>
#include <stdexcept>

#include "convert/classic.h"
#include "convert/progress.h"
#include "convert/smooth/smooth.h"
#include "convert/studio/studio.h"

namespace veltrano::engine {

namespace {

constexpr uint32_t kRunChunk = 1u << 16;  // output frames Run asks a worker for at a time

}  // namespace

std::unique_ptr<ProgressRule> Conversion::WholeProgress(const ProgressReceiver& progress) const {
    return std::make_unique<ShareReport>(progress, OutputFrames());
}

void Conversion::Run(uint32_t lo, uint32_t hi, const FrameReader& read, const FrameWriter& write,
                     const ChunkHook& afterChunk) const {
    hi = std::min(hi, OutputFrames());
    if (lo >= hi) return;
    const std::unique_ptr<ConversionWorker> worker = Worker(read);
    for (uint32_t at = lo; at < hi;) {
        const MadeFrames made = worker->Make(at, static_cast<uint32_t>(std::min<uint64_t>(hi, uint64_t{at} + kRunChunk)));
        write(made.first, made.count, made.at);
        at += made.count;
        if (afterChunk && !afterChunk(made.count)) return;
    }
}

std::unique_ptr<Conversion> MakeConversion(int channels, int32_t rate, uint32_t frames, const ConversionChain& chain,
                                           KernelLevel kernels) {
    if (chain.keepFormants && chain.method != ConversionMethod::kStudio)
        throw ConversionError(ConversionFault::FormantsNeedStudio);
    // Without a change no method has anything to do: the classic chain of no stages passes
    // the source on as it came.
    if (!chain.Changes()) return std::make_unique<ClassicConversion>(channels, frames, chain, kernels);
    switch (chain.method) {
        case ConversionMethod::kClassic: return std::make_unique<ClassicConversion>(channels, frames, chain, kernels);
        case ConversionMethod::kSmooth:
            // A sound without channels has nothing to splice.
            if (channels == 0) return std::make_unique<ClassicConversion>(0, frames, ConversionChain{}, kernels);
            return std::make_unique<SmoothConversion>(channels, rate, frames, chain, kernels);
        case ConversionMethod::kStudio:
            if (channels == 0) return std::make_unique<ClassicConversion>(0, frames, ConversionChain{}, kernels);
            return std::make_unique<StudioConversion>(channels, rate, frames, chain);
    }
    throw std::logic_error("no such conversion method");
}

std::vector<ConversionChain> WholeSteps(const ConversionChain& chain) {
    // The classic method keeps its pitch change's result, which its speed change reads.
    if (chain.method == ConversionMethod::kClassic && chain.pitch && chain.speed)
        return {ConversionChain{chain.pitch, {}, chain.method}, ConversionChain{{}, chain.speed, chain.method}};
    return {chain};
}

}  // namespace veltrano::engine
