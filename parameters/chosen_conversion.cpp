// SPDX-License-Identifier: GPL-3.0-or-later
#include "parameters/chosen_conversion.h"

#include "parameters/parameters.h"

using veltrano::engine::ConversionChain;
using veltrano::engine::ConversionMethod;

// Builds the engine chain for one sample rate and tells whether two choices come to the same
// conversion at that rate; both turn milliseconds into samples through SegmentSamples.
ConversionChain ChosenConversion::ChainAt(int32_t rate) const {
    ConversionChain chain = ConversionChain::For(pitchFactor, SegmentSamples(rate, pitchSegmentMs), speedFactor,
                                                 SegmentSamples(rate, speedSegmentMs), method);
    chain.keepFormants = keepFormants;
    return chain;
}

// Below 1000 Hz different lengths can match: at 500 Hz, 2 ms and 3 ms both truncate to 1 sample.
// keepFormants counts whatever the method.
bool ChosenConversion::SameAt(const ChosenConversion& other, int32_t rate) const {
    return pitchFactor == other.pitchFactor && speedFactor == other.speedFactor && method == other.method &&
           keepFormants == other.keepFormants &&
           SegmentSamples(rate, pitchSegmentMs) == SegmentSamples(rate, other.pitchSegmentMs) &&
           SegmentSamples(rate, speedSegmentMs) == SegmentSamples(rate, other.speedSegmentMs);
}
