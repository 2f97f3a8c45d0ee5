// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sliding-window walk through the pitch-then-speed chain that a stream's threads and the
// live player share: each side of the chain keeps what the next chunk still needs, and only
// what is missing is read or converted.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "convert/stream_runner.h"

namespace veltrano::engine {

// Frames [first, end) of one side of the chain, kept as a worker moves through its piece:
// what the next chunk still needs stays, the rest is dropped, and the arrays are reused.
class SlidingWindow {
public:
    SlidingWindow(int channels, uint32_t length) : channels_(channels), length_(length), arrays_(channels) {}

    // Makes the window hold frames [first, end): what it already holds of them stays, and
    // fill(from, end) makes the rest, which always lies at the end.
    template <class Fill>
    void Hold(uint64_t first, uint64_t end, const Fill& fill) {
        Keep(first);
        const uint64_t from = std::max(end_, first);
        Extend(end);
        if (from < end) fill(from, end);
    }

    FrameWindow View() const {
        FrameWindow w;
        for (int c = 0; c < channels_; ++c) w.samples[c] = const_cast<int16_t*>(arrays_[c].data());
        w.channels = channels_;
        w.first = first_;
        w.end = end_;
        w.length = length_;
        return w;
    }

private:
    // Drops the frames before `first`; everything, when `first` lies outside what is held.
    void Keep(uint64_t first) {
        if (first < first_ || first >= end_) {
            first_ = end_ = first;
            return;
        }
        const size_t drop = first - first_, kept = end_ - first;
        if (drop > 0)
            for (auto& a : arrays_) std::memmove(a.data(), a.data() + drop, kept * sizeof(int16_t));
        first_ = first;
    }

    // Holds frames up to `end` as well; the new ones are not yet filled.
    void Extend(uint64_t end) {
        if (end <= end_) return;
        const size_t needed = end - first_;
        if (needed > arrays_[0].size())
            for (auto& a : arrays_) a.resize(std::max(needed, a.size() + a.size() / 2));
        end_ = end;
    }

    int channels_;
    uint32_t length_;  // frames of the whole sound this side stands for
    std::vector<std::vector<int16_t>> arrays_;
    uint64_t first_ = 0;
    uint64_t end_ = 0;
};

// Pointers to frame `at` of every channel of a window.
struct ChannelPointers {
    int16_t* at[kMaxChannels] = {};
    ChannelPointers(const FrameWindow& w, uint64_t frame) {
        for (int c = 0; c < w.channels; ++c) at[c] = w.At(c, frame);
    }
};

// One walk through the output, chunk after chunk in rising order (a chunk before the last
// one is worked out afresh): each side of the chain keeps what the next chunk still needs,
// and only what is missing is read or converted.
class ChainWorker {
public:
    ChainWorker(const StreamRunner::Plan& plan, const FrameReader& read, const BlockHook& keepGoing)
        : plan_(plan),
          read_(read),
          keepGoing_(keepGoing),
          source_(plan.channels, plan.frames),
          pitched_(plan.channels, plan.frames),
          result_(plan.channels, plan.outputFrames) {}

    // Result frames [a, b), in the window returned.
    FrameWindow Convert(uint32_t a, uint32_t b) {
        if (!plan_.pitch && !plan_.speed) return HoldSource(a, b);  // passed on as it came
        const Stage& last = plan_.speed ? *plan_.speed : *plan_.pitch;
        result_.Hold(a, b, [&](uint64_t from, uint64_t to) {
            const auto [first, end] = last.Reads(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
            const FrameWindow in = plan_.pitch && plan_.speed ? HoldPitched(first, end) : HoldSource(first, end);
            last.Run(in, result_.View(), static_cast<uint32_t>(from), static_cast<uint32_t>(to), keepGoing_);
        });
        return result_.View();
    }

private:
    FrameWindow HoldSource(uint64_t first, uint64_t end) {
        source_.Hold(first, end, [&](uint64_t from, uint64_t to) {
            read_(from, static_cast<uint32_t>(to - from), ChannelPointers(source_.View(), from).at);
        });
        return source_.View();
    }

    // The pitch change's output, worked out as far as the speed change reads it.
    FrameWindow HoldPitched(uint64_t first, uint64_t end) {
        pitched_.Hold(first, end, [&](uint64_t from, uint64_t to) {
            const auto [a, e] = plan_.pitch->Reads(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
            plan_.pitch->Run(HoldSource(a, e), pitched_.View(), static_cast<uint32_t>(from),
                             static_cast<uint32_t>(to), keepGoing_);
        });
        return pitched_.View();
    }

    const StreamRunner::Plan& plan_;
    const FrameReader& read_;
    const BlockHook& keepGoing_;
    SlidingWindow source_, pitched_, result_;
};

}  // namespace veltrano::engine
