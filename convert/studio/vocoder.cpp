// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/studio/vocoder.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace veltrano::engine::studio {

namespace {

constexpr double kTwoPi = 2.0 * M_PI;

// Brings an angle into [-pi, pi) by taking off whole turns: 1.5 pi gives floor(1.25) = 1 turn off,
// so -0.5 pi.
double Wrapped(double phase) { return phase - kTwoPi * std::floor((phase + M_PI) / kTwoPi); }

// Rounds down for negative a too, where plain division would round towards zero: -5 over 4 gives
// -2, not -1. b must be positive.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

std::vector<float> WindowOf(const Resolution& r) {
    std::vector<float> w(static_cast<size_t>(r.size));
    for (int64_t i = 0; i < r.size; ++i) {
        const double x = kTwoPi * static_cast<double>(i) / static_cast<double>(r.size);
        w[i] = static_cast<float>(r.blackmanHarris
                                      ? 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x)
                                      : 0.5 - 0.5 * std::cos(x));
    }
    return w;
}

}  // namespace

Vocoder::Vocoder(const Layout& layout, const Resolution& resolution, InputFrames& input, Timing& timing,
                 bool judgesSteadiness)
    : layout_(layout),
      size_(resolution.size),
      hop_(resolution.hop),
      bins_(resolution.size / 2 + 1),
      input_(input),
      timing_(timing),
      judges_(judgesSteadiness),
      fft_(resolution.size),
      cepstrum_(layout.keepFormants ? resolution.size : 2),
      window_(WindowOf(resolution)) {
    windowSquared_.resize(window_.size());
    for (size_t i = 0; i < window_.size(); ++i) windowSquared_[i] = window_[i] * window_[i];
    for (int c = 0; c < layout.channels; ++c) {
        for (auto& a : channels_[c].analysed) a.assign(bins_, {});
        channels_[c].made.assign(bins_, {});
        if (judgesSteadiness) {
            channels_[c].deviation.assign(bins_, 0.0);
            channels_[c].measuredAt.assign(bins_, INT64_MIN);
        }
    }
    magnitude_.resize(bins_);
    envelope_.resize(bins_);
    turn_.resize(bins_);
    // The first frame whose window reaches middle frame 0. With size 4096 and hop 1024 this is -1:
    // its window ends at 1024, while that of frame -2 ends at 0, exclusive.
    firstFrame_ = -(size_ / 2 / hop_) + 1;
    reach_ = size_ / 2 / hop_;
    // One slot more than `reach_`, because frame j is stored before frame j - reach_ is judged and
    // both must be held at once.
    if (judges_) pending_.assign(static_cast<size_t>((reach_ + 1) * layout.channels), std::vector<float>(size_));
    turns_.resize(size_);
    for (int64_t m = 0; m < size_; ++m)
        turns_[m] = std::polar(1.0, -kTwoPi * static_cast<double>(m) / static_cast<double>(size_));
}

// With 16 frames to a block, frame 37 belongs to the block starting at 32. Frames below 16, the
// negative ones included, all belong to the block that starts at `firstFrame_`.
int64_t Vocoder::BlockStart(int64_t j) const {
    const int64_t frames = layout_.block / hop_;
    return j < frames ? firstFrame_ : j / frames * frames;
}

// The lowest frame whose window ends after t. With size 4096 and hop 1024, t = 5000 gives 3: frame
// 2 ends at 4096, frame 3 at 5120.
int64_t Vocoder::FirstFrameReaching(int64_t t) const { return FloorDiv(t - size_ / 2, hop_) + 1; }

// Repeats the sums of FirstFrameReaching and BlockStart from the layout alone, so a change to
// either must be made here as well.
int64_t Vocoder::InputFloor(const Layout& layout, const Resolution& r, int64_t t) {
    const int64_t frames = layout.block / r.hop;
    const int64_t j = FloorDiv(t - r.size / 2, r.hop) + 1;
    const int64_t start = j < frames ? -(r.size / 2 / r.hop) + 1 : j / frames * frames;
    // Two frames before the block's first are analysed for their frequencies.
    return layout.NominalIn((start - 2) * r.hop) - r.size / 2 - 1 - Timing::Reach(layout);
}

// Carries on from the last frame made where it can. It restarts when a lies before what is held
// whole, or when the block that a needs starts beyond `next_`, which spares making the blocks in
// between.
void Vocoder::Prepare(int64_t a, int64_t b) {
    if (!started_ || a < std::max(wholeFrom_, base_) || BlockStart(FirstFrameReaching(a)) > next_) Restart(a);
    while (done_ < b) MakeFrame();
}

void Vocoder::Restart(int64_t a) {
    started_ = true;
    next_ = BlockStart(FirstFrameReaching(a));
    base_ = done_ = Centre(next_) - size_ / 2;
    // Frames before the block's first reach the middle frames before this.
    wholeFrom_ = next_ == firstFrame_ ? base_ : Centre(next_ - 1) + size_ / 2;
    // The sums must be emptied, not just resized: `base_` has moved, and Grow sets to zero only
    // the elements it adds.
    drifts_.clear();
    attacks_.clear();
    for (int c = 0; c < layout_.channels; ++c) acc_[c].clear();
    weights_.clear();
    steady_.clear();
    scale_.clear();
    for (int64_t j = next_ - 3; j < next_; ++j) {
        const int64_t at = AnalysisCentre(j);
        // Moves each position one place back; the oldest lands in at_[0] and is overwritten at
        // once.
        std::rotate(at_, at_ + 2, at_ + 3);
        at_[0] = at;
        if (j == next_ - 3) continue;
        input_.Hold(at - size_ / 2, at + size_ / 2);
        for (int c = 0; c < layout_.channels; ++c) {
            Analyse(c, at);
            Channel& ch = channels_[c];
            // The latest spectrum becomes the older one, and the oldest buffer is reused for the
            // new one. Deviations need one frame of history and drift needs two.
            std::swap(ch.analysed[0], ch.analysed[1]);
            std::copy_n(fft_.Bins(), bins_, ch.analysed[0].begin());
        }
    }
}

// The caller must have had `input_` hold the window's range. The spectrum stays in fft_'s own
// buffer, so it has to be used or copied before the next transform.
void Vocoder::Analyse(int c, int64_t at) {
    const float* in = input_.At(c, at - size_ / 2);
    float* frame = fft_.Frame();
    for (int64_t i = 0; i < size_; ++i) frame[i] = in[i] * window_[i];
    fft_.Forward();
}

// Takes each channel from analysis through peaks and phases to a frame in time, then adds it at
// once or, when judging, sets it aside until JudgeFrame can weigh it.
void Vocoder::MakeFrame() {
    const int64_t j = next_;
    const int64_t at = AnalysisCentre(j);
    // Taken before at_ is rotated, while at_[0] is still the frame before. At a twofold stretch
    // with hop 1024, hopIn is about 512.
    const int64_t hopIn = at - at_[0], hopBefore = at_[0] - at_[1];
    std::rotate(at_, at_ + 2, at_ + 3);
    at_[0] = at;
    // A block's first frame starts where a run from the phases' reference would have come to
    // on steady partials; an attack's region starts from the input's own phases.
    const bool attack = timing_.StartsAfresh(Centre(j));
    double moved = 0.0;  // middle frames the stretch has moved the input by since the reference
    if (!attack && j == BlockStart(j)) {
        const int64_t reference = timing_.PhaseReference(Centre(j));
        // If this frame at 8192 is read at 4096 and the reference at 4096 is read at 2048, the
        // offset grew from 2048 to 4096, so moved is 2048. A reference equal to the frame itself
        // gives 0, and the input's phases stand.
        moved = static_cast<double>((Centre(j) - at) - (reference - timing_.InputAt(reference)));
    }
    // A fresh frame doesn't look at `made`, which is what makes a block independent of the phases
    // of the one before.
    const bool fresh = attack || j == BlockStart(j);
    input_.Hold(at - size_ / 2, at + size_ / 2);
    Grow(Centre(j) + size_ / 2);
    Drift drift;
    for (int c = 0; c < layout_.channels; ++c) {
        Channel& ch = channels_[c];
        Analyse(c, at);
        std::complex<float>* bins = fft_.Bins();
        FindPeaks(bins);
        MeasureDeviations(ch, bins, hopIn);
        if (judges_) {
            // Must come before KeepDeviations, which overwrites the entries marked j - 1 that the
            // drift is measured against.
            MeasureDrift(ch, j, hopIn, hopBefore, drift);
            KeepDeviations(ch, j);
        }
        // The spectrum is kept before its bins are turned in place, as later frames measure
        // against the input's phases. From here on the frame before is in analysed[1].
        std::swap(ch.analysed[0], ch.analysed[1]);
        std::copy_n(bins, bins_, ch.analysed[0].begin());
        if (!fresh)
            LockPhases(ch, bins, hopIn);
        else if (moved != 0.0)
            Realign(bins, hopIn, moved);
        if (layout_.keepFormants && layout_.resample) KeepFormants(bins);
        std::copy_n(bins, bins_, ch.made.begin());
        fft_.Inverse();
        if (judges_)
            KeepPending(c, j);
        else
            Add(c, fft_.Frame(), j, 1.0f);
    }
    const int64_t o = Centre(j) - size_ / 2 - base_;
    // Added once for all channels and without regard to steadiness, so an unsteady frame lowers
    // the judged output instead of being evened out by the division.
    for (int64_t i = 0; i < size_; ++i) weights_[o + i] += windowSquared_[i];
    if (judges_) {
        drifts_.push_back(drift.energy > 0 ? drift.weighed / drift.energy : 0.0);
        // An attack under the window would sound before its time.
        attacks_.push_back(timing_.AttackWithin(at - size_ / 2, at + size_ / 2));
        // `next_` is still j here, and JudgeFrame counts on that to place drifts_[0]. After a
        // restart nothing is judged until reach_ + 1 frames have been made.
        if (j - reach_ >= next_ - static_cast<int64_t>(drifts_.size()) + 1) JudgeFrame(j - reach_);
    }
    ++next_;
    // A judging analysis knows a frame's steadiness `reach_` frames later.
    const int64_t whole = Centre(next_ - (judges_ ? reach_ : 0)) - size_ / 2;
    for (int64_t t = done_; t < whole; ++t) {
        const float w = weights_[t - base_];
        // Where hardly any window lies, the output is silence rather than a tiny sum blown up by
        // the division.
        scale_[t - base_] = w > 1e-6f ? 1.0f / w : 0.0f;
    }
    // Just after a restart a judging analysis's `whole` lies before `done_`, which must not go
    // back.
    done_ = std::max(done_, whole);
}

void Vocoder::JudgeFrame(int64_t f) {
    // A partial that moves anywhere under the frame's window blurs it: the most drift
    // around it counts, within its block.
    const int64_t first = next_ - static_cast<int64_t>(drifts_.size()) + 1;  // frame of drifts_[0]
    const int64_t from = std::max({f - reach_, BlockStart(f), first});
    double most = 0.0;
    for (int64_t k = from; k <= f + reach_; ++k) most = std::max(most, drifts_[k - first]);
    // Full weight up to `steady`, none from `moving` on, a straight line between: with 0.5 and
    // 1.5, a drift of 1.0 gives 0.5.
    const auto steadiness =
        attacks_[f - first] ? 0.0f
                            : static_cast<float>(std::clamp((layout_.moving - most) / (layout_.moving - layout_.steady), 0.0, 1.0));
    const int64_t o = Centre(f) - size_ / 2 - base_;
    // Weighed by the same squared window as `weights_`, so that Steadiness, which multiplies by
    // `scale_`, yields a weighted mean between 0 and 1.
    for (int64_t i = 0; i < size_; ++i) steady_[o + i] += steadiness * windowSquared_[i];
    // The frame counts as much as it is steady: one that is not adds nothing at all.
    for (int c = 0; c < layout_.channels; ++c) Add(c, PendingOf(c, f), f, steadiness);
    // Only the frames a later judgement looks at are kept.
    while (static_cast<int64_t>(drifts_.size()) > 2 * reach_ + 1) {
        // Both queues are indexed from the same first frame and must shrink together.
        drifts_.pop_front();
        attacks_.pop_front();
    }
}

// The window is applied a second time here, hence the squared window in `weights_`. Dividing by
// size_ undoes the gain of the forward and inverse transforms. Grow must have made room up to the
// window's end.
void Vocoder::Add(int c, const float* frame, int64_t j, float weight) {
    if (weight == 0.0f) return;
    float* to = acc_[c].data() + (Centre(j) - size_ / 2 - base_);
    const float scale = weight / static_cast<float>(size_);
    for (int64_t i = 0; i < size_; ++i) to[i] += frame[i] * window_[i] * scale;
}

float* Vocoder::PendingOf(int c, int64_t j) {
    // The second remainder keeps the slot from going negative: with three slots, frame -1 lands in
    // slot 2.
    const auto slot = static_cast<size_t>(((j % (reach_ + 1)) + (reach_ + 1)) % (reach_ + 1));
    return pending_[slot * static_cast<size_t>(layout_.channels) + static_cast<size_t>(c)].data();
}

void Vocoder::KeepPending(int c, int64_t j) { std::copy_n(fft_.Frame(), size_, PendingOf(c, j)); }

void Vocoder::Grow(int64_t end) {
    const auto size = static_cast<size_t>(end - base_);
    if (weights_.size() >= size) return;
    for (int c = 0; c < layout_.channels; ++c) acc_[c].resize(size, 0.0f);
    weights_.resize(size, 0.0f);
    steady_.resize(size, 0.0f);
    scale_.resize(size, 0.0f);
}

void Vocoder::Forget(int64_t until) {
    // Nothing from `done_` on may go, since frames still to come add to it.
    const int64_t drop = std::min(until, done_) - base_;
    // Erasing moves all that remains, so it waits until at least four windows and half of the
    // buffer can go.
    if (drop < 4 * size_ || drop * 2 < static_cast<int64_t>(weights_.size())) return;
    for (int c = 0; c < layout_.channels; ++c) acc_[c].erase(acc_[c].begin(), acc_[c].begin() + drop);
    weights_.erase(weights_.begin(), weights_.begin() + drop);
    steady_.erase(steady_.begin(), steady_.begin() + drop);
    scale_.erase(scale_.begin(), scale_.begin() + drop);
    base_ += drop;
}

void Vocoder::FindPeaks(const std::complex<float>* bins) {
    float* m = magnitude_.data();
    for (int64_t k = 0; k < bins_; ++k) m[k] = std::norm(bins[k]);
    const float loudest = *std::max_element(m, m + bins_);
    peaks_.clear();
    borders_.clear();
    // The threshold is on power: 1e-10 is 100 dB below the loudest bin. The absolute floor leaves
    // digital silence without peaks.
    const float floor = std::max(loudest * 1e-10f, 1e-20f);
    // Regions meet at the quietest bin between two peaks.
    int64_t quietest = 0;
    for (int64_t k = 2; k + 2 < bins_; ++k) {
        if (!peaks_.empty() && m[k] < m[quietest]) quietest = k;
        // Strict towards lower bins but not towards higher ones, so a flat top of two equal bins
        // counts once, at its first.
        if (m[k] > floor && m[k] > m[k - 1] && m[k] >= m[k + 1] && m[k] > m[k - 2] && m[k] >= m[k + 2]) {
            if (!peaks_.empty()) borders_.push_back(quietest);
            peaks_.push_back(static_cast<int32_t>(k));
            quietest = k + 1;
        }
    }
    // The last region runs to the top bin, giving each peak one border.
    borders_.push_back(bins_);
}

// With size 4096, bin 10 turns 1.25 times over a hop of 512. A partial that turned 1.3 times
// leaves 0.05 of a turn, about 0.31 radians. Deviations beyond half a turn come out wrapped.
double Vocoder::Deviation(std::complex<float> now, std::complex<float> before, int64_t k, int64_t hop) const {
    const std::complex<float> turned = now * std::conj(before) * turns_[(k * hop) % size_];
    return std::atan2(turned.imag(), turned.real());
}

void Vocoder::MeasureDeviations(const Channel& ch, const std::complex<float>* bins, int64_t hopIn) {
    deviations_.resize(peaks_.size());
    for (size_t i = 0; i < peaks_.size(); ++i) {
        const int32_t p = peaks_[i];
        deviations_[i] = Deviation(bins[p], ch.analysed[0][p], p, hopIn);
    }
}

void Vocoder::KeepDeviations(Channel& ch, int64_t j) {
    for (size_t i = 0; i < peaks_.size(); ++i) {
        ch.deviation[peaks_[i]] = deviations_[i];
        ch.measuredAt[peaks_[i]] = j;
    }
}

void Vocoder::MeasureDrift(const Channel& ch, int64_t j, int64_t hopIn, int64_t hopBefore, Drift& drift) const {
    // Without an advance in the input there is no frequency to divide out, so the frame adds
    // nothing to the drift.
    if (hopIn <= 0 || hopBefore <= 0) return;
    const double perBin = static_cast<double>(size_) / kTwoPi;
    for (size_t i = 0; i < peaks_.size(); ++i) {
        const int32_t p = peaks_[i];
        // The bin's own frequency is in both and cancels. A peak there a frame before had
        // its deviation measured from the same two frames.
        const double before = ch.measuredAt[p] == j - 1 ? ch.deviation[p]
                                                        : Deviation(ch.analysed[0][p], ch.analysed[1][p], p, hopBefore);
        const double moved = deviations_[i] / static_cast<double>(hopIn) - before / static_cast<double>(hopBefore);
        // `perBin` turns radians per frame into bins: at size 4096, 0.001 is about 0.65 bins.
        // Channels share one sum, so the louder peaks of any channel decide.
        drift.weighed += magnitude_[p] * std::fabs(moved) * perBin;
        drift.energy += magnitude_[p];
    }
}

void Vocoder::LockPhases(const Channel& ch, std::complex<float>* bins, int64_t hopIn) {
    if (peaks_.empty()) return;
    const auto unit = [](std::complex<float> z) {
        const float a = std::norm(z);
        return a > 0.0f ? z / std::sqrt(a) : std::complex<float>(1.0f, 0.0f);
    };
    for (size_t i = 0; i < peaks_.size(); ++i) {
        const int32_t p = peaks_[i];
        // The phase made a frame before, on by the peak's frequency over a hop, less the
        // phase analysed now.
        // A partial that rises out of (near) silence starts from its own phase: a phase carried
        // on from nothing would smear what starts.
        if (std::norm(ch.analysed[1][p]) < 1e-9f * magnitude_[p]) {
            // Leaves the peak's region with the phases analysed now.
            turn_[p] = 1.0f;
            continue;
        }
        // Only phases are carried over: `unit` drops the magnitudes, so the frame keeps those
        // analysed now.
        std::complex<float> turn = unit(ch.made[p]) * std::conj(unit(bins[p])) * std::conj(turns_[(p * hop_) % size_]);
        // The deviation was gathered over hopIn and is rescaled to the output hop: 0.1 over 512
        // becomes 0.2 over 1024. With no advance, the bin's own frequency alone carries the phase
        // on.
        if (hopIn > 0)
            turn *= std::polar(1.0f, static_cast<float>(deviations_[i] * static_cast<double>(hop_) / static_cast<double>(hopIn)));
        turn_[p] = turn;
    }
    TurnRegions(bins);
}

void Vocoder::Realign(std::complex<float>* bins, int64_t hopIn, double moved) {
    if (peaks_.empty()) return;
    for (size_t i = 0; i < peaks_.size(); ++i) {
        const int32_t p = peaks_[i];
        double frequency = kTwoPi * static_cast<double>(p) / static_cast<double>(size_);
        if (hopIn > 0) frequency += deviations_[i] / static_cast<double>(hopIn);
        // Reduced to within a turn while still a double, as a large angle would lose its fraction
        // as a float.
        turn_[p] = std::polar(1.0f, static_cast<float>(Wrapped(std::fmod(frequency * moved, kTwoPi))));
    }
    TurnRegions(bins);
}

// One turn for a whole region keeps the phases around a peak as they were to each other. Regions
// follow on without gaps, so k is never set back.
void Vocoder::TurnRegions(std::complex<float>* bins) {
    int64_t k = 0;
    for (size_t region = 0; region < peaks_.size(); ++region) {
        const std::complex<float> turn = turn_[peaks_[region]];
        for (const int64_t end = borders_[region]; k < end; ++k) bins[k] *= turn;
    }
}

void Vocoder::KeepFormants(std::complex<float>* bins) {
    // The real cepstrum of the magnitude, liftered: the envelope without the harmonics.
    std::complex<float>* c = cepstrum_.Bins();
    // The floor keeps the logarithm finite for empty bins.
    for (int64_t k = 0; k < bins_; ++k) c[k] = std::log(std::max(std::abs(bins[k]), 1e-9f));
    cepstrum_.Inverse();
    float* q = cepstrum_.Frame();
    const float scale = 1.0f / static_cast<float>(size_);
    // Keeps the low end and its mirror image, so the smoothed spectrum stays real: with size 4096
    // and lifter 100, entries 0 to 99 and 3997 to 4095.
    for (int64_t n = 0; n < size_; ++n) q[n] = (n < layout_.lifter || n > size_ - layout_.lifter) ? q[n] * scale : 0.0f;
    cepstrum_.Forward();
    for (int64_t k = 0; k < bins_; ++k) envelope_[k] = c[k].real();
    // After resampling, bin k sounds at pitch * k: give it the envelope found there.
    const double pitch = static_cast<double>(layout_.ratio);
    for (int64_t k = 1; k < bins_; ++k) {
        // At pitch 1.5, bin 101 reads the envelope at 151.5, halfway between bins 151 and 152.
        // Positions past the top use the last bin.
        const double from = std::min(pitch * static_cast<double>(k), static_cast<double>(bins_ - 1));
        const auto lo = static_cast<int64_t>(from);
        const int64_t hi = std::min(lo + 1, bins_ - 1);
        const double wanted = envelope_[lo] + (from - static_cast<double>(lo)) * (envelope_[hi] - envelope_[lo]);
        // The envelope is in natural logarithms, so the gain stays within a factor of about 403
        // either way. It is real and positive and leaves the phases alone.
        bins[k] *= static_cast<float>(std::exp(std::clamp(wanted - envelope_[k], -6.0, 6.0)));
    }
}

}  // namespace veltrano::engine::studio
