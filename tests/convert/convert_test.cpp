// SPDX-License-Identifier: GPL-3.0-or-later
// The engine on small fixtures whose every sample is worked out by hand: one channel,
// N = 4 (window 0.145718, 0.513986, 0.707, 0.513986) and eight input frames unless said.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "sound_fixture.h"
#include "tests/resource_limit.h"

namespace {

using Samples = std::vector<int16_t>;

TEST(SegmentWindow, MatchesTheTablesToSixDecimals) {
    const struct {
        uint32_t n;
        std::vector<double> weights;
    } cases[] = {
        {2, {0.145718, 0.707}},
        {4, {0.145718, 0.513986, 0.707, 0.513986}},
        {5, {0.145718, 0.513986, 0.707, 0.513986, 0.145718}},
        {8, {0.145718, 0.325765, 0.513986, 0.654908, 0.707, 0.654908, 0.513986, 0.325765}},
    };
    // The tolerance of 5e-7 is half a unit of the sixth decimal. The rows for 4 and 5 show how the
    // parity counts: an odd length falls back to 0.145718 at its end, while an even one stops a
    // step earlier.
    for (const auto& c : cases) {
        const std::vector<double> w = BuildSegmentWindow(c.n);
        ASSERT_EQ(w.size(), c.weights.size()) << "N = " << c.n;
        for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], c.weights[i], 5e-7) << "N = " << c.n << ", i = " << i;
    }
}

// The centre is at index n >> 1, so 3 has it at 1 and 4 at 2. There the weight must be 0.707 even
// as a double, while the first weight is compared after rounding to float.
TEST(SegmentWindow, EndsAndCentreAsSinglePrecisionWeights) {
    for (uint32_t n : {2u, 3u, 4u, 8820u, 6615u, 100001u}) {
        const std::vector<double> w = BuildSegmentWindow(n);
        EXPECT_EQ(static_cast<float>(w[0]), 0.14571791887283325f) << "N = " << n;
        EXPECT_EQ(static_cast<float>(w[n >> 1]), 0.7070000171661377f) << "N = " << n;
        EXPECT_EQ(w[n >> 1], 0.707) << "N = " << n;
    }
}

// For an even length the centre lies half a step past the middle, so the last weight pairs with
// index 1, not 0. With N = 4 the ends are 0.145718 and 0.513986.
TEST(SegmentWindow, SymmetricOnlyForOddLengths) {
    const std::vector<double> odd = BuildSegmentWindow(101);
    for (size_t i = 0; i < odd.size(); ++i) EXPECT_EQ(odd[i], odd[odd.size() - 1 - i]) << i;
    const std::vector<double> even = BuildSegmentWindow(100);
    EXPECT_GT(even.back(), even.front());
}

// The vectors are compared with ==, without a tolerance, since a weight off by its last bit can
// change a truncated sample.
TEST(SegmentWindow, EqualsTheStepByStepFormulaBitForBit) {
    for (uint32_t n : {2u, 7u, 64u, 441u, 8820u}) EXPECT_EQ(BuildSegmentWindow(n), reference::Window(n)) << "N = " << n;
}

TEST(SegmentWindow, RefusesLengthsBelowTwo) {
    EXPECT_THROW(BuildSegmentWindow(0), ConversionError);
    EXPECT_THROW(BuildSegmentWindow(1), ConversionError);
}

// Each row feeds eight frames of one value through one conversion with N = 4 and lists the whole
// output.
struct TableCase {
    int16_t value;
    float factor;
    Samples expected;
};

TEST(ConvertPitch, ConstantInputTables) {
    // Segments start every N / 2 = 2 output frames, and each product is truncated toward zero
    // before adding. For 1000, frame 2 is 707 + 145 = 852 and frame 3 is 513 + 513 = 1026, not the
    // 1027 that truncating the sum would give. At factor 2 a segment takes every second input
    // frame, so the one starting at 4 uses frames 4 and 6 and is silent after that, which leaves
    // 513, 145, 0 at the end.
    const TableCase cases[] = {
        {1000, 2.0f, {145, 513, 852, 1026, 852, 513, 145, 0}},
        {1000, 1.0f, {145, 513, 852, 1026, 852, 1026, 852, 1026}},
        {-1000, 1.0f, {-145, -513, -852, -1026, -852, -1026, -852, -1026}},
        // Loud sums saturate instead of wrapping to the opposite sign.
        {32767, 1.0f, {4774, 16841, 27940, 32767, 27940, 32767, 27940, 32767}},
        {-32768, 1.0f, {-4774, -16842, -27940, -32768, -27940, -32768, -27940, -32768}},
    };
    for (const auto& c : cases) {
        OwnedSound in = MonoConstant(c.value, 8), out;
        ConvertPitch(in, out, c.factor, 4);
        EXPECT_EQ(out.rate, 44100);
        ASSERT_EQ(out.channels, 1);
        EXPECT_EQ(ChannelsOf(out)[0], c.expected) << c.value << " at factor " << c.factor;
    }
}

TEST(ConvertSpeed, ConstantInputTables) {
    // The output has frames / factor frames: 8 / 2 = 4 and 8 / 0.5 = 16. At 0.5 the segments still
    // start 2 frames apart in the output but only 1 apart in the input. The last one, at output
    // 14, has only input frame 7 left, so the row ends in 145, 0.
    const TableCase cases[] = {
        {1000, 2.0f, {145, 513, 852, 1026}},
        {1000, 0.5f, {145, 513, 852, 1026, 852, 1026, 852, 1026, 852, 1026, 852, 1026, 852, 513, 145, 0}},
        // Sums saturate at the 16-bit limits, not at half scale.
        {30000, 1.0f, {4371, 15419, 25581, 30838, 25581, 30838, 25581, 30838}},
        {-30000, 1.0f, {-4371, -15419, -25581, -30838, -25581, -30838, -25581, -30838}},
    };
    for (const auto& c : cases) {
        OwnedSound in = MonoConstant(c.value, 8), out;
        ConvertSpeed(in, out, c.factor, 4);
        EXPECT_EQ(out.rate, 44100);
        ASSERT_EQ(out.channels, 1);
        EXPECT_EQ(ChannelsOf(out)[0], c.expected) << c.value << " at factor " << c.factor;
    }
}

TEST(Conversions, ChannelsAreConvertedIndependently) {
    // Opposite signs and a silent channel make any leak visible: a sample taken from a neighbour
    // would change the sign or break the zeros.
    OwnedSound in = SoundOf({Samples(8, 1000), Samples(8, -1000), Samples(8, 0)}, 8);
    OwnedSound pitch, speed;
    ConvertPitch(in, pitch, 1.0f, 4);
    ConvertSpeed(in, speed, 2.0f, 4);
    EXPECT_EQ(ChannelsOf(pitch), (reference::Channels{{145, 513, 852, 1026, 852, 1026, 852, 1026},
                                                     {-145, -513, -852, -1026, -852, -1026, -852, -1026},
                                                     Samples(8, 0)}));
    EXPECT_EQ(ChannelsOf(speed), (reference::Channels{{145, 513, 852, 1026}, {-145, -513, -852, -1026}, Samples(4, 0)}));
}

TEST(Conversions, ProgressSequences) {
    // The sequences stop short of 100, as a whole-buffer conversion does not report its end. An
    // empty sound gives only the 0 sent before the work. At factor 1 both conversions keep the
    // number of frames.
    struct Case {
        bool pitch;
        uint32_t frames;
        std::vector<int> expected;
    } cases[] = {
        {true, 1000, {0, 0, 50}},
        {false, 1000, {0, 0, 20, 40, 60, 80}},
        {true, 0, {0}},
        {false, 0, {0}},
    };
    for (const auto& c : cases) {
        OwnedSound in = MonoConstant(100, c.frames), out;
        std::vector<int> seen;
        const ProgressReceiver record = [&seen](int p) { seen.push_back(p); };
        if (c.pitch)
            ConvertPitch(in, out, 1.0f, 100, record);
        else
            ConvertSpeed(in, out, 1.0f, 100, record);
        EXPECT_EQ(seen, c.expected) << (c.pitch ? "pitch" : "speed") << ", " << c.frames << " frames";
        EXPECT_EQ(out.frames, c.frames);
    }
}

// The receiver must not be called even once, so the refusal has to come before the first report of
// 0 as well as before the output is made. Negative zero is listed because it compares equal to
// zero, and NaN because every ordered comparison with it is false.
TEST(Conversions, RefuseInputWithoutADefinedResultBeforeAllocating) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float factor;
        uint32_t n;
    } cases[] = {
        {1.0f, 0}, {1.0f, 1}, {0.0f, 4}, {-0.0f, 4}, {-1.0f, 4}, {nan, 4}, {inf, 4}, {-inf, 4},
    };
    OwnedSound in = MonoConstant(1000, 8);
    for (const auto& c : cases) {
        for (bool pitch : {true, false}) {
            OwnedSound out;
            int calls = 0;
            const ProgressReceiver count = [&calls](int) { ++calls; };
            if (pitch)
                EXPECT_THROW(ConvertPitch(in, out, c.factor, c.n, count), ConversionError);
            else
                EXPECT_THROW(ConvertSpeed(in, out, c.factor, c.n, count), ConversionError);
            EXPECT_EQ(out.rate, 0) << "factor " << c.factor << ", N = " << c.n;
            EXPECT_EQ(calls, 0);
        }
    }
}

// The limit is 2^32 = 4294967296 frames, and halving the factor doubles 4194304000 to 8388608000.
// The length that fits is checked through SpeedOutputFrames alone, because converting it would
// need over 8 GB for the output.
TEST(ConvertSpeed, RefusesAnOutputLongerThan32Bits) {
    OwnedSound in = MonoConstant(1000, 1000), out;
    // 1000 / 2^-22 = 4194304000 frames still fits; 1000 / 2^-23 does not.
    EXPECT_EQ(SpeedOutputFrames(1000, 0x1p-22f), 4194304000u);
    EXPECT_THROW(ConvertSpeed(in, out, 0x1p-23f, 4), ConversionError);
    EXPECT_EQ(out.rate, 0);
}

// Memory that runs out, imitated by a limit on the address space 64 MB above what the
// process holds. Only the stage and the output's allocation run under it: the output is
// made before any thread starts, so the number of cores takes nothing from the 64 MB.
TEST(Conversions, RunningOutOfMemoryIsReportedAndLeavesTheOutputEmpty) {
    // AddressSanitizer reserves a huge range of addresses for itself, which does not go together
    // with a limit on the address space.
    SKIP_UNDER_ADDRESS_SANITIZER();
    const struct {
        bool pitch;
        uint32_t frames;
        float factor;
    } cases[] = {
        {true, 40000000, 2.0f},    // an 80 MB output, as long as the input
        {false, 2646000, 0.01f},  // a 529 MB output
    };
    for (const auto& c : cases) {
        // The input is made before the limit is set, so its memory counts as already in use and
        // takes nothing from the 64 MB.
        OwnedSound in = MonoConstant(1000, c.frames), out;
        std::string message;
        try {
            // The limit lives only inside the try block. It is lifted while the exception unwinds,
            // before the handler copies the message and the checks allocate memory.
            ScopedResourceLimit limit(RLIMIT_AS, AddressSpaceInUsePlus(rlim_t{64} << 20));
            if (c.pitch)
                ConvertPitch(in, out, c.factor, 4410);
            else
                ConvertSpeed(in, out, c.factor, 4410);
        } catch (const ConversionError& e) {
            message = e.what();
        }
        // Other faults throw ConversionError too, so the text has to tell them apart. If nothing
        // is thrown, the message stays empty and this fails as well.
        EXPECT_NE(message.find("memory"), std::string::npos) << (c.pitch ? "pitch: " : "speed: ") << message;
        EXPECT_EQ(out.rate, 0);
        EXPECT_EQ(out.samples[0], nullptr);
    }
}

TEST(Conversions, AThrowingReceiverLeavesTheOutputEmpty) {
    std::vector<int16_t> noise(200000);
    // The product is cut to 16 bits, which spreads the samples over the whole range.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<int16_t>(i * 7919);
    OwnedSound in = SoundOf({noise, noise}, static_cast<uint32_t>(noise.size()));
    Tuning threaded;
    threaded.threads = 2;
    threaded.minFramesPerThread = 1;
    int calls = 0;
    const ProgressReceiver cancel = [&calls](int) {
        // The exception comes at the third report, when the work has begun and the output already
        // exists, so the conversion has to give that output up again.
        if (++calls == 3) throw std::runtime_error("cancelled");
    };
    for (bool pitch : {true, false}) {
        // The receiver refers to this counter, so it must start from 0 for each conversion.
        // Finding exactly 3 afterwards shows that no report followed the one that threw.
        calls = 0;
        OwnedSound out;
        if (pitch)
            EXPECT_THROW(TunedPitch(in, out, 1.12f, 100, cancel, threaded),
                         std::runtime_error);
        else
            EXPECT_THROW(TunedSpeed(in, out, 1.25f, 100, cancel, threaded),
                         std::runtime_error);
        EXPECT_EQ(out.rate, 0);
        EXPECT_EQ(calls, 3);
    }
}

}  // namespace
