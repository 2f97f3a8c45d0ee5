// SPDX-License-Identifier: GPL-3.0-or-later
// What every method of conversion promises through the one interface, which the runner and
// the live player count on: a worker makes the frames a whole run makes whatever it made
// before, the piece bounds cover the output, and nothing is read below the input floor. A
// new method goes into kMethods.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/conversion.h"
#include "sound_fixture.h"

namespace {

// Both tests below run each entry here with each entry of kChanges. A method added here also needs
// a case in Name, or its failures are traced as "?".
const ConversionMethod kMethods[] = {ConversionMethod::kClassic, ConversionMethod::kSmooth, ConversionMethod::kStudio};

// An empty optional leaves that step out, so the rows cover pitch alone, speed alone and the two
// in a row. Each step is tried with a factor on either side of 1, and the segment lengths differ
// from row to row.
const struct {
    const char* name;
    std::optional<ConversionStep> pitch, speed;
} kChanges[] = {
    {"pitch", ConversionStep{1.1225f, 8820}, {}},
    {"speed", {}, ConversionStep{0.8f, 6615}},
    {"both", ConversionStep{0.89f, 4410}, ConversionStep{1.25f, 3000}},
};

std::string Name(ConversionMethod method) {
    switch (method) {
        case ConversionMethod::kClassic: return "classic";
        case ConversionMethod::kSmooth: return "smooth";
        case ConversionMethod::kStudio: return "studio";
    }
    return "?";
}

// A sweep under clicks, left and right apart: frames whose place in the output matters.
OwnedSound Sound(uint32_t frames) {
    // The sweep starts at 200 Hz and rises by 300 Hz a second. Every 9000 frames a click begins
    // and decays over 300 frames. The left peak is at most 8000 + 12000 = 20000 and the right 4000
    // + 12000 = 16000, so the casts to 16 bits cannot overflow.
    std::vector<int16_t> left(frames), right(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = i / 44100.0;
        const double sweep = 8000 * std::sin(2 * M_PI * (200 * t + 150 * t * t));
        const double click = i % 9000 < 300 ? 12000 * std::exp(-(i % 9000) / 60.0) : 0;
        left[i] = static_cast<int16_t>(std::lround(sweep + click));
        right[i] = static_cast<int16_t>(std::lround(0.5 * sweep - click));
    }
    return SoundOf({left, right}, frames);
}

// The reader keeps a reference to the sound, which must outlive it. The lowest frame asked for is
// gathered in *lowest without a lock, so a reader given that pointer belongs on one thread, and
// the caller must set a high starting value.
FrameReader ReaderOf(const SoundBuffer& in, uint64_t* lowest = nullptr) {
    return [&in, lowest](uint64_t first, uint32_t count, int16_t* const* to) {
        if (lowest) *lowest = std::min(*lowest, first);
        for (int c = 0; c < in.channels; ++c) std::copy_n(in.samples[c] + first, count, to[c]);
    };
}

// Asks for the whole output in a single Run and puts each piece at its own first frame, so the
// result does not depend on how the run is cut.
reference::Channels WholeRun(const Conversion& conversion, const FrameReader& read) {
    reference::Channels out(conversion.Channels(), std::vector<int16_t>(conversion.OutputFrames()));
    conversion.Run(0, conversion.OutputFrames(), read, [&](uint64_t first, uint32_t count, const int16_t* const* from) {
        for (size_t c = 0; c < out.size(); ++c) std::copy_n(from[c], count, out[c].begin() + first);
    });
    return out;
}

}  // namespace

// Forward from the middle, back to the start, a jump to the end, and back over the first
// cells of the smooth method again.
TEST(Conversion, AWorkerMakesTheWholeRunsFramesWhateverItMadeBefore) {
    const OwnedSound in = Sound(220000);
    for (const ConversionMethod method : kMethods) {
        for (const auto& change : kChanges) {
            SCOPED_TRACE(Name(method) + ", " + change.name);
            const auto conversion = MakeConversion(2, 44100, in.frames, {change.pitch, change.speed, method});
            const reference::Channels expected = WholeRun(*conversion, ReaderOf(in));
            const uint32_t total = conversion->OutputFrames();
            const FrameReader read = ReaderOf(in);
            const auto worker = conversion->Worker(read);
            // The last two asks overlap by 1000 frames, so those are made twice, each time in a
            // different state. The shortest output, 220000 / 1.25 = 176000 frames, still reaches
            // beyond the 140000 asked for.
            const std::pair<uint32_t, uint32_t> asks[] = {
                {total / 2, total / 2 + 5000}, {0, 3000}, {total - 700, total}, {100, 70000}, {69000, 140000}};
            for (const auto& [lo, hi] : asks) {
                // Make may give fewer frames than asked, so the loop goes on from where the last
                // piece ended. The check for a count above zero is what keeps a worker that makes
                // nothing from looping here for good.
                for (uint32_t at = lo; at < hi;) {
                    const MadeFrames made = worker->Make(at, hi);
                    ASSERT_EQ(made.first, at);
                    ASSERT_GT(made.count, 0u);
                    ASSERT_LE(at + made.count, hi);
                    for (int c = 0; c < 2; ++c)
                        ASSERT_TRUE(std::equal(made.at[c], made.at[c] + made.count, expected[c].begin() + at))
                            << "frames from " << at << " asked for " << lo << " to " << hi << ", channel " << c;
                    at += made.count;
                }
            }
        }
    }
}

TEST(Conversion, PiecesCoverTheOutputAndNoneReadsBelowItsInputFloor) {
    // These are an empty sound, a single frame, one shorter than the longest segments (8820 and
    // 6615), and one of many segments.
    for (const uint32_t frames : {0u, 1u, 5000u, 220000u}) {
        const OwnedSound in = Sound(frames);
        for (const ConversionMethod method : kMethods) {
            for (const auto& change : kChanges) {
                SCOPED_TRACE(Name(method) + ", " + change.name + ", " + std::to_string(frames) + " frames");
                const auto conversion = MakeConversion(2, 44100, frames, {change.pitch, change.speed, method});
                const uint32_t total = conversion->OutputFrames();
                for (const uint32_t longest : {1u, 1000u, 1u << 16}) {
                    // An empty output still needs two bounds, both 0, which is why equal
                    // neighbours pass the sorting check.
                    const std::vector<uint32_t> bounds = conversion->PieceBounds(longest);
                    ASSERT_GE(bounds.size(), 2u);
                    EXPECT_EQ(bounds.front(), 0u);
                    EXPECT_EQ(bounds.back(), total);
                    EXPECT_TRUE(std::is_sorted(bounds.begin(), bounds.end()));
                }
                // Each position gets a new worker and a new minimum, so that frames read for an
                // earlier position cannot hide or cause a read below this floor. If nothing is
                // read, the minimum stays at UINT64_MAX and the check holds.
                for (uint32_t lo = 0; lo < total; lo += 7919) {
                    uint64_t lowest = UINT64_MAX;
                    const FrameReader read = ReaderOf(in, &lowest);
                    conversion->Worker(read)->Make(lo, lo + 1);
                    EXPECT_GE(lowest, conversion->InputFloor(lo)) << "from output frame " << lo;
                }
            }
        }
    }
}
