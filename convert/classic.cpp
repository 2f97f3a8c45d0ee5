// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/classic.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "convert/conversion_error.h"
#include "convert/pitch_stage.h"
#include "convert/progress.h"
#include "convert/speed_stage.h"

namespace veltrano::engine {

namespace {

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
// and only what is missing is read or converted. A side held whole in memory is used in
// place.
class ChainWorker final : public ConversionWorker {
public:
    ChainWorker(const Stage* pitch, const Stage* speed, int channels, uint32_t inputFrames, uint32_t outputFrames,
                const FrameReader& read, const InPlace& inPlace)
        : pitch_(pitch),
          speed_(speed),
          channels_(channels),
          read_(read),
          inPlace_(inPlace),
          source_(channels, inputFrames),
          pitched_(channels, inputFrames),
          result_(channels, outputFrames) {}

    MadeFrames Make(uint32_t first, uint32_t end) override {
        const FrameWindow out = Convert(first, end);
        MadeFrames made{first, end - first, {}};
        for (int c = 0; c < channels_; ++c) made.at[c] = out.At(c, first);
        return made;
    }

private:
    // Result frames [a, b), in the window returned.
    FrameWindow Convert(uint32_t a, uint32_t b) {
        if (!pitch_ && !speed_) return HoldSource(a, b);  // passed on as it came
        const Stage& last = speed_ ? *speed_ : *pitch_;
        if (inPlace_.result) {
            const FrameWindow out = FrameWindow::Whole(*inPlace_.result);
            Fill(last, out, a, b);
            return out;
        }
        result_.Hold(a, b, [&](uint64_t from, uint64_t to) { Fill(last, result_.View(), from, to); });
        return result_.View();
    }

    // Frames [from, to) of the last stage's output into `out`.
    void Fill(const Stage& last, const FrameWindow& out, uint64_t from, uint64_t to) {
        const auto [first, end] = last.Reads(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
        const FrameWindow in = pitch_ && speed_ ? HoldPitched(first, end) : HoldSource(first, end);
        last.Run(in, out, static_cast<uint32_t>(from), static_cast<uint32_t>(to), keepGoing_);
    }

    FrameWindow HoldSource(uint64_t first, uint64_t end) {
        if (inPlace_.source) return FrameWindow::Whole(*inPlace_.source);
        source_.Hold(first, end, [&](uint64_t from, uint64_t to) {
            read_(from, static_cast<uint32_t>(to - from), ChannelPointers(source_.View(), from).at);
        });
        return source_.View();
    }

    // The pitch change's output, worked out as far as the speed change reads it.
    FrameWindow HoldPitched(uint64_t first, uint64_t end) {
        pitched_.Hold(first, end, [&](uint64_t from, uint64_t to) {
            const auto [a, e] = pitch_->Reads(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
            pitch_->Run(HoldSource(a, e), pitched_.View(), static_cast<uint32_t>(from), static_cast<uint32_t>(to),
                        keepGoing_);
        });
        return pitched_.View();
    }

    const Stage* pitch_;
    const Stage* speed_;
    int channels_;
    const FrameReader& read_;
    InPlace inPlace_;
    // A run is stopped between the chunks a worker makes, never inside one.
    const BlockHook keepGoing_ = [](uint64_t) { return true; };
    SlidingWindow source_, pitched_, result_;
};

// Over a whole buffer: 0, then every block start s of the last stage that is a multiple of
// lcm(hop, every), as trunc(s / (frames * 0.01)), reported as far as the calling thread's
// own stretches reach and then to the end.
class ProgressTrail final : public ProgressRule {
public:
    ProgressTrail(const ProgressReceiver& receiver, uint32_t frames, ProgressSteps steps)
        : receiver_(receiver), frames_(frames), step_(std::lcm<uint64_t>(steps.hop, steps.every)) {
        if (receiver_) receiver_(0);
    }

    void Written(uint32_t first, uint32_t count, bool onCaller) override {
        if (onCaller && count > 0) Through(uint64_t{first} + count - 1);
    }
    void Finish() override { Through(frames_); }

private:
    // Reports every block start up to and including s.
    void Through(uint64_t s) {
        for (; next_ < frames_ && next_ <= s; next_ += step_) {
            // Double, not extended: in extended 500 / (1000 * 0.01) truncates to 49.
            const double position = static_cast<double>(next_) / (static_cast<double>(frames_) * 0.01);
            if (receiver_) receiver_(static_cast<int>(position));
        }
    }

    const ProgressReceiver& receiver_;
    uint64_t frames_;
    uint64_t step_;
    uint64_t next_ = 0;
};

}  // namespace

ClassicConversion::ClassicConversion(int channels, uint32_t inputFrames, const ConversionChain& chain,
                                     KernelLevel kernels)
    : channels_(channels), inputFrames_(inputFrames) {
    if (chain.pitch) pitch_ = MakePitchStage(inputFrames, chain.pitch->factor, chain.pitch->n, kernels);
    if (chain.speed) speed_ = MakeSpeedStage(inputFrames, chain.speed->factor, chain.speed->n, kernels);
    if (channels < 0 || channels > kMaxChannels) throw ConversionError(ConversionFault::TooManyChannels);
    outputFrames_ = speed_ ? speed_->OutputFrames() : inputFrames;
}

ClassicConversion::~ClassicConversion() = default;

std::unique_ptr<ConversionWorker> ClassicConversion::Worker(const FrameReader& read, const InPlace& inPlace) const {
    return std::make_unique<ChainWorker>(pitch_.get(), speed_.get(), channels_, inputFrames_, outputFrames_, read,
                                         inPlace);
}

std::vector<uint32_t> ClassicConversion::PieceBounds(uint32_t longest) const {
    const uint32_t step = std::max<uint32_t>(longest & ~uint32_t{63}, 64);
    std::vector<uint32_t> bounds;
    for (uint64_t b = 0; b < outputFrames_; b += step) bounds.push_back(static_cast<uint32_t>(b));
    if (bounds.empty()) bounds.push_back(0);
    bounds.push_back(outputFrames_);
    return bounds;
}

uint64_t ClassicConversion::InputFloor(uint32_t outputFrame) const {
    uint64_t frame = outputFrame;
    if (speed_) frame = speed_->Reads(outputFrame, outputFrame + 1).first;
    if (pitch_) frame = pitch_->Reads(static_cast<uint32_t>(frame), static_cast<uint32_t>(frame + 1)).first;
    return frame;
}

std::unique_ptr<ProgressRule> ClassicConversion::WholeProgress(const ProgressReceiver& progress) const {
    const Stage* last = speed_ ? speed_.get() : pitch_.get();
    if (!last) return Conversion::WholeProgress(progress);
    return std::make_unique<ProgressTrail>(progress, outputFrames_, last->Progress());
}

}  // namespace veltrano::engine
