// SPDX-License-Identifier: GPL-3.0-or-later
// A conversion stopped by its cancel flag: every thread stops within a block or chunk, the
// error says Cancelled, nothing is left in the outputs, and a flag that is never set changes
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "convert/runner.h"
#include "convert/stream.h"
#include "sound_fixture.h"

namespace {

OwnedSound Noise(uint32_t frames) {
    std::vector<int16_t> left(frames), right(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        left[i] = static_cast<int16_t>(i * 7919);
        right[i] = static_cast<int16_t>(i * 104729);
    }
    return SoundOf({left, right}, frames);
}

Tuning TwoThreads(const std::atomic<bool>& cancel) {
    Tuning tuning;
    tuning.threads = 2;
    tuning.minFramesPerThread = 1000;
    tuning.streamChunkFrames = 2000;
    tuning.cancel = &cancel;
    return tuning;
}

bool IsCancelled(const std::function<void()>& run) {
    try {
        run();
    } catch (const ConversionError& e) {
        return e.fault() == ConversionFault::Cancelled;
    }
    return false;
}

// Runs `stream` over `in`, in order or not; true when it ended in Cancelled.
bool StreamIsCancelled(const ConversionStream& stream, const OwnedSound& in, const FrameWriter& write,
                       const Tuning& tuning, bool inOrder) {
    const FrameReader read = [&](uint64_t first, uint32_t count, int16_t* const* to) {
        for (int c = 0; c < in.channels; ++c) std::copy_n(in.samples[c] + first, count, to[c]);
    };
    return IsCancelled([&] {
        RunConversion(stream.conversion(), read, write, {}, inOrder ? FrameOrder::kInOrder : FrameOrder::kAny, tuning);
    });
}

}  // namespace

// One thread, so that the calling thread, which reports progress, does every block: the
// flag set at 10 % is seen at the next block. (With more threads the caller may report
// nothing until the others are done.)
TEST(Cancel, AFlagSetMidwayStopsAWholeBufferConversionAndLeavesItsOutputEmpty) {
    const OwnedSound in = Noise(400000);
    for (bool pitch : {true, false}) {
        SCOPED_TRACE(pitch ? "pitch" : "speed");
        std::atomic<bool> cancel{false};
        Tuning tuning = TwoThreads(cancel);
        tuning.threads = 1;
        std::vector<int> positions;
        const ProgressReceiver progress = [&](int position) {
            positions.push_back(position);
            if (position >= 10) cancel = true;
        };
        OwnedSound out;
        EXPECT_TRUE(IsCancelled([&] {
            if (pitch)
                TunedPitch(in, out, 1.12f, 882, progress, tuning);
            else
                TunedSpeed(in, out, 1.25f, 882, progress, tuning);
        }));
        EXPECT_EQ(out.rate, 0);
        EXPECT_EQ(out.samples[0], nullptr);
        ASSERT_FALSE(positions.empty());
        EXPECT_LT(positions.back(), 100);

        // The same flag, never set, gives what no flag gives.
        cancel = false;
        OwnedSound flagged, plain;
        Tuning unflagged = tuning;
        unflagged.cancel = nullptr;
        if (pitch) {
            TunedPitch(in, flagged, 1.12f, 882, {}, tuning);
            TunedPitch(in, plain, 1.12f, 882, {}, unflagged);
        } else {
            TunedSpeed(in, flagged, 1.25f, 882, {}, tuning);
            TunedSpeed(in, plain, 1.25f, 882, {}, unflagged);
        }
        EXPECT_TRUE(ChannelsOf(flagged) == ChannelsOf(plain));
    }
}

// Set before the run, on two threads: neither converts anything that is kept.
TEST(Cancel, AFlagSetBeforehandStopsEveryThread) {
    const OwnedSound in = Noise(400000);
    std::atomic<bool> cancel{true};
    const Tuning tuning = TwoThreads(cancel);
    for (bool pitch : {true, false}) {
        SCOPED_TRACE(pitch ? "pitch" : "speed");
        OwnedSound out;
        int reports = 0;
        EXPECT_TRUE(IsCancelled([&] {
            if (pitch)
                TunedPitch(in, out, 1.12f, 882, [&](int) { ++reports; }, tuning);
            else
                TunedSpeed(in, out, 1.25f, 882, [&](int) { ++reports; }, tuning);
        }));
        EXPECT_EQ(out.rate, 0);
        EXPECT_LE(reports, 2);  // the 0 before the work, and the first block's
    }
}

// Both outputs of a chain are empty after a cancel, whichever step it came in.
TEST(Cancel, AChainCancelledInEitherStepKeepsNeitherStageNorResult) {
    const OwnedSound in = Noise(200000);
    const ConversionChain both = ConversionChain::For(1.12f, 882, 0.8f, 662);
    for (ChainStep cancelAt : {ChainStep::Pitch, ChainStep::Speed}) {
        SCOPED_TRACE(cancelAt == ChainStep::Pitch ? "in the pitch step" : "in the speed step");
        std::atomic<bool> cancel{false};
        OwnedSound stage, result;
        EXPECT_TRUE(IsCancelled([&] {
            ConvertChain(in, both, stage, result, {}, [&](ChainStep step) { if (step == cancelAt) cancel = true; },
                         &cancel);
        }));
        EXPECT_EQ(stage.rate, 0);
        EXPECT_EQ(result.rate, 0);
    }
}

// The writer sets the flag after a few chunks; from then on each thread may hand over at most
// the chunk it had already checked for, and the run ends in Cancelled rather than finishing.
// In order too, where the threads waiting for their turn are woken.
TEST(Cancel, AStreamStopsWritingAndReportsCancelled) {
    const uint32_t frames = 300000;
    const OwnedSound in = Noise(frames);
    const ConversionStream stream(2, frames, ConversionChain::For(1.12f, 882, 1.25f, 662), 44100);
    for (bool inOrder : {false, true}) {
        SCOPED_TRACE(inOrder ? "in order" : "any order");
        std::atomic<bool> cancel{false};
        const Tuning tuning = TwoThreads(cancel);
        std::mutex lock;
        int writes = 0, writesAfterCancel = 0;
        const FrameWriter write = [&](uint64_t, uint32_t, const int16_t* const*) {
            const std::lock_guard<std::mutex> hold(lock);
            if (cancel) ++writesAfterCancel;
            if (++writes == 5) cancel = true;
        };
        EXPECT_TRUE(StreamIsCancelled(stream, in, write, tuning, inOrder));
        EXPECT_GE(writes, 5);
        EXPECT_LE(writesAfterCancel, 1);
        EXPECT_LT(writes, static_cast<int>(stream.OutputFrames() / tuning.streamChunkFrames));
    }
}

// The smooth and studio methods stop as the classic one does: midway through a whole
// buffer, and in a stream in either order, with Cancelled and nothing kept.
TEST(Cancel, TheOtherMethodsStopToo) {
    // Long enough for several restart points, so that in order too there is more than the
    // pieces the two threads hold when the flag is set.
    const uint32_t frames = 3000000;
    const OwnedSound in = Noise(frames);
    for (const ConversionMethod method : {ConversionMethod::kSmooth, ConversionMethod::kStudio}) {
        SCOPED_TRACE(method == ConversionMethod::kSmooth ? "smooth" : "studio");
        const ConversionChain chain = ConversionChain::For(1.12f, 8820, 0.8f, 6615, method);
        {
            std::atomic<bool> cancel{false};
            OwnedSound stage, result;
            EXPECT_TRUE(IsCancelled([&] {
                ConvertChain(in, chain, stage, result, [&](int position) { if (position > 0) cancel = true; }, {},
                             &cancel);
            }));
            EXPECT_EQ(stage.rate, 0);
            EXPECT_EQ(result.rate, 0);
        }
        const ConversionStream stream(2, frames, chain, 44100);
        for (bool inOrder : {false, true}) {
            SCOPED_TRACE(inOrder ? "in order" : "any order");
            std::atomic<bool> cancel{false};
            const Tuning tuning = TwoThreads(cancel);
            std::mutex lock;
            uint64_t written = 0;
            const FrameWriter write = [&](uint64_t, uint32_t count, const int16_t* const*) {
                const std::lock_guard<std::mutex> hold(lock);
                written += count;
                cancel = true;
            };
            EXPECT_TRUE(StreamIsCancelled(stream, in, write, tuning, inOrder));
            EXPECT_LT(written, stream.OutputFrames());
        }
    }
}
