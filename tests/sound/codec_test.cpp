// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "sound/aiff.h"
#include "tests/support/sound_result_print.h"

namespace {

// Checks the AIFF codec helpers without opening a sound file: byte swaps, the conversion between a
// COMM chunk's five rate words and an integer rate, and the wording of results. WithRate builds a
// zeroed chunk holding just the given words, so the decoder can be fed patterns that the encoder
// does not produce. The two directions are first pinned to fixed words and then run against each
// other.
CommonChunk WithRate(std::array<uint16_t, 5> words) {
    CommonChunk c{};
    std::memcpy(c.sampleRate, words.data(), sizeof c.sampleRate);
    return c;
}

// The fixed values come first because the round trips below would also pass if the swaps did
// nothing.
TEST(SoundCodec, SwapsBytesBothWays) {
    EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
    EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
    for (uint32_t v : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x00FF00FFu, 0xDEADBEEFu}) {
        EXPECT_EQ(SwapBytes32(SwapBytes32(v)), v);
        EXPECT_EQ(SwapBytes16(SwapBytes16(static_cast<uint16_t>(v))), static_cast<uint16_t>(v));
    }
}

// The first word sets a shift from 0x400E, where the second word is the rate itself. 0x400D halves
// 0xAC44 (44100) to 22050, and 0x4010 gives 65535 * 4 = 262140.
TEST(SoundCodec, DecodesRateFromTheFirstTwoWords) {
    struct Case {
        std::array<uint16_t, 5> words;
        int32_t rate;
    } cases[] = {
        {{0x400E, 0xAC44, 0, 0, 0}, 44100},
        {{0x400D, 0xAC44, 0, 0, 0}, 22050},
        {{0x400F, 0xBB80, 0, 0, 0}, 96000},
        {{0x400B, 0xFA00, 0, 0, 0}, 8000},
        {{0x400E, 0x5622, 0, 0, 0}, 22050},         // integer bit clear, as MakeExtendedRate writes
        {{0x400E, 0xAC44, 0x8000, 0, 0}, 44100},    // 44100.5: the fraction is dropped
        {{0x4010, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 262140},  // low mantissa words ignored
        {{0, 0xAC44, 0, 0, 0}, 0},
        {{0xC00E, 0xAC44, 0, 0, 0}, 0},              // sign bit set
        {{0x401E, 0x0001, 0, 0, 0}, 65536},
        {{0x401D, 0xFFFF, 0, 0, 0}, 0x7FFF8000},
        {{0x402E, 0xFFFF, 0, 0, 0}, 0},              // doubled 32 times: nothing left
        {{0x3FFF, 0x8000, 0, 0, 0}, 1},              // 1 Hz normalised
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtendedRateToInt(WithRate(c.words)), c.rate) << std::hex << c.words[0] << " " << c.words[1];
}

// The first word is 0x400E plus the shift and the second is the rate's low 16 bits, so 96000
// (0x17700) leaves 0x7700.
TEST(SoundCodec, MakesRateWordsAndTouchesNothingElse) {
    struct Case {
        int16_t shift;
        int32_t rate;
        std::array<uint16_t, 5> words;
    } cases[] = {
        {0, 44100, {0x400E, 0xAC44, 0, 0, 0}},
        {0, 22050, {0x400E, 0x5622, 0, 0, 0}},
        {0, 96000, {0x400E, 0x7700, 0, 0, 0}},  // only the low 16 bits survive here
        {1, 48000, {0x400F, 0xBB80, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        CommonChunk common{};
        // A nonzero fill shows that the last three rate words are really written as zero, and
        // makes a stray write elsewhere visible.
        std::memset(&common, 0xA5, sizeof common);
        CommonChunk before = common;
        EXPECT_EQ(MakeExtendedRate(c.shift, c.rate, common), 0);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(common.sampleRate[i], c.words[i]) << c.rate << " word " << i;
        // With the new rate copied into the old chunk, a remaining difference can only lie outside
        // sampleRate.
        std::memcpy(before.sampleRate, common.sampleRate, sizeof common.sampleRate);
        EXPECT_EQ(std::memcmp(&before, &common, sizeof common), 0);
    }
}

// 65535 is the largest rate that fits the one mantissa word at shift 0.
TEST(SoundCodec, EveryRateUpTo65535RoundTrips) {
    for (int32_t rate = 1; rate <= 65535; ++rate) {
        CommonChunk c{};
        MakeExtendedRate(0, rate, c);
        ASSERT_EQ(ExtendedRateToInt(c), rate);
    }
}

TEST(SoundCodec, EveryResultHasItsOwnWords) {
    std::set<std::string> texts;
    for (const SoundResult result : kOwnSoundResults) {
        const std::string text = ResultText(result);
        EXPECT_EQ(text.find("unknown"), std::string::npos) << static_cast<int>(result);
        // insert reports false for a text already in the set, so two results sharing their words
        // fail here.
        EXPECT_TRUE(texts.insert(text).second) << static_cast<int>(result);
    }
    EXPECT_EQ(ResultText(SystemResult(ENOENT)), std::strerror(ENOENT));
    // A write the disk refused says why in words a user knows.
    EXPECT_EQ(ResultText(SystemResult(ENOSPC)), "no space left on the device");
    EXPECT_EQ(ResultText(SystemResult(EDQUOT)), "the disk quota is used up");
    EXPECT_EQ(ResultText(SystemResult(EIO)), "the device failed to read or write (an input/output error)");
}

}  // namespace
