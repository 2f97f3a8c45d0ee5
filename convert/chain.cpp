// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/chain.h"

namespace veltrano::engine {

// Turns factors and segment lengths into a chain without checking their ranges; keepFormants stays
// false.
ConversionChain ConversionChain::For(float pitchFactor, uint32_t pitchSamples, float speedFactor,
                                     uint32_t speedSamples, ConversionMethod method) {
    ConversionChain chain;
    chain.method = method;
    // At exactly 1 pitchSamples is dropped too, so chains differing only in it compare equal.
    if (pitchFactor != 1.0f) chain.pitch = ConversionStep{pitchFactor, pitchSamples};
    if (speedFactor != 1.0f) chain.speed = ConversionStep{speedFactor, speedSamples};
    return chain;
}

}  // namespace veltrano::engine
