#include "convert/stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "convert/driver.h"

using namespace veltrano::engine;

namespace {

// Frames [first, end) of one side of a stage, kept as a worker moves through its piece:
// what the next stretch still needs stays, the rest is dropped, and the arrays are reused.
class SlidingWindow {
public:
    explicit SlidingWindow(int channels) : channels_(channels), arrays_(channels) {}

    uint64_t end() const { return end_; }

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

    FrameWindow View(uint32_t length) {
        FrameWindow w;
        for (int c = 0; c < channels_; ++c) w.samples[c] = arrays_[c].data();
        w.channels = channels_;
        w.first = first_;
        w.end = end_;
        w.length = length;
        return w;
    }

private:
    int channels_;
    std::vector<std::vector<int16_t>> arrays_;
    uint64_t first_ = 0;
    uint64_t end_ = 0;
};

}  // namespace

struct ConversionStream::Plan {
    int channels;
    uint32_t frames;
    std::optional<ConversionStep> pitch;
    std::optional<ConversionStep> speed;
    uint32_t outputFrames;
};

ConversionStream::ConversionStream(uint16_t channels, uint32_t frames, std::optional<ConversionStep> pitch,
                                   std::optional<ConversionStep> speed) {
    if (channels < 1 || channels > kMaxChannels)
        throw ConversionError("A sound may have 1 to 6 channels.");
    // The same checks, in the same order, as the whole-buffer conversions.
    if (pitch) {
        CheckSegmentLength(pitch->n);
        CheckFactor(pitch->factor, "pitch");
    }
    uint32_t output = frames;
    if (speed) {
        CheckSegmentLength(speed->n);
        output = SpeedOutputFrames(frames, speed->factor);
    }
    plan_ = std::make_unique<Plan>(Plan{channels, frames, pitch, speed, output});
}

ConversionStream::~ConversionStream() = default;

uint32_t ConversionStream::OutputFrames() const { return plan_->outputFrames; }

void ConversionStream::Run(const FrameReader& read, const FrameWriter& write,
                           const ProgressReceiver& progress) const {
    Run(read, write, progress, Options{});
}

void ConversionStream::Run(const FrameReader& read, const FrameWriter& write, const ProgressReceiver& progress,
                           const Options& options) const {
    const Plan& plan = *plan_;
    std::unique_ptr<Stage> first, second;
    try {
        if (plan.pitch) first = MakePitchStage(plan.frames, plan.pitch->factor, plan.pitch->n, options.kernels);
        if (plan.speed) {
            auto speed = MakeSpeedStage(plan.frames, plan.speed->factor, plan.speed->n, options.kernels);
            (first ? second : first) = std::move(speed);
        }
    } catch (const std::bad_alloc&) {
        throw ConversionError("Not enough memory to convert the sound.");
    }

    const uint32_t total = plan.outputFrames;
    const uint32_t chunk = std::max<uint32_t>(options.streamChunkFrames, 1);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> done{0};
    int shown = 0;
    if (progress) progress(0);
    const BlockHook keepGoing = [&stop](uint64_t) { return !stop.load(std::memory_order_relaxed); };

    const auto piece = [&](uint32_t lo, uint32_t hi, bool onCaller) {
        SlidingWindow source(plan.channels), middle(plan.channels), result(plan.channels);
        std::vector<int16_t*> at(plan.channels);
        // Makes `source` hold source frames [a, e), reading only what it lacks.
        const auto fetch = [&](uint64_t a, uint64_t e) {
            source.Keep(a);
            const uint64_t from = std::max(source.end(), a);
            source.Extend(e);
            if (from >= e) return;
            const FrameWindow w = source.View(plan.frames);
            for (int c = 0; c < plan.channels; ++c) at[c] = w.At(c, from);
            read(from, static_cast<uint32_t>(e - from), at.data());
        };
        for (uint32_t a = lo; a < hi && !stop.load(std::memory_order_relaxed);) {
            const uint32_t b = static_cast<uint32_t>(std::min<uint64_t>(hi, uint64_t{a} + chunk));
            FrameWindow out;
            if (!first) {
                fetch(a, b);
                out = source.View(plan.frames);  // passed on as it came
            } else {
                result.Keep(a);
                result.Extend(b);
                out = result.View(total);
                if (!second) {
                    const auto [ra, rb] = first->Reads(a, b);
                    fetch(ra, rb);
                    first->Run(source.View(plan.frames), out, a, b, keepGoing);
                } else {
                    // The speed change reads the pitch change's output, which is worked out
                    // as far as it needs and kept while later stretches still read it.
                    const auto [ma, mb] = second->Reads(a, b);
                    middle.Keep(ma);
                    const uint64_t from = std::max(middle.end(), ma);
                    middle.Extend(mb);
                    if (from < mb) {
                        const auto [ra, rb] = first->Reads(static_cast<uint32_t>(from), static_cast<uint32_t>(mb));
                        fetch(ra, rb);
                        first->Run(source.View(plan.frames), middle.View(plan.frames),
                                   static_cast<uint32_t>(from), static_cast<uint32_t>(mb), keepGoing);
                    }
                    second->Run(middle.View(plan.frames), out, a, b, keepGoing);
                }
            }
            if (stop.load(std::memory_order_relaxed)) return;
            for (int c = 0; c < plan.channels; ++c) at[c] = out.At(c, a);
            write(a, b - a, at.data());
            done += b - a;
            a = b;
            if (onCaller && progress) {
                const int position = static_cast<int>(done.load() * 100 / std::max<uint32_t>(total, 1));
                if (position > shown) progress(shown = position);
            }
        }
    };
    try {
        RunPieces(total, options, stop, piece);
    } catch (const std::bad_alloc&) {
        throw ConversionError("Not enough memory to convert the sound.");
    }
    if (progress && shown < 100) progress(100);
}
