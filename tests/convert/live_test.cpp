// SPDX-License-Identifier: GPL-3.0-or-later
// The range heard while it converts: the frames a device takes are Convert's frames, a change
// of the settings goes on from the source position reached, and a loop has no seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/live.h"
#include "convert/speed_stage.h"
#include "sound_fixture.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// A stereo tone whose frequency rises with time, 300 Hz + 200 Hz per second: its pitch at any
// moment tells where in the source it comes from. The right channel is quieter and inverted.
OwnedSound Chirp(uint32_t frames) {
    OwnedSound sound;
    AllocSoundBuffer(2, kRate, frames, sound);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        const double v = 12000 * std::sin(2 * kPi * (300 * t + 100 * t * t));
        sound.samples[0][i] = static_cast<int16_t>(v);
        sound.samples[1][i] = static_cast<int16_t>(-v / 2);
    }
    return sound;
}

double ChirpHz(uint32_t sourceFrame) { return 300 + 200 * double(sourceFrame) / kRate; }

// Convert's result for source frames [start, end): the chain over the loaded range.
std::vector<int16_t> Converted(const SoundBuffer& source, uint32_t start, uint32_t end, const ConversionChain& chain) {
    OwnedSound range, stage, result;
    AllocSoundBuffer(static_cast<int16_t>(source.channels), source.rate, end - start, range);
    for (int c = 0; c < source.channels; ++c)
        std::copy(source.samples[c] + start, source.samples[c] + end, range.samples[c]);
    ConvertChain(range, chain, stage, result);
    std::vector<int16_t> interleaved(size_t{result.frames} * result.channels);
    for (uint32_t i = 0; i < result.frames; ++i)
        for (int c = 0; c < result.channels; ++c) interleaved[size_t{i} * result.channels + c] = result.samples[c][i];
    return interleaved;
}

FrameReader ReaderOf(const SoundBuffer& source) {
    return [&source](uint64_t first, uint32_t count, int16_t* const* to) {
        for (int c = 0; c < source.channels; ++c)
            for (uint32_t i = 0; i < count; ++i)
                to[c][i] = first + i < source.frames ? source.samples[c][first + i] : int16_t{0};
    };
}

// Small queues and chunks, so that a short sound passes through many of them.
LiveFeed::Timing SmallTiming() { return {1200, 300, 220, 1u << 20}; }

// What a device takes in pieces of `piece` frames until it has `frames` or the feed ends.
std::vector<int16_t> TakeFrames(LiveFeed& feed, uint64_t frames, uint32_t piece = 512, int channels = 2) {
    std::vector<int16_t> out;
    std::vector<int16_t> buffer(size_t{piece} * channels);
    while (out.size() < frames * channels) {
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(piece, frames - out.size() / channels));
        const uint32_t got = feed.Take(buffer.data(), want);
        if (got == 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + ptrdiff_t{got} * channels);
    }
    return out;
}

// The first frame where two interleaved stereo runs differ, or -1.
int64_t FirstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return int64_t(i / 2);
    return a.size() == b.size() ? -1 : int64_t(n / 2);
}

// The strongest frequency of the left channel over [from, from + frames), to 1 Hz.
double LeftHz(const std::vector<int16_t>& stereo, size_t from, size_t frames) {
    double best = 0, bestPower = -1;
    for (double hz = 100; hz <= 2000; hz += 1) {
        const double w = 2 * kPi * hz / kRate, k = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < frames; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(frames));
            const double s0 = hann * stereo[2 * (from + i)] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        if (power > bestPower) bestPower = power, best = hz;
    }
    return best;
}

struct ChainCase {
    const char* name;
    float pitch, speed;
    uint32_t pitchN, speedN;
};

const ChainCase kChains[] = {
    {"pitch up", 1.5f, 1, 8820, 6615},      {"pitch down", 0.7937f, 1, 4410, 6615},
    {"slower", 1, 0.75f, 8820, 6615},       {"faster", 1, 1.6f, 8820, 2205},
    {"both", 1.2599f, 0.8f, 8820, 6615},    {"both, short", 0.9f, 1.3f, 512, 333},
    {"unchanged", 1, 1, 8820, 6615},
};

ConversionChain ChainOf(const ChainCase& c) { return ConversionChain::For(c.pitch, c.pitchN, c.speed, c.speedN); }

}  // namespace

TEST(LiveCursor, GivesConvertsFramesFromAnyOutputFrameInAnyChunks) {
    const OwnedSound source = Chirp(3 * kRate);
    const uint32_t start = 12345, end = start + 2 * kRate + 777;
    for (const ChainCase& c : kChains) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> expected = Converted(source, start, end, ChainOf(c));
        LiveCursor cursor(2, start, end - start, ChainOf(c), [&](uint64_t first, uint32_t count, int16_t* const* to) {
            ReaderOf(source)(start + first, count, to);
        });
        ASSERT_EQ(size_t{cursor.Span().outputFrames} * 2, expected.size());
        // From the start in uneven chunks, then again from the middle (a jump back and forth).
        for (uint32_t from : {0u, cursor.Span().outputFrames / 2 + 3}) {
            std::vector<int16_t> got;
            std::vector<int16_t> left(4096), right(4096);
            uint32_t chunk = 97;
            for (uint32_t o = from; o < cursor.Span().outputFrames;) {
                const uint32_t count = std::min(chunk, cursor.Span().outputFrames - o);
                int16_t* to[] = {left.data(), right.data()};
                cursor.Fill(o, count, to);
                for (uint32_t i = 0; i < count; ++i) got.insert(got.end(), {left[i], right[i]});
                o += count;
                chunk = chunk * 3 % 4001 + 1;
            }
            const std::vector<int16_t> tail(expected.begin() + ptrdiff_t{from} * 2, expected.end());
            EXPECT_EQ(FirstDifference(got, tail), -1) << "from output frame " << from;
        }
    }
}

TEST(LiveFeed, HandsTheDeviceExactlyConvertsResultForTheRange) {
    const OwnedSound source = Chirp(3 * kRate);
    const uint32_t start = 5000, end = start + kRate + 4321;
    for (const ChainCase& c : kChains) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> expected = Converted(source, start, end, ChainOf(c));
        for (const LiveFeed::Timing timing : {SmallTiming(), LiveFeed::Timing::For(kRate)}) {
            LiveFeed feed(2, source.frames, ReaderOf(source), timing);
            feed.Start({start, end, ChainOf(c), false}, start);
            const std::vector<int16_t> heard = TakeFrames(feed, 10 * kRate, 731);
            EXPECT_EQ(FirstDifference(heard, expected), -1);
            EXPECT_TRUE(feed.Finished());
            EXPECT_EQ(feed.Take(nullptr, 100), 0u);
            EXPECT_EQ(feed.PlaceOf(feed.Handed()).sourceFrame, end);
        }
    }
}

// With the smooth and the studio methods the device gets Convert's result too, across
// cells, from the range start and from a frame in its middle.
TEST(LiveFeed, TheOtherMethodsAreHeardAsConvertMakesThem) {
    const OwnedSound source = Chirp(4 * kRate);
    const uint32_t start = 3000, end = start + 3 * kRate + 555;
    for (const ConversionMethod method : {ConversionMethod::kSmooth, ConversionMethod::kStudio}) {
        SCOPED_TRACE(method == ConversionMethod::kSmooth ? "smooth" : "studio");
        const ConversionChain chain = ConversionChain::For(1.2599f, 8820, 0.8f, 6615, method);
        const std::vector<int16_t> expected = Converted(source, start, end, chain);
        LiveFeed feed(2, source.frames, ReaderOf(source), SmallTiming());
        LiveSettings settings{start, end, chain, false};
        settings.rate = kRate;
        feed.Start(settings, start);
        EXPECT_EQ(FirstDifference(TakeFrames(feed, 10 * kRate, 731), expected), -1);
        EXPECT_TRUE(feed.Finished());

        const LiveSpan span = {start, end - start, static_cast<uint32_t>(expected.size() / 2), 0.8};
        const uint32_t from = start + 2 * kRate;
        feed.Start(settings, from);
        const std::vector<int16_t> tail(expected.begin() + ptrdiff_t{span.OutputAt(from)} * 2, expected.end());
        EXPECT_EQ(FirstDifference(TakeFrames(feed, 10 * kRate, 500), tail), -1);
    }
}

TEST(LiveFeed, StartsFromAFrameInsideTheRangeAndFromItsStartOtherwise) {
    const OwnedSound source = Chirp(2 * kRate);
    const ChainCase c = kChains[4];
    const uint32_t start = 1000, end = 60000;
    const std::vector<int16_t> expected = Converted(source, start, end, ChainOf(c));
    LiveFeed feed(2, source.frames, ReaderOf(source), SmallTiming());
    const LiveSpan span{start, end - start, static_cast<uint32_t>(expected.size() / 2), c.speed};
    for (const uint32_t from : {30000u, 999u, 60000u}) {
        SCOPED_TRACE(from);
        feed.Start({start, end, ChainOf(c), false}, from);
        const uint32_t o = from > start && from < end ? span.OutputAt(from) : 0;
        EXPECT_EQ(feed.PlaceOf(0).outputFrame, o);
        const std::vector<int16_t> heard = TakeFrames(feed, kRate);
        std::vector<int16_t> rest(expected.begin() + ptrdiff_t{o} * 2, expected.end());
        rest.resize(std::min<size_t>(rest.size(), size_t{kRate} * 2));
        EXPECT_EQ(FirstDifference(heard, rest), -1);
    }
}

TEST(LiveFeed, LoopsTheRangeWithoutAGap) {
    const OwnedSound source = Chirp(2 * kRate);
    for (const ChainCase& c : {kChains[0], kChains[4], kChains[6]}) {
        SCOPED_TRACE(c.name);
        const uint32_t start = 2000, end = 2000 + 10007;
        const std::vector<int16_t> once = Converted(source, start, end, ChainOf(c));
        const uint32_t frames = static_cast<uint32_t>(once.size() / 2);
        LiveFeed feed(2, source.frames, ReaderOf(source), SmallTiming());
        feed.Start({start, end, ChainOf(c), true}, start);
        const std::vector<int16_t> heard = TakeFrames(feed, uint64_t{frames} * 3 + 500, 700);
        std::vector<int16_t> expected;
        for (int k = 0; k < 4; ++k) expected.insert(expected.end(), once.begin(), once.end());
        expected.resize(heard.size());
        ASSERT_EQ(heard.size(), (uint64_t{frames} * 3 + 500) * 2);
        EXPECT_EQ(FirstDifference(heard, expected), -1);
        // The place follows the loop back to the start.
        EXPECT_EQ(feed.PlaceOf(uint64_t{frames} * 2 + 10).outputFrame, 10u);
        EXPECT_FALSE(feed.Finished());
        feed.Stop();
        EXPECT_TRUE(feed.Finished());
    }
}

// With room before the range, the repeats are converted from a pre-roll: they start at full
// level where the range's own conversion fades in, and the last frames of each pass
// crossfade into the pre-roll's frames just before the range start. The first pass is
// Convert's result up to that crossfade; the place counts the passes.
TEST(LiveFeed, RepeatsStartFromAPreRollAtFullLevel) {
    const OwnedSound source = Chirp(2 * kRate);
    for (const ChainCase& c : {kChains[0], kChains[4]}) {
        SCOPED_TRACE(c.name);
        const ConversionChain chain = ChainOf(c);
        const uint32_t preRoll = LivePreRollFrames(chain);
        const uint32_t start = preRoll + 3000, end = start + 10007;
        const std::vector<int16_t> once = Converted(source, start, end, chain);
        const std::vector<int16_t> rolled = Converted(source, start - preRoll, end, chain);
        const LiveSpan rolledSpan{start - preRoll, end - start + preRoll, static_cast<uint32_t>(rolled.size() / 2),
                                  chain.speed ? double{chain.speed->factor} : 1.0};
        const uint32_t skip = rolledSpan.OutputAt(start);
        const auto frames = static_cast<uint32_t>(once.size() / 2);
        const uint32_t pass = std::min(frames, rolledSpan.outputFrames - skip);
        const uint32_t fade = SmallTiming().fadeFrames;

        LiveFeed feed(2, source.frames, ReaderOf(source), SmallTiming());
        feed.Start({start, end, chain, true}, start);
        const std::vector<int16_t> heard = TakeFrames(feed, uint64_t{frames} + 2 * pass, 700);
        ASSERT_EQ(heard.size(), (uint64_t{frames} + 2 * pass) * 2);
        const auto frameOf = [](const std::vector<int16_t>& v, size_t i) { return std::vector<int16_t>(v.begin() + ptrdiff_t(2 * i), v.begin() + ptrdiff_t(2 * i + 2)); };
        // The first pass, to its crossfade.
        for (uint32_t i = 0; i + fade < frames; ++i) ASSERT_EQ(frameOf(heard, i), frameOf(once, i)) << i;
        // The repeats, from the pre-roll's output at the range start.
        for (int k = 0; k < 2; ++k)
            for (uint32_t i = 0; i + fade < pass; ++i)
                ASSERT_EQ(frameOf(heard, frames + size_t(k) * pass + i), frameOf(rolled, skip + i)) << k << " " << i;
        // The crossfade lies between what it fades from and into.
        for (uint32_t i = frames - fade; i < frames; ++i) {
            const int a = once[2 * i], b = rolled[2 * (skip - (frames - i))];
            EXPECT_GE(heard[2 * i], std::min(a, b) - 1);
            EXPECT_LE(heard[2 * i], std::max(a, b) + 1);
        }
        // Full level at once: the range's own conversion starts from silence.
        const auto peak = [](const std::vector<int16_t>& v, size_t from, size_t n) {
            int most = 0;
            for (size_t i = from; i < from + n; ++i) most = std::max(most, std::abs(int(v[2 * i])));
            return most;
        };
        const int level = peak(once, frames / 2, 400);
        EXPECT_LT(peak(once, 0, 50), level / 5);
        EXPECT_GT(peak(heard, frames, 50), level / 3);
        EXPECT_EQ(feed.PlaceOf(10).pass, 0u);
        EXPECT_EQ(feed.PlaceOf(frames + 10).pass, 1u);
        EXPECT_EQ(feed.PlaceOf(frames + pass + 10).pass, 2u);
        EXPECT_EQ(feed.PlaceOf(frames + pass + 10).outputFrame, 10u);
    }
}

// Settings handed over for a pass take over at its first frame: the pass before is the old
// settings' Convert result up to its crossfade, the pass after it the repeat of those handed over.
TEST(LiveFeed, SettingsForAPassStartWithIt) {
    const OwnedSound source = Chirp(2 * kRate);
    const ConversionChain before = ChainOf(kChains[2]), after = ChainOf({"", 1, 0.9f, 8820, 6615});
    const uint32_t start = std::max(LivePreRollFrames(before), LivePreRollFrames(after)) + 3000, end = start + 10007;
    const std::vector<int16_t> once = Converted(source, start, end, before);
    const uint32_t preRoll = LivePreRollFrames(after);
    const std::vector<int16_t> rolled = Converted(source, start - preRoll, end, after);
    const LiveSpan rolledSpan{start - preRoll, end - start + preRoll, static_cast<uint32_t>(rolled.size() / 2), 0.9};
    const uint32_t skip = rolledSpan.OutputAt(start);
    const auto frames = static_cast<uint32_t>(once.size() / 2);
    const uint32_t fade = SmallTiming().fadeFrames;

    LiveFeed feed(2, source.frames, ReaderOf(source), SmallTiming());
    feed.Start({start, end, before, true}, start);
    EXPECT_FALSE(feed.ChangeAtPass({start, end, after, true}, 0)) << "pass 0 has begun";
    ASSERT_TRUE(feed.ChangeAtPass({start, end, after, true}, 1));
    EXPECT_EQ(feed.Settings().chain, after);
    const std::vector<int16_t> heard = TakeFrames(feed, uint64_t{frames} + 5000, 700);
    ASSERT_EQ(heard.size(), (uint64_t{frames} + 5000) * 2);
    EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + 2 * (frames - fade), once.begin()));
    EXPECT_TRUE(std::equal(heard.begin() + 2 * frames, heard.end(), rolled.begin() + 2 * skip));
    EXPECT_EQ(feed.PlaceOf(frames - 1).outputFrames, frames);
    EXPECT_EQ(feed.PlaceOf(frames + 10).outputFrames, static_cast<uint32_t>(std::lround(0.0 + SpeedOutputFrames(end - start, 0.9f))));
    EXPECT_EQ(feed.PlaceOf(frames + 10).pass, 1u);
    EXPECT_FALSE(feed.ChangeAtPass({start, end, before, true}, 1)) << "pass 1 has begun";
}

TEST(LiveFeed, ALoopTurnedOffEndsAtTheRangeEnd) {
    const OwnedSound source = Chirp(kRate);
    const ChainCase c = kChains[2];
    const std::vector<int16_t> once = Converted(source, 0, 8000, ChainOf(c));
    LiveFeed feed(2, source.frames, ReaderOf(source), SmallTiming());
    feed.Start({0, 8000, ChainOf(c), true}, 0);
    std::vector<int16_t> heard = TakeFrames(feed, once.size() / 2 + 100);
    feed.Change({0, 8000, ChainOf(c), false});  // the output goes on unchanged
    const std::vector<int16_t> rest = TakeFrames(feed, 100000);
    heard.insert(heard.end(), rest.begin(), rest.end());
    std::vector<int16_t> expected = once;
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(FirstDifference(heard, expected), -1);
    EXPECT_TRUE(feed.Finished());
}

// A change of the ratios mid-play: after a short crossfade the device hears the new
// conversion from the source position reached, frame for frame, and the tone's pitch says
// the source position never jumped.
TEST(LiveFeed, AChangeOfRatiosGoesOnFromTheSourcePositionReached) {
    const OwnedSound source = Chirp(4 * kRate);
    const uint32_t start = 4410, end = 4 * kRate - 4410;
    struct Change {
        const char* name;
        ChainCase before, after;
    };
    const Change changes[] = {
        {"slower", {"", 1, 1, 8820, 6615}, {"", 1, 0.5f, 8820, 6615}},
        {"faster", {"", 1, 0.75f, 8820, 6615}, {"", 1, 1.5f, 8820, 6615}},
        {"pitch up", {"", 1, 1, 8820, 6615}, {"", 1.5f, 1, 8820, 6615}},
        {"both", {"", 0.8f, 1.25f, 8820, 6615}, {"", 1.2f, 0.8f, 4410, 3000}},
        {"segment length", {"", 1.2f, 0.8f, 8820, 6615}, {"", 1.2f, 0.8f, 2205, 6615}},
    };
    const LiveFeed::Timing timing = LiveFeed::Timing::For(kRate);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        LiveFeed feed(2, source.frames, ReaderOf(source), timing);
        const LiveSettings before{start, end, ChainOf(change.before), false};
        feed.Start(before, start);
        const uint64_t handed = 40000;
        (void)TakeFrames(feed, handed, 1000);
        ASSERT_EQ(feed.Handed(), handed);
        const LivePlace place = feed.PlaceOf(handed);
        const double stretch = change.before.speed;
        EXPECT_EQ(place.sourceFrame, start + static_cast<uint32_t>(std::nearbyint(handed * stretch)));

        const LiveSettings after{start, end, ChainOf(change.after), false};
        feed.Change(after);
        EXPECT_EQ(feed.PlaceOf(handed).sourceFrame, place.sourceFrame) << "the position moved";
        const std::vector<int16_t> next = TakeFrames(feed, kRate, 1000);

        // Past the crossfade, the new conversion from the source position reached.
        const std::vector<int16_t> converted = Converted(source, start, end, ChainOf(change.after));
        const uint32_t o = static_cast<uint32_t>(std::nearbyint((place.sourceFrame - start) / double(change.after.speed)));
        const uint32_t fade = timing.fadeFrames;
        const std::vector<int16_t> expected(converted.begin() + ptrdiff_t{o + fade} * 2,
                                            converted.begin() + ptrdiff_t{o + fade} * 2 + (next.size() - fade * 2));
        EXPECT_EQ(FirstDifference(std::vector<int16_t>(next.begin() + fade * 2, next.end()), expected), -1);
        // Within the crossfade every sample lies between the old output and the new one.
        const std::vector<int16_t> old = Converted(source, start, end, ChainOf(change.before));
        for (uint32_t i = 0; i < fade; ++i)
            for (int ch = 0; ch < 2; ++ch) {
                const int16_t a = old[(handed + i) * 2 + ch], b = converted[(o + i) * 2 + ch];
                const int16_t v = next[i * 2 + ch];
                ASSERT_TRUE(v >= std::min(a, b) && v <= std::max(a, b)) << "frame " << i << " of the fade";
            }
        // The tone heard from 50 ms on is the source's tone there. (A pitch change reads each
        // segment ahead of its place, which a rising tone turns into a higher one: exact
        // frames above tell the position then.)
        if (change.after.pitch == 1) {
            const uint32_t at = 2205, window = 4096;
            const double hz = ChirpHz(static_cast<uint32_t>(place.sourceFrame + (at + window / 2) * change.after.speed));
            EXPECT_NEAR(LeftHz(next, at, window), hz, hz * 0.02);
        }
    }
}

TEST(LiveFeed, AJumpMovesToASourceFrameInsideTheRange) {
    const OwnedSound source = Chirp(2 * kRate);
    const ChainCase c = kChains[2];
    const uint32_t start = 10000, end = 70000;
    const std::vector<int16_t> converted = Converted(source, start, end, ChainOf(c));
    const LiveFeed::Timing timing = SmallTiming();
    LiveFeed feed(2, source.frames, ReaderOf(source), timing);
    feed.Start({start, end, ChainOf(c), false}, start);
    (void)TakeFrames(feed, 5000);
    for (const auto& [to, inside] : std::vector<std::pair<uint32_t, uint32_t>>{{40000, 40000}, {500, start}}) {
        feed.Jump(to);
        const uint32_t o = static_cast<uint32_t>(std::nearbyint((inside - start) / double(c.speed)));
        EXPECT_EQ(feed.PlaceOf(feed.Handed()).sourceFrame, start + static_cast<uint32_t>(std::nearbyint(o * c.speed)));
        const std::vector<int16_t> next = TakeFrames(feed, 3000);
        const std::vector<int16_t> expected(converted.begin() + ptrdiff_t{o + timing.fadeFrames} * 2,
                                            converted.begin() + ptrdiff_t{o + 3000} * 2);
        EXPECT_EQ(FirstDifference(std::vector<int16_t>(next.begin() + timing.fadeFrames * 2, next.end()), expected), -1);
    }
}

TEST(LiveFeed, AnEmptyRangeEndsAtOnceAndALoopOfItHandsOutNothing) {
    const OwnedSound source = Chirp(kRate);
    for (const bool loop : {false, true}) {
        LiveFeed feed(2, source.frames, ReaderOf(source), SmallTiming());
        feed.Start({5000, 5000, ChainOf(kChains[4]), loop}, 5000);
        int16_t frame[2];
        EXPECT_EQ(feed.Take(frame, 1), 0u);
        EXPECT_TRUE(feed.Finished());
    }
}

// Another method of conversion plugs in through the maker: the feed plays what its render
// gives, and a change of method alone is a change.
TEST(LiveFeed, PlaysAnotherMethodThroughItsMaker) {
    const OwnedSound source = Chirp(kRate);
    // Here the smooth method plays the range backwards at half length: every second frame
    // from the end.
    class Backwards final : public LiveRender {
    public:
        Backwards(uint32_t start, uint32_t frames, FrameReader read)
            : span_{start, frames, frames / 2, 2.0}, read_(std::move(read)) {}
        const LiveSpan& Span() const override { return span_; }
        void Fill(uint32_t first, uint32_t count, int16_t* const* to) override {
            for (uint32_t i = 0; i < count; ++i) {
                int16_t l, r;
                int16_t* at[] = {&l, &r};
                read_(span_.frames - 1 - 2 * uint64_t{first + i}, 1, at);
                to[0][i] = l;
                to[1][i] = r;
            }
        }

    private:
        LiveSpan span_;
        FrameReader read_;
    };
    int made = 0;
    const LiveRenderMaker maker = [&](uint16_t channels, uint32_t start, uint32_t frames, const LiveSettings& settings,
                                      FrameReader read) -> std::unique_ptr<LiveRender> {
        ++made;
        if (settings.chain.method == ConversionMethod::kSmooth)
            return std::make_unique<Backwards>(start, frames, std::move(read));
        return std::make_unique<LiveCursor>(channels, start, frames, settings.chain, std::move(read));
    };
    LiveFeed feed(2, source.frames, ReaderOf(source), SmallTiming(), maker);
    LiveSettings settings{1000, 3000, ChainOf(kChains[6]), false};
    settings.chain.method = ConversionMethod::kSmooth;
    feed.Start(settings, 1000);
    const std::vector<int16_t> heard = TakeFrames(feed, 5000);
    ASSERT_EQ(heard.size(), 2000u);
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(heard[2 * i], source.samples[0][2999 - 2 * i]) << i;
    settings.chain.method = ConversionMethod::kClassic;
    feed.Start(settings, 1000);
    EXPECT_EQ(made, 2);
    settings.chain.method = ConversionMethod::kSmooth;
    (void)TakeFrames(feed, 100);
    feed.Change(settings);
    EXPECT_EQ(made, 3) << "a change of method alone was not taken up";
}

TEST(LiveFeed, RefusedSettingsLeaveTheOldOnesPlaying) {
    const OwnedSound source = Chirp(kRate);
    LiveFeed feed(2, source.frames, ReaderOf(source), SmallTiming());
    const LiveSettings good{0, 20000, ChainOf(kChains[0]), false};
    EXPECT_THROW(feed.Start({0, 20000, ConversionChain::For(1.5f, 1, 1, 2), false}, 0), ConversionError);
    feed.Start(good, 0);
    (void)TakeFrames(feed, 1000);
    EXPECT_THROW(feed.Change({0, 20000, ConversionChain::For(-1.0f, 512, 1, 512), false}), ConversionError);
    const std::vector<int16_t> rest = TakeFrames(feed, 100000);
    const std::vector<int16_t> expected = Converted(source, 0, 20000, ChainOf(kChains[0]));
    EXPECT_EQ(FirstDifference(rest, std::vector<int16_t>(expected.begin() + 2000, expected.end())), -1);
}

TEST(LiveFeed, AFailingReaderEndsTheFeedWithItsText) {
    const OwnedSound source = Chirp(kRate);
    LiveFeed feed(2, source.frames,
                  [&](uint64_t first, uint32_t count, int16_t* const* to) {
                      if (first + count > 20000) throw std::runtime_error("disk gone");
                      ReaderOf(source)(first, count, to);
                  },
                  SmallTiming());
    feed.Start({0, 40000, ChainOf(kChains[2]), false}, 0);
    (void)TakeFrames(feed, 100000);
    EXPECT_TRUE(feed.Finished());
    EXPECT_EQ(feed.Failure(), "disk gone");
}
