// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <stdexcept>

#include "sound/sound_buffer.h"

namespace {

// Checks the life of a SoundBuffer: allocation fills in its fields and one array per channel, and
// release returns it to the empty state, from where releasing again is harmless. A channel count
// it cannot hold throws and leaves it empty.
TEST(SoundBuffer, AllocatesAndReleases) {
    for (int16_t channels : {0, 1, 2, 6}) {
        for (uint32_t frames : {0u, 1u, 1000u}) {
            SoundBuffer b;
            ASSERT_EQ(AllocSoundBuffer(channels, 44100, frames, b), 0);
            EXPECT_EQ(b.rate, 44100);
            EXPECT_EQ(b.channels, channels);
            EXPECT_EQ(b.frames, frames);
            EXPECT_EQ(b.startFrame, 0u);
            EXPECT_EQ(b.endFrame, frames);
            // Holds for zero frames too: a channel's array is non-null even when it has no
            // samples.
            for (int k = 0; k < kMaxChannels; ++k) EXPECT_EQ(b.samples[k] != nullptr, k < channels);
            for (int k = 0; k < channels; ++k)
                if (frames) b.samples[k][frames - 1] = 1;  // every array really holds `frames`
            // It was 0 after allocation, so without this change the check below could not tell
            // whether release resets it.
            b.startFrame = 5;
            EXPECT_EQ(FreeSoundBuffer(b), 0);
            EXPECT_EQ(b.rate, 0);
            EXPECT_EQ(b.channels, 0);
            EXPECT_EQ(b.frames, 0u);
            EXPECT_EQ(b.startFrame, 0u);
            EXPECT_EQ(b.endFrame, 0u);
            EXPECT_EQ(FreeSoundBuffer(b), 0);  // releasing an empty buffer does nothing
        }
    }
}

TEST(SoundBuffer, RefusesMoreChannelsThanItHolds) {
    // Starts out empty, so the checks at the end show that neither throw came after a field was
    // written.
    SoundBuffer b;
    EXPECT_THROW(AllocSoundBuffer(7, 44100, 10, b), std::invalid_argument);
    EXPECT_THROW(AllocSoundBuffer(-1, 44100, 10, b), std::invalid_argument);
    EXPECT_EQ(b.rate, 0);
    EXPECT_EQ(b.channels, 0);
}

}  // namespace
