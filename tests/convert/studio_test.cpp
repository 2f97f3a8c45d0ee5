// SPDX-License-Identifier: GPL-3.0-or-later
// The studio method on sounds whose right result is known by its properties: steady tones
// and chords keep their partials' frequencies and levels, an attack after silence comes on
// time at its level with nothing before it, a voice keeps its formants when asked, and the
// samples do not depend on how the work is split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "convert/runner.h"
#include "convert/stream.h"
#include "convert/studio/studio.h"
#include "sound_fixture.h"

namespace {

using Samples = std::vector<int16_t>;

// A double, so that i / kRate divides in floating point. It has to match the 44100 Hz that SoundOf
// gives its buffers.
constexpr double kRate = 44100;

// One row of the table of changes. An absent step counts as a ratio of 1, so the tests can
// multiply a frequency by Pitch() and divide a time by Speed() without asking which step is there.
struct Change {
    const char* name;
    std::optional<ConversionStep> pitch, speed;

    double Pitch() const { return pitch ? pitch->factor : 1.0; }
    double Speed() const { return speed ? speed->factor : 1.0; }
    ConversionChain Chain(bool keepFormants = false) const {
        ConversionChain chain{pitch, speed, ConversionMethod::kStudio};
        chain.keepFormants = keepFormants;
        return chain;
    }
};

// The factors are powers of two by semitones: 2^(2/12) = 1.12246 and 2^(-5/12) = 0.74915. The
// formant test picks the two pitch changes by index, so they must stay first.
const Change kChanges[] = {
    {"two semitones up", ConversionStep{1.1224620f, 8820}, {}},
    {"five semitones down", ConversionStep{0.7491535f, 8820}, {}},
    {"slower", {}, ConversionStep{0.75f, 6615}},
    {"faster", {}, ConversionStep{1.25f, 6615}},
};

// Mono in and mono out: the samples become a one-channel buffer, and channel 0 of the converted
// sound is returned.
Samples Converted(const Samples& in, const ConversionChain& chain) {
    const OwnedSound source = SoundOf({in}, static_cast<uint32_t>(in.size()));
    OwnedSound stage, out;
    ConvertChain(source, chain, stage, out);
    return ChannelsOf(out)[0];
}

// Partial k starts at a phase of k radians, which keeps the partials of a chord from starting in
// step. The sum can reach amplitude times the number of partials, and that product must fit in 16
// bits.
Samples Partials(const std::vector<double>& frequencies, uint32_t frames, double amplitude) {
    Samples out(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        double v = 0;
        for (size_t k = 0; k < frequencies.size(); ++k)
            v += std::sin(2 * M_PI * frequencies[k] * i / kRate + static_cast<double>(k));
        out[i] = static_cast<int16_t>(std::lround(amplitude * v));
    }
    return out;
}

// Sinusoids of the given frequencies fitted jointly to each 50 ms block of x[from, to):
// each one's amplitude and phase per block.
struct Fit {
    // Both grow together, one entry a block, so entry b belongs to the block that starts at from +
    // 2205 * b.
    std::vector<double> amplitude, phase;
};

// The partials are solved for together because 50 ms is too short to tell close ones apart singly:
// 130.81 and 164.81 Hz differ by less than two cycles in a block, so each would leak into the
// other's estimate. Samples after the last whole block are left out, and a range shorter than one
// block gives empty vectors.
std::vector<Fit> FitPartials(const Samples& x, size_t from, size_t to, const std::vector<double>& partials) {
    std::vector<Fit> fits(partials.size());
    // Two unknowns for each partial, the weights of its cosine and its sine; together they stand
    // for any amplitude and phase.
    const size_t block = 2205, n = partials.size() * 2;
    for (size_t a = from; a + block <= to; a += block) {
        // Normal equations of the joint least-squares fit, solved by elimination.
        std::vector<std::vector<double>> m(n, std::vector<double>(n + 1, 0.0));
        std::vector<double> basis(n);
        for (size_t i = a; i < a + block; ++i) {
            for (size_t k = 0; k < partials.size(); ++k) {
                // Time counts from the start of x, not of the block. A partial at exactly the
                // expected frequency therefore shows the same phase in each block, and CentsOff
                // can read any drift as a frequency error.
                const double w = 2 * M_PI * partials[k] * static_cast<double>(i) / kRate;
                basis[2 * k] = std::cos(w), basis[2 * k + 1] = std::sin(w);
            }
            // Columns 0 to n - 1 gather the products of the basis functions with each other;
            // column n gathers their products with the signal, the right-hand side.
            for (size_t r = 0; r < n; ++r) {
                for (size_t c = 0; c < n; ++c) m[r][c] += basis[r] * basis[c];
                m[r][n] += basis[r] * x[i];
            }
        }
        // There is no row exchange: the matrix is symmetric and positive definite while the
        // frequencies are distinct and above zero, so the diagonal can serve as pivot. The same
        // frequency given twice would make it singular.
        for (size_t p = 0; p < n; ++p)
            for (size_t r = p + 1; r < n; ++r) {
                const double f = m[r][p] / m[p][p];
                for (size_t c = p; c <= n; ++c) m[r][c] -= f * m[p][c];
            }
        std::vector<double> coef(n);
        // Back substitution from the last row up, since each row needs the coefficients after it.
        // The test r-- > 0 lets an unsigned index reach 0 and stop there.
        for (size_t r = n; r-- > 0;) {
            double v = m[r][n];
            for (size_t c = r + 1; c < n; ++c) v -= m[r][c] * coef[c];
            coef[r] = v / m[r][r];
        }
        for (size_t k = 0; k < partials.size(); ++k) {
            // c * cos(w) + s * sin(w) is one sinusoid of amplitude hypot(c, s); atan2 of the same
            // pair gives its phase.
            fits[k].amplitude.push_back(std::hypot(coef[2 * k], coef[2 * k + 1]));
            fits[k].phase.push_back(std::atan2(coef[2 * k + 1], coef[2 * k]));
        }
    }
    return fits;
}

// The frequency error, in cents, from the phase's drift from block to block.
double CentsOff(const std::vector<double>& phase, double frequency) {
    // Phases come from atan2 and jump by a full turn at the edge of its range. Each step is
    // brought to its nearest equivalent within half a turn, so the true drift must stay below half
    // a turn a block, which is 10 Hz at 50 ms.
    std::vector<double> unwrapped = phase;
    for (size_t i = 1; i < unwrapped.size(); ++i)
        unwrapped[i] = unwrapped[i - 1] + std::remainder(unwrapped[i] - unwrapped[i - 1], 2 * M_PI);
    const double n = static_cast<double>(unwrapped.size());
    // Sums for a straight line fitted through all the phases. At least two blocks are needed, or
    // the divisor of the slope is zero.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < unwrapped.size(); ++i) {
        const double t = static_cast<double>(i) * 2205 / kRate;
        sx += t, sy += unwrapped[i], sxx += t * t, sxy += t * unwrapped[i];
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);  // radians a second
    // Radians a second over 2 pi is an error in Hz, and 1200 cents make an octave. At 330 Hz, 0.1
    // cent is about 0.02 Hz.
    return 1200 * std::log2((frequency + slope / (2 * M_PI)) / frequency);
}

TEST(StudioConversion, TonesAndChordsKeepTheirPartials) {
    const struct {
        const char* name;
        std::vector<double> partials;
    } sounds[] = {
        {"a tone", {330.0}},
        {"a chord", {220.0, 277.18, 329.63}},
        {"a low close chord", {130.81, 164.81, 196.0}},
    };
    for (const auto& sound : sounds) {
        // The level is shared among the partials, so the sum stays within 9000: a chord of three
        // gets 3000 each.
        const double amplitude = 9000.0 / static_cast<double>(sound.partials.size());
        const Samples in = Partials(sound.partials, static_cast<uint32_t>(4 * kRate), amplitude);
        for (const Change& change : kChanges) {
            SCOPED_TRACE(std::string(sound.name) + ", " + change.name);
            const Samples out = Converted(in, change.Chain());
            // Only the pitch ratio moves the partials. A change of speed must leave them where
            // they were, and Pitch() is then 1.
            std::vector<double> expected;
            for (const double f : sound.partials) expected.push_back(f * change.Pitch());
            // Near the sound's start, which is an attack, and near its end the fine analysis
            // alone plays: a low chord's partials lie too close for it.
            const size_t from = static_cast<size_t>(0.9 * kRate), to = out.size() - static_cast<size_t>(0.7 * kRate);
            const std::vector<Fit> fits = FitPartials(out, from, to, expected);
            for (size_t k = 0; k < expected.size(); ++k) {
                SCOPED_TRACE("partial at " + std::to_string(expected[k]) + " Hz");
                const Fit& fit = fits[k];
                // The weakest and the strongest block are checked rather than the mean, so a level
                // that wavers fails even if it is right on average. 0.05 dB is about 0.6 percent.
                const auto [least, most] = std::minmax_element(fit.amplitude.begin(), fit.amplitude.end());
                EXPECT_NEAR(20 * std::log10(*least / amplitude), 0.0, 0.05);
                EXPECT_NEAR(20 * std::log10(*most / amplitude), 0.0, 0.05);
                EXPECT_LT(std::fabs(CentsOff(fit.phase, expected[k])), 0.1);
            }
        }
    }
}

// Hits after silence: each starts where the speed puts it, at its level, and nothing of it
// sounds before.
TEST(StudioConversion, AnAttackAfterSilenceComesOnTimeAtItsLevelWithNothingBefore) {
    const uint32_t frames = static_cast<uint32_t>(3 * kRate);
    // The hits lie further apart than the 12000 samples each one lasts, so they never overlap, and
    // the last ends at 113000, inside the 132300 frames.
    const uint32_t hits[] = {2205, 30000, 62000, 101000};
    Samples in(frames, 0);
    for (size_t h = 0; h < std::size(hits); ++h) {
        for (uint32_t i = 0; i < 12000; ++i) {
            const double t = i / kRate;
            // A linear rise over 22 samples, half a millisecond, makes the attack sharp without a
            // step.
            const double rise = std::min(1.0, i / 22.0);
            // Each hit has its own low tone, 90, 220, 350 and 480 Hz, under a wavering 2300 Hz one
            // at half the level. The sum stays within 1.5, so the peak is at most 18000 and fits
            // the sample type.
            const double ring = std::sin(2 * M_PI * (90.0 + 130.0 * static_cast<double>(h)) * t) +
                                0.5 * std::sin(2 * M_PI * 2300 * t + std::sin(2 * M_PI * 37 * t));
            in[hits[h] + i] = static_cast<int16_t>(std::lround(12000 * rise * std::exp(-t * 18) * ring));
        }
    }
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        const Samples out = Converted(in, change.Chain());
        for (const uint32_t hit : hits) {
            // Only speed moves a hit: the one at 30000 is due at 24000 at speed 1.25 and at 40000
            // at speed 0.75.
            const auto at = static_cast<size_t>(std::lround(hit / change.Speed()));
            SCOPED_TRACE("hit at " + std::to_string(at));
            // Where the output first reaches a tenth of the input's peak: within a millisecond.
            size_t onset = at - 200;
            while (std::abs(int{out[onset]}) < 1200) ++onset;
            // 44 samples are a millisecond. Both bounds are written as sums because the positions
            // are unsigned and a difference could wrap.
            EXPECT_LE(onset, at + 44);
            EXPECT_GE(onset + 44, at);
            // Gives the sample of greatest magnitude with its sign, so the callers take fabs of
            // the result.
            const auto peakOf = [](const Samples& x, size_t a, size_t b) {
                return static_cast<double>(*std::max_element(x.begin() + a, x.begin() + b, [](int16_t p, int16_t q) {
                    return std::abs(int{p}) < std::abs(int{q});
                }));
            };
            // Each 20 ms window starts at its own sound's onset, so the lateness allowed above
            // does not count against the level.
            const double outPeak = std::fabs(peakOf(out, onset, onset + 882));
            const double inPeak = std::fabs(peakOf(in, hit, hit + 882));
            EXPECT_NEAR(20 * std::log10(outPeak / inPeak), 0.0, 1.0);
            double before = 0, after = 0;
            for (size_t i = onset - 2646; i < onset - 220; ++i) before += static_cast<double>(out[i]) * out[i];
            for (size_t i = onset; i < onset + 2426; ++i) after += static_cast<double>(out[i]) * out[i];
            // The floor of 1e-3 keeps the logarithm finite when the stretch before is wholly
            // silent.
            EXPECT_LT(10 * std::log10(std::max(before, 1e-3) / after), -60.0);
        }
    }
}

// A voice of harmonics under three formants, moved five semitones either way: with the
// formants kept its spectral envelope stays, without it moves with the pitch.
TEST(StudioConversion, KeptFormantsStayWhereTheVoiceHadThem) {
    const uint32_t frames = static_cast<uint32_t>(2 * kRate);
    const double f0 = 150.0;
    // Each formant is a bell on a scale of octaves, with its width in octaves: the one at 700 Hz
    // falls to about 0.61 of its level at 832 Hz, a quarter octave up. The added 0.01 keeps the
    // harmonics between formants from vanishing.
    const auto envelope = [](double f) {
        double v = 0;
        for (const auto& [centre, width, level] : {std::tuple{700.0, 0.25, 1.0}, {1200.0, 0.25, 0.6}, {2600.0, 0.2, 0.3}})
            v += level * std::exp(-0.5 * std::pow(std::log2(f / centre) / width, 2));
        return v + 0.01;
    };
    Samples in(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        double v = 0;
        // The k * k phases scatter the harmonics, so that their peaks do not line up and the sum
        // stays smaller.
        for (int k = 1; k * f0 < 8000; ++k) v += envelope(k * f0) * std::sin(2 * M_PI * k * f0 * i / kRate + k * k);
        in[i] = static_cast<int16_t>(std::lround(2500 * v));
    }
    // The centre of the harmonics' energy on a scale of semitones.
    const auto centre = [](const Samples& x, double fundamental) {
        std::vector<double> partials;
        for (int k = 1; k * fundamental < 5000; ++k) partials.push_back(k * fundamental);
        double weighed = 0, total = 0;
        const std::vector<Fit> fits = FitPartials(x, 22050, x.size() - 22050, partials);
        for (size_t k = 0; k < partials.size(); ++k) {
            const Fit& fit = fits[k];
            const double a = std::accumulate(fit.amplitude.begin(), fit.amplitude.end(), 0.0) /
                             static_cast<double>(fit.amplitude.size());
            weighed += a * a * 12 * std::log2(partials[k]);
            total += a * a;
        }
        return weighed / total;
    };
    // The same measure taken on the input. Only differences from it are judged, so the scale's
    // zero point cancels out.
    const double before = centre(in, f0);
    for (const Change& change : {kChanges[0], kChanges[1]}) {
        const double semitones = 12 * std::log2(change.Pitch());
        for (const bool keep : {true, false}) {
            SCOPED_TRACE(std::string(change.name) + (keep ? ", formants kept" : ""));
            // The shifts at stake are +2 and -5 semitones. With a tolerance of 1, the kept and the
            // moved result can be told apart even for the smaller shift.
            const double moved = centre(Converted(in, change.Chain(keep)), f0 * change.Pitch()) - before;
            if (keep)
                EXPECT_NEAR(moved, 0.0, 1.0);
            else
                EXPECT_NEAR(moved, semitones, 1.0);
        }
    }
}

TEST(StudioConversion, RefusesWhatItCannotConvert) {
    const ConversionStep up{1.2f, 8820};
    EXPECT_THROW(StudioConversion(7, 44100, 1000, {up, {}, ConversionMethod::kStudio}), ConversionError);
    EXPECT_THROW(StudioConversion(1, 44100, 1000, {ConversionStep{-1.0f, 8820}, {}, ConversionMethod::kStudio}),
                 ConversionError);
    // The exception is caught by hand because its fault code is checked too. ADD_FAILURE catches
    // the case where nothing is thrown, which would otherwise pass in silence.
    for (const ConversionMethod other : {ConversionMethod::kClassic, ConversionMethod::kSmooth}) {
        ConversionChain chain{up, {}, other};
        chain.keepFormants = true;
        try {
            MakeConversion(1, 44100, 1000, chain);
            ADD_FAILURE() << "keeping formants was taken by another method";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.fault(), ConversionFault::FormantsNeedStudio);
        }
    }
    // Segment lengths are the other methods' business.
    EXPECT_NO_THROW(StudioConversion(1, 44100, 1000, {ConversionStep{1.2f, 0}, {}, ConversionMethod::kStudio}));
}

// 15 s of stereo, plucks for 5 s and then a held chord, across more than one block: any
// threads, pieces, chunks and order give the whole run's samples, and any range alone too.
TEST(StudioConversion, TheSamplesDoNotDependOnHowTheWorkIsSplit) {
    // 15 s at 44100 Hz.
    constexpr uint32_t kFrames = 661500;
    Samples left(kFrames), right(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        const double t = i / kRate;
        // Time since the last pluck, starting again every 0.37 s. Each pluck is 40 Hz above the
        // one before, from 180 up to 700 Hz, and its sine starts at zero.
        const double since = std::fmod(t, 0.37);
        const double pluck = t < 5 ? std::exp(-since * 12) * std::sin(2 * M_PI * (180 + 40 * std::floor(t / 0.37)) * since) : 0;
        const double chord = t >= 5 ? std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277.18 * t) : 0;
        left[i] = static_cast<int16_t>(std::lround(9000 * pluck + 6000 * chord));
        // The chord is inverted and the levels differ from the left, so channels that are swapped
        // or mixed show up in the comparison.
        right[i] = static_cast<int16_t>(std::lround(7000 * pluck - 5000 * chord));
    }
    const OwnedSound in = SoundOf({left, right}, kFrames);
    const ConversionChain chain = ConversionChain::For(1.1225f, 0, 0.8f, 0, ConversionMethod::kStudio);
    OwnedSound stage, whole;
    ConvertChain(in, chain, stage, whole);
    const reference::Channels expected = ChannelsOf(whole);
    const ConversionStream stream(2, kFrames, chain, 44100);
    // The odd sizes put the seams in awkward places: chunks of 777 fit neither pieces of 1000 nor
    // the length of the sound evenly. The last row also asks for the output in order.
    const struct {
        unsigned threads;
        uint32_t minFramesPerThread, chunk;
        FrameOrder order;
    } splits[] = {
        {1, 1u << 16, 1u << 16, FrameOrder::kAny},
        {3, 1000, 777, FrameOrder::kAny},
        {2, 100003, 5000, FrameOrder::kInOrder},
    };
    for (const auto& s : splits) {
        std::ostringstream what;
        what << s.threads << " threads, pieces of " << s.minFramesPerThread << ", chunks of " << s.chunk
             << (s.order == FrameOrder::kInOrder ? ", in order" : "");
        Tuning tuning;
        tuning.threads = s.threads;
        tuning.minFramesPerThread = s.minFramesPerThread;
        tuning.streamChunkFrames = s.chunk;
        // Sized in full beforehand, because the sink writes each piece at its own position and
        // pieces may arrive in any order.
        reference::Channels got(2, Samples(stream.OutputFrames()));
        RunConversion(
            stream.conversion(),
            [&](uint64_t first, uint32_t count, int16_t* const* to) {
                for (int c = 0; c < 2; ++c) std::copy_n(in.samples[c] + first, count, to[c]);
            },
            [&](uint64_t first, uint32_t count, const int16_t* const* from) {
                for (int c = 0; c < 2; ++c) std::copy_n(from[c], count, got[c].begin() + first);
            },
            {}, s.order, tuning);
        // Equality is exact, with no tolerance for rounding at a seam, and the length has to agree
        // as well.
        EXPECT_TRUE(got == expected) << what.str();
    }
}

}  // namespace
