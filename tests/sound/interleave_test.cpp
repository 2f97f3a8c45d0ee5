// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sound/interleave.h"

namespace {

// Every channel count, both byte orders, lengths around the vector widths and a start
// inside the arrays: bytes land where a file's frame layout puts them, and back.
TEST(Interleave, FramesRoundTripInEitherByteOrder) {
    for (int channels = 1; channels <= 6; ++channels)
        for (const SampleOrder order : {SampleOrder::kBigEndian, SampleOrder::kLittleEndian})
            for (const size_t frames : {size_t{0}, size_t{1}, size_t{7}, size_t{16}, size_t{33}, size_t{1000}}) {
                // The byte assertions below name only the frame and channel, so this trace
                // supplies the combination that failed.
                SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames, "
                                                << (order == SampleOrder::kBigEndian ? "big" : "little"));
                // A nonzero start exposes code that reads or writes from element 0 instead.
                const size_t at = 5;
                std::vector<std::vector<int16_t>> source(channels, std::vector<int16_t>(at + frames));
                // These point at element 0 of each channel; the start is passed separately as
                // `at`.
                std::vector<const int16_t*> from(channels);
                for (int c = 0; c < channels; ++c) {
                    for (size_t i = 0; i < at + frames; ++i)
                        source[c][i] = static_cast<int16_t>((i * 2654435761u + c * 40503u) & 0xFFFF);
                    from[c] = source[c].data();
                }
                // The extra last byte is a guard; with zero frames it is the whole buffer.
                std::vector<unsigned char> bytes(frames * channels * 2 + 1, 0xAB);
                Interleave16(from.data(), at, channels, frames, order, bytes.data());
                for (size_t i = 0; i < frames; ++i)
                    for (int c = 0; c < channels; ++c) {
                        // Unsigned, so the shift gives a plain byte for negative samples: -25033
                        // becomes 0x9E37, high 0x9E and low 0x37.
                        const auto u = static_cast<uint16_t>(source[c][at + i]);
                        // With 3 channels, frame 2 of channel 1 starts at byte (2 * 3 + 1) * 2 =
                        // 14.
                        const unsigned char* b = bytes.data() + (i * channels + c) * 2;
                        const unsigned char high = order == SampleOrder::kBigEndian ? b[0] : b[1];
                        const unsigned char low = order == SampleOrder::kBigEndian ? b[1] : b[0];
                        ASSERT_EQ(high, u >> 8) << "frame " << i << " channel " << c;
                        ASSERT_EQ(low, u & 0xFF) << "frame " << i << " channel " << c;
                    }
                EXPECT_EQ(bytes.back(), 0xAB) << "wrote past the frames";

                // The -7 fill marks the elements before the start and the one after the last
                // frame, which must survive.
                std::vector<std::vector<int16_t>> back(channels, std::vector<int16_t>(at + frames + 1, -7));
                std::vector<int16_t*> to(channels);
                for (int c = 0; c < channels; ++c) to[c] = back[c].data();
                Deinterleave16(bytes.data(), order, channels, frames, to.data(), at);
                for (int c = 0; c < channels; ++c) {
                    for (size_t i = 0; i < at; ++i) ASSERT_EQ(back[c][i], -7) << "wrote before the start";
                    // The bytes already matched the source, so a mismatch here comes from the way
                    // back.
                    for (size_t i = 0; i < frames; ++i) ASSERT_EQ(back[c][at + i], source[c][at + i]);
                    EXPECT_EQ(back[c].back(), -7) << "wrote past the frames";
                }
            }
}

}  // namespace
