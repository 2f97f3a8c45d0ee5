// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/convert.h"

#include <algorithm>

#include "convert/driver.h"
#include "convert/pitch_stage.h"
#include "convert/smooth/smooth.h"
#include "convert/speed_stage.h"

namespace veltrano::engine {

void ConvertPitch(const SoundBuffer& input, SoundBuffer& output, float factor, uint32_t n,
                  const ProgressReceiver& progress, CancelFlag cancel) {
    ReportingMemory([&] {
        const Tuning tuning{.cancel = cancel};
        ConvertWhole(*MakePitchStage(input.frames, factor, n, tuning.kernels), input, output, progress, tuning);
    });
}

void ConvertSpeed(const SoundBuffer& input, SoundBuffer& output, float factor, uint32_t n,
                  const ProgressReceiver& progress, CancelFlag cancel) {
    ReportingMemory([&] {
        const Tuning tuning{.cancel = cancel};
        ConvertWhole(*MakeSpeedStage(input.frames, factor, n, tuning.kernels), input, output, progress, tuning);
    });
}

void ConvertChain(const SoundBuffer& source, const ConversionChain& chain, OwnedSound& stage,
                  OwnedSound& result, const ProgressReceiver& progress,
                  const std::function<void(ChainStep)>& starting, CancelFlag cancel) {
    stage.Release();
    result.Release();
    if (chain.Smooth()) {
        if (starting) starting(chain.pitch ? ChainStep::Pitch : ChainStep::Speed);
        const Tuning tuning{.cancel = cancel};
        ReportingMemory([&] { ConvertSmooth(source, result, chain, progress, tuning); });
        return;
    }
    if (chain.pitch) {
        if (starting) starting(ChainStep::Pitch);
        ConvertPitch(source, chain.speed ? stage : result, chain.pitch->factor, chain.pitch->n, progress, cancel);
    }
    if (chain.speed) {
        if (starting) starting(ChainStep::Speed);
        try {
            ConvertSpeed(chain.pitch ? stage : source, result, chain.speed->factor, chain.speed->n, progress,
                         cancel);
        } catch (const ConversionError& e) {
            if (e.fault() == ConversionFault::Cancelled) stage.Release();
            throw;
        }
    }
    if (chain.Changes()) return;
    if (source.channels > kMaxChannels) throw ConversionError(ConversionFault::TooManyChannels);
    ReportingMemory([&] {
        AllocSoundBuffer(static_cast<int16_t>(source.channels), source.rate, source.frames, result);
    });
    for (int c = 0; c < source.channels; ++c)
        std::copy_n(source.samples[c], source.frames, result.samples[c]);
}

}  // namespace veltrano::engine
