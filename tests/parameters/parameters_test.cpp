// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter fields' arithmetic, case by case, without a window.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "parameters/parameters.h"

namespace {

// The accepted values can be held exactly in binary, apart from which no tolerance would be
// needed, so they are compared with ==. Spaces around a number are allowed, while an exponent is
// taken for a ratio and refused for a whole number.
TEST(NumberTexts, ReadWithAPointWhateverTheLocaleAndRefuseTheRest) {
    EXPECT_EQ(StrToFloat("1.5"), 1.5L);
    EXPECT_EQ(StrToFloat(" -0.25 "), -0.25L);
    EXPECT_EQ(StrToFloat("+2"), 2.0L);
    EXPECT_EQ(StrToFloat("1e3"), 1000.0L);
    EXPECT_EQ(StrToInt(" 200 "), 200);
    EXPECT_EQ(StrToInt("-5"), -5);
    for (const char* text : {"", "abc", "1,5", "1.2.3", "inf", "nan", "0x10", "1.0f"})
        EXPECT_THROW(StrToFloat(text), NotANumberError) << text;
    for (const char* text : {"", "1.5", "abc", "99999999999", "2e3"})
        EXPECT_THROW(StrToInt(text), NotANumberError) << text;
    try {
        StrToFloat("abc");
    } catch (const NotANumberError& e) {
        // The message has to quote the refused text. That the call throws at all is settled by the
        // loop above.
        EXPECT_NE(std::string(e.what()).find("'abc'"), std::string::npos) << e.what();
    }
}

TEST(Ratios, StepAsTheButtonsDo) {
    float up = 1.0f, down = 1.0f;
    up = PitchStepUp(up);
    EXPECT_EQ(up, 1.05946314334869384765625f);
    EXPECT_EQ(FormatFixed2(up), "1.06");
    // Starts at 1 because the first of the twelve steps was taken above. Rounding to float at each
    // step leaves the octave slightly over 2, and the exact comparison pins that rounding down.
    for (int i = 1; i < 12; ++i) up = PitchStepUp(up);
    EXPECT_EQ(up, 2.000000476837158f);
    for (int i = 0; i < 12; ++i) down = PitchStepDown(down);
    EXPECT_EQ(down, 0.5f);
    float there = 1.0f;
    for (int i = 0; i < 35; ++i) there = PitchStepUp(there);
    for (int i = 0; i < 35; ++i) there = PitchStepDown(there);
    EXPECT_EQ(there, 1.0f);

    EXPECT_EQ(SpeedStepUp(1.0f), 1.10000002384185791015625f);
    float speed = 1.0f;
    // 0.1 has no exact float, so ten steps down from 1 end just below zero instead of on it. That
    // is why the text carries a minus sign.
    for (int i = 0; i < 10; ++i) speed = SpeedStepDown(speed);
    EXPECT_FLOAT_EQ(speed, -7.301569127093899e-08f);
    EXPECT_EQ(FormatFixed2(speed), "-0.00");
    EXPECT_EQ(FormatFixed2(SpeedStepDown(speed)), "-0.10");
}

TEST(Ratios, TypedValuesKeepTheirDigitsToFloatPrecision) {
    // The text is read in long double and then rounded to float, so the expected value is the
    // float nearest to 1.06.
    EXPECT_EQ(ToFactor(StrToFloat("1.06")), 1.059999942779541f);
    EXPECT_EQ(ToFactor(StrToFloat("1.059463")), static_cast<float>(1.059463L));
    EXPECT_EQ(ToFactor(StrToFloat("1.2")), 1.2000000477f);
    // 1e-46 is below the smallest positive float, about 1.4e-45, and would turn into zero; 3.5e38
    // is above the largest, about 3.4e38.
    EXPECT_TRUE(FactorOutOfRange(1e-46L));
    EXPECT_TRUE(FactorOutOfRange(3.5e38L));
    EXPECT_FALSE(FactorOutOfRange(1e-30L));
    EXPECT_FALSE(FactorOutOfRange(0));  // zero is not a positive ratio at all
}

TEST(Range, FieldsInSecondsBecomeFramesAsTheWindowLimitsThem) {
    const int32_t rate = 44100;
    // 10 s and 176 frames, so the end of the file does not fall on a two-decimal time.
    const uint32_t frames = 441176;
    const struct {
        const char* typed;
        uint32_t start;  // after the field is rewritten in two decimals and read back
        const char* shown;
    } starts[] = {
        {"1.5", 66150, "1.50"},
        {"1.234", 54243, "1.23"},  // the two-decimal text is what stands in the end
        {"0.35", 15435, "0.35"},   // extended precision: 15434.999... in double
        {"0.53", 23372, "0.53"},   // the extended value nearest 0.53 lies just below it
        {"-3", 0, "0.00"},
        {"20", 441000, "10.00"},   // limited to the range end, then read back from 10.00
    };
    for (const auto& c : starts) {
        // The field's full round: typed text to frame, frame to two decimals, and that text back
        // to a frame. For 1.234 the first frame is about 54419, shown as 1.23, which reads back as
        // 1.23 * 44100 = 54243.
        const uint32_t first = RangeStartFromSeconds(StrToFloat(c.typed), rate, frames);
        const std::string shown = FrameSecondsText(first, rate);
        EXPECT_EQ(shown, c.shown) << c.typed;
        EXPECT_EQ(RangeStartFromSeconds(StrToFloat(shown), rate, frames), c.start) << c.typed;
    }
    EXPECT_EQ(RangeEndFromSeconds(100, rate, frames, 0), frames);
    EXPECT_EQ(RangeEndFromSeconds(10.00L, rate, frames, 0), 441000u);  // 176 frames short
    // 10.01 s would be frame 441441, past this file's 441400, so the end is limited to the file.
    EXPECT_EQ(RangeEndFromSeconds(10.01L, rate, 441400, 0), 441400u);
    EXPECT_EQ(RangeEndFromSeconds(1, rate, frames, 50000), 50000u);   // not below From
    EXPECT_EQ(RangeEndFromSeconds(-1, rate, frames, 50000), 50000u);
}

TEST(Range, PreviewSpanNeverWrapsNorPassesWhatTheFileHolds) {
    EXPECT_EQ(PreviewEndFrame(0, 5, 44100, 10000000), 220500u);
    // Five seconds from here would end at 396900, so the file's end at 264600 wins.
    EXPECT_EQ(PreviewEndFrame(176400, 5, 44100, 264600), 264600u);  // 2 s left of a 6 s file
    // A 2 GHz rate: 60 s would wrap in 32 bits.
    EXPECT_EQ(PreviewEndFrame(100, 60, 2000000000, 1000), 1000u);
    EXPECT_EQ(PreviewEndFrame(1000, 5, 44100, 500), 1000u);  // never before the start
}

TEST(SegmentLengths, MillisecondsBecomeSamplesAndLimitsHold) {
    EXPECT_EQ(SegmentSamples(44100, 150), 6615u);
    EXPECT_EQ(SegmentSamples(44100, 200), 8820u);
    // 1.999 samples are cut to 1, not rounded to 2.
    EXPECT_EQ(SegmentSamples(1999, 1), 1u);
    // The product is 20000000000 samples, more than 32 bits hold, so the largest value is given
    // instead of a wrapped one.
    EXPECT_EQ(SegmentSamples(2000000000, 10000), UINT32_MAX);  // saturates
    const struct {
        int32_t typed, kept;
    } limits[] = {{0, 1}, {-5, 1}, {20000, 10000}, {200, 200}};
    for (const auto& c : limits) EXPECT_EQ(LimitInt(c.typed, kMinSegmentMs, kMaxSegmentMs), c.kept) << c.typed;
    // Preview lengths are held between 1 and 60 seconds.
    EXPECT_EQ(LimitInt(100, kMinPreviewSeconds, kMaxPreviewSeconds), 60);
    EXPECT_EQ(LimitInt(0, kMinPreviewSeconds, kMaxPreviewSeconds), 1);
}

// Hours appear only once the time reaches one, and the total in seconds always follows in
// brackets. 10000000 frames at 44100 Hz are 226.757 s: 3 minutes and 46.76 s.
TEST(PlayTime, PiecesAsTheLabelShowsThem) {
    const struct {
        uint32_t frames;
        int32_t rate;
        const char* text;
    } cases[] = {
        {10000000, 44100, "03m46.76sec (226.76sec)"},
        {200000000, 44100, "01h15m35.15sec (4535.15sec)"},
        {158760000, 44100, "01h00m00.00sec (3600.00sec)"},
        {1587600000, 44100, "10h00m00.00sec (36000.00sec)"},
        {529200, 44100, "00m12.00sec (12.00sec)"},
        {1000, 44100, "00m00.02sec (0.02sec)"},
        {22050, 22050, "00m01.00sec (1.00sec)"},
    };
    for (const auto& c : cases) EXPECT_EQ(PlayTimeText(c.frames, c.rate), c.text) << c.frames;
}

}  // namespace
