// SPDX-License-Identifier: GPL-3.0-or-later
// The player's percentages, semitones and cents beside the main window's ratios, the text
// that shows them, and the speed trainer's steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "parameters/practice.h"

namespace {

TEST(Practice, PercentagesAreExactRatiosAndRatiosShowAsTheNearestPercentage) {
    const struct {
        int percent;
        float speed;
    } exact[] = {{70, 0.7f}, {25, 0.25f}, {100, 1.0f}, {105, 1.05f}, {133, 1.33f}, {200, 2.0f}};
    for (const auto& c : exact) {
        EXPECT_EQ(SpeedOfPercent(c.percent), c.speed) << c.percent;
        EXPECT_EQ(NearestPercent(c.speed), c.percent) << c.percent;
    }
    // Typed ratios: the nearest percentage, outside the slider's range too.
    EXPECT_EQ(NearestPercent(0.333f), 33);
    EXPECT_EQ(NearestPercent(0.126f), 13);
    EXPECT_EQ(NearestPercent(3.0f), 300);
}

TEST(Practice, KeysAreTwoToTheCentsOverTwelveHundredAndRatiosShowAsTheNearestKey) {
    const struct {
        Key key;
        double cents;
    } keys[] = {{{0, 0}, 0}, {{-2, 0}, -200}, {{-2, 15}, -185}, {{7, -50}, 650}, {{12, 0}, 1200}, {{-1, 50}, -50}};
    for (const auto& c : keys) {
        SCOPED_TRACE(c.cents);
        EXPECT_EQ(PitchOfKey(c.key), static_cast<float>(std::exp2(c.cents / 1200.0)));
        EXPECT_EQ(NearestKey(PitchOfKey(c.key)).semitones * 100 + NearestKey(PitchOfKey(c.key)).cents, c.cents);
    }
    EXPECT_EQ(PitchOfKey({-2, 0}), static_cast<float>(std::pow(2.0, -2.0 / 12)));
    // Ratios typed in the main window, to the nearest cent.
    EXPECT_EQ(NearestKey(0.89f), (Key{-2, -2}));
    EXPECT_EQ(NearestKey(1.5f), (Key{7, 2}));
    EXPECT_EQ(NearestKey(1.06f), (Key{1, 1}));
    EXPECT_EQ(NearestKey(1.0f), (Key{0, 0}));
    // Cents stay within ±50.
    EXPECT_EQ(NearestKey(static_cast<float>(std::exp2(150 / 1200.0))), (Key{2, -50}));
    EXPECT_EQ(NearestKey(static_cast<float>(std::exp2(-150 / 1200.0))), (Key{-2, 50}));
    EXPECT_EQ(NearestKey(0.0f), (Key{0, 0}));
}

TEST(Practice, TheTextShowsSpeedAndKeyWithARealMinusSign) {
    EXPECT_EQ(PracticeText(70, {-2, 15}), "Speed 70 %  \u00b7  Key \u22122 st +15 ct");
    EXPECT_EQ(PracticeText(100, {0, 0}), "Speed 100 %  \u00b7  Key 0 st");
    EXPECT_EQ(PracticeText(125, {3, -5}), "Speed 125 %  \u00b7  Key +3 st \u22125 ct");
    EXPECT_EQ(PracticeText(50, {0, -20}), "Speed 50 %  \u00b7  Key 0 st \u221220 ct");
}

TEST(Practice, TheTrainerStepsEveryNRepeatsAndStopsAtTheTarget) {
    const SpeedTrainerSettings up{60, 5, 2, 100};
    const int expected[] = {60, 60, 65, 65, 70, 70, 75, 75, 80, 80, 85, 85, 90, 90, 95, 95, 100, 100, 100};
    for (uint64_t r = 0; r < std::size(expected); ++r) EXPECT_EQ(TrainerPercent(up, r), expected[r]) << r;
    EXPECT_EQ(TrainerRepeatsToTarget(up), 16u);
    EXPECT_EQ(TrainerPercent(up, 1'000'000), 100);
    // Down, with a step that does not divide the distance: the last step stops at the target.
    const SpeedTrainerSettings down{100, 7, 1, 80};
    EXPECT_EQ(TrainerPercent(down, 0), 100);
    EXPECT_EQ(TrainerPercent(down, 1), 93);
    EXPECT_EQ(TrainerPercent(down, 2), 86);
    EXPECT_EQ(TrainerPercent(down, 3), 80);
    EXPECT_EQ(TrainerRepeatsToTarget(down), 3u);
    // Settings out of range are made usable rather than looping forever or dividing by 0.
    const SpeedTrainerSettings odd{10, 0, 0, 900};
    EXPECT_EQ(Usable(odd), (SpeedTrainerSettings{25, 1, 1, 200}));
    EXPECT_EQ(TrainerPercent(odd, 3), 28);
}

TEST(Practice, CountInClicksFollowTheResultsTempo) {
    EXPECT_DOUBLE_EQ(ClickSeconds({0, 4, 120}, 1.0f), 0.5);
    EXPECT_DOUBLE_EQ(ClickSeconds({0, 4, 120}, 0.5f), 1.0);
    EXPECT_DOUBLE_EQ(ClickSeconds({0, 4, 0}, 0.7f), 1.0);
}

}  // namespace

namespace {

TEST(Practice, AGapIsThePauseThenTheClicksOneSpacingApart) {
    const std::vector<int16_t> frames = RepeatGapFrames({0.5, 3, 0}, 0.7f, 8000, 2);
    ASSERT_EQ(frames.size(), (4000u + 3 * 8000) * 2);
    const auto peak = [&](size_t from, size_t to) {
        int most = 0;
        for (size_t i = 2 * from; i < 2 * to; ++i) most = std::max(most, std::abs(int(frames[i])));
        return most;
    };
    EXPECT_EQ(peak(0, 4000), 0);
    for (size_t k = 0; k < 3; ++k) {
        const size_t at = 4000 + k * 8000;
        EXPECT_EQ(frames[2 * at], 0) << "a click starts from silence";
        EXPECT_GT(peak(at, at + 50), 5000) << k;
        EXPECT_EQ(peak(at + 200, at + 8000), 0) << k;
    }
    EXPECT_TRUE(RepeatGapFrames({0, 0, 120}, 1.0f, 44100, 2).empty());
    // At 120 BPM heard at half speed: a click a second.
    EXPECT_EQ(RepeatGapFrames({0, 4, 120}, 0.5f, 44100, 1).size(), 4u * 44100);
}

}  // namespace
