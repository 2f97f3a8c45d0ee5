// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The smooth method's settings, worked out once from the chain and shared by every part of
// a conversion: lengths, ratios, and the times of the splicing and the onsets in frames.
#include <cmath>
#include <cstdint>

#include "convert/chain.h"
#include "convert/kernels.h"
#include "convert/stretch_cells.h"

namespace veltrano::engine::smooth {

constexpr int64_t kMaxCompare = 2048;  // frames of a cross-fade that a search compares

// Everything a conversion derives from its settings; frame counts are in input frames,
// stretched ("middle") frames or output frames, as named.
struct Layout : StretchGrid {
    int64_t fade = 1;        // pieces cross-fade over this many frames
    int64_t hop = 1;         // and start this far apart
    int64_t window = 2;      // a piece's length, hop + fade
    int64_t compare = 1;     // frames around a cross-fade whose waveforms a search compares
    double timingWeight = 0.01;  // what a piece read a whole radius off the timing costs
    double driftCost = 0.0;      // timingWeight / radius^2: the cost per frame squared
    int64_t radius = 1;      // a piece's input lies within this of where the timing puts it
    int64_t runOn = 1;       // or within this, where no splice inside the radius is clean
    int64_t longFade = 2;    // the cross-fade of the splice that ends such a run: two hops
    int64_t attackKeep = 0;  // input after an attack that no splice repeats
    int64_t preroll = 0;     // the output before an onset is the input's own for this long

    int64_t frame = 128;       // onsets are looked for in frames of this many input frames
    int64_t history = 8;       // frames an attack is measured against
    int64_t onsetLead = 0;     // an onset's anchor lies at most this far before its detecting frame
    int64_t attackLead = 0;    // and this far before the first frame of the attack
    int64_t minGap = 0;        // input frames between any two anchors at least
    int64_t peakReach = 1;     // an onset is the strongest rise within this many frames
    double riseRatio = 1.0;    // energy rise that makes an attack
    double riseFloor = 0.0;    // energy below which a frame counts as silence
    double levelFloor = 0.0;   // an attack reaches at least this energy
    int64_t block = 1 << 19;   // where no onset restarts the splicing for half a block, it
    int64_t quietReach = 0;    // restarts at the quietest point within this of a block boundary
    int64_t lookahead = 0;     // middle frames the piece planner knows the anchors ahead
    int64_t handover = 0;      // input frames before an anchor that its hand-over plays

    CorrelateFunction correlate = nullptr;
    MixStereoFunction mixStereo = nullptr;

};

// ConversionError for a channel count outside 1..6, a ratio or segment length the
// conversion cannot use, or a result longer than 32 bits can count. `rate` times the
// splicing; 0 stands for 44.1 kHz.
Layout MakeLayout(int channels, int32_t rate, uint32_t inputFrames, const ConversionChain& chain, KernelLevel kernels);

}  // namespace veltrano::engine::smooth
