// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/smooth.h"

#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/driver.h"
#include "convert/speed_stage.h"
#include "convert/stage.h"
#include "sound/simd.h"

namespace veltrano::engine {

// Everything a conversion derives from its settings; frame counts are in input frames,
// stretched ("middle") frames or output frames, as named.
struct SmoothConversion::Layout {
    int channels = 1;
    int64_t inputFrames = 0;
    int64_t outputFrames = 0;
    float pitch = 1.0f;
    bool resample = false;
    // The pitch ratio the conversion works with: ratioUp / ratioDown when a fraction that
    // small lies within a millionth of it (resamplers run such ratios faster, and restart
    // on exact frames), else ratioDown is 0 and the ratio is `pitch` itself.
    int64_t ratioUp = 1, ratioDown = 1;
    long double ratio = 1.0L;
    long double stretch = 1.0L;  // middle frames per input frame
    int64_t middleFrames = 0;    // the stretched sound; resampled by 1 / pitch into the output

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

    int64_t resampleMargin = 256;  // output frames a cell's resampling starts before it
    int64_t alignSpan = 1024;      // output frames searched for an exact resampling phase
    CorrelateFunction correlate = nullptr;
    MixStereoFunction mixStereo = nullptr;

    // The input frame the middle frame t stands for, before any splicing.
    int64_t NominalIn(int64_t t) const { return std::llround(static_cast<long double>(t) / stretch); }
    int64_t MiddleOf(int64_t in) const { return std::llround(static_cast<long double>(in) * stretch); }
};

namespace {

using Layout = SmoothConversion::Layout;

constexpr int64_t kChunk = 8192;        // middle frames made and resampled at a time
constexpr int64_t kMaxCompare = 2048;   // frames of a cross-fade that a search compares
constexpr int64_t kFineCompare = 1024;  // of those, frames compared at every lag
constexpr double kCleanSplice = 1.0 - 1e-4;  // below this search score, a piece past the radius runs on
constexpr int kCoarsePicks = 12;        // candidates a coarse search hands to the fine one
constexpr double kDebtWeight = 1.0;     // the sub-frame misalignment a splice leaves, against its own

// up / down, with down at most 1024, within a millionth of x: the last continued-fraction
// convergent of x with such a denominator, if it is that close.
bool SmallFraction(float x, int64_t& up, int64_t& down) {
    const long double target = x;
    long double rest = target;
    int64_t h0 = 1, h1 = 0, k0 = 0, k1 = 1;  // convergents h/k, the latest first
    for (int step = 0; step < 64; ++step) {
        const long double whole = std::floor(rest);
        if (whole > 1e12L) break;
        const auto a = static_cast<int64_t>(whole);
        const int64_t h = a * h0 + h1, k = a * k0 + k1;
        if (k > 1024) break;
        h1 = h0, h0 = h, k1 = k0, k0 = k;
        if (rest == whole) break;
        rest = 1.0L / (rest - whole);
    }
    if (k0 <= 0 || h0 <= 0) return false;
    const long double value = static_cast<long double>(h0) / static_cast<long double>(k0);
    if (std::fabs(value - target) > target * 1e-6L) return false;
    up = h0;
    down = k0;
    return true;
}

// Position t of a sound `length` frames long mirrored at both ends, so that resampling
// near an end sees the sound carry on rather than stop.
int64_t Reflect(int64_t t, int64_t length) {
    if (length <= 1) return 0;
    const int64_t period = 2 * (length - 1);
    int64_t r = t % period;
    if (r < 0) r += period;
    return r < length ? r : period - r;
}

// ------------------------------------------------------------------ input

// Input frames [first, end) of every channel and their mono mix, read as a worker moves
// through the sound, with running sums of the mix's squares. Frames outside the sound are
// silence.
class InputWindow {
public:
    InputWindow(const Layout& layout, const FrameReader& read) : layout_(layout), read_(read) {}

    // Frames between what is held and what is asked for are read too: the pieces in between
    // need them soon. Only a request far away starts the window afresh.
    void Hold(int64_t a, int64_t b) {
        if (a >= b) return;
        constexpr int64_t kFar = 1 << 20;
        if (end_ <= first_ || a > end_ + kFar || b < first_ - kFar) {
            base_ = first_ = end_ = a;
            if (sums_.empty()) sums_.resize(1);
            sums_[0] = 0;
        } else if (a < first_) {
            Prepend(a);
        }
        if (b > end_) Extend(b);
    }

    void Release(int64_t before) {
        if (before <= first_) return;
        first_ = std::min(before, end_);
        const int64_t drop = first_ - base_, kept = end_ - first_;
        if (drop < (1 << 15) || drop < kept) return;  // move the samples down only now and then
        for (int c = 0; c < layout_.channels; ++c)
            std::memmove(samples_[c].data(), samples_[c].data() + drop, kept * sizeof(int16_t));
        std::memmove(mono_.data(), mono_.data() + drop, kept * sizeof(float));
        std::memmove(sums_.data(), sums_.data() + drop, (kept + 1) * sizeof(int64_t));
        if (sums_[0] > (int64_t{1} << 60)) {  // only differences count; keep them far from overflowing
            const int64_t from = sums_[0];
            for (int64_t i = 0; i <= kept; ++i) sums_[i] -= from;
        }
        base_ = first_;
    }

    int64_t first() const { return first_; }
    int64_t end() const { return end_; }
    const int16_t* At(int c, int64_t frame) const { return samples_[c].data() + (frame - base_); }
    const float* MonoAt(int64_t frame) const { return mono_.data() + (frame - base_); }

    // The sum of the mix's squares over frames [a, b), held ones: exact, whatever the
    // window has been through.
    double MonoEnergy(int64_t a, int64_t b) const {
        const double scale = 1.0 / (static_cast<double>(layout_.channels) * layout_.channels);
        return static_cast<double>(sums_[b - base_] - sums_[a - base_]) * scale;
    }

private:
    void Reserve(int64_t frames) {
        if (frames <= static_cast<int64_t>(mono_.size())) return;
        const size_t size = std::max<size_t>(frames, mono_.size() + mono_.size() / 2);
        for (int c = 0; c < layout_.channels; ++c) samples_[c].resize(size);
        mono_.resize(size);
        sums_.resize(size + 1);
    }

    // Reads on to a whole block past b: fewer, larger reads.
    void Extend(int64_t b) {
        b = (b + kReadBlock - 1) / kReadBlock * kReadBlock;
        Reserve(b - base_);
        Fill(end_, b);
        end_ = b;
    }

    static constexpr int64_t kReadBlock = 8192;

    void Prepend(int64_t a) {
        const int64_t shift = first_ - a, kept = end_ - first_;
        Reserve(kept + shift);
        for (int c = 0; c < layout_.channels; ++c)
            std::memmove(samples_[c].data() + shift, samples_[c].data() + (first_ - base_), kept * sizeof(int16_t));
        std::memmove(mono_.data() + shift, mono_.data() + (first_ - base_), kept * sizeof(float));
        base_ = first_ = a;
        end_ = a + shift + kept;
        sums_[0] = 0;
        Fill(a, a + shift);
        Sum(a + shift, end_);
    }

    // Reads frames [a, b) into place and mixes them down.
    void Fill(int64_t a, int64_t b) {
        const int channels = layout_.channels;
        const int64_t inA = std::clamp<int64_t>(a, 0, layout_.inputFrames);
        const int64_t inB = std::clamp<int64_t>(b, 0, layout_.inputFrames);
        for (int c = 0; c < channels; ++c) {
            int16_t* s = samples_[c].data() - base_;
            std::fill(s + a, s + std::max(a, inA), int16_t{0});
            std::fill(s + std::min(b, std::max(a, inB)), s + b, int16_t{0});
        }
        for (int64_t at = inA; at < inB;) {
            const auto count = static_cast<uint32_t>(std::min<int64_t>(inB - at, 1 << 16));
            int16_t* to[kMaxChannels];
            for (int c = 0; c < channels; ++c) to[c] = samples_[c].data() + (at - base_);
            read_(static_cast<uint64_t>(at), count, to);
            at += count;
        }
        float* m = mono_.data() - base_;
        if (channels == 2) {  // nearly every file: one pass
            layout_.mixStereo(samples_[0].data() + (a - base_), samples_[1].data() + (a - base_), m + a,
                              sums_.data() + (a - base_), static_cast<uint32_t>(b - a));
            return;
        }
        Sum(a, b);
        if (channels == 1) {
            const int16_t* s = samples_[0].data() - base_;
            for (int64_t i = a; i < b; ++i) m[i] = s[i];
            return;
        }
        const float scale = 1.0f / static_cast<float>(channels);
        MixDown(samples_[0].data() + (a - base_), samples_[1].data() + (a - base_), m + a, b - a);
        for (int c = 2; c < channels; ++c) AddTo(samples_[c].data() + (a - base_), m + a, b - a);
        for (int64_t i = a; i < b; ++i) m[i] *= scale;
    }

    // Carries the running sums over frames [a, b), which are in place.
    void Sum(int64_t a, int64_t b) {
        int64_t* sum = sums_.data() - base_;
        mix_.resize(b - a);
        int32_t* mix = mix_.data();  // of at most 6 channels: the square fits 36 bits
        std::fill(mix, mix + (b - a), 0);
        for (int c = 0; c < layout_.channels; ++c) AddInto(samples_[c].data() + (a - base_), mix, b - a);
        for (int64_t i = a; i < b; ++i) sum[i + 1] = sum[i] + int64_t{mix[i - a]} * mix[i - a];
    }

    static void AddInto(const int16_t* __restrict x, int32_t* __restrict mix, int64_t count) {
        for (int64_t i = 0; i < count; ++i) mix[i] += x[i];
    }

    static void MixDown(const int16_t* __restrict x, const int16_t* __restrict y, float* __restrict m, int64_t count) {
        for (int64_t i = 0; i < count; ++i) m[i] = static_cast<float>(int32_t{x[i]} + y[i]);
    }
    static void AddTo(const int16_t* __restrict x, float* __restrict m, int64_t count) {
        for (int64_t i = 0; i < count; ++i) m[i] += static_cast<float>(x[i]);
    }

    const Layout& layout_;
    const FrameReader& read_;
    std::vector<int16_t> samples_[kMaxChannels];
    std::vector<float> mono_;
    std::vector<int64_t> sums_;  // sums_[i]: of the squares of frames [base_, base_ + i)
    std::vector<int32_t> mix_;
    int64_t base_ = 0;           // the frame stored first
    int64_t first_ = 0;
    int64_t end_ = 0;
};

// Energy of each onset frame: the squares of every channel's samples in input frames
// [f * frame, (f + 1) * frame), summed. Frames just ahead of the input window are read into
// it, to be used again; others (looking back for an anchor) are read on their own.
class FrameEnergies {
public:
    FrameEnergies(const Layout& layout, const FrameReader& read, InputWindow& window)
        : layout_(layout), read_(read), window_(window) {}

    double At(int64_t f) const { return energy_[f - first_]; }

    // `nearby`: the frames lie just ahead of the input window, which may read them.
    void Cover(int64_t fa, int64_t fb, bool nearby = true) {
        if (fa >= fb) return;
        if (energy_.empty() || fb < first_ || fa > first_ + Count()) {
            energy_.clear();
            first_ = fa;
        } else if (fa < first_) {
            std::vector<double> front(first_ - fa);
            Compute(fa, first_, front.data());
            energy_.insert(energy_.begin(), front.begin(), front.end());
            first_ = fa;
        }
        const int64_t end = first_ + Count();
        if (fb > end) {
            energy_.resize(fb - first_);
            const int64_t k = layout_.frame;
            if (nearby && window_.first() <= end * k && fb * k <= window_.end() + (int64_t{1} << 17)) {
                window_.Hold(end * k, fb * k);
                for (int64_t f = end; f < fb; ++f) {
                    uint64_t sum = 0;
                    for (int c = 0; c < layout_.channels; ++c)
                        sum += SumOfSquares(window_.At(c, f * k), static_cast<uint32_t>(k));
                    energy_[f - first_] = static_cast<double>(sum);  // exact: below 2^53
                }
            } else {
                Compute(end, fb, energy_.data() + (end - first_));
            }
        }
    }

    // Where the attack that frame f detects starts: the first input frame in the frames
    // around it that reaches a hundredth of their peak, less a few frames to spare.
    int64_t AttackStart(int64_t f) {
        const int64_t k = layout_.frame, from = std::max<int64_t>(0, (f - 1) * k);
        const int64_t to = std::min(layout_.inputFrames, (f + 2) * k);
        if (from >= to) return from;
        const auto count = static_cast<uint32_t>(to - from);
        int16_t* into[kMaxChannels];
        for (int c = 0; c < layout_.channels; ++c) {
            scratch_[c].resize(count);
            into[c] = scratch_[c].data();
        }
        read_(static_cast<uint64_t>(from), count, into);
        int peak = 0;
        for (int c = 0; c < layout_.channels; ++c)
            for (uint32_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(int{scratch_[c][i]}));
        for (uint32_t i = 0; i < count; ++i)
            for (int c = 0; c < layout_.channels; ++c)
                if (100 * std::abs(int{scratch_[c][i]}) >= peak) return std::max(from, from + i - layout_.attackLead);
        return from;
    }

    void Release(int64_t before) {
        const int64_t drop = std::min(before - first_, Count());
        if (drop < 4096) return;
        energy_.erase(energy_.begin(), energy_.begin() + drop);
        first_ += drop;
    }

private:
    int64_t Count() const { return static_cast<int64_t>(energy_.size()); }

    void Compute(int64_t fa, int64_t fb, double* out) {
        const int64_t k = layout_.frame;
        std::fill(out, out + (fb - fa), 0.0);
        const int64_t first = std::max<int64_t>(fa, 0), last = std::min(fb, (layout_.inputFrames + k - 1) / k);
        constexpr int64_t kFrames = 256;  // frames read at a time
        for (int c = 0; c < layout_.channels; ++c) scratch_[c].resize(kFrames * k);
        for (int64_t f = first; f < last; f += kFrames) {
            const int64_t frames = std::min(kFrames, last - f);
            const int64_t count = std::min(frames * k, layout_.inputFrames - f * k);
            int16_t* to[kMaxChannels];
            for (int c = 0; c < layout_.channels; ++c) to[c] = scratch_[c].data();
            read_(static_cast<uint64_t>(f * k), static_cast<uint32_t>(count), to);
            for (int64_t g = 0; g < frames; ++g) {
                const auto n = static_cast<uint32_t>(std::clamp<int64_t>(count - g * k, 0, k));
                uint64_t sum = 0;
                for (int c = 0; c < layout_.channels; ++c) sum += SumOfSquares(scratch_[c].data() + g * k, n);
                out[f + g - fa] = static_cast<double>(sum);  // exact: below 2^53
            }
        }
    }

    const Layout& layout_;
    const FrameReader& read_;
    InputWindow& window_;
    std::vector<double> energy_;
    int64_t first_ = 0;
    std::vector<int16_t> scratch_[kMaxChannels];
};

// ------------------------------------------------------------------ anchors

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
    void Find(int64_t na, int64_t nb, std::vector<Anchor>& out) {
        const Layout& l = layout_;
        const size_t from = out.size();
        if (na <= 0 && 0 < nb) out.push_back({0, 0, true, false});
        // Onsets.
        const int64_t fa = FloorDiv(na + l.onsetLead + l.frame - 1, l.frame);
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
            if (QuietPoint(k, at) && at >= na && at < nb) out.push_back({l.MiddleOf(at), at, false, false});
        }
        if (na <= l.inputFrames && l.inputFrames < nb) out.push_back({l.middleFrames, l.inputFrames, false, false});
        std::sort(out.begin() + from, out.end(), [](const Anchor& x, const Anchor& y) { return x.in < y.in; });
    }

private:
    static int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

    Anchor OnsetAnchor(int64_t f) {
        const int64_t at = energies_.AttackStart(f);
        return {layout_.MiddleOf(at), at, true, true};
    }

    double Rise(int64_t f) const {
        double before = 0.0;
        for (int64_t g = f - layout_.history; g < f; ++g) before = std::max(before, energies_.At(g));
        return (energies_.At(f) + energies_.At(f + 1)) / (2.0 * before + layout_.riseFloor);
    }

    // Energies must cover [f - peakReach - history, f + peakReach + 2).
    bool IsOnset(int64_t f) const {
        const Layout& l = layout_;
        const int64_t at = f * l.frame - l.onsetLead;
        if (at < l.minGap || at > l.inputFrames - l.minGap) return false;
        if (energies_.At(f) + energies_.At(f + 1) < l.levelFloor) return false;
        const double rise = Rise(f);
        if (rise < l.riseRatio) return false;
        for (int64_t g = f - l.peakReach; g < f; ++g)
            if (Rise(g) >= rise) return false;
        for (int64_t g = f + 1; g <= f + l.peakReach; ++g)
            if (Rise(g) > rise) return false;
        return true;
    }

    // The quiet point of block boundary k, if it has one: where no onset came for half a
    // block, the frame within quietReach of the boundary with the least energy in the
    // input just before it, which the hand-over to the new section plays.
    bool QuietPoint(int64_t k, int64_t& at) {
        // The scan for anchors passes a boundary in many small steps, each asking again.
        const auto known = quietPoints_.find(k);
        if (known != quietPoints_.end()) {
            at = known->second;
            return at >= 0;
        }
        const bool found = FindQuietPoint(k, at);
        quietPoints_.emplace(k, found ? at : -1);
        return found;
    }

    bool FindQuietPoint(int64_t k, int64_t& at) {
        const Layout& l = layout_;
        const int64_t centre = k * l.block;
        if (centre - l.quietReach < l.minGap || centre + l.quietReach > l.inputFrames - l.minGap) return false;
        const int64_t fa = FloorDiv(centre - l.block / 2 + l.onsetLead, l.frame);
        const int64_t fb = FloorDiv(centre + l.quietReach + l.minGap + l.onsetLead, l.frame) + 1;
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
        return best < std::numeric_limits<double>::infinity();
    }

    const Layout& layout_;
    FrameEnergies& energies_;
    std::map<int64_t, int64_t> quietPoints_;  // block boundary: its quiet point, or -1 for none
};

// ------------------------------------------------------------------ pieces

// Input frames [in, in + span) placed at middle frames [out, out + span), faded in over the
// first fadeIn frames and out over the last fadeOut; from offset `cut` on it also fades out
// over the layout's fade length and is silent after (cut >= span: no cut).
struct Piece {
    int64_t out;
    int64_t in;
    int64_t span;
    int64_t fadeIn;
    int64_t fadeOut;
    int64_t cut;

    int64_t End(int64_t fade) const { return out + std::min(span, cut + fade); }
};

// A comparison of input frames [ref, ref + length) with a candidate's frames from
// p + offset.
struct Reference {
    int64_t ref;
    int64_t offset;
    int64_t length;
};

// Picks where the pieces go, section by section from anchor to anchor. A section starts
// with the input after its anchor copied whole for a while (an attack is heard at once and
// at its time) and ends with the input before the next anchor copied whole (nothing of an
// onset is heard before it). Between them, each piece takes the input that best continues
// the one before it, from a range around where the timing puts it; the last one also
// matches the end copy it hands over to.
class Planner {
public:
    Planner(const Layout& layout, InputWindow& input, AnchorFinder& anchors)
        : layout_(layout), input_(input), anchors_(anchors) {}

    // Places pieces until pieces() holds every piece that overlaps middle frames [a, b).
    void Cover(int64_t a, int64_t b) {
        if (a < completeFrom_) Restart(a);
        while (!finished_ && (pieces_.empty() || pieces_.back().out < b)) {
            Step();
            // Walking up from a section's start, what lies before `a` is only passed through.
            if (pieces_.back().End(layout_.fade) <= a) {
                Release(a);
                input_.Release(InputNeededFrom() - layout_.radius);
            }
        }
    }

    // Pieces that end at or before middle frame `before` are no longer needed.
    void Release(int64_t before) {
        while (!pieces_.empty() && pieces_.front().End(layout_.fade) <= before) pieces_.pop_front();
        completeFrom_ = std::max(completeFrom_, before);
    }

    const std::deque<Piece>& pieces() const { return pieces_; }

    // The first input frame that held pieces or the next search may read.
    int64_t InputNeededFrom() const {
        int64_t from = NextSearchFloor();
        for (const Piece& p : pieces_) from = std::min(from, p.in);
        return from;
    }

    // The input frame where the section being planned starts.
    int64_t SectionStart() const { return a_.in; }

private:
    int64_t Keep(const Anchor& a) const { return a.attack ? layout_.attackKeep : 0; }
    int64_t StartLength(const Anchor& a) const { return Keep(a) + layout_.fade; }
    int64_t EndLength(const Anchor& b) const { return layout_.fade + (b.onset ? layout_.preroll : 0); }
    int64_t Position(int64_t j) const { return a_.out + Keep(a_) + j * layout_.hop; }

    void Restart(int64_t a) {
        pieces_.clear();
        known_.clear();
        // The last anchor at or before middle frame a; the sound's start is one.
        const int64_t to = layout_.NominalIn(a) + 2;
        // Windows ever further back, each looked through once; an anchor's place never depends
        // on the window it is found in. Their growth is capped so that the search reads little
        // before the anchor (InputFloor counts on it).
        std::vector<Anchor> found;
        for (int64_t end = to, step = int64_t{1} << 13;; step = std::min(2 * step, layout_.block / 4)) {
            const int64_t from = std::max<int64_t>(0, end - step);
            const size_t window = found.size();
            anchors_.Find(from, end, found);
            const auto last = std::find_if(found.rbegin(), found.rend() - window, [a](const Anchor& x) { return x.out <= a; });
            if (last != found.rend() - window) {
                a_ = *last;
                break;
            }
            if (from == 0) {  // only for a before the sound, which nobody asks for
                a_ = Anchor{0, 0, true, false};
                break;
            }
            end = from;
        }
        std::sort(found.begin(), found.end(), [](const Anchor& x, const Anchor& y) { return x.in < y.in; });
        for (const Anchor& x : found)
            if (x.in > a_.in) known_.push_back(x);
        scannedTo_ = to;
        b_.reset();
        started_ = false;
        finished_ = false;
        completeFrom_ = a_.out;
    }

    // Learns the next anchor once it lies within the lookahead of middle frame t.
    void LookAhead(int64_t t) {
        if (b_) return;
        const int64_t to = std::min(layout_.NominalIn(t + layout_.lookahead) + 1, layout_.inputFrames + 1);
        if (to > scannedTo_) {
            anchors_.Find(scannedTo_, to, known_);
            scannedTo_ = to;
        }
        const auto next = std::find_if(known_.begin(), known_.end(), [this](const Anchor& x) { return x.in > a_.in; });
        known_.erase(known_.begin(), next);
        if (!known_.empty()) {
            b_ = known_.front();
            known_.erase(known_.begin());
            SetUpEnd();
        }
    }

    // Where the section's end copy starts.
    void SetUpEnd() {
        const Layout& l = layout_;
        endStart_ = b_->out - EndLength(*b_);
        const int64_t room = endStart_ - Position(0);
        const int64_t inputRoom = b_->in - EndLength(*b_) - (a_.in + Keep(a_));
        degenerate_ = room < l.hop || inputRoom < l.window;
    }

    void Emit(const Piece& p) { pieces_.push_back(p); }

    void Step() {
        const Layout& l = layout_;
        if (!started_) {
            LookAhead(a_.out);
            if (b_ && degenerate_) {
                // Too short to splice: the input is faded from one anchor's timing to the
                // other's over the whole section.
                const int64_t length = b_->out - a_.out;
                if (length > 0) {
                    Emit({a_.out, a_.in, length, 0, length, length});
                    Emit({a_.out, b_->in - length, length, length, 0, length});
                }
                NextSection();
                return;
            }
            Emit({a_.out, a_.in, StartLength(a_), 0, l.fade, StartLength(a_)});
            j_ = 0;
            offset_ = a_.in - a_.out;
            debt_ = 0.0;
            fruitless_ = 0;
            runningOn_ = false;
            started_ = true;
            return;
        }
        const int64_t t = Position(j_);
        LookAhead(t);
        if (b_ && t >= endStart_) {
            const int64_t length = b_->out - endStart_;
            Emit({endStart_, endStart_ + (b_->in - b_->out), length, l.fade, 0, length});
            NextSection();
            return;
        }
        const int64_t cut = b_ && t + l.window > endStart_ ? endStart_ - t : l.window;
        const int64_t follow = t + offset_;
        ranOn_ = false;
        const int64_t p = Choose(t, cut);
        // A splice that ends a run is faded over two hops: the input it leaves carries on
        // under it, the piece it goes to spans them. Not where the section's end is near.
        const int64_t span = l.longFade + l.fade;
        if (ranOn_ && p != follow && cut == l.window && (!b_ || t + span + 2 * l.hop <= endStart_)) {
            Emit({t, follow, l.longFade, 0, l.longFade, l.longFade});
            Emit({t, p, span, l.longFade, l.fade, span});
            offset_ = p - t;
            j_ += 2;
            return;
        }
        Emit({t, p, l.window, l.fade, l.fade, cut});
        offset_ = p - t;
        ++j_;
    }

    void NextSection() {
        a_ = *b_;
        b_.reset();
        started_ = false;
        if (a_.in >= layout_.inputFrames) finished_ = true;
    }

    // The last free piece hands over to the end copy: it is looked for around the input
    // that carries the end copy back to it, rather than where the plain timing puts it.
    bool Aims(int64_t t) const { return b_ && t + layout_.hop >= endStart_; }

    // Where the piece at middle frame t is looked for.
    int64_t Planned(int64_t t) const { return Aims(t) ? t + (b_->in - b_->out) : layout_.NominalIn(t); }

    int64_t NextSearchFloor() const {
        if (!started_) return a_.in;
        const int64_t t = Position(j_);
        int64_t floor = layout_.NominalIn(t);
        if (b_) floor = std::min(floor, t + (b_->in - b_->out));
        return std::max(a_.in, floor - layout_.radius - layout_.window);
    }

    // The input for the free piece at middle frame t, which is used up to offset cut.
    int64_t Choose(int64_t t, int64_t cut) {
        const Layout& l = layout_;
        const int64_t used = std::min(l.window, cut + l.fade);
        const int64_t low = a_.in + Keep(a_);
        const int64_t high = (b_ ? b_->in : l.inputFrames) - used;
        const int64_t planned = Planned(t);
        const int64_t follow = t + offset_;  // the input that carries on from the piece before
        if (low > high) return std::max<int64_t>(0, std::min(follow, high));
        int64_t lo = planned - l.radius, hi = planned + l.radius;
        if (hi < low) {
            lo = low;
            hi = low + 2 * l.radius;
        } else if (lo > high) {
            hi = high;
            lo = high - 2 * l.radius;
        }
        lo = std::max(lo, low);
        hi = std::min(hi, high);
        const bool aim = Aims(t);
        // Carrying on costs nothing in shape but drifts from the timing; a splice back
        // towards it costs whatever its waveform misses by. Within 45 % of the radius of
        // the timing a splice is not worth making: a steady sound is better left whole.
        const bool canFollow = !aim && follow >= lo && follow <= hi;
        const int64_t drift = std::abs(follow - planned);
        if (canFollow && drift * 20 <= l.radius * 9) return follow;
        // Nothing was worth a splice at a drift not far below this one: look again only
        // once it has grown by a quarter of the radius.
        if (canFollow && drift * 4 < fruitless_ * 4 + l.radius) return follow;
        // A held chord has no lag at which every note lines up: rather than a poor splice
        // every few hops, it runs on further from the timing and splices seldom. Nothing is
        // looked for again until the run must end.
        const bool canRunOn = !aim && follow >= low && follow <= high && drift <= l.runOn;
        if (runningOn_ && canRunOn) return follow;
        // Compared over the cross-fades, and a little around them.
        const int64_t lead = (l.compare - l.fade) / 2;
        Reference refs[2] = {{follow - lead, -lead, l.compare}, {}};
        int count = 1;
        if (aim) refs[count++] = {endStart_ + (b_->in - b_->out) - lead, endStart_ - t - lead, l.compare};
        double score = 0.0;
        const int64_t best = Search(refs, count, lo, hi, planned, score);
        if (canFollow && 1.0 - Drift(follow, planned) >= score) {
            fruitless_ = drift;
            return follow;
        }
        if (!canFollow && canRunOn && score < kCleanSplice) {
            runningOn_ = true;
            return follow;
        }
        ranOn_ = drift > l.radius;
        runningOn_ = false;
        fruitless_ = 0;
        debt_ -= bestOffset_;
        return best;
    }

    // What reading input frame p where the timing puts `planned` costs.
    double Drift(int64_t p, int64_t planned) const {
        const auto d = static_cast<double>(p - planned);
        return layout_.driftCost * d * d;
    }

    // The p in [lo, hi] whose frames best match the references: every fourth lag over every
    // fourth frame first, then every lag around the best of those.
    int64_t Search(Reference* refs, int count, int64_t lo, int64_t hi, int64_t centre, double& bestScore) {
        int64_t needLo = std::numeric_limits<int64_t>::max(), needHi = std::numeric_limits<int64_t>::min();
        for (int k = 0; k < count; ++k) {
            Reference& r = refs[k];
            if (r.length > kMaxCompare) {
                const int64_t shift = (r.length - kMaxCompare) / 2;
                r.ref += shift;
                r.offset += shift;
                r.length = kMaxCompare;
            }
            needLo = std::min({needLo, r.ref, lo + r.offset});
            needHi = std::max({needHi, r.ref + r.length, hi + r.offset + r.length});
        }
        input_.Hold(needLo, needHi);

        std::vector<int64_t>& picks = picks_;
        picks.clear();
        const int64_t lags = hi - lo + 1;
        if (lags <= 32) {
            for (int64_t p = lo; p <= hi; ++p) picks.push_back(p);
        } else {
            const int64_t coarse = (lags + 3) / 4;
            score_.assign(coarse, 0.0);
            numer_.assign(coarse, 0.0);
            energy_.assign(coarse, 0.0);
            double refEnergy = 0.0;
            const float* m = input_.MonoAt(needLo) - needLo;
            for (int k = 0; k < count; ++k) {
                const Reference& r = refs[k];
                const int64_t n = std::max<int64_t>(1, r.length / 4);
                a_buf_.resize(n);
                b_buf_.resize(coarse + n - 1);
                for (int64_t i = 0; i < n; ++i) a_buf_[i] = m[r.ref + 4 * i];
                for (int64_t i = 0; i < coarse + n - 1; ++i) b_buf_[i] = m[lo + r.offset + 4 * i];
                dots_.resize(coarse);
                layout_.correlate(a_buf_.data(), b_buf_.data(), static_cast<uint32_t>(n),
                                  static_cast<uint32_t>(coarse), dots_.data());
                for (int64_t i = 0; i < n; ++i) refEnergy += static_cast<double>(a_buf_[i]) * a_buf_[i];
                double run = 0.0;
                for (int64_t i = 0; i < n; ++i) run += static_cast<double>(b_buf_[i]) * b_buf_[i];
                for (int64_t j = 0; j < coarse; ++j) {
                    numer_[j] += dots_[j];
                    energy_[j] += run;
                    if (j + 1 == coarse) break;
                    const double gone = b_buf_[j], come = b_buf_[j + n];
                    run += come * come - gone * gone;
                }
            }
            Score(numer_.data(), energy_.data(), refEnergy, static_cast<double>(lo - centre), 4.0, coarse, score_.data());
            peaks_.clear();
            for (int64_t j = 0; j < coarse; ++j) {
                const bool left = j == 0 || score_[j] >= score_[j - 1];
                const bool right = j + 1 == coarse || score_[j] >= score_[j + 1];
                if (left && right) peaks_.push_back(j);
            }
            const auto better = [&](int64_t x, int64_t y) {
                if (score_[x] != score_[y]) return score_[x] > score_[y];
                return std::abs(lo + 4 * x - centre) < std::abs(lo + 4 * y - centre);
            };
            const size_t keep = std::min<size_t>(peaks_.size(), kCoarsePicks);
            std::nth_element(peaks_.begin(), peaks_.begin() + keep - 1, peaks_.end(), better);
            for (size_t i = 0; i < keep; ++i)
                for (int64_t p = lo + 4 * peaks_[i] - 2; p <= lo + 4 * peaks_[i] + 2; ++p)
                    if (p >= lo && p <= hi) picks.push_back(p);
            std::sort(picks.begin(), picks.end());
            picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
        }

        // Every picked lag over the middle of each cross-fade, frame by frame.
        int64_t best = picks.front();
        bestScore = -std::numeric_limits<double>::infinity();
        const float* m = input_.MonoAt(needLo) - needLo;
        double refEnergy = 0.0;
        for (int k = 0; k < count; ++k) {
            const Reference& r = refs[k];
            const int64_t n = std::min(r.length, kFineCompare), skip = (r.length - n) / 2;
            refEnergy += input_.MonoEnergy(r.ref + skip, r.ref + skip + n);
        }
        for (size_t i = 0; i < picks.size();) {
            size_t e = i + 1;  // a run of consecutive lags is one call
            while (e < picks.size() && picks[e] == picks[e - 1] + 1) ++e;
            const int64_t first = picks[i], run = static_cast<int64_t>(e - i);
            numer_.assign(run, 0.0);
            energy_.assign(run, 0.0);
            for (int k = 0; k < count; ++k) {
                const Reference& r = refs[k];
                const int64_t n = std::min(r.length, kFineCompare), skip = (r.length - n) / 2;
                const float* a = m + r.ref + skip;
                const float* b = m + first + r.offset + skip;
                dots_.resize(run);
                layout_.correlate(a, b, static_cast<uint32_t>(n), static_cast<uint32_t>(run), dots_.data());
                const int64_t from = first + r.offset + skip;
                for (int64_t j = 0; j < run; ++j) {
                    numer_[j] += dots_[j];
                    energy_[j] += input_.MonoEnergy(from + j, from + j + n);
                }
            }
            score_.resize(run);
            for (int64_t j = 0; j < run; ++j) score_[j] = Similarity(numer_[j], refEnergy, energy_[j]);
            for (int64_t j = 0; j < run; ++j) {
                const int64_t p = first + j;
                // The peak of a parabola through the neighbours lies `offset` frames from p;
                // misalignments that pile up in one direction would bend the pitch, so a lag
                // that pays back what earlier splices left over is preferred.
                double offset = 0.0, debtCost = 0.0;
                if (j > 0 && j + 1 < run) {
                    const double bend = score_[j - 1] - 2.0 * score_[j] + score_[j + 1];
                    if (bend < 0.0) {
                        offset = std::clamp(0.5 * (score_[j - 1] - score_[j + 1]) / bend, -0.5, 0.5);
                        const double left = debt_ - offset;
                        debtCost = kDebtWeight * -0.5 * bend * left * left;
                    }
                }
                const double s = score_[j] - Drift(p, centre) - debtCost;
                if (s > bestScore || (s == bestScore && std::abs(p - centre) < std::abs(best - centre))) {
                    bestScore = s;
                    best = p;
                    bestOffset_ = offset;
                }
            }
            i = e;
        }
        return best;
    }

    // 1 for equal frames; less for other shapes and for other levels, so that a splice
    // into a decay does not jump back to where it was louder.
    static double Similarity(double cross, double a, double b) {
        const double total = a + b;
        return total > 0.0 ? 2.0 * cross / total : 0.0;
    }

    // Similarity less Drift for lags lo + step * j, j < count, `from` being lo - centre.
    void Score(const double* __restrict cross, const double* __restrict energy, double refEnergy, double from,
               double step, int64_t count, double* __restrict score) const {
        const double weight = layout_.driftCost;
        for (int64_t j = 0; j < count; ++j) {
            const double total = refEnergy + energy[j];
            const double d = from + step * static_cast<double>(j);
            score[j] = (total > 0.0 ? 2.0 * cross[j] / (total > 0.0 ? total : 1.0) : 0.0) - weight * d * d;
        }
    }

    const Layout& layout_;
    InputWindow& input_;
    AnchorFinder& anchors_;

    std::deque<Piece> pieces_;
    int64_t completeFrom_ = std::numeric_limits<int64_t>::max();
    bool finished_ = false;

    Anchor a_;                   // the section's start
    std::optional<Anchor> b_;    // its end, once within the lookahead
    std::vector<Anchor> known_;  // anchors found after a_
    int64_t scannedTo_ = 0;      // anchors below this input frame are known
    bool started_ = false;
    bool degenerate_ = false;
    int64_t endStart_ = 0;       // where the end copy starts
    int64_t j_ = 0;              // the next free piece
    int64_t offset_ = 0;         // input minus middle frame of the last piece placed
    double debt_ = 0.0;          // sub-frame misalignment the section's splices have left
    bool runningOn_ = false;     // past the radius, looking for no splice until runOn
    bool ranOn_ = false;         // the piece just chosen ends such a run
    int64_t fruitless_ = 0;      // the drift at the last search that found no splice worth it
    double bestOffset_ = 0.0;    // the best lag's own, in the last search

    std::vector<int64_t> picks_, peaks_;
    std::vector<double> score_, numer_, energy_;
    std::vector<float> a_buf_, b_buf_, dots_;
};

// ------------------------------------------------------------------ cells

struct SoxrDeleter {
    void operator()(soxr* s) const { soxr_delete(s); }
};

// sin² rising over `length` frames, sampled at the frame centres: a rise and the matching
// fall add up to 1 at every frame.
std::vector<float> Ramp(int64_t length) {
    std::vector<float> ramp(length);
    for (int64_t i = 0; i < length; ++i) {
        const double s = std::sin(M_PI / 2 * (static_cast<double>(i) + 0.5) / static_cast<double>(length));
        ramp[i] = static_cast<float>(s * s);
    }
    return ramp;
}

// One thread's share of the work, with everything it keeps between cells. Nothing here
// changes what a cell holds; it only saves reading and planning twice.
class Worker {
public:
    Worker(const Layout& layout, const FrameReader& read)
        : layout_(layout),
          input_(layout, read),
          energies_(layout, read, input_),
          anchors_(layout, energies_),
          planner_(layout, input_, anchors_) {
        for (int c = 0; c < layout.channels; ++c) {
            middle_[c].resize(kChunk);
            out_[c].resize(SmoothConversion::kCellFrames);
        }
        weight_.resize(kChunk);
        if (layout.resample) {
            soxr_error_t error = nullptr;
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
            resampler_.reset(soxr_create(static_cast<double>(layout.ratio), 1.0, static_cast<unsigned>(layout.channels), &error, &io,
                                         &quality, &runtime));
            if (!resampler_ || error) throw ConversionError(ConversionFault::ResamplerFailed);
            const int64_t most = static_cast<int64_t>(kChunk / layout.ratio) + 4096;
            for (int c = 0; c < layout.channels; ++c) resampled_[c].resize(most);
        }
    }

    // Output frames [cell start, cell end) into out_; returns the cell's start.
    int64_t Cell(int64_t k) {
        const Layout& l = layout_;
        const int64_t lo = k * SmoothConversion::kCellFrames;
        const int64_t hi = std::min<int64_t>(l.outputFrames, lo + SmoothConversion::kCellFrames);
        if (!l.resample) {
            for (int64_t a = lo; a < hi; a += kChunk) {
                const int64_t b = std::min(hi, a + kChunk);
                Render(a, b);
                for (int c = 0; c < l.channels; ++c)
                    RoundToSamples(middle_[c].data(), out_[c].data() + (a - lo), static_cast<uint32_t>(b - a));
                Forget(b);
            }
            return lo;
        }
        const int64_t start = ResampleStart(k);
        const int64_t next = MiddleFrameOf(ResampleStart(k + 1));  // where the next cell starts reading
        soxr_clear(resampler_.get());
        int64_t made = start;  // output frame of the next resampled frame
        for (int64_t a = MiddleFrameOf(start), size = kChunk; made < hi; a += size) {
            // Near the cell's end, only about what the resampler still needs (it holds
            // back some 700 frames), in steps of 1024.
            const auto needed = static_cast<int64_t>(static_cast<long double>(hi - made) * l.ratio) + 2048;
            size = std::min(kChunk, (needed + 1023) / 1024 * 1024);
            Render(a, a + size);
            for (int64_t used = 0; used < size;) {
                const float* in[kMaxChannels];
                float* to[kMaxChannels];
                for (int c = 0; c < l.channels; ++c) {
                    in[c] = middle_[c].data() + used;
                    to[c] = resampled_[c].data();
                }
                size_t took = 0, gave = 0;
                if (soxr_process(resampler_.get(), in, static_cast<size_t>(size - used), &took, to,
                                 resampled_[0].size(), &gave))
                    throw ConversionError(ConversionFault::ResamplerFailed);
                // Resampled frames [made, made + gave); those inside the cell are kept.
                const int64_t keepFrom = std::max(made, lo), keepTo = std::min<int64_t>(made + gave, hi);
                for (int c = 0; keepFrom < keepTo && c < l.channels; ++c)
                    RoundToSamples(resampled_[c].data() + (keepFrom - made), out_[c].data() + (keepFrom - lo),
                                   static_cast<uint32_t>(keepTo - keepFrom));
                used += static_cast<int64_t>(took);
                made += static_cast<int64_t>(gave);
                if (took == 0 && gave == 0) break;
            }
            Forget(std::min(a + size, next));
        }
        return lo;
    }

    const int16_t* Out(int c) const { return out_[c].data(); }

private:
    // The output frame where cell k's resampling starts: a little before the cell, where
    // it falls (almost) exactly on a middle frame, so that every cell's resampler keeps the
    // phase one resampler over the whole sound would have.
    int64_t ResampleStart(int64_t k) const {
        const Layout& l = layout_;
        const int64_t last = k * SmoothConversion::kCellFrames - l.resampleMargin;
        if (l.ratioDown > 0) return last - ((last % l.ratioDown) + l.ratioDown) % l.ratioDown;
        // The ratio is m / 2^shift with a 24-bit m, so m * frame mod 2^shift, against
        // 2^shift, is how far the frame's middle position lies from a whole frame.
        int exponent = 0;
        const double fraction = std::frexp(static_cast<double>(l.pitch), &exponent);
        const auto m = static_cast<int64_t>(std::ldexp(fraction, 24));
        const int shift = 24 - exponent;
        if (shift <= 0 || shift > 62) return last;  // whole-numbered, or too small to matter
        const int64_t whole = int64_t{1} << shift;
        int64_t best = last, bestMiss = whole;
        for (int64_t frame = last; frame > last - l.alignSpan; --frame) {
            // Exact: a 34-bit frame times a 24-bit m fits 64 bits.
            int64_t rest = (frame * m) % whole;
            if (rest < 0) rest += whole;
            const int64_t miss = std::min(rest, whole - rest);
            if (miss < bestMiss) {
                bestMiss = miss;
                best = frame;
                if (miss == 0) break;
            }
        }
        return best;
    }

    int64_t MiddleFrameOf(int64_t outputFrame) const {
        return std::llround(static_cast<long double>(outputFrame) * layout_.ratio);
    }

    // Middle frames up to `until` will not be asked for again.
    void Forget(int64_t until) {
        // Near the end, the mirrored frames beyond it are made from those before it.
        const int64_t mirror = until + 2 * kChunk > layout_.middleFrames ? 2 * kChunk : 0;
        const int64_t keep = until - mirror - layout_.window;
        planner_.Release(keep);
        if (keep > 0) {
            input_.Release(planner_.InputNeededFrom() - layout_.radius);
            // Quiet points look back half a block for onsets.
            const int64_t back = layout_.block / 2 + layout_.handover + layout_.minGap;
            energies_.Release((std::min(layout_.NominalIn(keep), planner_.SectionStart()) - back) / layout_.frame -
                              4 * layout_.peakReach - 64);
        }
    }

    // Middle frames [a, b) into middle_, mirrored beyond the sound's ends.
    void Render(int64_t a, int64_t b) {
        const Layout& l = layout_;
        if (l.middleFrames <= 0) {
            for (int c = 0; c < l.channels; ++c) std::fill(middle_[c].begin(), middle_[c].begin() + (b - a), 0.0f);
            return;
        }
        if (a >= 0 && b <= l.middleFrames) {
            Mix(a, b, middle_);
            return;
        }
        int64_t lo = l.middleFrames, hi = 0;
        for (int64_t t = a; t < b; ++t) {
            const int64_t r = Reflect(t, l.middleFrames);
            lo = std::min(lo, r);
            hi = std::max(hi, r + 1);
        }
        for (int c = 0; c < l.channels; ++c) mirror_[c].resize(hi - lo);
        Mix(lo, hi, mirror_);
        for (int c = 0; c < l.channels; ++c)
            for (int64_t t = a; t < b; ++t) middle_[c][t - a] = mirror_[c][Reflect(t, l.middleFrames) - lo];
    }

    // Overlap-adds the pieces over middle frames [a, b), a and b within the sound, into
    // to[c][0 .. b - a), weighted by the fades and divided by the weights' sum.
    void Mix(int64_t a, int64_t b, std::vector<float>* to) {
        const Layout& l = layout_;
        planner_.Cover(a, b);
        const int64_t count = b - a;
        if (sum_.size() < static_cast<size_t>(count)) sum_.resize(count);
        if (weight_.size() < static_cast<size_t>(count)) weight_.resize(count);
        // Frames [a, filled) hold what the pieces so far put there; a piece adds to those and
        // writes the frames past them, so nothing is cleared first but the gaps.
        int64_t filled = a;
        const auto clear = [&](int64_t from, int64_t until) {
            for (int c = 0; c < l.channels; ++c) std::fill(to[c].begin() + (from - a), to[c].begin() + (until - a), 0.0f);
            std::fill(sum_.begin() + (from - a), sum_.begin() + (until - a), 0.0f);
        };
        for (const Piece& p : planner_.pieces()) {
            if (p.out >= b) break;
            // Frames outside the sound's input are left out rather than read as silence.
            const int64_t o = std::max({a, p.out, p.out - p.in});
            const int64_t e = std::min({b, p.End(l.fade), p.out - p.in + l.inputFrames});
            if (o >= e) continue;
            input_.Hold(p.in + (o - p.out), p.in + (e - p.out));
            const float* w = Weights(p, o, e);
            if (o > filled) {
                clear(filled, o);
                filled = o;
            }
            const int64_t added = std::min(e, filled);  // [o, added) adds, [added, e) writes
            if (added > o) {
                Accumulate(w, sum_.data() + (o - a), added - o);
                for (int c = 0; c < l.channels; ++c)
                    AddWeighted(input_.At(c, p.in + (o - p.out)), w, to[c].data() + (o - a), added - o);
            }
            if (e > added) {
                const float* rest = w + (added - o);
                std::copy(rest, rest + (e - added), sum_.begin() + (added - a));
                for (int c = 0; c < l.channels; ++c)
                    Weigh(input_.At(c, p.in + (added - p.out)), rest, to[c].data() + (added - a), e - added);
                filled = e;
            }
        }
        if (b > filled) clear(filled, b);
        // One division a frame, whatever the channels.
        Reciprocals(sum_.data(), count);
        for (int c = 0; c < l.channels; ++c) Scale(to[c].data(), sum_.data(), count);
    }

    // The weights of piece p over middle frames [o, e).
    const float* Weights(const Piece& p, int64_t o, int64_t e) {
        const Layout& l = layout_;
        if (p.span == l.window && p.fadeIn == l.fade && p.fadeOut == l.fade && p.cut >= p.span)
            return PieceWeights().data() + (o - p.out);
        const std::vector<float>& rise = RampOf(p.fadeIn);
        const std::vector<float>& fall = RampOf(p.fadeOut);
        // A piece reaches past its cut only when the cut lies inside it.
        const float* cut = p.cut < p.span ? RampOf(l.fade).data() : nullptr;
        float* w = weight_.data();
        for (int64_t t = o; t < e; ++t) {
            const int64_t i = t - p.out;
            float v = 1.0f;
            if (i < p.fadeIn) v = rise[i];
            if (i >= p.span - p.fadeOut) v *= fall[p.span - 1 - i];
            if (i >= p.cut) v *= cut[l.fade - 1 - (i - p.cut)];
            w[t - o] = v;
        }
        return w;
    }

    // The overlap-add's loops, also built for AVX2.
    VELTRANO_WIDE static void Accumulate(const float* __restrict w, float* __restrict sum, int64_t count) {
        for (int64_t i = 0; i < count; ++i) sum[i] += w[i];
    }

    VELTRANO_WIDE static void Weigh(const int16_t* __restrict x, const float* __restrict w, float* __restrict y, int64_t count) {
        for (int64_t i = 0; i < count; ++i) y[i] = w[i] * static_cast<float>(x[i]);
    }

    VELTRANO_WIDE static void AddWeighted(const int16_t* __restrict x, const float* __restrict w, float* __restrict y, int64_t count) {
        for (int64_t i = 0; i < count; ++i) y[i] += w[i] * static_cast<float>(x[i]);
    }

    // A sum of 0 (no piece reaches the frame) gives 1. The choice is made on the bits by
    // arithmetic, without a branch, so that the loop vectorises: a float above 0 is one
    // whose bits, as an unsigned integer, are neither 0 nor have the top bit set.
    VELTRANO_WIDE static void Reciprocals(float* __restrict sum, int64_t count) {
        const auto one = std::bit_cast<uint32_t>(1.0f);
        for (int64_t i = 0; i < count; ++i) {
            const auto bits = std::bit_cast<uint32_t>(sum[i]);
            const uint32_t none = 0u - (((bits - 1u) | bits) >> 31);  // all ones unless above 0
            sum[i] = 1.0f / std::bit_cast<float>((bits & ~none) | (one & none));
        }
    }

    // Frames no piece reaches have no weight (a factor of 1 here) and stay silent.
    VELTRANO_WIDE static void Scale(float* __restrict y, const float* __restrict factor, int64_t count) {
        for (int64_t i = 0; i < count; ++i) y[i] *= factor[i];
    }

    // A regular piece's weights: faded in and out over the fade, whole in between. Made at
    // the first such piece, as the ramps are: where the pieces are longer than the sound
    // (the longest segments in a short file) there is none, and nothing as long is held.
    const std::vector<float>& PieceWeights() {
        if (!pieceWeights_.empty()) return pieceWeights_;
        const Layout& l = layout_;
        const std::vector<float>& fade = RampOf(l.fade);
        pieceWeights_.assign(l.window, 1.0f);
        for (int64_t i = 0; i < l.fade; ++i) {
            pieceWeights_[i] = fade[i];
            pieceWeights_[l.window - 1 - i] = fade[i];
        }
        return pieceWeights_;
    }

    // The fade of a given length, made when first asked for.
    const std::vector<float>& RampOf(int64_t length) {
        auto found = ramps_.find(length);
        if (found == ramps_.end()) found = ramps_.emplace(length, Ramp(length)).first;
        return found->second;
    }

    const Layout& layout_;
    InputWindow input_;
    FrameEnergies energies_;
    AnchorFinder anchors_;
    Planner planner_;
    std::vector<float> pieceWeights_;
    std::map<int64_t, std::vector<float>> ramps_;
    std::vector<float> middle_[kMaxChannels], mirror_[kMaxChannels], resampled_[kMaxChannels];
    std::vector<float> weight_, sum_;
    std::vector<int16_t> out_[kMaxChannels];
    std::unique_ptr<soxr, SoxrDeleter> resampler_;
};

}  // namespace

SmoothConversion::SmoothConversion(int channels, int32_t rate, uint32_t inputFrames, const ConversionChain& chain,
                                   KernelLevel kernels) {
    if (channels < 1 || channels > kMaxChannels) throw ConversionError(ConversionFault::TooManyChannels);
    const std::optional<ConversionStep>& pitch = chain.pitch;
    const std::optional<ConversionStep>& speed = chain.speed;
    auto l = std::make_unique<Layout>();
    l->channels = channels;
    l->inputFrames = inputFrames;
    l->outputFrames = inputFrames;
    if (pitch) {
        CheckSegmentLength(pitch->n);
        CheckRatio(pitch->factor, ConversionFault::BadPitchRatio);
        l->pitch = pitch->factor;
    }
    float speedFactor = 1.0f;
    if (speed) {
        CheckSegmentLength(speed->n);
        l->outputFrames = SpeedOutputFrames(inputFrames, speed->factor);
        speedFactor = speed->factor;
    }
    l->resample = l->pitch != 1.0f;
    l->ratio = l->pitch;
    l->ratioDown = 0;
    if (SmallFraction(l->pitch, l->ratioUp, l->ratioDown))
        l->ratio = static_cast<long double>(l->ratioUp) / static_cast<long double>(l->ratioDown);
    l->stretch = l->ratio / static_cast<long double>(speedFactor);
    const long double middle = static_cast<long double>(inputFrames) * l->stretch;
    if (middle >= 0x1p33L)
        throw ConversionError(ConversionFault::StretchTooLong);
    l->middleFrames = l->resample ? std::llround(middle) : l->outputFrames;
    if (l->resample && inputFrames > 0) l->middleFrames = std::max<int64_t>(l->middleFrames, 1);

    const double r = rate > 0 ? rate : 44100;
    const auto frames = [r](double seconds) { return std::max<int64_t>(1, std::llround(seconds * r)); };
    // Pieces a fifth of the segment length (the speed step's, or the pitch step's without
    // one), overlapping by half: long enough to carry a low tone's period, short enough to
    // follow a vibrato or a voice. Below 5 ms there is nothing left to splice.
    const uint32_t n = speed ? speed->n : pitch ? pitch->n : 2;
    l->window = std::max<int64_t>({2, n / 5, frames(0.005)});
    l->fade = l->window / 2;
    l->hop = l->window - l->fade;
    l->compare = std::clamp<int64_t>(frames(0.015), l->fade, kMaxCompare);
    l->radius = frames(0.012);
    l->runOn = frames(0.035);
    l->longFade = 2 * l->hop;
    l->driftCost = l->timingWeight / (static_cast<double>(l->radius) * static_cast<double>(l->radius));
    l->attackKeep = frames(0.010);
    l->preroll = frames(0.010);
    l->frame = std::max<int64_t>(16, frames(0.0029));
    l->history = std::max<int64_t>(2, (frames(0.023) + l->frame - 1) / l->frame);
    l->attackLead = frames(0.0004);
    l->onsetLead = l->frame + l->attackLead;
    const double full = 32768.0 * 32768.0 * 2.0 * static_cast<double>(l->frame * channels);
    l->riseFloor = full * 1e-7;   // -70 dB
    l->levelFloor = full * 1e-5;  // -50 dB
    l->riseRatio = 3.981;         // 6 dB
    const int64_t startMost = l->fade + l->attackKeep;
    const int64_t endMost = l->fade + l->preroll;
    const int64_t outLeast = startMost + endMost + l->hop;
    const int64_t inLeast = l->attackKeep + endMost + l->window + 2 * l->radius;
    l->minGap = std::max<int64_t>(inLeast, static_cast<int64_t>(std::ceil(static_cast<long double>(outLeast) / l->stretch)));
    l->peakReach = (l->minGap + l->frame - 1) / l->frame;
    l->quietReach = std::min<int64_t>(frames(0.5), l->block / 4);
    l->handover = static_cast<int64_t>(std::ceil(static_cast<long double>(l->hop + l->fade) / l->stretch));
    l->lookahead = endMost + 2 * l->window + l->hop + l->radius;
    l->correlate = CorrelateFor(kernels);
    l->mixStereo = MixStereoFor(kernels);
    layout_ = std::move(l);
}

SmoothConversion::~SmoothConversion() = default;

uint32_t SmoothConversion::OutputFrames() const { return static_cast<uint32_t>(layout_->outputFrames); }
int SmoothConversion::Channels() const { return layout_->channels; }
uint32_t SmoothConversion::InputFrames() const { return static_cast<uint32_t>(layout_->inputFrames); }


void SmoothConversion::Run(uint32_t lo, uint32_t hi, const FrameReader& read, const FrameWriter& write,
                           const std::function<bool(uint32_t written)>& afterCell) const {
    const Layout& l = *layout_;
    hi = static_cast<uint32_t>(std::min<int64_t>(hi, l.outputFrames));
    if (lo >= hi) return;
    Worker worker(l, read);
    for (int64_t k = lo / kCellFrames; k * int64_t{kCellFrames} < hi; ++k) {
        const int64_t start = worker.Cell(k);
        const int64_t a = std::max<int64_t>(lo, start);
        const int64_t b = std::min<int64_t>(hi, start + kCellFrames);
        const int16_t* from[kMaxChannels];
        for (int c = 0; c < l.channels; ++c) from[c] = worker.Out(c) + (a - start);
        write(static_cast<uint64_t>(a), static_cast<uint32_t>(b - a), from);
        if (afterCell && !afterCell(static_cast<uint32_t>(b - a))) return;
    }
}

std::vector<uint32_t> SmoothConversion::PieceBounds() const {
    const Layout& l = *layout_;
    const auto total = static_cast<uint32_t>(l.outputFrames);
    // The first output cell after each block's restart: a block's quiet point lies at most
    // quietReach past its boundary, and an onset that takes its place is earlier still.
    std::vector<uint32_t> bounds = {0};
    for (int64_t k = 1; k * l.block < l.inputFrames; ++k) {
        const long double in = static_cast<long double>(k * l.block + l.quietReach + l.frame);
        const long double out = in * l.stretch / l.ratio;
        const auto cell = static_cast<uint64_t>(std::ceil(out / kCellFrames)) * kCellFrames;
        if (cell >= total) break;
        if (cell > bounds.back()) bounds.push_back(static_cast<uint32_t>(cell));
    }
    bounds.push_back(total);
    return bounds;
}

uint64_t SmoothConversion::InputFloor(uint32_t outputFrame) const {
    const Layout& l = *layout_;
    // The middle frame where the cell's rendering starts: the resampler starts a little
    // before the cell.
    const int64_t cell = outputFrame / kCellFrames * int64_t{kCellFrames};
    const int64_t middle = l.resample ? static_cast<int64_t>(std::floor(
                                            static_cast<long double>(cell - l.resampleMargin - l.alignSpan) * l.ratio)) - 2
                                      : cell;
    const int64_t at = l.NominalIn(std::max<int64_t>(middle, 0));
    // Onsets are judged from a few frames before them; short sections and searches reach a
    // few pieces before their anchor.
    const int64_t onsets = (l.peakReach + l.history + 4) * l.frame;
    const int64_t stretchMost = static_cast<int64_t>(std::ceil(std::max<long double>(l.stretch, 1.0L)));
    const int64_t pieces = 2 * (l.compare + l.window + l.radius) +
                           (stretchMost + 1) * (l.window + l.fade + l.attackKeep + l.preroll);
    // The splicing restarts from the last anchor, looked for in windows ever further back
    // that overshoot it by at most a quarter block. Every block boundary that can hold a
    // quiet point has an anchor near it: the quiet point, at most quietReach after the
    // boundary, or else an onset at most half a block before it. Once all of that lies
    // before `at`, the anchor is no earlier than half a block before the boundary; the
    // boundary's own look for onsets, half a block back, stays above the window's start.
    for (int64_t k = at / l.block; k >= 1; --k) {
        const int64_t centre = k * l.block;
        const bool holdsQuietPoint = centre - l.quietReach >= l.minGap && centre + l.quietReach <= l.inputFrames - l.minGap;
        const int64_t decidedBy = centre + l.quietReach + l.minGap + l.onsetLead + 2 * l.frame + 2;
        if (!holdsQuietPoint || decidedBy > at) continue;
        const int64_t anchor = centre - l.block / 2 - 2 * l.frame;
        const int64_t floor = anchor - l.block / 4 - 2 - l.handover - onsets - pieces - 8192;
        return static_cast<uint64_t>(std::max<int64_t>(floor, 0));
    }
    // Otherwise anchors lie at most two blocks, the reaches around the block boundaries and
    // the sound's ends, and a few onset frames apart, and a window's look for quiet points
    // reaches half a block below it.
    const int64_t gap = 2 * l.block + 2 * l.minGap + 2 * l.quietReach + 16 * l.frame;
    const int64_t floor = at - gap - l.block / 4 - 2 - (l.block / 2 + l.quietReach + l.handover) - onsets - pieces - 8192;
    return static_cast<uint64_t>(std::max<int64_t>(floor, 0));
}

}  // namespace veltrano::engine
