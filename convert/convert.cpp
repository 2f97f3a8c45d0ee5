// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/convert.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "convert/conversion.h"
#include "convert/runner.h"

namespace veltrano::engine {

namespace {

// The whole of `input` converted by `chain` into `output`, with the work spread the
// default way.
void ConvertStep(const SoundBuffer& input, SoundBuffer& output, const ConversionChain& chain,
                 const ProgressReceiver& progress, CancelFlag cancel) {
    // Setup and run both sit inside the guard, so memory running out in either reaches
    // ConvertChain and the other callers as a ConversionError.
    ReportingMemory([&] {
        const Tuning tuning{.cancel = cancel};
        const std::unique_ptr<Conversion> conversion =
            MakeConversion(input.channels, input.rate, input.frames, chain, tuning.kernels);
        ConvertWhole(*conversion, input, output, progress, tuning);
    });
}

// The channel count is checked before anything is allocated, and before it is narrowed to int16_t.
void Copy(const SoundBuffer& source, OwnedSound& result) {
    if (source.channels > kMaxChannels) throw ConversionError(ConversionFault::TooManyChannels);
    ReportingMemory([&] {
        AllocSoundBuffer(static_cast<int16_t>(source.channels), source.rate, source.frames, result);
    });
    for (int c = 0; c < source.channels; ++c)
        std::copy_n(source.samples[c], source.frames, result.samples[c]);
}

}  // namespace

void ConvertPitch(const SoundBuffer& input, SoundBuffer& output, float factor, uint32_t n,
                  const ProgressReceiver& progress, CancelFlag cancel) {
    // The empty second step leaves the speed alone, so the chain holds one change.
    ConvertStep(input, output, ConversionChain{ConversionStep{factor, n}, {}}, progress, cancel);
}

void ConvertSpeed(const SoundBuffer& input, SoundBuffer& output, float factor, uint32_t n,
                  const ProgressReceiver& progress, CancelFlag cancel) {
    ConvertStep(input, output, ConversionChain{{}, ConversionStep{factor, n}}, progress, cancel);
}

void ConvertChain(const SoundBuffer& source, const ConversionChain& chain, OwnedSound& stage,
                  OwnedSound& result, const ProgressReceiver& progress,
                  const std::function<void(ChainStep)>& starting, CancelFlag cancel) {
    // Both go before `source` is read, so `source` must be neither of them.
    stage.Release();
    result.Release();
    if (!chain.Changes()) return Copy(source, result);
    const std::vector<ConversionChain> steps = WholeSteps(chain);
    const SoundBuffer* from = &source;
    // With two steps, step 0 turns `source` into `stage` and step 1 turns `stage` into `result`; a
    // single step writes straight to `result`.
    for (size_t k = 0; k < steps.size(); ++k) {
        const ConversionChain& step = steps[k];
        if (starting) starting(step.pitch ? ChainStep::Pitch : ChainStep::Speed);
        OwnedSound& into = k + 1 < steps.size() ? stage : result;
        try {
            ConvertStep(*from, into, step, progress, cancel);
        } catch (const ConversionError& e) {
            // A cancel in the second step finds the finished pitch result in `stage`, which a
            // cancelled chain must not leave behind. After any other fault it stays.
            if (e.fault() == ConversionFault::Cancelled) stage.Release();
            throw;
        }
        from = &into;
    }
}

}  // namespace veltrano::engine
