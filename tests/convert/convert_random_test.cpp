// SPDX-License-Identifier: GPL-3.0-or-later
// The optimized conversions against the step-by-step oracle, bit for bit, on random sounds,
// factors and segment lengths, with and without the output split across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "convert/runner.h"
#include "convert/stream.h"
#include "reference_convert.h"
#include "sound_fixture.h"

namespace {


// In the oracle test n and factor serve both the pitch and the speed conversion. The stream test
// uses them for the pitch step and draws another pair for speed.
struct Draw {
    uint32_t frames;
    uint32_t n;
    float factor;
    reference::Channels channels;

    // Nine significant digits tell any two floats apart. With the default six, a factor that
    // RandomFactor moved by one rounding step would print like its neighbour, and the failing case
    // could not be rebuilt from the message.
    std::string Describe() const {
        std::ostringstream text;
        text.precision(9);
        text << channels.size() << " channels, " << frames << " frames, N = " << n << ", factor " << factor;
        return text.str();
    }
};

// One of four kinds of signal is drawn per call. The bounds of the distribution are inclusive, so
// both 16-bit limits can occur, and the sine's amplitude stops at 32767 so that its cast stays in
// range.
std::vector<int16_t> RandomSignal(std::mt19937& rng, uint32_t frames) {
    std::vector<int16_t> out(frames);
    std::uniform_int_distribution<int> kind(0, 3), full(-32768, 32767);
    switch (kind(rng)) {
        case 0:  // full-scale noise: sums often saturate
            for (auto& v : out) v = static_cast<int16_t>(full(rng));
            break;
        case 1: {  // loud sine
            const double step = std::uniform_real_distribution<double>(0.001, 0.3)(rng);
            const double amplitude = std::uniform_real_distribution<double>(1000, 32767)(rng);
            for (uint32_t i = 0; i < frames; ++i) out[i] = static_cast<int16_t>(amplitude * std::sin(step * i));
            break;
        }
        case 2: {  // a constant, often at a limit
            // Half of the constants are a limit, with the sign of another draw choosing which one;
            // the others may be any 16-bit value.
            const int16_t value = std::bernoulli_distribution(0.5)(rng) ? (full(rng) < 0 ? -32768 : 32767)
                                                                        : static_cast<int16_t>(full(rng));
            std::fill(out.begin(), out.end(), value);
            break;
        }
        default:  // quiet noise
            // Dividing by 64 leaves values from -512 to 511, where truncating the weighted samples
            // matters most.
            for (auto& v : out) v = static_cast<int16_t>(full(rng) / 64);
    }
    return out;
}

// A quarter of the factors come evenly from 0.3 to 3.5. The rest start at a listed value and move
// up to three representable floats away: from 1.0f, three steps up give 1 + 3 * 2^-23. This tries
// results that hinge on the last bit of the factor.
float RandomFactor(std::mt19937& rng) {
    static const float kNear[] = {1.0f, 0.5f, 2.0f, 0.94f, 1.12f, 1.1225f, 0.8909f, 1.25f, 0.8f, 3.0f};
    if (std::bernoulli_distribution(0.25)(rng)) return std::uniform_real_distribution<float>(0.3f, 3.5f)(rng);
    float f = kNear[std::uniform_int_distribution<size_t>(0, std::size(kNear) - 1)(rng)];
    // A few steps of single-precision rounding either side.
    const int steps = std::uniform_int_distribution<int>(-3, 3)(rng);
    for (int k = 0; k < std::abs(steps); ++k) f = std::nextafter(f, steps > 0 ? 10.0f : 0.0f);
    return f;
}

// The draws share one generator, so adding, removing or reordering a draw changes every later case
// of the same seed. The standard does not fix the algorithms of the distributions, so another
// standard library may give other cases too.
Draw RandomDraw(std::mt19937& rng) {
    Draw d;
    const int size = std::uniform_int_distribution<int>(0, 9)(rng);
    // One sound in ten has at most 12 frames, seven in ten have 13 to 3000, and two in ten have up
    // to 40000.
    d.frames = size == 0 ? std::uniform_int_distribution<uint32_t>(0, 12)(rng)
             : size < 8  ? std::uniform_int_distribution<uint32_t>(13, 3000)(rng)
                         : std::uniform_int_distribution<uint32_t>(3001, 40000)(rng);
    const int shape = std::uniform_int_distribution<int>(0, 5)(rng);
    // A sixth of the lengths are tiny and a sixth exceed the sound. The others go up to a quarter
    // of the sound plus 2, where the inner max keeps the range from being empty: 3000 frames give
    // 2 to 752, and 0 frames give 2 to 4.
    d.n = shape == 0 ? std::uniform_int_distribution<uint32_t>(2, 9)(rng)
        : shape == 1 ? d.frames + std::uniform_int_distribution<uint32_t>(1, 500)(rng)  // longer than the sound
                     : std::uniform_int_distribution<uint32_t>(2, std::max<uint32_t>(d.frames / 4, 2) + 2)(rng);
    d.factor = RandomFactor(rng);
    // One draw in eight has six channels, the others one or two. Each channel then gets a signal
    // of its own kind, so mixed-up channels show.
    const int channels = std::uniform_int_distribution<int>(0, 7)(rng) == 0 ? 6 : std::uniform_int_distribution<int>(1, 2)(rng);
    for (int c = 0; c < channels; ++c) d.channels.push_back(RandomSignal(rng, d.frames));
    return d;
}

// A failed ASSERT leaves only this helper, not the test that called it; the callers look at
// HasFailure to stop. The sizes are asserted first because std::mismatch takes the length of its
// second range from the first.
void ExpectSame(const reference::Result& expected, const OwnedSound& out, const std::vector<int>& progress,
                const std::string& what) {
    EXPECT_EQ(progress, expected.progress) << what;
    const reference::Channels got = ChannelsOf(out);
    ASSERT_EQ(got.size(), expected.channels.size()) << what;
    for (size_t c = 0; c < got.size(); ++c) {
        ASSERT_EQ(got[c].size(), expected.channels[c].size()) << what;
        // The message is built only when the check fails, and then both iterators point at real
        // samples, so they can be dereferenced there.
        const auto mismatch = std::mismatch(got[c].begin(), got[c].end(), expected.channels[c].begin());
        EXPECT_TRUE(mismatch.first == got[c].end())
            << what << ": channel " << c << " differs first at frame " << (mismatch.first - got[c].begin()) << ", "
            << *mismatch.first << " instead of " << *mismatch.second;
    }
}

TEST(ConversionsAgainstOracle, RandomSoundsFactorsAndLengths) {
    std::mt19937 rng(20261215);
    // Every kernel level this processor runs, each on one thread and split into many short
    // stretches so that stretch edges fall everywhere.
    std::vector<std::pair<std::string, Tuning>> setups;
    for (auto level : {KernelLevel::Plain, KernelLevel::Sse2,
                       KernelLevel::Avx2}) {
        // This comparison needs the levels to be declared in rising order, so that whatever lies
        // above the best one is skipped.
        if (level > BestKernelLevel()) continue;
        const std::string name = "kernels " + std::to_string(static_cast<int>(level));
        Tuning single;
        single.threads = 1;
        single.kernels = level;
        Tuning split = single;
        split.threads = 3;
        split.minFramesPerThread = 16;
        setups.emplace_back(name + ", one thread", single);
        setups.emplace_back(name + ", split", split);
    }
    for (int round = 0; round < 240; ++round) {
        const Draw d = RandomDraw(rng);
        const OwnedSound in = SoundOf(d.channels, d.frames);
        // The oracle's results do not depend on threads or kernels, so they are worked out once a
        // round and compared with every setup.
        const reference::Result pitch = reference::Pitch(d.channels, d.frames, d.factor, d.n);
        const reference::Result speed = reference::Speed(d.channels, d.frames, d.factor, d.n);
        for (const auto& [name, options] : setups) {
            const std::string what = "round " + std::to_string(round) + ", " + d.Describe() + ", " + name;
            std::vector<int> progress;
            // The receiver appends without a lock, since progress is reported from the calling
            // thread. The vector has to be cleared between the two conversions, or the speed
            // sequence would start with the pitch one.
            const ProgressReceiver record = [&progress](int p) { progress.push_back(p); };
            {
                OwnedSound out;
                TunedPitch(in, out, d.factor, d.n, record, options);
                ExpectSame(pitch, out, progress, "pitch, " + what);
            }
            progress.clear();
            {
                OwnedSound out;
                TunedSpeed(in, out, d.factor, d.n, record, options);
                ExpectSame(speed, out, progress, "speed, " + what);
            }
        }
        // Stopping after the first bad round keeps the report to one draw, while all setups of
        // that round have still been tried, which shows whether one kernel level or the splitting
        // is at fault.
        if (HasFailure()) break;
    }
}

// What a stream hands its writer, frame by frame, with how often each frame came.
struct Collected {
    reference::Channels channels;
    // Holds one counter per output frame: 0 marks a gap and 2 or more an overlap, which the
    // samples alone would not show if the same values were written twice.
    std::vector<int> writes;
    std::vector<int> progress;
};

// The vectors get their full size before the run, because pieces may arrive in any order and are
// copied to their own place. Writer calls can come from several threads and share the lock; the
// reader only copies from the constant input and needs none.
Collected RunStream(const ConversionStream& stream, const OwnedSound& in, const Tuning& options) {
    Collected got;
    got.channels.assign(in.channels, std::vector<int16_t>(stream.OutputFrames()));
    got.writes.assign(stream.OutputFrames(), 0);
    std::mutex lock;
    RunConversion(
        stream.conversion(),
        [&](uint64_t first, uint32_t count, int16_t* const* to) {
            // A read beyond the end of the sound is reported here, which matters most for the last
            // segments, whose source frames may lie past the input.
            EXPECT_LE(first + count, in.frames);
            for (int c = 0; c < in.channels; ++c)
                std::copy_n(in.samples[c] + first, count, to[c]);
        },
        [&](uint64_t first, uint32_t count, const int16_t* const* from) {
            const std::lock_guard<std::mutex> hold(lock);
            for (size_t c = 0; c < got.channels.size(); ++c) std::copy_n(from[c], count, &got.channels[c][first]);
            for (uint32_t i = 0; i < count; ++i) ++got.writes[first + i];
        },
        [&](int p) { got.progress.push_back(p); }, FrameOrder::kAny, options);
    return got;
}

TEST(ConversionStream, GivesTheWholeBufferResultsPieceByPiece) {
    std::mt19937 rng(20261216);
    for (int round = 0; round < 160; ++round) {
        const Draw d = RandomDraw(rng);
        const OwnedSound in = SoundOf(d.channels, d.frames);
        const ConversionStep pitch{d.factor, d.n};
        // The speed step has its own factor and length, so segments of the two steps seldom line
        // up.
        const ConversionStep speed{RandomFactor(rng), std::uniform_int_distribution<uint32_t>(2, d.n + 50)(rng)};
        Tuning options;
        options.threads = std::bernoulli_distribution(0.5)(rng) ? 1 : 3;
        options.minFramesPerThread = 16;
        // Chunks go from a single frame, where each frame is a piece edge, to 65536, more than the
        // 40000 frames of the longest input drawn.
        static const uint32_t kChunks[] = {1, 7, 64, 1000, 1u << 16};
        options.streamChunkFrames = kChunks[std::uniform_int_distribution<size_t>(0, std::size(kChunks) - 1)(rng)];
        std::ostringstream setup;
        setup << "round " << round << ", " << d.Describe() << ", speed " << speed.factor << " N = " << speed.n
              << ", " << options.threads << " threads, chunks of " << options.streamChunkFrames;

        // The pitched sound is the input of the speed conversion, so "both" expects pitch first
        // and speed second. Swapping them would give other samples.
        OwnedSound pitched, both, sped;
        TunedPitch(in, pitched, pitch.factor, pitch.n, {}, options);
        TunedSpeed(pitched, both, speed.factor, speed.n, {}, options);
        TunedSpeed(in, sped, speed.factor, speed.n, {}, options);
        // With neither step set, the stream must hand over the input unchanged.
        const struct {
            const char* name;
            std::optional<ConversionStep> pitch, speed;
            reference::Channels expected;
        } cases[] = {
            {"unchanged", {}, {}, ChannelsOf(in)},
            {"pitch", pitch, {}, ChannelsOf(pitched)},
            {"speed", {}, speed, ChannelsOf(sped)},
            {"both", pitch, speed, ChannelsOf(both)},
        };
        for (const auto& c : cases) {
            const std::string what = std::string(c.name) + ", " + setup.str();
            const ConversionStream stream(static_cast<uint16_t>(d.channels.size()), d.frames, ConversionChain{c.pitch, c.speed}, 44100);
            const Collected got = RunStream(stream, in, options);
            EXPECT_TRUE(got.channels == c.expected) << what;
            // Each frame has to come exactly once, whatever the threads and chunk size.
            EXPECT_TRUE(std::all_of(got.writes.begin(), got.writes.end(), [](int n) { return n == 1; })) << what;
            // This one is an ASSERT because front and back of an empty vector are undefined. A
            // stream must begin at 0 and end at 100.
            ASSERT_FALSE(got.progress.empty()) << what;
            EXPECT_EQ(got.progress.front(), 0) << what;
            EXPECT_EQ(got.progress.back(), 100) << what;
            EXPECT_TRUE(std::is_sorted(got.progress.begin(), got.progress.end())) << what;
        }
        if (HasFailure()) break;
    }
}

// Opened once; waited for with a bound that only a runner that never stops can reach.
class Latch {
public:
    // The flag changes under the lock, so a waiter cannot miss it between testing it and going to
    // sleep. Waiters are woken after the lock is released and can take it at once.
    void Open() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            open_ = true;
        }
        opened_.notify_all();
    }
    // Returns true at once if the latch is already open, and false if a minute passes first. The
    // predicate also sends the thread back to sleep after a spurious wakeup.
    bool Wait() {
        std::unique_lock<std::mutex> hold(lock_);
        return opened_.wait_for(hold, std::chrono::minutes(1), [this] { return open_; });
    }

private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Opens its latch when its thread ends: after the runner's loop on that thread has returned.
struct OpenWhenTheThreadEnds {
    // While this is null, the end of the thread opens nothing; the failing thread sets it just
    // before it throws.
    Latch* latch = nullptr;
    ~OpenWhenTheThreadEnds() {
        if (latch) latch->Open();
    }
};

// The helper thread's call fails while the calling thread is inside a call of the same kind.
// That call is held until the failing thread has ended, so when it returns the failure has
// been seen and every thread told to stop, however the threads were scheduled. From then on
// the calling thread may finish the chunk it is in (one more read, after a write) but starts
// nothing else; a runner that went on to the end of its pieces would make dozens more calls.
TEST(ConversionStream, AFailingReaderOrWriterStopsEveryThreadAndReachesTheCaller) {
    const uint32_t frames = 200000;
    const OwnedSound in = SoundOf({std::vector<int16_t>(frames, 1000), std::vector<int16_t>(frames, -1000)}, frames);
    Tuning options;
    options.threads = 2;
    options.minFramesPerThread = 1000;
    options.streamChunkFrames = 500;
    const ConversionStream stream(2, frames, ConversionChain{ConversionStep{1.12f, 882}, ConversionStep{1.25f, 662}}, 44100);
    for (bool reader : {true, false}) {
        SCOPED_TRACE(reader ? "the reader fails" : "the writer fails");
        const std::thread::id caller = std::this_thread::get_id();
        Latch callerHeld, failingThreadEnded;
        // This and the next counter are plain variables: only the calling thread changes them, and
        // the checks after the run are on that same thread.
        bool released = false;     // the calling thread's held call has returned
        int callsAfterRelease = 0;  // by the calling thread, from then on
        std::atomic<bool> failed{false};
        std::atomic<int> callsAfterFailure{0};  // by the failing thread, after it threw
        // Both callbacks go through here. failingKind is true for the kind that is to fail this
        // round: with reader true, the read callback passes true and the write callback false.
        const auto call = [&](bool failingKind) {
            if (std::this_thread::get_id() == caller) {
                if (released) {
                    ++callsAfterRelease;
                } else if (failingKind) {
                    // Opening this latch lets the helper fail, and the wait then lasts until its
                    // thread has ended. Only the first call of the failing kind is held; calls of
                    // the other kind before it return at once and are not counted.
                    callerHeld.Open();
                    EXPECT_TRUE(failingThreadEnded.Wait()) << "the failing thread never ended";
                    released = true;
                }
                return;
            }
            // The helper has already thrown once, so a further call on it is counted instead of
            // throwing again.
            if (failed) {
                ++callsAfterFailure;
                return;
            }
            if (!failingKind) return;
            // Without this wait the helper could fail before the calling thread has made a call of
            // this kind, and the run might then end with nothing held and released still false.
            EXPECT_TRUE(callerHeld.Wait()) << "the calling thread never made a call";
            // A thread_local is constructed when its thread first gets here and destroyed when
            // that thread ends, so the latch opens only after the exception has left this call and
            // the runner's code on the thread is done.
            thread_local OpenWhenTheThreadEnds atExit;
            atExit.latch = &failingThreadEnded;
            failed = true;
            throw std::runtime_error("disk gone");
        };
        try {
            RunConversion(
                stream.conversion(), [&](uint64_t, uint32_t, int16_t* const*) { call(reader); },
                [&](uint64_t, uint32_t, const int16_t* const*) { call(!reader); }, {}, FrameOrder::kAny, options);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // The exception was thrown on the helper, so finding its text here shows that the
            // runner carried it over to the calling thread.
            EXPECT_STREQ(e.what(), "disk gone");
        }
        EXPECT_TRUE(failed);
        EXPECT_TRUE(released);
        EXPECT_LE(callsAfterRelease, 1);
        EXPECT_EQ(callsAfterFailure.load(), 0);
    }
}

}  // namespace
