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
    const int64_t p = int64_t{1} << std::clamp(static_cast<int>(std::lround(std::log2(wanted))), 6, 16);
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
    l.block = std::max<int64_t>(ScaledPowerOfTwo(1 << 18, r), 2 * l.broad.size);
    l.keepFormants = chain.keepFormants;
    // Below a voice's shortest period (about 2.5 ms): the envelope without its harmonics.
    l.lifter = std::max<int64_t>(8, std::llround(0.0015 * r));
    return l;
}

}  // namespace veltrano::engine::studio
