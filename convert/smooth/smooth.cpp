// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/smooth/smooth.h"

#include <algorithm>
#include <cmath>

#include "convert/runner.h"
#include "convert/smooth/cells.h"
#include "convert/smooth/layout.h"

namespace veltrano::engine {

using smooth::Layout;

SmoothConversion::SmoothConversion(int channels, int32_t rate, uint32_t inputFrames, const ConversionChain& chain,
                                   KernelLevel kernels)
    : layout_(std::make_unique<const Layout>(smooth::MakeLayout(channels, rate, inputFrames, chain, kernels))) {}

SmoothConversion::~SmoothConversion() = default;

uint32_t SmoothConversion::OutputFrames() const { return static_cast<uint32_t>(layout_->outputFrames); }
int SmoothConversion::Channels() const { return layout_->channels; }
uint32_t SmoothConversion::InputFrames() const { return static_cast<uint32_t>(layout_->inputFrames); }

std::unique_ptr<ConversionWorker> SmoothConversion::Worker(const FrameReader& read, const InPlace&) const {
    return std::make_unique<smooth::CellWorker>(*layout_, read);
}

std::vector<uint32_t> SmoothConversion::PieceBounds(uint32_t) const {
    const Layout& l = *layout_;
    const auto total = static_cast<uint32_t>(l.outputFrames);
    // The first output cell after each block's restart: a block's quiet point lies at most
    // quietReach past its boundary, and an onset that takes its place is earlier still.
    std::vector<uint32_t> bounds = {0};
    for (int64_t k = 1; k * l.block < l.inputFrames; ++k) {
        const long double in = static_cast<long double>(k * l.block + l.quietReach + l.frame);
        const long double out = in * l.stretch / l.ratio;
        const auto cell = static_cast<uint64_t>(std::ceil(out / kCellFrames)) * kCellFrames;
        if (cell >= total) break;
        if (cell > bounds.back()) bounds.push_back(static_cast<uint32_t>(cell));
    }
    bounds.push_back(total);
    return bounds;
}

uint64_t SmoothConversion::InputFloor(uint32_t outputFrame) const {
    const Layout& l = *layout_;
    // The middle frame where the cell's rendering starts: the resampler starts a little
    // before the cell.
    const int64_t middle = FirstMiddleOfCell(l, outputFrame);
    const int64_t at = l.NominalIn(std::max<int64_t>(middle, 0));
    // Onsets are judged from a few frames before them; short sections and searches reach a
    // few pieces before their anchor.
    const int64_t onsets = (l.peakReach + l.history + 4) * l.frame;
    const int64_t stretchMost = static_cast<int64_t>(std::ceil(std::max<long double>(l.stretch, 1.0L)));
    const int64_t pieces = 2 * (l.compare + l.window + l.radius) +
                           (stretchMost + 1) * (l.window + l.fade + l.attackKeep + l.preroll);
    // The splicing restarts from the last anchor, looked for in windows ever further back
    // that overshoot it by at most a quarter block. Every block boundary that can hold a
    // quiet point has an anchor near it: the quiet point, at most quietReach after the
    // boundary, or else an onset at most half a block before it. Once all of that lies
    // before `at`, the anchor is no earlier than half a block before the boundary; the
    // boundary's own look for onsets, half a block back, stays above the window's start.
    for (int64_t k = at / l.block; k >= 1; --k) {
        const int64_t centre = k * l.block;
        const bool holdsQuietPoint = centre - l.quietReach >= l.minGap && centre + l.quietReach <= l.inputFrames - l.minGap;
        const int64_t decidedBy = centre + l.quietReach + l.minGap + l.onsetLead + 2 * l.frame + 2;
        if (!holdsQuietPoint || decidedBy > at) continue;
        const int64_t anchor = centre - l.block / 2 - 2 * l.frame;
        const int64_t floor = anchor - l.block / 4 - 2 - l.handover - onsets - pieces - 8192;
        return static_cast<uint64_t>(std::max<int64_t>(floor, 0));
    }
    // Otherwise anchors lie at most two blocks, the reaches around the block boundaries and
    // the sound's ends, and a few onset frames apart, and a window's look for quiet points
    // reaches half a block below it.
    const int64_t gap = 2 * l.block + 2 * l.minGap + 2 * l.quietReach + 16 * l.frame;
    const int64_t floor = at - gap - l.block / 4 - 2 - (l.block / 2 + l.quietReach + l.handover) - onsets - pieces - 8192;
    return static_cast<uint64_t>(std::max<int64_t>(floor, 0));
}

void ConvertSmooth(const SoundBuffer& input, SoundBuffer& output, const ConversionChain& chain,
                   const ProgressReceiver& progress, const Tuning& tuning) {
    if (input.channels > kMaxChannels) throw ConversionError(ConversionFault::TooManyChannels);
    if (chain.Changes() && input.channels > 0)
        return ConvertWhole(SmoothConversion(input.channels, input.rate, input.frames, chain, tuning.kernels), input,
                            output, progress, tuning);
    const SoundBuffer source = input;  // the caller may pass one record as both
    if (progress) progress(0);
    AllocSoundBuffer(source.channels, source.rate, source.frames, output);
    for (int c = 0; c < source.channels; ++c) std::copy_n(source.samples[c], source.frames, output.samples[c]);
    if (progress) progress(100);
}

}  // namespace veltrano::engine
