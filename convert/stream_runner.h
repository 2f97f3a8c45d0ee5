// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a ConversionStream runs: its plan, and the runner that spreads it over threads the
// way a Tuning says (the stream itself always runs with the defaults).
#include <cstdint>
#include <memory>

#include "convert/driver.h"
#include "convert/smooth/smooth.h"
#include "convert/stream.h"

namespace veltrano::engine {

struct ConversionStream::Plan {
    int channels = 0;
    uint32_t frames = 0;           // source frames
    std::unique_ptr<Stage> pitch;  // either may be missing
    std::unique_ptr<Stage> speed;
    std::unique_ptr<SmoothConversion> smooth;  // instead of both, for the smooth method
    uint32_t outputFrames = 0;
};

class StreamRunner {
public:
    using Plan = ConversionStream::Plan;

    StreamRunner(const ConversionStream& stream, const Tuning& tuning)
        : plan_(*stream.plan_), tuning_(tuning) {}
    // The plan of any stream, for others that walk through it (live.h).
    static const Plan& PlanOf(const ConversionStream& stream) { return *stream.plan_; }

    void Run(const FrameReader& read, const FrameWriter& write, const ProgressReceiver& progress) const;
    // FrameOrder::kInOrder: runs of the output go to the threads in turn; each run is read
    // after the one before it was read, and written after the one before it was written.
    void RunInOrder(const FrameReader& read, const FrameWriter& write, const ProgressReceiver& progress) const;

private:
    const Plan& plan_;
    Tuning tuning_;
};

}  // namespace veltrano::engine
