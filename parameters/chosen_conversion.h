// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The conversion as the user chooses it, in the window's fields or veltrano-cli's options:
// the ratios, the segment lengths in milliseconds and the method. Both front ends make the
// engine's chain from it here, so that the same choice gives the same bytes.
#include <cstdint>

#include "convert/convert.h"

struct ChosenConversion {
    float pitchFactor = 0;
    float speedFactor = 0;
    int32_t pitchSegmentMs = 0;
    int32_t speedSegmentMs = 0;
    veltrano::engine::ConversionMethod method = veltrano::engine::ConversionMethod::kClassic;
    bool keepFormants = false;  // the studio method only

    bool operator==(const ChosenConversion&) const = default;

    // The chain for a sound at `rate`: each change only where its ratio is not exactly 1,
    // its segment length in samples as SegmentSamples gives it.
    veltrano::engine::ConversionChain ChainAt(int32_t rate) const;
    // The same choice at `rate`: the same ratios and method, and segments of the same
    // samples. A segment length counts even while its ratio is 1.
    bool SameAt(const ChosenConversion& other, int32_t rate) const;
};
