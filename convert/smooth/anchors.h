// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the smooth method's splicing starts anew: the sound's ends, onsets, and quiet
// points in long stretches without one.
#include <cstdint>
#include <map>
#include <vector>

#include "convert/smooth/input.h"
#include "convert/smooth/layout.h"

namespace veltrano::engine::smooth {

// A point where input frame `in` lands on middle frame `out` exactly: the sound's two
// ends, onsets, and a quiet point in each long stretch without one. Splicing starts anew
// at each, so its choices never reach back further than the last anchor.
struct Anchor {
    int64_t out = 0;
    int64_t in = 0;
    bool attack = false;  // the frames after it are kept whole (onsets, the sound's start)
    bool onset = false;   // the frames before it never hear it (onsets)
};

// Which anchors there are is decided from the input around each alone, so any worker
// finds the same ones wherever it starts looking.
class AnchorFinder {
public:
    AnchorFinder(const Layout& layout, FrameEnergies& energies) : layout_(layout), energies_(energies) {}

    // Appends the anchors with input frame in [na, nb), in order.
    void Find(int64_t na, int64_t nb, std::vector<Anchor>& out);

private:
    static int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

    Anchor OnsetAnchor(int64_t f);

    double Rise(int64_t f) const;

    // Energies must cover [f - peakReach - history, f + peakReach + 2).
    bool IsOnset(int64_t f) const;

    // The quiet point of block boundary k, if it has one: where no onset came for half a
    // block, the frame within quietReach of the boundary with the least energy in the
    // input just before it, which the hand-over to the new section plays.
    bool QuietPoint(int64_t k, int64_t& at);

    bool FindQuietPoint(int64_t k, int64_t& at);

    const Layout& layout_;
    FrameEnergies& energies_;
    std::map<int64_t, int64_t> quietPoints_;  // block boundary: its quiet point, or -1 for none
};


}  // namespace veltrano::engine::smooth
