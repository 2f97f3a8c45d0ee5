// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One short-time analysis of the studio method: a phase vocoder whose partials keep their
// phases locked to their spectral peaks (identity phase locking, Laroche and Dolson 1999),
// the frames placed a hop apart in middle time, each analysed where the stretch puts it in
// the input and overlap-added. Every block starts from the input's own phases, so a frame
// depends only on the frames of its block before it.
#include <complex>
#include <deque>
#include <cstdint>
#include <vector>

#include "convert/studio/fft.h"
#include "convert/studio/input.h"
#include "convert/studio/layout.h"
#include "convert/studio/timing.h"
#include "sound/sound_buffer.h"

namespace veltrano::engine::studio {

class Vocoder {
public:
    // `judgesSteadiness`: it measures how still its partials hold (Steadiness).
    Vocoder(const Layout& layout, const Resolution& resolution, InputFrames& input, Timing& timing,
            bool judgesSteadiness);

    // Makes middle frames [a, b) whole: every frame that reaches them overlap-added.
    void Prepare(int64_t a, int64_t b);
    // Channel c's middle frame t, prepared; a judging analysis's frames weighed by their
    // steadiness.
    float At(int c, int64_t t) const { return acc_[c][t - base_] * scale_[t - base_]; }
    // 1 where the partials around t hold still, 0 where they move, between in between.
    float Steadiness(int64_t t) const { return steady_[t - base_] * scale_[t - base_]; }
    // Middle frames before `until` will not be asked for again.
    void Forget(int64_t until);

    // The first input frame the frames still to be made read, unless a worker starts afresh.
    int64_t NextInput() { return AnalysisCentre(next_ - 2) - size_ / 2; }
    // The first input frame that middle frames from t on may need.
    static int64_t InputFloor(const Layout& layout, const Resolution& resolution, int64_t t);

private:
    struct Channel {
        std::vector<std::complex<float>> analysed[2];  // the two frames before, the latest first
        std::vector<std::complex<float>> made;         // the last frame made
        std::vector<double> deviation;                 // of the peaks of the frames before
        std::vector<int64_t> measuredAt;               // and of which frame
    };
    struct Drift {
        double weighed = 0, energy = 0;
    };

    int64_t Centre(int64_t j) const { return j * hop_; }
    int64_t AnalysisCentre(int64_t j) { return timing_.InputAt(Centre(j)); }
    // The first frame of frame j's block, which starts from the input's phases.
    int64_t BlockStart(int64_t j) const;
    int64_t FirstFrameReaching(int64_t t) const;

    void Restart(int64_t a);
    // Frame j's spectrum of channel c into fft_.Bins().
    void Analyse(int c, int64_t at);
    void MakeFrame();
    // The bins of the spectral peaks of `bins` into peaks_, rising, and their magnitudes.
    void FindPeaks(const std::complex<float>* bins);
    // How far bin k's phase moved over `hop` input frames beyond what the bin's own
    // frequency moves it by, in (-pi, pi].
    double Deviation(std::complex<float> now, std::complex<float> before, int64_t k, int64_t hop) const;
    // Each peak's deviation since the frame before, into deviations_.
    void MeasureDeviations(const Channel& ch, const std::complex<float>* bins, int64_t hopIn);
    // How far the peaks' frequencies moved since the frame before (j - 1), weighed by energy.
    void MeasureDrift(const Channel& ch, int64_t j, int64_t hopIn, int64_t hopBefore, Drift& drift) const;
    // Keeps frame j's deviations for the next frame's drift.
    void KeepDeviations(Channel& ch, int64_t j);
    // Turns the analysed bins into the frame's: each region around a peak turned by the
    // phase its peak advances by in a hop.
    void LockPhases(const Channel& ch, std::complex<float>* bins, int64_t hopIn);
    // Turns each peak's region by the phase its frequency gathers over `moved` frames.
    void Realign(std::complex<float>* bins, int64_t hopIn, double moved);
    // Turns every bin by turn_ of its peak.
    void TurnRegions(std::complex<float>* bins);
    // Moves the analysed spectral envelope back where the resampling would take it from.
    void KeepFormants(std::complex<float>* bins);
    // Overlap-adds `frame`, made for frame j, into channel c, weighed.
    void Add(int c, const float* frame, int64_t j, float weight);
    // A judging analysis holds its frames until it knows their steadiness.
    float* PendingOf(int c, int64_t j);
    void KeepPending(int c, int64_t j);
    // Adds frame f's steadiness to the middle frames it reaches.
    void JudgeFrame(int64_t f);
    void Grow(int64_t end);

    const Layout& layout_;
    const int64_t size_, hop_, bins_;
    InputFrames& input_;
    Timing& timing_;
    const bool judges_;
    RealFft fft_;
    RealFft cepstrum_;  // for the envelope, when formants are kept
    std::vector<float> window_, windowSquared_;
    Channel channels_[kMaxChannels];
    std::vector<float> magnitude_, envelope_;
    std::vector<int32_t> peaks_;
    std::vector<int64_t> borders_;  // the first bin past each peak's region
    std::vector<std::complex<float>> turn_;
    std::vector<double> deviations_;
    std::vector<std::complex<float>> turns_;  // e^(-2 pi i m / size)

    int64_t next_ = 0;       // the next frame to make
    int64_t at_[3] = {};     // where frames next_ - 1, - 2 and - 3 were analysed
    int64_t firstFrame_ = 0; // the first frame of the sound's first block
    int64_t base_ = 0;       // middle frame of acc_[c][0]
    int64_t done_ = 0;       // middle frames before this are whole
    int64_t wholeFrom_ = 0;  // and from this on
    int64_t reach_ = 1;      // frames a window reaches either side
    std::deque<double> drifts_;  // of the frames made last, the latest last
    std::deque<bool> attacks_;   // and whether an attack lies under them
    std::vector<std::vector<float>> pending_;  // frames made and not yet judged, by channel
    bool started_ = false;
    std::vector<float> acc_[kMaxChannels], weights_, steady_, scale_;  // scale_: 1 / weights_, where whole
};

}  // namespace veltrano::engine::studio
