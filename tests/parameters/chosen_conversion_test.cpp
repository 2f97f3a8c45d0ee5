// SPDX-License-Identifier: GPL-3.0-or-later
// The chain a chosen conversion makes at a sound's rate, and when two choices convert alike.
#include <gtest/gtest.h>

#include <optional>

#include "parameters/chosen_conversion.h"

namespace {

using veltrano::engine::ConversionMethod;
using veltrano::engine::ConversionStep;
constexpr auto kClassic = ConversionMethod::kClassic;

// The base that the tables vary: pitch ratio, speed ratio, pitch segment and speed segment in
// milliseconds, method. Formant keeping is left at its default.
constexpr ChosenConversion kBoth{1.2f, 0.8f, 200, 150, kClassic};

// Segments go in as milliseconds and come out as samples at the rate: 200 ms is 8820 samples at
// 44100 Hz and 1600 at 8000 Hz. The result is cut down to whole samples, so 1 ms at 500 Hz, half a
// sample, gives 0, and the step is still there because its ratio is not 1.
TEST(ChosenConversion, ChainHasAStepForEachRatioThatIsNotOne) {
    const struct {
        const char* name;
        ChosenConversion chosen;
        int32_t rate;
        std::optional<ConversionStep> pitch, speed;
        ConversionMethod method;
    } cases[] = {
        {"both", kBoth, 44100, ConversionStep{1.2f, 8820}, ConversionStep{0.8f, 6615}, ConversionMethod::kClassic},
        {"pitch 1", {1.0f, 0.8f, 200, 150, kClassic}, 44100, std::nullopt, ConversionStep{0.8f, 6615},
         ConversionMethod::kClassic},
        {"speed 1", {1.2f, 1.0f, 200, 150, kClassic}, 44100, ConversionStep{1.2f, 8820}, std::nullopt,
         ConversionMethod::kClassic},
        {"neither", {1.0f, 1.0f, 200, 150, kClassic}, 44100, std::nullopt, std::nullopt, ConversionMethod::kClassic},
        {"smooth", {1.2f, 0.8f, 200, 150, ConversionMethod::kSmooth}, 44100, ConversionStep{1.2f, 8820},
         ConversionStep{0.8f, 6615}, ConversionMethod::kSmooth},
        {"studio", {1.2f, 0.8f, 200, 150, ConversionMethod::kStudio}, 44100, ConversionStep{1.2f, 8820},
         ConversionStep{0.8f, 6615}, ConversionMethod::kStudio},
        {"another rate", kBoth, 8000, ConversionStep{1.2f, 1600}, ConversionStep{0.8f, 1200},
         ConversionMethod::kClassic},
        {"a segment shorter than a sample", {1.2f, 0.8f, 1, 1, kClassic}, 500, ConversionStep{1.2f, 0},
         ConversionStep{0.8f, 0}, ConversionMethod::kClassic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chain = c.chosen.ChainAt(c.rate);
        // An empty optional equals only another empty one, so a step that is present with a ratio
        // of 1 would fail here.
        EXPECT_EQ(chain.pitch, c.pitch);
        EXPECT_EQ(chain.speed, c.speed);
        EXPECT_EQ(chain.method, c.method);
        // No row sets this field, so it is compared with the choice's own value instead of a
        // column of the table.
        EXPECT_EQ(chain.keepFormants, c.chosen.keepFormants);
    }
}

// Two choices give the same result at the rate given, or differ, whichever way round.
TEST(ChosenConversion, SameWhenEverythingThatCountsAtTheRateIsTheSame) {
    // Most rows change a single field of the choice before, so a failure names the field that was
    // overlooked. Segments are compared in samples at the given rate, not in milliseconds, which
    // is why the last row counts as the same.
    const struct {
        const char* change;
        ChosenConversion before, after;
        int32_t rate;
        bool same;
    } cases[] = {
        {"nothing", kBoth, kBoth, 44100, true},
        {"pitch ratio", kBoth, {1.1f, 0.8f, 200, 150, kClassic}, 44100, false},
        {"speed ratio", kBoth, {1.2f, 0.9f, 200, 150, kClassic}, 44100, false},
        {"method", kBoth, {1.2f, 0.8f, 200, 150, ConversionMethod::kSmooth}, 44100, false},
        {"formants", {1.2f, 0.8f, 200, 150, ConversionMethod::kStudio, false},
         {1.2f, 0.8f, 200, 150, ConversionMethod::kStudio, true}, 44100, false},
        {"speed segment", kBoth, {1.2f, 0.8f, 200, 100, kClassic}, 44100, false},
        // Counts though the classic chain leaves the pitch step out.
        {"pitch segment at pitch 1", {1.0f, 0.8f, 200, 150, kClassic}, {1.0f, 0.8f, 100, 150, kClassic}, 44100,
         false},
        // At 500 Hz, 2 ms and 3 ms are both one sample.
        {"segments of the same samples", {1.2f, 0.8f, 2, 2, kClassic}, {1.2f, 0.8f, 3, 3, kClassic}, 500, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // Asked both ways round, since a comparison that looks at only one side's fields could
        // pass in one direction and fail in the other.
        EXPECT_EQ(c.before.SameAt(c.after, c.rate), c.same);
        EXPECT_EQ(c.after.SameAt(c.before, c.rate), c.same);
    }
}

}  // namespace
