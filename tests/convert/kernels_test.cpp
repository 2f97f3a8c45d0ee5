// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "convert/kernels.h"

namespace veltrano::engine {
namespace {

// Every level against the sums written out by hand: lengths around the vector widths,
// the loudest samples (whose mix's square needs 33 bits) and a running sum carried in.
TEST(Kernels, EveryLevelMixesStereoDownExactly) {
    // The fixed seed repeats the same samples on each run; the generator runs on across levels and
    // counts, so each case gets different data.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (const KernelLevel level : {KernelLevel::Plain, KernelLevel::Sse2, KernelLevel::Avx2}) {
        const MixStereoFunction mix = MixStereoFor(level);
        for (const uint32_t count : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 1001u}) {
            SCOPED_TRACE(testing::Message() << "level " << static_cast<int>(level) << ", " << count << " frames");
            std::vector<int16_t> x(count), y(count);
            for (uint32_t i = 0; i < count; ++i) {
                // Frames 0, 5, 10 and so on hold -32768 in both channels: v is -65536 and its
                // square 2^32, one more than 32 unsigned bits hold.
                x[i] = static_cast<int16_t>(i % 5 == 0 ? -32768 : sample(random));
                y[i] = static_cast<int16_t>(i % 5 == 0 ? -32768 : i % 5 == 1 ? 32767 : sample(random));
            }
            std::vector<float> m(count + 1, -1.0f);
            // sum[0] is the carried-in total, sum[i + 1] the total after frame i, and the last
            // element a guard that must stay -1.
            std::vector<int64_t> sum(count + 2, -1);
            sum[0] = int64_t{1} << 40;
            mix(x.data(), y.data(), m.data(), sum.data(), count);
            int64_t run = sum[0];
            for (uint32_t i = 0; i < count; ++i) {
                const int64_t v = int64_t{x[i]} + y[i];
                run += v * v;
                // Exact equality holds because |v| is at most 65536, which a float represents
                // exactly, as it does the half.
                ASSERT_EQ(m[i], static_cast<float>(v) / 2) << "frame " << i;
                ASSERT_EQ(sum[i + 1], run) << "frame " << i;
            }
            EXPECT_EQ(m[count], -1.0f) << "wrote past the frames";
            EXPECT_EQ(sum[count + 1], -1) << "wrote past the frames";
        }
    }
}

}  // namespace
}  // namespace veltrano::engine
