// SPDX-License-Identifier: GPL-3.0-or-later
// The smooth method on sounds whose right result is known by its properties: a steady
// tone stays at its pitch and level, an attack comes whole and on time, lengths follow
// the speed, and the samples do not depend on how the work is split.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/smooth/smooth.h"
#include "convert/runner.h"
#include "convert/speed_stage.h"
#include "convert/stream.h"
#include "sound_fixture.h"
#include "tests/resource_limit.h"

namespace {

using Samples = std::vector<int16_t>;

constexpr double kRate = 44100;

struct Change {
    const char* name;
    std::optional<ConversionStep> pitch, speed;

    double Pitch() const { return pitch ? pitch->factor : 1.0; }
    double Speed() const { return speed ? speed->factor : 1.0; }
    ConversionChain Chain() const { return {pitch, speed, ConversionMethod::kSmooth}; }
};

// The default segment lengths at 44.1 kHz: 200 ms for the pitch, 150 ms for the speed.
const Change kChanges[] = {
    {"two semitones up", ConversionStep{1.1224620f, 8820}, {}},
    {"five semitones down", ConversionStep{0.7491535f, 8820}, {}},
    {"slower", {}, ConversionStep{0.75f, 6615}},
    {"faster", {}, ConversionStep{1.25f, 6615}},
    {"both", ConversionStep{1.1225f, 8820}, ConversionStep{1.25f, 6615}},
};

reference::Channels Convert(const OwnedSound& in, const Change& change, const Tuning& tuning = {}) {
    OwnedSound out;
    ConvertSmooth(in, out, change.Chain(), {}, tuning);
    return ChannelsOf(out);
}

Samples Tone(double frequency, uint32_t frames, double amplitude) {
    Samples out(frames);
    for (uint32_t i = 0; i < frames; ++i)
        out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * frequency * i / kRate)));
    return out;
}

// Frequency from the upward zero crossings over [from, to), placed between samples.
double CrossingFrequency(const int16_t* x, size_t from, size_t to) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double at = static_cast<double>(i - 1) + static_cast<double>(-x[i - 1]) / (x[i] - x[i - 1]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return (crossings - 1) * kRate / (last - first);
}

// The amplitude of a sinusoid of the given frequency fitted to each block of x[from, to).
std::vector<double> BlockAmplitudes(const int16_t* x, size_t from, size_t to, double frequency, size_t block) {
    std::vector<double> amplitudes;
    const double w = 2 * M_PI * frequency / kRate;
    for (size_t a = from; a + block <= to; a += block) {
        double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
        for (size_t i = a; i < a + block; ++i) {
            const double c = std::cos(w * i), s = std::sin(w * i);
            cc += c * c, ss += s * s, cs += c * s, xc += x[i] * c, xs += x[i] * s;
        }
        const double det = cc * ss - cs * cs;
        const double p = (xc * ss - xs * cs) / det, q = (xs * cc - xc * cs) / det;
        amplitudes.push_back(std::hypot(p, q));
    }
    return amplitudes;
}

TEST(SmoothConversion, SteadyTonesKeepTheirPitchAndLevel) {
    constexpr double kAmplitude = 16384;  // -6 dBFS
    for (const double frequency : {110.0, 440.0, 3000.0}) {
        const Samples tone = Tone(frequency, 66150, kAmplitude);
        const OwnedSound in = SoundOf({tone}, 66150);
        for (const Change& change : kChanges) {
            SCOPED_TRACE(std::to_string(frequency) + " Hz, " + change.name);
            const Samples out = Convert(in, change)[0];
            const int16_t* y = out.data();
            const size_t from = 8820, to = out.size() - 8820;  // away from the ends
            const double expected = frequency * change.Pitch();
            const double cents = 1200 * std::log2(CrossingFrequency(y, from, to) / expected);
            EXPECT_LT(std::fabs(cents), 1.0);
            const std::vector<double> levels = BlockAmplitudes(y, from, to, expected, 882);
            const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
            EXPECT_GT(*low, kAmplitude * 0.995);
            EXPECT_LT(*high, kAmplitude * 1.005);
        }
    }
}

// Residual power over fitted power of sinusoids at `frequencies` (free amplitude and phase
// each) fitted by least squares to each block of x[from, to).
std::vector<double> BlockResiduals(const int16_t* x, size_t from, size_t to, const std::vector<double>& frequencies,
                                   size_t block) {
    const size_t n = 2 * frequencies.size();
    const auto basisAt = [&](size_t i, std::vector<double>& basis) {
        for (size_t k = 0; k < frequencies.size(); ++k) {
            const double w = 2 * M_PI * frequencies[k] / kRate * static_cast<double>(i);
            basis[2 * k] = std::cos(w);
            basis[2 * k + 1] = std::sin(w);
        }
    };
    std::vector<double> residuals, basis(n);
    for (size_t a = from; a + block <= to; a += block) {
        std::vector<std::vector<double>> m(n, std::vector<double>(n + 1, 0.0));  // normal equations
        for (size_t i = a; i < a + block; ++i) {
            basisAt(i, basis);
            for (size_t r = 0; r < n; ++r) {
                for (size_t c = 0; c < n; ++c) m[r][c] += basis[r] * basis[c];
                m[r][n] += basis[r] * x[i];
            }
        }
        for (size_t r = 0; r < n; ++r)  // Gauss-Jordan; a block holds many periods of each
            for (size_t q = 0; q < n; ++q) {
                if (q == r) continue;
                const double f = m[q][r] / m[r][r];
                for (size_t c = r; c <= n; ++c) m[q][c] -= f * m[r][c];
            }
        double fit = 0, rest = 0;
        for (size_t i = a; i < a + block; ++i) {
            basisAt(i, basis);
            double y = 0;
            for (size_t r = 0; r < n; ++r) y += m[r][n] / m[r][r] * basis[r];
            fit += y * y;
            rest += (x[i] - y) * (x[i] - y);
        }
        residuals.push_back(rest / std::max(fit, 1.0));
    }
    return residuals;
}

// A held chord in equal temperament has no lag at which its notes all line up, so every
// splice leaves a mark on it: it is spliced seldom, and most of it comes through untouched.
TEST(SmoothConversion, AHeldChordIsSplicedSeldom) {
    constexpr uint32_t kFrames = 132300;  // 3 s
    const double notes[] = {220.0, 220.0 * std::pow(2.0, 4 / 12.0), 220.0 * std::pow(2.0, 7 / 12.0)};
    Samples chord(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        double v = 0;
        for (int k = 0; k < 3; ++k) v += std::sin(2 * M_PI * notes[k] * i / kRate + k);
        chord[i] = static_cast<int16_t>(std::lround(5000 * v));
    }
    const OwnedSound in = SoundOf({chord}, kFrames);
    for (const Change& change : {kChanges[1], kChanges[2], kChanges[3]}) {
        SCOPED_TRACE(change.name);
        const Samples out = Convert(in, change)[0];
        const size_t from = 8820, to = out.size() - 8820;
        std::vector<double> expected;
        for (const double f : notes) expected.push_back(f * change.Pitch());
        // Blocks of 50 ms: more than half of them within -36 dB of the three notes alone.
        const std::vector<double> residuals = BlockResiduals(out.data(), from, to, expected, 2205);
        const auto clean = std::count_if(residuals.begin(), residuals.end(), [](double r) { return r < 2.5e-4; });
        EXPECT_GT(2 * clean, static_cast<std::ptrdiff_t>(residuals.size())) << clean << " of " << residuals.size();
    }
}

// A decaying 1 kHz cosine at full level from frame 0, silence, and the same burst again.
Samples Bursts(uint32_t frames, uint32_t second) {
    Samples out(frames, 0);
    for (uint32_t start : {0u, second})
        for (uint32_t i = 0; i < 13230 && start + i < frames; ++i)
            out[start + i] = static_cast<int16_t>(std::lround(20000 * std::exp(-static_cast<double>(i) / 2000.0) * std::cos(2 * M_PI * 1000 * i / kRate)));
    return out;
}

TEST(SmoothConversion, TheFirstFrameAndAnAttackAfterSilenceComeWholeAndOnTime) {
    constexpr uint32_t kFrames = 88200, kSecond = 35280;  // 2 s; the second burst at 0.8 s
    const OwnedSound in = SoundOf({Bursts(kFrames, kSecond)}, kFrames);
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        const Samples out = Convert(in, change)[0];
        const int16_t* y = out.data();
        // No fade-in: the output starts at the input's level.
        EXPECT_NEAR(y[0], 20000, 400);
        // The second attack starts where its time lands, at full level...
        const auto onset = static_cast<size_t>(kSecond / change.Speed());
        size_t first = onset - 2000;
        while (std::abs(y[first]) < 2000) ++first;
        EXPECT_LE(std::fabs(static_cast<double>(first) - onset), 0.002 * kRate) << "at " << first << ", not " << onset;
        int peak = 0;
        for (size_t i = first; i < first + 90; ++i) peak = std::max(peak, std::abs(int{y[i]}));
        EXPECT_GT(peak, 19000);
        // ...and nothing of it is heard before: the 5 to 60 ms ahead of it are as silent as
        // the input there.
        int before = 0;
        for (size_t i = onset - 2646; i < onset - 220; ++i) before = std::max(before, std::abs(int{y[i]}));
        EXPECT_LE(before, 1);
    }
}

TEST(SmoothConversion, LengthsFollowTheSpeedAndThePitchKeepsThem) {
    const struct {
        std::optional<ConversionStep> pitch, speed;
    } changes[] = {
        {ConversionStep{1.5f, 8820}, {}},
        {ConversionStep{0.5f, 100}, {}},
        {{}, ConversionStep{0.75f, 6615}},
        {{}, ConversionStep{1.25f, 2}},
        {{}, ConversionStep{3.0f, 6615}},
        {ConversionStep{0.8f, 8820}, ConversionStep{1.3f, 6615}},
        {ConversionStep{1.1225f, 8820}, ConversionStep{0.4f, 6615}},
        {{}, {}},
    };
    // Empty, a frame, a few, shorter than a segment, a few cells.
    for (const uint32_t frames : {0u, 1u, 3u, 100u, 5000u, 70000u}) {
        Samples noise(frames);
        for (uint32_t i = 0; i < frames; ++i) noise[i] = static_cast<int16_t>((i * 7919u) % 20001u) - 10000;
        const OwnedSound in = SoundOf({noise, noise}, frames);
        for (const auto& c : changes) {
            const uint32_t expected = c.speed ? SpeedOutputFrames(frames, c.speed->factor) : frames;
            const ConversionChain chain{c.pitch, c.speed, ConversionMethod::kSmooth};
            std::ostringstream what;
            what << frames << " frames, pitch " << (c.pitch ? c.pitch->factor : 1) << ", speed "
                 << (c.speed ? c.speed->factor : 1);
            OwnedSound stage, out;
            ConvertChain(in, chain, stage, out);
            EXPECT_EQ(out.frames, expected) << what.str();
            EXPECT_EQ(out.channels, 2) << what.str();
            // In order as well: every frame written once, one piece after the other, none empty.
            const ConversionStream stream(2, frames, chain, 44100);
            EXPECT_EQ(stream.OutputFrames(), expected) << what.str();
            uint64_t written = 0;
            RunConversion(
                stream.conversion(),
                [&](uint64_t first, uint32_t count, int16_t* const* to) {
                    for (int ch = 0; ch < 2; ++ch) std::copy_n(in.samples[ch] + first, count, to[ch]);
                },
                [&](uint64_t first, uint32_t count, const int16_t* const*) {
                    EXPECT_EQ(first, written) << what.str();
                    EXPECT_GT(count, 0u) << what.str();
                    written += count;
                },
                {}, FrameOrder::kInOrder, Tuning{});
            EXPECT_EQ(written, expected) << what.str();
        }
    }
}

// What a stream hands its writer. In order, the reader's and the writer's calls are
// checked against what FrameOrder::kInOrder promises.
struct Collected {
    reference::Channels channels;
    std::vector<int> writes;
    bool inOrder = true;
};

Collected RunStream(const ConversionStream& stream, const OwnedSound& in, const Tuning& tuning, FrameOrder order) {
    Collected got;
    got.channels.assign(in.channels, Samples(stream.OutputFrames()));
    got.writes.assign(stream.OutputFrames(), 0);
    std::mutex lock;
    std::atomic<int> inside{0};
    uint64_t lastRead = 0, written = 0;
    const FrameReader read = [&](uint64_t first, uint32_t count, int16_t* const* to) {
        if (order == FrameOrder::kInOrder) {
            if (inside++ != 0 || first < lastRead) got.inOrder = false;
            lastRead = first;
        }
        for (int c = 0; c < in.channels; ++c) std::copy_n(in.samples[c] + first, count, to[c]);
        if (order == FrameOrder::kInOrder) --inside;
    };
    const FrameWriter write = [&](uint64_t first, uint32_t count, const int16_t* const* from) {
        const std::lock_guard<std::mutex> hold(lock);
        if (order == FrameOrder::kInOrder && first != written) got.inOrder = false;
        written = first + count;
        for (size_t c = 0; c < got.channels.size(); ++c) std::copy_n(from[c], count, &got.channels[c][first]);
        for (uint32_t i = 0; i < count; ++i) ++got.writes[first + i];
    };
    RunConversion(stream.conversion(), read, write, {}, order, tuning);
    return got;
}

// 30 s of stereo: plucks that come and go for 8 s, then a chord held for the rest, so that
// the splicing restarts at onsets and, with none for a long while, at a quiet point.
OwnedSound LongSound() {
    constexpr uint32_t kFrames = 1323000;
    Samples left(kFrames), right(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        const double t = i / kRate;
        double pluck = 0;
        if (t < 8) {
            const double since = std::fmod(t, 0.37);
            pluck = std::exp(-since * 12) * std::sin(2 * M_PI * (180 + 40 * std::floor(t / 0.37)) * since);
        }
        const double chord = t >= 8 ? std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277.18 * t) : 0;
        left[i] = static_cast<int16_t>(std::lround(9000 * pluck + 6000 * chord));
        right[i] = static_cast<int16_t>(std::lround(7000 * pluck - 5000 * chord));
    }
    return SoundOf({left, right}, kFrames);
}

TEST(SmoothConversion, TheSamplesDoNotDependOnHowTheWorkIsSplit) {
    const OwnedSound in = LongSound();
    for (const Change& change : {kChanges[4], kChanges[2]}) {
        SCOPED_TRACE(change.name);
        const reference::Channels expected = Convert(in, change);
        const struct {
            unsigned threads;
            uint32_t minFramesPerThread;
            uint32_t chunk;
            KernelLevel kernels;
            FrameOrder order;
        } splits[] = {
            {1, 1u << 16, 1u << 16, BestKernelLevel(), FrameOrder::kAny},
            {3, 1000, 777, BestKernelLevel(), FrameOrder::kAny},
            {2, 100003, 5000, KernelLevel::Plain, FrameOrder::kAny},  // pieces off the cell grid
            {3, 70000, 1u << 16, KernelLevel::Sse2, FrameOrder::kInOrder},
            {1, 1u << 16, 777, BestKernelLevel(), FrameOrder::kInOrder},
        };
        const ConversionStream stream(2, in.frames, change.Chain(), 44100);
        for (const auto& s : splits) {
            std::ostringstream what;
            what << s.threads << " threads, pieces of " << s.minFramesPerThread << " frames at least, chunks of "
                 << s.chunk << ", kernels " << static_cast<int>(s.kernels)
                 << (s.order == FrameOrder::kInOrder ? ", in order" : "");
            Tuning tuning;
            tuning.threads = s.threads;
            tuning.minFramesPerThread = s.minFramesPerThread;
            tuning.streamChunkFrames = s.chunk;
            tuning.kernels = s.kernels;
            const Collected got = RunStream(stream, in, tuning, s.order);
            EXPECT_TRUE(got.channels == expected) << what.str();
            EXPECT_TRUE(std::all_of(got.writes.begin(), got.writes.end(), [](int n) { return n == 1; })) << what.str();
            EXPECT_TRUE(got.inOrder) << what.str();
            if (s.order == FrameOrder::kAny) {
                EXPECT_TRUE(Convert(in, change, tuning) == expected) << what.str();
            }
        }

        // Starting anywhere gives the samples a whole run gives there: mid-cell, in the held
        // chord far from any onset, across the quiet point and at the end. Nothing before
        // InputFloor is read.
        const SmoothConversion conversion(2, 44100, in.frames, change.Chain(), BestKernelLevel());
        const uint32_t total = conversion.OutputFrames();
        const std::pair<uint32_t, uint32_t> ranges[] = {
            {0, 100}, {3 * 65536 + 17, 5 * 65536 + 3}, {600000, 600001}, {700000, 900000}, {total - 1000, total}};
        for (const auto& range : ranges) {
            const uint32_t lo = range.first, hi = range.second;
            reference::Channels part(2, Samples(hi - lo));
            uint64_t lowest = UINT64_MAX;
            conversion.Run(
                lo, hi,
                [&](uint64_t first, uint32_t count, int16_t* const* to) {
                    lowest = std::min(lowest, first);
                    for (int c = 0; c < 2; ++c) std::copy_n(in.samples[c] + first, count, to[c]);
                },
                [&](uint64_t first, uint32_t count, const int16_t* const* from) {
                    for (int c = 0; c < 2; ++c) std::copy_n(from[c], count, part[c].begin() + (first - lo));
                });
            for (int c = 0; c < 2; ++c)
                EXPECT_TRUE(std::equal(part[c].begin(), part[c].end(), expected[c].begin() + lo))
                    << "frames " << lo << " to " << hi << ", channel " << c;
            EXPECT_GE(lowest, conversion.InputFloor(lo)) << "frames " << lo << " to " << hi;
        }
    }
}

// Where the splicing restarts decides how far back a run starting at some cell reads:
// InputFloor must hold for any start, whether a block boundary's restart is its quiet point,
// an onset that ruled the quiet point out (up to half a block before the boundary, or just
// after it), or neither near the sound's end; on a tone, on silence, and where onsets come
// every few tenths of a second.
TEST(SmoothConversion, NoRunReadsBelowItsInputFloor) {
    constexpr uint32_t kBlock = 1u << 19, kFrames = 5 * kBlock + 300000;
    const auto click = [](Samples& sound, int64_t at) {
        for (uint32_t i = 0; i < 400; ++i)
            sound[at + i] = static_cast<int16_t>(std::lround(30000 * std::exp(-i / 80.0) * (i % 2 ? 1 : -1)));
    };
    // Half a block less a little before the second boundary, just after the third, a
    // quarter block before the fourth; none near the first and the fifth.
    const int64_t nearBoundaries[] = {int64_t{2} * kBlock - kBlock / 2 + 3000, int64_t{3} * kBlock + 9000,
                                      int64_t{4} * kBlock - kBlock / 4};
    Samples tone = Tone(220, kFrames, 5000), silence(kFrames), busy = Tone(330, kFrames, 3000);
    for (const int64_t at : nearBoundaries) {
        click(tone, at);
        click(silence, at);
    }
    for (int64_t at = 1000; at + 400 < kFrames; at += 13000 + at % 3001) click(busy, at);
    const struct {
        const char* name;
        const Samples& sound;
        const Change& change;
    } cases[] = {
        {"tone, five semitones down", tone, kChanges[1]}, {"tone, slower", tone, kChanges[2]},
        {"tone, both", tone, kChanges[4]},                 {"silence, faster", silence, kChanges[3]},
        {"busy, both", busy, kChanges[4]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OwnedSound in = SoundOf({c.sound}, kFrames);
        const SmoothConversion conversion(1, 44100, kFrames, c.change.Chain(), BestKernelLevel());
        for (uint32_t lo = 0; lo < conversion.OutputFrames(); lo += SmoothConversion::kCellFrames) {
            uint64_t lowest = UINT64_MAX;
            conversion.Run(
                lo, lo + 1,
                [&](uint64_t first, uint32_t count, int16_t* const* to) {
                    lowest = std::min(lowest, first);
                    std::copy_n(in.samples[0] + first, count, to[0]);
                },
                [](uint64_t, uint32_t, const int16_t* const*) {});
            EXPECT_GE(lowest, conversion.InputFloor(lo)) << "from output frame " << lo;
        }
    }
}

// Long enough that an in-order run lets go of the input its first pieces read: a minute
// and a half of one held tone after a few plucks.
TEST(SmoothConversion, InOrderALongSoundComesOutAsWhole) {
    constexpr uint32_t kFrames = 4000000;
    Samples tone(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        const double t = i / kRate;
        const double pluck = t < 3 ? std::exp(-std::fmod(t, 0.5) * 12) : 0.0;
        tone[i] = static_cast<int16_t>(std::lround((6000 + 9000 * pluck) * std::sin(2 * M_PI * 330 * t)));
    }
    const OwnedSound in = SoundOf({tone}, kFrames);
    const Change& change = kChanges[4];
    Tuning tuning;
    tuning.threads = 2;
    const Collected got = RunStream(ConversionStream(1, kFrames, change.Chain(), 44100), in, tuning, FrameOrder::kInOrder);
    EXPECT_TRUE(got.inOrder);
    EXPECT_TRUE(got.channels == Convert(in, change));
}

TEST(SmoothConversion, RefusesWhatItCannotConvertBeforeAllocating) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        std::optional<ConversionStep> pitch, speed;
        uint32_t frames;
        ConversionFault fault;
    } cases[] = {
        {ConversionStep{0.0f, 4410}, {}, 1000, ConversionFault::BadPitchRatio},
        {ConversionStep{-1.0f, 4410}, {}, 1000, ConversionFault::BadPitchRatio},
        {ConversionStep{nan, 4410}, {}, 1000, ConversionFault::BadPitchRatio},
        {{}, ConversionStep{inf, 4410}, 1000, ConversionFault::BadSpeedRatio},
        {{}, ConversionStep{-0.0f, 4410}, 1000, ConversionFault::BadSpeedRatio},
        {ConversionStep{1.5f, 1}, {}, 1000, ConversionFault::SegmentTooShort},
        {ConversionStep{1.5f, 4410}, ConversionStep{1.25f, 0}, 1000, ConversionFault::SegmentTooShort},
        {{}, ConversionStep{0x1p-23f, 4410}, 1000, ConversionFault::ResultTooLong},
        {ConversionStep{1e7f, 4410}, {}, 10000, ConversionFault::StretchTooLong},
    };
    for (const auto& c : cases) {
        const ConversionChain chain{c.pitch, c.speed, ConversionMethod::kSmooth};
        const OwnedSound in = MonoConstant(1000, c.frames);
        OwnedSound stage, out;
        int calls = 0;
        try {
            ConvertChain(in, chain, stage, out, [&calls](int) { ++calls; });
            ADD_FAILURE() << "no refusal";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.fault(), c.fault) << e.what();
        }
        EXPECT_EQ(out.rate, 0);
        EXPECT_EQ(calls, 0);
        EXPECT_THROW(ConversionStream(1, c.frames, chain, 44100), ConversionError);
    }
    EXPECT_THROW(ConversionStream(7, 1000, ConversionChain{ConversionStep{1.5f, 4410}, {}, ConversionMethod::kSmooth}, 44100),
                 ConversionError);
}

// Memory that runs out, imitated by a limit on the address space 64 MB above what the
// process holds. The output is asked for before any thread starts, so the number of cores
// takes nothing from the 64 MB.
TEST(SmoothConversion, RunningOutOfMemoryIsReportedAndLeavesTheOutputEmpty) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    const OwnedSound in = MonoConstant(1000, 2646000);
    OwnedSound stage, out;
    ConversionFault fault = ConversionFault::SegmentTooShort;
    try {
        ScopedResourceLimit limit(RLIMIT_AS, AddressSpaceInUsePlus(rlim_t{64} << 20));
        // 529 MB out
        ConvertChain(in, {ConversionStep{1.5f, 8820}, ConversionStep{0.01f, 6615}, ConversionMethod::kSmooth}, stage, out);
    } catch (const ConversionError& e) {
        fault = e.fault();
    }
    EXPECT_EQ(fault, ConversionFault::NoMemory);
    EXPECT_EQ(out.rate, 0);
}

// A sound without channels has nothing to splice: it comes back as it went in, by either
// way in.
TEST(SmoothConversion, ASoundWithoutChannelsComesBackAsItWent) {
    const OwnedSound in = SoundOf({}, 1000);
    const ConversionChain chain{ConversionStep{1.5f, 4410}, ConversionStep{0.5f, 4410}, ConversionMethod::kSmooth};
    OwnedSound whole, stage, chained;
    ConvertSmooth(in, whole, chain, {}, Tuning{});
    ConvertChain(in, chain, stage, chained);
    for (const OwnedSound* out : {&whole, &chained}) {
        EXPECT_EQ(out->channels, 0);
        EXPECT_EQ(out->frames, 1000u);
        EXPECT_EQ(out->rate, in.rate);
    }
}

TEST(SmoothConversion, AThrowingReceiverLeavesTheOutputEmpty) {
    const OwnedSound in = LongSound();
    Tuning threaded;
    threaded.threads = 2;
    threaded.minFramesPerThread = 1;
    int calls = 0;
    OwnedSound out;
    EXPECT_THROW(ConvertSmooth(in, out, kChanges[4].Chain(),
                               [&calls](int) {
                                   if (++calls == 3) throw std::runtime_error("cancelled");
                               },
                               threaded),
                 std::runtime_error);
    EXPECT_EQ(out.rate, 0);
    EXPECT_EQ(calls, 3);
}

}  // namespace
