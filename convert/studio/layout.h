// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The studio method's settings, worked out once from the chain and shared by every worker.
#include <cstdint>

#include "convert/chain.h"
#include "convert/stretch_cells.h"

namespace veltrano::engine::studio {

// One short-time analysis: frames of `size` samples, `hop` middle frames apart.
struct Resolution {
    int64_t size = 2048;
    int64_t hop = 256;
    bool blackmanHarris = false;  // else Hann: wide and steep for partials close together
};

struct Layout : StretchGrid {
    // Fine frames follow a moving pitch (vibrato, a voice); broad ones tell apart the
    // partials of a chord. Both run, and the broad one weighs in where the partials hold
    // still.
    Resolution fine, broad;
    // Every frame whose centre lies on a multiple of this, in middle frames, starts afresh: a
    // worker starts there, whatever it made before. Its phases are the input's, turned by how
    // far the stretch has moved the input since the last attack (or the sound's start, or a
    // block that had none for `trustedBlocks` blocks before it): what a run from there would
    // have reached on steady partials. A multiple of both hops, so that both analyses start
    // afresh at the same instant.
    int64_t block = 1 << 17;
    int64_t trustedBlocks = 4;
    // Drift of the broad frames' partials, in bins a hop, below which the broad analysis is
    // taken whole and above which not at all.
    double steady = 0.03, moving = 0.12;

    // Attacks: input frames whose energy rises by riseRatio over the loudest of the `history`
    // onset frames before them, to at least levelFloor, start an attack. Around the
    // strongest attack within `spacing` input frames the input is played at its own speed
    // for `keep` middle frames either side, from the input's phases; the time catches up
    // over `catchUp` middle frames before and after.
    int64_t onsetFrame = 128;
    int64_t history = 8;
    double riseRatio = 3.981;  // 6 dB
    double levelFloor = 0.0;
    int64_t keep = 1024;
    int64_t catchUp = 8192;
    int64_t spacing = 1 << 14;

    bool keepFormants = false;
    int64_t lifter = 1;  // the envelope keeps cepstral coefficients below this
};

// ConversionError for a channel count outside 1..6, a ratio the conversion cannot use, or a
// result longer than 32 bits can count. `rate` sets the frame sizes (0: 44.1 kHz).
Layout MakeLayout(int channels, int32_t rate, uint32_t inputFrames, const ConversionChain& chain);

}  // namespace veltrano::engine::studio
