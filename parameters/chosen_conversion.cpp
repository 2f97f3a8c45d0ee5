// SPDX-License-Identifier: GPL-3.0-or-later
#include "parameters/chosen_conversion.h"

#include "parameters/parameters.h"

using veltrano::engine::ConversionChain;
using veltrano::engine::ConversionMethod;

ConversionChain ChosenConversion::ChainAt(int32_t rate) const {
    return ConversionChain::For(pitchFactor, SegmentSamples(rate, pitchSegmentMs), speedFactor,
                                SegmentSamples(rate, speedSegmentMs),
                                smooth ? ConversionMethod::kSmooth : ConversionMethod::kClassic);
}

bool ChosenConversion::SameAt(const ChosenConversion& other, int32_t rate) const {
    return pitchFactor == other.pitchFactor && speedFactor == other.speedFactor && smooth == other.smooth &&
           SegmentSamples(rate, pitchSegmentMs) == SegmentSamples(rate, other.pitchSegmentMs) &&
           SegmentSamples(rate, speedSegmentMs) == SegmentSamples(rate, other.speedSegmentMs);
}
