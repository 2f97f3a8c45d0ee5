// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/smooth/layout.h"

#include <algorithm>

#include "convert/conversion_error.h"
#include "convert/speed_stage.h"
#include "convert/stage.h"

namespace veltrano::engine::smooth {

namespace {

// `seconds` at the sound's rate, at least a frame.
int64_t FramesOf(double seconds, double rate) { return std::max<int64_t>(1, std::llround(seconds * rate)); }

// The lengths, after the segment lengths the splicing takes from the chain.
void SetLengths(Layout& l, uint32_t inputFrames, const ConversionChain& chain) {
    if (chain.pitch) {
        CheckSegmentLength(chain.pitch->n);
        CheckRatio(chain.pitch->factor, ConversionFault::BadPitchRatio);
    }
    if (chain.speed) CheckSegmentLength(chain.speed->n);
    SetStretchLengths(l, inputFrames, chain);
}

// The pieces and what a search for a splice weighs. Pieces a fifth of the segment length
// (the speed step's, or the pitch step's without one), overlapping by half: long enough to
// carry a low tone's period, short enough to follow a vibrato or a voice. Below 5 ms there
// is nothing left to splice.
void SetSplicing(Layout& l, double rate, uint32_t n) {
    l.window = std::max<int64_t>({2, n / 5, FramesOf(0.005, rate)});
    l.fade = l.window / 2;
    l.hop = l.window - l.fade;
    l.compare = std::clamp<int64_t>(FramesOf(0.015, rate), l.fade, kMaxCompare);
    l.radius = FramesOf(0.012, rate);
    l.runOn = FramesOf(0.035, rate);
    l.longFade = 2 * l.hop;
    l.driftCost = l.timingWeight / (static_cast<double>(l.radius) * static_cast<double>(l.radius));
    l.attackKeep = FramesOf(0.010, rate);
    l.preroll = FramesOf(0.010, rate);
}

// How onsets are found, and how far apart the anchors and the restarts lie.
void SetOnsets(Layout& l, double rate) {
    l.frame = std::max<int64_t>(16, FramesOf(0.0029, rate));
    l.history = std::max<int64_t>(2, (FramesOf(0.023, rate) + l.frame - 1) / l.frame);
    l.attackLead = FramesOf(0.0004, rate);
    l.onsetLead = l.frame + l.attackLead;
    const double full = 32768.0 * 32768.0 * 2.0 * static_cast<double>(l.frame * l.channels);
    l.riseFloor = full * 1e-7;   // -70 dB
    l.levelFloor = full * 1e-5;  // -50 dB
    l.riseRatio = 3.981;         // 6 dB
    const int64_t startMost = l.fade + l.attackKeep;
    const int64_t endMost = l.fade + l.preroll;
    const int64_t outLeast = startMost + endMost + l.hop;
    const int64_t inLeast = l.attackKeep + endMost + l.window + 2 * l.radius;
    l.minGap = std::max<int64_t>(inLeast, static_cast<int64_t>(std::ceil(static_cast<long double>(outLeast) / l.stretch)));
    l.peakReach = (l.minGap + l.frame - 1) / l.frame;
    l.quietReach = std::min<int64_t>(FramesOf(0.5, rate), l.block / 4);
    l.handover = static_cast<int64_t>(std::ceil(static_cast<long double>(l.hop + l.fade) / l.stretch));
    l.lookahead = endMost + 2 * l.window + l.hop + l.radius;
}

}  // namespace

Layout MakeLayout(int channels, int32_t rate, uint32_t inputFrames, const ConversionChain& chain, KernelLevel kernels) {
    if (channels < 1 || channels > kMaxChannels) throw ConversionError(ConversionFault::TooManyChannels);
    Layout l;
    l.channels = channels;
    SetLengths(l, inputFrames, chain);
    const double r = rate > 0 ? rate : 44100;
    SetSplicing(l, r, chain.speed ? chain.speed->n : chain.pitch ? chain.pitch->n : 2);
    SetOnsets(l, r);
    l.correlate = CorrelateFor(kernels);
    l.mixStereo = MixStereoFor(kernels);
    return l;
}

}  // namespace veltrano::engine::smooth
