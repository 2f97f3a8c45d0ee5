// SPDX-License-Identifier: GPL-3.0-or-later
// Read positions far into long sounds, where rounding the sum to double can carry into the
// next frame; these are out of reach of a test sound, so the tables are checked directly.
#include <gtest/gtest.h>

#include <random>

#include "reference_convert.h"
#include "sound_fixture.h"

namespace {


// The position as the pitch loop forms it: extended sum, rounded to double, truncated.
uint64_t LiteralPitch(uint64_t s, uint32_t i, float factor) {
    const long double sum = static_cast<long double>(i) * static_cast<long double>(factor) + static_cast<long double>(s);
    return static_cast<uint64_t>(static_cast<double>(sum));
}

TEST(PitchPositions, CarryNearTwoToThe31) {
    const float justBelowOne = 0x1.fffffep-1f;  // 1 - 2^-24
    const uint64_t s = (uint64_t{1} << 31) + 12345;
    const PitchPositions positions(justBelowOne, 64);
    EXPECT_EQ(positions.offsets()[1], 0u);
    // s + 0.99999994 rounds to s + 1 in double.
    EXPECT_EQ(LiteralPitch(s, 1, justBelowOne), s + 1);
    EXPECT_EQ(positions.At(s, 1), s + 1);
    EXPECT_EQ(positions.Reach(s, 64, static_cast<uint32_t>(s + 1)), 1u);
    EXPECT_EQ(positions.At(1000, 1), 1000u);
}

TEST(PitchPositions, MatchTheLiteralSumEverywhere) {
    std::mt19937_64 rng(7);
    const float factors[] = {0x1.fffffep-1f, 0x1.fffffcp-1f, 0x1.000002p0f, 1.0f, 0.5f, 2.0f, 1.1225f, 0.94f, 1.12f,
                             0x1.8p-9f, 0x1.234568p-14f, 3.3f};
    const uint32_t count = 6000;
    for (float factor : factors) {
        const PitchPositions positions(factor, count);
        for (int k = 0; k < 3000; ++k) {
            const int band = k % 3;
            const uint64_t s = band == 0 ? rng() % (uint64_t{1} << 32)
                             : band == 1 ? (uint64_t{1} << 31) + rng() % 100000 - 50000
                                         : (uint64_t{1} << 32) - 1 - rng() % 100000;
            const uint32_t i = static_cast<uint32_t>(k < 300 ? k : rng() % count);
            const uint64_t expected = LiteralPitch(s, i, factor);
            if (expected >= (uint64_t{1} << 32)) continue;
            ASSERT_EQ(positions.At(s, i), expected) << "factor " << factor << ", s = " << s << ", i = " << i;
        }
        // Reach: the first offset whose position is at or past the input length.
        for (int k = 0; k < 200; ++k) {
            const uint64_t s = (uint64_t{1} << 31) + rng() % 1000000;
            const uint32_t frames = static_cast<uint32_t>(s + 1 + rng() % (count * 2));
            const uint32_t limit = static_cast<uint32_t>(1 + rng() % count);
            uint32_t expected = 0;
            while (expected < limit && LiteralPitch(s, expected, factor) < frames) ++expected;
            ASSERT_EQ(positions.Reach(s, limit, frames), expected) << "factor " << factor << ", s = " << s;
        }
    }
}

TEST(ConvertPitch, ReadsTheFrameThatRoundingCarriesTo) {
    // factor = 9588151 * 2^-38 and 57337 * factor = 2 - 2^-38: at block start 65536 the sum
    // rounds to 65538 in double, so offset 57337 reads frame 65538, not 65537.
    const float factor = 9588151 * 0x1p-38f;
    const uint32_t n = 2 * 65536 + 1, frames = 200000;
    ASSERT_EQ(LiteralPitch(65536, 57337, factor), 65538u);
    ASSERT_EQ(PitchPositions(factor, n).offsets()[57337], 1u);

    std::vector<int16_t> ramp(frames);
    for (uint32_t k = 0; k < frames; ++k) ramp[k] = static_cast<int16_t>(k * 40503u);
    const OwnedSound in = SoundOf({ramp}, frames);
    const reference::Result expected = reference::Pitch({ramp}, frames, factor, n);
    for (auto level : {KernelLevel::Plain, BestKernelLevel()}) {
        Tuning options;
        options.kernels = level;
        OwnedSound out;
        TunedPitch(in, out, factor, n, {}, options);
        EXPECT_EQ(ChannelsOf(out), expected.channels);
    }
}

// Segments longer than the shuffle plan of the gather covers (10000 ms at the highest
// rates): the offsets past it are gathered one by one, to the same samples.
TEST(ConvertPitch, SegmentsLongerThanTheGatherPlanGiveTheSameSamples) {
    const uint32_t n = (1u << 21) + 3, frames = 2400000;
    std::vector<int16_t> ramp(frames);
    for (uint32_t k = 0; k < frames; ++k) ramp[k] = static_cast<int16_t>(k * 40503u);
    const OwnedSound in = SoundOf({ramp}, frames);
    for (const float factor : {1.12f, 0.7f}) {
        const reference::Result expected = reference::Pitch({ramp}, frames, factor, n);
        for (auto level : {KernelLevel::Plain, BestKernelLevel()}) {
            Tuning options;
            options.kernels = level;
            OwnedSound out;
            TunedPitch(in, out, factor, n, {}, options);
            EXPECT_EQ(ChannelsOf(out), expected.channels) << "factor " << factor;
        }
    }
}

TEST(SpeedSegmentStart, PlusOffsetIsTheLiteralPositionWhereverItIsRead) {
    std::mt19937_64 rng(11);
    for (int k = 0; k < 20000; ++k) {
        // Factors down to 2^-22 with random 24-bit mantissas; the input then holds at most
        // factor * 2^32 frames.
        const int exponent = static_cast<int>(rng() % 26) - 22;
        const float factor = std::ldexp(1.0f + static_cast<float>(rng() % (1u << 23)) * 0x1p-23f, exponent);
        const long double most = std::min<long double>(0x1p32L * factor, 0x1p32L - 1);
        const uint32_t frames = static_cast<uint32_t>(1 + rng() % static_cast<uint64_t>(most));
        const uint32_t output = SpeedOutputFrames(frames, factor);
        if (output < 2) continue;
        const uint32_t n = static_cast<uint32_t>(2 + rng() % std::min<uint64_t>(output, 1u << 20));
        const uint64_t h = n >> 1;
        const uint64_t b = rng() % ((output - 1) / h + 1);  // block starts below the output length
        const uint64_t start = SpeedSegmentStart(b, n, factor);
        const long double base = (static_cast<long double>(b * n) * static_cast<long double>(factor)) * 0.5L;
        for (int j = 0; j < 8; ++j) {
            const uint32_t i = static_cast<uint32_t>(j < 4 ? j : rng() % n);
            const long double literal = base + static_cast<long double>(i);
            if (literal >= static_cast<long double>(frames)) {
                EXPECT_GE(start + i, frames);
                continue;
            }
            ASSERT_EQ(start + i, static_cast<uint64_t>(literal))
                << "factor " << factor << ", b = " << b << ", N = " << n << ", i = " << i;
        }
    }
}

}  // namespace
