// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a run tells its progress: a rule hears of every stretch of the output written, from
// any thread, and reports positions 0..100 on the calling thread only.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "convert/chain.h"

namespace veltrano::engine {

class ProgressRule {
public:
    virtual ~ProgressRule() = default;
    // Output frames [first, first + count) were written, on the calling thread or another.
    virtual void Written(uint32_t first, uint32_t count, bool onCaller) = 0;
    // Every frame was written.
    virtual void Finish() = 0;
};

// Progress as the share of output frames written: 0 at once, 100 at the end; threads that
// are not the caller's add their frames silently.
class ShareReport final : public ProgressRule {
public:
    ShareReport(const ProgressReceiver& progress, uint32_t total) : progress_(progress), total_(total) {
        if (progress_) progress_(0);
    }
    void Written(uint32_t, uint32_t count, bool onCaller) override {
        const uint64_t done = done_ += count;
        if (!onCaller || !progress_) return;
        const int position = static_cast<int>(done * 100 / std::max<uint32_t>(total_, 1));
        if (position > shown_) progress_(shown_ = position);
    }
    void Finish() override {
        if (progress_ && shown_ < 100) progress_(100);
    }

private:
    const ProgressReceiver& progress_;
    uint32_t total_;
    std::atomic<uint64_t> done_{0};
    int shown_ = 0;
};

}  // namespace veltrano::engine
