// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/smooth/anchors.h"

#include <algorithm>
#include <limits>

namespace veltrano::engine::smooth {

// Four sources feed one list: the sound's start, onsets, quiet points and the sound's end. Each
// tests membership in the half-open range on its own, so the results come out grouped by source
// and are sorted at the end.
void AnchorFinder::Find(int64_t na, int64_t nb, std::vector<Anchor>& out) {
    const Layout& l = layout_;
    const size_t from = out.size();
    if (na <= 0 && 0 < nb) out.push_back({0, 0, true, false});
    // Onsets.
    const int64_t fa = FloorDiv(na + l.onsetLead + l.frame - 1, l.frame);
    // Both bounds round up, so adjoining ranges test each energy frame once. With frame 100,
    // onsetLead 30 and nb 200, fb is 3: frame 2 stands for 170, frame 3 for 270.
    const int64_t fb = FloorDiv(nb + l.onsetLead + l.frame - 1, l.frame);
    if (fa < fb) {
        energies_.Cover(fa - l.peakReach - l.history - 1, fb + l.peakReach + 2);
        for (int64_t f = fa; f < fb; ++f)
            if (IsOnset(f)) out.push_back(OnsetAnchor(f));
    }
    // Quiet points where a block boundary is far from every onset.
    for (int64_t k = std::max<int64_t>(1, FloorDiv(na - l.quietReach + l.block - 1, l.block));
         k * l.block - l.quietReach < nb; ++k) {
        int64_t at = 0;
        // A quiet point may lie up to quietReach from its boundary, so neighbouring ranges can
        // both try the same k; only the one containing the point keeps it.
        if (QuietPoint(k, at) && at >= na && at < nb) out.push_back({l.MiddleOf(at), at, false, false});
    }
    if (na <= l.inputFrames && l.inputFrames < nb) out.push_back({l.middleFrames, l.inputFrames, false, false});
    // Entries the caller already had in out stay untouched.
    std::sort(out.begin() + from, out.end(), [](const Anchor& x, const Anchor& y) { return x.in < y.in; });
}

Anchor AnchorFinder::OnsetAnchor(int64_t f) {
    const int64_t at = energies_.AttackStart(f);
    return {layout_.MiddleOf(at), at, true, true};
}

double AnchorFinder::Rise(int64_t f) const {
    double before = 0.0;
    for (int64_t g = f - layout_.history; g < f; ++g) before = std::max(before, energies_.At(g));
    // Two frames are weighed against twice the loudest earlier one: energies 4 and 6 after a peak
    // of 1, with riseFloor 0.5, give 10 / 2.5 = 4.
    return (energies_.At(f) + energies_.At(f + 1)) / (2.0 * before + layout_.riseFloor);
}

bool AnchorFinder::IsOnset(int64_t f) const {
    const Layout& l = layout_;
    const int64_t at = f * l.frame - l.onsetLead;
    if (at < l.minGap || at > l.inputFrames - l.minGap) return false;
    if (energies_.At(f) + energies_.At(f + 1) < l.levelFloor) return false;
    const double rise = Rise(f);
    if (rise < l.riseRatio) return false;
    // An equal rise earlier rules f out, but an equal one later does not, so the first of a tie
    // wins.
    for (int64_t g = f - l.peakReach; g < f; ++g)
        if (Rise(g) >= rise) return false;
    for (int64_t g = f + 1; g <= f + l.peakReach; ++g)
        if (Rise(g) > rise) return false;
    return true;
}

bool AnchorFinder::QuietPoint(int64_t k, int64_t& at) {
    // The scan for anchors passes a boundary in many small steps, each asking again.
    const auto known = quietPoints_.find(k);
    if (known != quietPoints_.end()) {
        at = known->second;
        return at >= 0;
    }
    const bool found = FindQuietPoint(k, at);
    // Failures are remembered too; -1 cannot clash with a real point, which is at least minGap.
    quietPoints_.emplace(k, found ? at : -1);
    return found;
}

bool AnchorFinder::FindQuietPoint(int64_t k, int64_t& at) {
    const Layout& l = layout_;
    const int64_t centre = k * l.block;
    if (centre - l.quietReach < l.minGap || centre + l.quietReach > l.inputFrames - l.minGap) return false;
    const int64_t fa = FloorDiv(centre - l.block / 2 + l.onsetLead, l.frame);
    const int64_t fb = FloorDiv(centre + l.quietReach + l.minGap + l.onsetLead, l.frame) + 1;
    // Handover 250 with frame 100 gives 4, so the sum below spans five frames, f - 4 to f.
    const int64_t before = (l.handover + l.frame - 1) / l.frame + 1;
    energies_.Cover(fa - l.peakReach - l.history - 1 - before, fb + l.peakReach + 2, false);
    for (int64_t f = fa; f <= fb; ++f)
        if (IsOnset(f)) return false;
    const int64_t qa = FloorDiv(centre - l.quietReach + l.frame - 1, l.frame);
    const int64_t qb = FloorDiv(centre + l.quietReach, l.frame);
    double best = std::numeric_limits<double>::infinity();
    for (int64_t f = qa; f <= qb; ++f) {
        double sum = 0.0;
        for (int64_t g = f - before; g <= f; ++g) sum += energies_.At(g);
        if (sum < best) {
            best = sum;
            at = f * l.frame;
        }
    }
    // Stays infinite if no frame start falls within quietReach, and at is then left unset.
    return best < std::numeric_limits<double>::infinity();
}

}  // namespace veltrano::engine::smooth
