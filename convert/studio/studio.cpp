// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/studio/studio.h"

#include <algorithm>
#include <cmath>

#include "convert/studio/input.h"
#include "convert/studio/vocoder.h"
#include "convert/stretch_cells.h"

namespace veltrano::engine {

namespace {

using studio::Layout;

// One thread's share: both analyses over the same input, mixed.
class StudioWorker final : public StretchCells {
public:
    StudioWorker(const Layout& layout, const FrameReader& read)
        : StretchCells(layout),
          layout_(layout),
          input_(layout.channels, layout.inputFrames, read),
          timing_(layout, read),
          fine_(layout, layout.fine, input_, timing_, false),
          broad_(layout, layout.broad, input_, timing_, true) {}

private:
    void Mix(int64_t a, int64_t b, std::vector<float>* to) override {
        fine_.Prepare(a, b);
        broad_.Prepare(a, b);
        for (int64_t t = a; t < b; ++t) {
            // The broad frames come weighed by their steadiness; the fine ones make up the rest.
            const float rest = 1.0f - broad_.Steadiness(t);
            for (int c = 0; c < layout_.channels; ++c) to[c][t - a] = broad_.At(c, t) + rest * fine_.At(c, t);
        }
    }

    void Forget(int64_t until) override {
        fine_.Forget(until);
        broad_.Forget(until);
        // The analyses read from the frames they will make next; the attacks are looked for
        // further back.
        input_.Release(std::min(fine_.NextInput(), broad_.NextInput()));
        timing_.Release(std::min(studio::Vocoder::InputFloor(layout_, layout_.fine, until),
                                 studio::Vocoder::InputFloor(layout_, layout_.broad, until)));
    }

    const Layout& layout_;
    studio::InputFrames input_;
    studio::Timing timing_;
    studio::Vocoder fine_, broad_;
};

}  // namespace

StudioConversion::StudioConversion(int channels, int32_t rate, uint32_t inputFrames, const ConversionChain& chain)
    : layout_(std::make_unique<const Layout>(studio::MakeLayout(channels, rate, inputFrames, chain))) {}

StudioConversion::~StudioConversion() = default;

uint32_t StudioConversion::OutputFrames() const { return static_cast<uint32_t>(layout_->outputFrames); }
int StudioConversion::Channels() const { return layout_->channels; }
uint32_t StudioConversion::InputFrames() const { return static_cast<uint32_t>(layout_->inputFrames); }

std::unique_ptr<ConversionWorker> StudioConversion::Worker(const FrameReader& read, const InPlace&) const {
    return std::make_unique<StudioWorker>(*layout_, read);
}

std::vector<uint32_t> StudioConversion::PieceBounds(uint32_t) const {
    const Layout& l = *layout_;
    const auto total = static_cast<uint32_t>(l.outputFrames);
    // The first cell whose every frame lies past the block's first frames.
    std::vector<uint32_t> bounds = {0};
    const int64_t reach = l.broad.size / 2 + l.resampleMargin + l.alignSpan + 64;
    for (int64_t start = l.block; start < l.middleFrames; start += l.block) {
        const long double out = static_cast<long double>(start + l.broad.size / 2) / l.ratio + reach;
        const auto cell = static_cast<uint64_t>(std::ceil(out / kCellFrames)) * kCellFrames;
        if (cell >= total) break;
        if (cell > bounds.back()) bounds.push_back(static_cast<uint32_t>(cell));
    }
    bounds.push_back(total);
    return bounds;
}

uint64_t StudioConversion::InputFloor(uint32_t outputFrame) const {
    const Layout& l = *layout_;
    // Near the end the middle frames past it are mirrored from those before it.
    const int64_t middle =
        std::max<int64_t>(0, std::min(FirstMiddleOfCell(l, outputFrame), l.middleFrames - 4 * kStretchChunk));
    const int64_t floor = std::min(studio::Vocoder::InputFloor(l, l.fine, middle),
                                   studio::Vocoder::InputFloor(l, l.broad, middle));
    return static_cast<uint64_t>(std::max<int64_t>(floor, 0));
}

}  // namespace veltrano::engine
