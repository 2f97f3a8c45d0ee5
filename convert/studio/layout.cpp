// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/studio/layout.h"

#include <algorithm>
#include <cmath>

#include "convert/conversion_error.h"

namespace veltrano::engine::studio {

namespace {

// The power of two nearest to `frames44k` scaled from 44.1 kHz to `rate`.
int64_t ScaledPowerOfTwo(int64_t frames44k, double rate) {
    const double wanted = static_cast<double>(frames44k) * rate / 44100.0;
    const int64_t p = int64_t{1} << std::clamp(static_cast<int>(std::lround(std::log2(wanted))), 6, 24);
    return p;
}

}  // namespace

Layout MakeLayout(int channels, int32_t rate, uint32_t inputFrames, const ConversionChain& chain) {
    if (channels < 1 || channels > kMaxChannels) throw ConversionError(ConversionFault::TooManyChannels);
    Layout l;
    l.channels = channels;
    SetStretchLengths(l, inputFrames, chain);
    const double r = rate > 0 ? rate : 44100;
    l.fine = {ScaledPowerOfTwo(2048, r), 0, false};
    l.fine.hop = l.fine.size / 4;
    l.broad = {ScaledPowerOfTwo(16384, r), 0, true};
    l.broad.hop = l.broad.size / 4;
    l.block = std::max<int64_t>(ScaledPowerOfTwo(1 << 17, r), 2 * l.broad.size);
    l.onsetFrame = std::max<int64_t>(16, std::llround(0.0029 * r));
    l.history = std::max<int64_t>(2, std::llround(0.023 * r) / l.onsetFrame);
    l.levelFloor = 32768.0 * 32768.0 * static_cast<double>(l.onsetFrame * l.channels) * 1e-5;  // -50 dB
    l.keep = l.fine.size / 2;
    // An attack's region starts on the broad hop, so that both analyses start afresh at the
    // same instant and their partials stay in phase.
    const int64_t before = l.keep + l.broad.hop;
    const double stretch = static_cast<double>(l.stretch);
    // Slow enough that the catching up never reads at less than half the stretch's pace, nor
    // at more than one and a half times it.
    l.catchUp = static_cast<int64_t>(std::ceil(static_cast<double>(before) * std::max(0.5, 2.0 * std::fabs(stretch - 1.0))));
    // Two attacks' spans, from one's catching up to the other's, never meet.
    const double span = static_cast<double>(before + l.keep + 2 * l.catchUp);
    l.spacing = static_cast<int64_t>(std::ceil(span / stretch)) + l.onsetFrame;
    l.keepFormants = chain.keepFormants;
    // Below a voice's shortest period (about 2.5 ms): the envelope without its harmonics.
    l.lifter = std::max<int64_t>(8, std::llround(0.0015 * r));
    return l;
}

}  // namespace veltrano::engine::studio
