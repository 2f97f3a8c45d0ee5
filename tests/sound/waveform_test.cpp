// SPDX-License-Identifier: GPL-3.0-or-later
// The waveform's lowest and highest samples against the samples themselves, the rough
// picture that stands first, and a reader that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "sound/waveform.h"

namespace {

using Planes = std::vector<std::vector<int16_t>>;

// Checks the waveform's lowest and highest samples against random sound held in memory. ReaderOf
// turns the planes into the callback a Waveform reads through, on its own threads, and Expected
// works out by direct search what PeakOf must answer. The tests follow the work through its
// stages: a rough picture from a few buckets, then the exact one, or a failed read or an early end
// in between. Sound and reader have to outlive the Waveform, which the order of declaration in
// each test takes care of.
Planes RandomPlanes(uint32_t frames, int channels, unsigned seed) {
    std::mt19937 rng(seed);
    // About one sample in a hundred uses the full range and the rest are divided by 64, so they
    // stay within -512 to 511. The extremes are thus rare single samples, and a bucket that skips
    // one gives a wrong answer.
    std::uniform_int_distribution<int> level(-32768, 32767), loud(0, 99);
    Planes planes(channels, std::vector<int16_t>(frames));
    for (auto& plane : planes)
        for (auto& v : plane) v = static_cast<int16_t>(loud(rng) == 0 ? level(rng) : level(rng) / 64);
    return planes;
}

WaveformReader ReaderOf(const Planes& planes) {
    // Holds the planes by reference, without a copy.
    return [&planes](uint64_t first, uint32_t count, int16_t* const* to) {
        // A read that goes past the end is refused whole, with nothing copied; the failing-read
        // test depends on this.
        if (first + count > planes[0].size()) return false;
        for (size_t c = 0; c < planes.size(); ++c)
            std::copy_n(planes[c].begin() + static_cast<ptrdiff_t>(first), count, to[c]);
        return true;
    };
}

// What PeakOf must say: the extremes over every bucket that [a, b) touches.
Peak Expected(const std::vector<int16_t>& plane, uint64_t a, uint64_t b) {
    // Rounds down to the start of a bucket. With buckets of 256 frames, [300, 301) starts at 256.
    const uint64_t from = a / Waveform::kBucketFrames * Waveform::kBucketFrames;
    // Rounds the end up to a whole bucket, so 301 becomes 512, but not past the last sample, as
    // the last bucket may be short. Taking at least a + 1 makes an empty stretch count as one
    // frame.
    const uint64_t to = std::min<uint64_t>(plane.size(), (std::max(b, a + 1) + Waveform::kBucketFrames - 1) /
                                                             Waveform::kBucketFrames * Waveform::kBucketFrames);
    const auto [low, high] = std::minmax_element(plane.begin() + static_cast<ptrdiff_t>(from),
                                                 plane.begin() + static_cast<ptrdiff_t>(to));
    return {*low, *high};
}

}  // namespace

TEST(Waveform, LowestAndHighestSampleOfEveryChannelOverAnyStretch) {
    // Lengths around the bucket size and with a last bucket cut short; mono to six channels.
    struct Case {
        uint32_t frames;
        int channels;
        unsigned threads;
    };
    for (const Case& k : {Case{1, 1, 1}, Case{255, 2, 2}, Case{256, 2, 2}, Case{70001, 2, 2},
                          Case{300000, 6, 3}, Case{1u << 20, 1, 2}}) {
        SCOPED_TRACE(testing::Message() << k.frames << " frames, " << k.channels << " channels");
        const Planes planes = RandomPlanes(k.frames, k.channels, k.frames);
        Waveform waveform(static_cast<uint16_t>(k.channels), k.frames, ReaderOf(planes), {k.threads, 8});
        waveform.Wait();
        ASSERT_EQ(waveform.Reached(), Waveform::Stage::kExact);
        ASSERT_FALSE(waveform.Failed());
        std::mt19937 rng(7);
        for (int i = 0; i < 200; ++i) {
            // b is at least a + 1 and at most k.frames, so every stretch is non-empty and inside
            // the sound, even when there is just one frame.
            const uint64_t a = rng() % k.frames, b = a + 1 + rng() % (k.frames - a);
            for (int c = 0; c < k.channels; ++c) {
                Peak peak;
                ASSERT_TRUE(waveform.PeakOf(c, a, b, peak));
                const Peak expected = Expected(planes[c], a, b);
                ASSERT_EQ(peak.low, expected.low) << "channel " << c << " [" << a << ", " << b << ")";
                ASSERT_EQ(peak.high, expected.high) << "channel " << c << " [" << a << ", " << b << ")";
            }
        }
        Peak whole;
        ASSERT_TRUE(waveform.PeakOf(0, 0, k.frames, whole));
        EXPECT_EQ(whole.low, *std::min_element(planes[0].begin(), planes[0].end()));
        // Channels count from 0, so an index equal to their number is already out of range.
        EXPECT_FALSE(waveform.PeakOf(k.channels, 0, 1, whole));
    }
}

// The first pass reads one bucket in every stride and paints the rest with it: the whole
// picture is known before the full pass has read anything.
TEST(Waveform, ARoughPictureOfTheWholeSoundComesFirst) {
    const uint32_t frames = 1u << 18, stride = 16;
    const Planes planes = RandomPlanes(frames, 2, 3);
    std::mutex mutex;
    std::condition_variable opened;
    bool fullPassMayRead = false;
    std::atomic<uint64_t> sparseReads{0};
    const WaveformReader reader = [&](uint64_t first, uint32_t count, int16_t* const* to) {
        if (count == Waveform::kBucketFrames && first % (uint64_t{stride} * Waveform::kBucketFrames) == 0 &&
            !fullPassMayRead) {
            ++sparseReads;
        } else {
            // Any other read belongs to the full pass and sleeps here until the test allows it, so
            // no exact peak can get into the picture while the rough one is examined.
            std::unique_lock<std::mutex> lock(mutex);
            opened.wait(lock, [&] { return fullPassMayRead; });
        }
        return ReaderOf(planes)(first, count, to);
    };
    // With the full pass held back in the reader, the stage stays at kRough once it is reached, so
    // the polling below cannot miss it.
    Waveform waveform(2, frames, reader, {2, stride});
    while (waveform.Reached() != Waveform::Stage::kRough) std::this_thread::yield();
    // 2^18 frames are 1024 buckets of 256, and one in 16 of them is 64 reads.
    EXPECT_EQ(sparseReads.load(), frames / Waveform::kBucketFrames / stride);
    for (uint64_t a = 0; a < frames; a += 5000) {
        Peak peak;
        ASSERT_TRUE(waveform.PeakOf(1, a, a + 1, peak));
        // The bucket that was read on behalf of frame a. For a = 5000 that is bucket 19, in the
        // group that begins at bucket 16, so the peak shown comes from frame 4096 onwards.
        const uint64_t sampled = a / Waveform::kBucketFrames / stride * stride * Waveform::kBucketFrames;
        EXPECT_EQ(peak.high, Expected(planes[1], sampled, sampled + 1).high) << a;
    }
    const uint64_t roughRevision = waveform.Revision();
    {
        // The flag changes under the mutex the waiting reader uses, so the change cannot fall
        // between its check and its sleep and leave it waiting for good.
        const std::lock_guard<std::mutex> lock(mutex);
        fullPassMayRead = true;
    }
    opened.notify_all();
    waveform.Wait();
    EXPECT_EQ(waveform.Reached(), Waveform::Stage::kExact);
    EXPECT_GT(waveform.Revision(), roughRevision);
    Peak peak;
    // Frame 1000 is in bucket 3, which the rough picture painted with bucket 0; now it must have
    // its own peak.
    ASSERT_TRUE(waveform.PeakOf(1, 1000, 1001, peak));
    EXPECT_EQ(peak.high, Expected(planes[1], 1000, 1001).high);
}

TEST(Waveform, AFailingReadLeavesThePictureAndSaysSo) {
    const Planes planes = RandomPlanes(100000, 1, 5);
    // Half of the claimed 200000 frames exist, so reads that reach past frame 100000 return false.
    Waveform waveform(1, 200000, ReaderOf(planes), {1, 0});  // claims more than there is
    waveform.Wait();
    EXPECT_TRUE(waveform.Failed());
    EXPECT_NE(waveform.Reached(), Waveform::Stage::kExact);
    Peak peak;
    // What was read before the failure can still be asked for, while a stretch that was never read
    // is refused and not reported as silence.
    EXPECT_TRUE(waveform.PeakOf(0, 0, 10, peak));
    EXPECT_FALSE(waveform.PeakOf(0, 150000, 150010, peak));
}

TEST(Waveform, StopsWhenItGoesBeforeTheWorkIsDone) {
    // Declared outside the block because the worker threads count in it until the Waveform is
    // gone.
    std::atomic<int> reads{0};
    {
        // The samples are made up on the spot, so a sound of 2^30 frames needs no memory here and
        // is far too long to finish before the block ends.
        Waveform waveform(1, 1u << 30, [&](uint64_t, uint32_t count, int16_t* const* to) {
            ++reads;
            std::fill_n(to[0], count, int16_t{0});
            return true;
        }, {2, 4});
        while (reads < 10) std::this_thread::yield();
    }
    const int after = reads;
    // The rough pass alone would take 2^30 / 256 / 4 = 1048576 reads at a stride of 4, so a lower
    // count shows that the work was broken off.
    EXPECT_LT(after, (1 << 30) / 256 / 4);
}
