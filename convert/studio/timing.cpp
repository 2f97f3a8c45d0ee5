// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/studio/timing.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace veltrano::engine::studio {

// PhaseReference looks back one window of trusted blocks and tests each block it meets over a
// window of its own, hence the factor of two. With 4 blocks of 131072 and a stretch of 2 that is
// 1048576 middle frames, or 524288 input frames.
int64_t Timing::Reach(const Layout& l) {
    // A block looks for attacks over its trusted blocks and theirs before it.
    const auto trusted = static_cast<int64_t>(std::ceil(static_cast<long double>(2 * l.trustedBlocks * l.block) / l.stretch));
    return trusted + l.keep + l.broad.hop + 2 * l.catchUp + 3 * l.spacing + (l.history + 4) * l.onsetFrame;
}

// The sum of squares over the channels of onset frame f, kept once worked out. Frames wholly
// outside the sound, negative ones included, come out as 0 without a read.
double Timing::Energy(int64_t f) {
    const auto found = energies_.find(f);
    if (found != energies_.end()) return found->second;
    // The frames around it are asked for soon: they are read in one go.
    const Layout& l = layout_;
    // Division truncates towards zero, so negative frames are shifted first to round down: f = -1
    // gives -kChunkFrames, not 0.
    const int64_t chunk = (f >= 0 ? f : f - kChunkFrames + 1) / kChunkFrames * kChunkFrames;
    const int64_t a = std::clamp<int64_t>(chunk * l.onsetFrame, 0, l.inputFrames);
    const int64_t b = std::clamp<int64_t>((chunk + kChunkFrames) * l.onsetFrame, 0, l.inputFrames);
    if (b > a) {
        int16_t* to[kMaxChannels] = {};
        for (int c = 0; c < l.channels; ++c) {
            scratch_[c].resize(static_cast<size_t>(b - a));
            to[c] = scratch_[c].data();
        }
        read_(static_cast<uint64_t>(a), static_cast<uint32_t>(b - a), to);
    }
    for (int64_t k = chunk; k < chunk + kChunkFrames; ++k) {
        const int64_t from = std::clamp<int64_t>(k * l.onsetFrame, a, b), until = std::clamp<int64_t>((k + 1) * l.onsetFrame, a, b);
        double sum = 0.0;
        for (int c = 0; c < l.channels; ++c)
            for (int64_t i = from; i < until; ++i) sum += static_cast<double>(scratch_[c][i - a]) * scratch_[c][i - a];
        // After a Release part of this chunk may still be held; emplace leaves those entries as
        // they are.
        energies_.emplace(k, sum);
    }
    return energies_.find(f)->second;
}

// How many times louder frame f is than the loudest of the `history` frames before it, or 0 if it
// is no attack. With a riseRatio of 3.981, a rise from 100 to 400 passes (400 > 398.1) and gives
// 4, provided 400 reaches levelFloor.
double Timing::Strength(int64_t f) {
    const auto found = strengths_.find(f);
    if (found != strengths_.end()) return found->second;
    const Layout& l = layout_;
    double before = 0.0;
    for (int64_t k = f - l.history; k < f; ++k) before = std::max(before, Energy(k));
    const double now = Energy(f);
    // The divisor never drops below a thousandth of levelFloor, so an attack out of pure silence
    // gets a finite strength that can still be compared with others.
    const double strength =
        now >= l.levelFloor && now > l.riseRatio * before ? now / std::max(before, l.levelFloor * 1e-3) : 0.0;
    strengths_.emplace(f, strength);
    return strength;
}

// Searches four onset frames, from two before f to the end of the one after it. With onset frames
// of 128 and f = 10 the window is 1024 to 1536; if the first loud enough sample is at index 300,
// the result is 1024 + 300 - 32 = 1292.
int64_t Timing::AttackStart(int64_t f) {
    const Layout& l = layout_;
    // The rise may begin in the frames before the one that tells it: the first sample around
    // it that reaches a hundredth of their peak, less a little to spare.
    const int64_t a = std::clamp<int64_t>((f - 2) * l.onsetFrame, 0, l.inputFrames);
    const int64_t b = std::clamp<int64_t>((f + 2) * l.onsetFrame, 0, l.inputFrames);
    if (b <= a) return f * l.onsetFrame;
    int16_t* to[kMaxChannels] = {};
    for (int c = 0; c < l.channels; ++c) {
        scratch_[c].resize(static_cast<size_t>(b - a));
        to[c] = scratch_[c].data();
    }
    read_(static_cast<uint64_t>(a), static_cast<uint32_t>(b - a), to);
    int peak = 0;
    for (int c = 0; c < l.channels; ++c)
        for (const int16_t s : scratch_[c]) peak = std::max(peak, std::abs(int{s}));
    // Each channel is searched only up to the earliest hit so far, so the result is the earliest
    // over the channels.
    int64_t first = b - a;
    for (int c = 0; c < l.channels; ++c)
        for (int64_t i = 0; i < first; ++i)
            if (100 * std::abs(int{scratch_[c][i]}) >= peak) first = i;
    return a + std::max<int64_t>(0, first - l.onsetFrame / 4);
}

const std::vector<Timing::Attack>& Timing::AttacksOfChunk(int64_t chunk) {
    const auto found = chunks_.find(chunk);
    if (found != chunks_.end()) return found->second;
    const Layout& l = layout_;
    const int64_t reach = (l.spacing + l.onsetFrame - 1) / l.onsetFrame;
    std::vector<Attack> attacks;
    for (int64_t f = chunk * kChunkFrames; f < (chunk + 1) * kChunkFrames && f * l.onsetFrame < l.inputFrames; ++f) {
        const double s = Strength(f);
        if (s <= 0.0) continue;
        // The strongest within the spacing, the earliest of equals: two kept attacks lie
        // further apart than their regions reach.
        bool strongest = true;
        // An earlier frame must be strictly weaker but a later one may be equal, which is what
        // lets the first of equals win.
        for (int64_t k = f - reach; k <= f + reach && strongest; ++k)
            if (k != f && k >= 0) strongest = k < f ? Strength(k) < s : Strength(k) <= s;
        if (!strongest) continue;
        Attack attack;
        attack.frame = f;
        attack.input = AttackStart(f);
        attack.middle = std::llround(static_cast<long double>(attack.input) * l.stretch);
        const int64_t hop = l.broad.hop;
        const int64_t from = attack.middle - l.keep;
        // Rounds down to a multiple of the broad hop, below zero too: with a hop of 4096, 5000
        // becomes 4096 and -1 becomes -4096. The region may thus begin up to a hop less one frame
        // before `keep` asks.
        attack.start = (from >= 0 ? from / hop : -((-from + hop - 1) / hop)) * hop;
        attack.end = attack.middle + l.keep;
        attacks.push_back(attack);
    }
    return chunks_.emplace(chunk, std::move(attacks)).first->second;
}

// Attacks are chosen by where their onset frame starts, not by their `input`, which AttackStart
// may place in a neighbouring frame. Callers after exact positions widen the range and test again.
std::vector<Timing::Attack> Timing::AttacksIn(int64_t a, int64_t b) {
    const Layout& l = layout_;
    const int64_t first = std::max<int64_t>(0, a / l.onsetFrame);
    const int64_t end = std::min(b, l.inputFrames);  // onset frames that start before this
    std::vector<Attack> found;
    for (int64_t chunk = first / kChunkFrames; chunk * kChunkFrames * l.onsetFrame < end; ++chunk)
        for (const Attack& attack : AttacksOfChunk(chunk))
            if (attack.frame >= first && attack.frame * l.onsetFrame < end) found.push_back(attack);
    return found;
}

// The input frame to play at middle frame t. Take a stretch of 2, an attack at input 10000 (middle
// 20000), keep 1024, hop 4096 and catchUp 8192: the region runs from 16384 to 21024, so t = 18000
// gives 8000. Halfway up the ramp before it, t = 12288 gives 5240, midway between 4096 and 6384.
int64_t Timing::InputAt(int64_t t) {
    const Layout& l = layout_;
    const long double nominal = static_cast<long double>(t) / l.stretch;
    const auto n = static_cast<int64_t>(std::floor(nominal));
    for (const Attack& at : AttacksIn(n - l.spacing, n + l.spacing + 1)) {
        const int64_t rampIn = at.start - l.catchUp, rampOut = at.end + l.catchUp;
        if (t < rampIn || t >= rampOut) continue;
        const auto own = [&](int64_t m) { return static_cast<long double>(m - at.middle + at.input); };
        if (t >= at.start && t <= at.end) return std::llround(own(t));
        // Straight from the stretch's position to the region's edge.
        const int64_t edge = t < at.start ? at.start : at.end;
        const int64_t far = t < at.start ? rampIn : rampOut;
        const long double farIn = static_cast<long double>(far) / l.stretch;
        // After the region both differences are negative, so the share still runs from 0 at the
        // ramp's outer end to 1 at the region's edge.
        const long double share = static_cast<long double>(t - far) / static_cast<long double>(edge - far);
        return std::llround(farIn + share * (own(edge) - farIn));
    }
    return std::llround(nominal);
}

bool Timing::StartsAfresh(int64_t t) {
    const int64_t n = static_cast<int64_t>(std::floor(static_cast<long double>(t) / layout_.stretch));
    for (const Attack& at : AttacksIn(n - layout_.spacing, n + layout_.spacing + 1))
        if (at.start == t) return true;
    return false;
}

// Both ends count. The search is by input position, so it is widened by the spacing before the
// starts are compared in middle frames.
int64_t Timing::LastAttackStart(int64_t a, int64_t b, int64_t none) {
    const Layout& l = layout_;
    const auto in = [&](int64_t m) { return static_cast<int64_t>(std::floor(static_cast<long double>(m) / l.stretch)); };
    int64_t last = none;
    for (const Attack& at : AttacksIn(in(a) - l.spacing, in(b) + l.spacing + 1))
        if (at.start >= a && at.start <= b) last = std::max(last, at.start);
    return last;
}

// The middle frame from which the phases at t are counted. With blocks of 131072, 4 trusted blocks
// and no attacks, t = 1000000 gives the block start 917504; an attack region starting at 950272
// would be later, and is returned instead.
int64_t Timing::PhaseReference(int64_t t) {
    const Layout& l = layout_;
    const int64_t window = l.trustedBlocks * l.block;
    const int64_t attack = LastAttackStart(t - window, t, INT64_MIN);
    // INT64_MIN stands for no reference, so that any real position wins the max.
    int64_t reference = std::max(attack, t - window <= 0 && t >= 0 ? int64_t{0} : INT64_MIN);
    // A block with no attack for the whole window before it starts from the input's phases.
    for (int64_t b = t / l.block * l.block; b > t - window && b > 0 && b > reference; b -= l.block)
        if (b < t ? LastAttackStart(b - window, b, INT64_MIN) == INT64_MIN : reference == INT64_MIN) return b;
    return reference == INT64_MIN ? t : reference;
}

bool Timing::AttackWithin(int64_t a, int64_t b) {
    for (const Attack& at : AttacksIn(a, b))
        if (at.input >= a && at.input < b) return true;
    return false;
}

// Erased entries are worked out again from the input if asked for, so releasing too early costs
// time and reads rather than changing a result.
void Timing::Release(int64_t before) {
    const int64_t f = before / layout_.onsetFrame;
    // A chunk's attacks were judged from the strengths around it.
    const int64_t reach = (layout_.spacing + layout_.onsetFrame - 1) / layout_.onsetFrame;
    chunks_.erase(chunks_.begin(), chunks_.lower_bound((f - reach) / kChunkFrames - 1));
    energies_.erase(energies_.begin(), energies_.lower_bound(f));
    strengths_.erase(strengths_.begin(), strengths_.lower_bound(f));
}

}  // namespace veltrano::engine::studio
