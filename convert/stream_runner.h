// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A stream run with the work spread the way a Tuning says: tests and benchmarks set it;
// the stream itself runs with the defaults.
#include "convert/chain.h"
#include "convert/driver.h"
#include "convert/runner.h"
#include "convert/stream.h"

namespace veltrano::engine {

class StreamRunner {
public:
    StreamRunner(const ConversionStream& stream, const Tuning& tuning)
        : conversion_(stream.conversion()), tuning_(tuning) {}

    void Run(const FrameReader& read, const FrameWriter& write, const ProgressReceiver& progress) const {
        RunConversion(conversion_, read, write, progress, FrameOrder::kAny, tuning_);
    }
    // FrameOrder::kInOrder.
    void RunInOrder(const FrameReader& read, const FrameWriter& write, const ProgressReceiver& progress) const {
        RunConversion(conversion_, read, write, progress, FrameOrder::kInOrder, tuning_);
    }

private:
    const Conversion& conversion_;
    Tuning tuning_;
};

}  // namespace veltrano::engine
