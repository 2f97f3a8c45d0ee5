// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/stream.h"

#include "convert/conversion.h"
#include "convert/runner.h"

namespace veltrano::engine {

ConversionStream::ConversionStream(uint16_t channels, uint32_t frames, const ConversionChain& chain, int32_t rate) {
    // Checked before the conversion is built, so a bad count, 0 included, costs no allocation.
    if (channels < 1 || channels > kMaxChannels) throw ConversionError(ConversionFault::TooManyChannels);
    // The kernels are chosen here; every level gives the same samples.
    conversion_ = ReportingMemory([&] { return MakeConversion(channels, rate, frames, chain, Tuning{}.kernels); });
}

// Defined here rather than in the header, where Conversion is only declared and unique_ptr could
// not delete it.
ConversionStream::~ConversionStream() = default;

uint32_t ConversionStream::OutputFrames() const { return conversion_->OutputFrames(); }

void ConversionStream::Run(const FrameReader& read, const FrameWriter& write,
                           const ProgressReceiver& progress, FrameOrder order, CancelFlag cancel) const {
    // Only the cancel flag is set; the other tuning values keep their defaults.
    RunConversion(*conversion_, read, write, progress, order, Tuning{.cancel = cancel});
}

}  // namespace veltrano::engine
