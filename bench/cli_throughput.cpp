// SPDX-License-Identifier: GPL-3.0-or-later
// Frames per second of ConvertPitch, ConvertSpeed, and of the whole file-to-file
// path veltrano-cli takes with both changes. Wall time, since the engine may use
// several threads.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "convert/convert.h"
#include "convert/stream.h"
#include "sound/aiff.h"

using namespace veltrano::engine;

namespace {

// Every benchmark here converts the same synthetic stereo sound with the settings below, so their
// rates can be compared. The first three work in memory on what Input() returns. The two file
// benchmarks pass their conversion to TimeFileToFile, which writes that sound to a temporary AIFF
// file, times only the conversion and then removes the files. CountFrames turns the finished
// iterations into a rate.
constexpr int32_t kRate = 44100;
constexpr uint32_t kFrames = 600 * kRate;  // ten minutes of stereo
constexpr float kPitch = 1.1225f, kSpeed = 1.25f;
constexpr uint32_t kPitchSamples = 8820, kSpeedSamples = 6615;  // 200 ms and 150 ms
const ConversionChain kBoth = ConversionChain::For(kPitch, kPitchSamples, kSpeed, kSpeedSamples);

// Two tones, a slow swell and a little noise, made once.
const SoundBuffer& Input() {
    // Built on the first call, which comes before a timing loop starts, so the synthesis is not
    // measured.
    static SoundBuffer sound = [] {
        SoundBuffer b;
        AllocSoundBuffer(2, kRate, kFrames, b);
        uint32_t noise = 1;
        for (uint32_t i = 0; i < kFrames; ++i) {
            // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same noise in
            // every run.
            noise = noise * 1664525u + 1013904223u;
            const double t = double(i) / kRate;
            // Moves between 0.2 and 1.0 once every two seconds.
            const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t);
            const double tone = swell * (9000 * std::sin(2 * M_PI * 220 * t) +
                                         4000 * std::sin(2 * M_PI * 1375 * t));
            // The upper half is used because the low bits of such a generator repeat quickly. The
            // division leaves -512 to 511.
            const int16_t hiss = int16_t(noise >> 16) / 64;
            // The sum stays within 13000 + 512 = 13512 either way, so the cast cannot overflow.
            b.samples[0][i] = int16_t(tone + hiss);
            b.samples[1][i] = int16_t(0.8 * tone - hiss);
        }
        return b;
    }();
    return sound;
}

void CountFrames(benchmark::State& state) {
    // Input frames are counted, not output frames: two iterations are 52,920,000 frames, which
    // over half a second gives 105.84 million per second.
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}

void BM_ConvertPitch(benchmark::State& state) {
    const SoundBuffer& input = Input();
    for (auto _ : state) {
        // Declared inside the loop so that no iteration starts with an earlier result; its
        // destruction is timed as well.
        OwnedSound output;
        ConvertPitch(input, output, kPitch, kPitchSamples);
    }
    CountFrames(state);
}

void BM_ConvertSpeed(benchmark::State& state) {
    const SoundBuffer& input = Input();
    for (auto _ : state) {
        OwnedSound output;
        ConvertSpeed(input, output, kSpeed, kSpeedSamples);
    }
    CountFrames(state);
}

void BM_PitchThenSpeed(benchmark::State& state) {
    const SoundBuffer& input = Input();
    for (auto _ : state) {
        OwnedSound stage, output;
        ConvertChain(input, kBoth, stage, output);
    }
    CountFrames(state);
}

// Times `convert(in, out)` on the test sound written to a file of its own.
template <typename Convert>
void TimeFileToFile(benchmark::State& state, Convert convert) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/veltrano-throughput-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string in = std::string(dir) + "/in.aiff", out = std::string(dir) + "/out.aiff";
    // The object needs a name to last until the function returns; a temporary would be gone after
    // this statement.
    const SoundDiagnosticsScope quiet(nullptr);
    // No return is needed: after SkipWithError the loop runs no iterations, and the cleanup below
    // still happens.
    if (WriteAiff(in.c_str(), Input()) != SoundResult::kOk) state.SkipWithError("cannot write the input");
    for (auto _ : state) convert(in, out);
    CountFrames(state);
    // The files go first because rmdir removes only an empty folder.
    unlink(in.c_str());
    unlink(out.c_str());
    rmdir(dir);
}

// Load, pitch, speed, write with whole buffers: what the window's Convert and Save do.
void BM_FileToFileWhole(benchmark::State& state) {
    TimeFileToFile(state, [](const std::string& in, const std::string& out) {
        CommonChunk common{};
        SoundDataChunk soundData{};
        // All three live until the iteration ends. The source's samples alone take 26,460,000
        // frames * 2 channels * 2 bytes, about 106 MB.
        OwnedSound source, stage, result;
        ReadAiff(in.c_str(), common, soundData);
        LoadSoundRange(common, soundData, 0, common.numSampleFrames, source);
        CloseSoundData(soundData);
        ConvertChain(source, kBoth, stage, result);
        WriteAiff(out.c_str(), result);
    });
}

// The same, piece by piece through a conversion stream: what `veltrano-cli convert` does.
void BM_FileToFileStreamed(benchmark::State& state) {
    TimeFileToFile(state, [](const std::string& in, const std::string& out) {
        CommonChunk common{};
        SoundDataChunk soundData{};
        ReadAiff(in.c_str(), common, soundData);
        SoundFrameReader reader;
        reader.Open(common, soundData);
        const ConversionStream stream(common.numChannels, common.numSampleFrames, kBoth, ExtendedRateToInt(common));
        AiffFileWriter writer;
        // The stream can tell its output length before it has converted anything, so the writer
        // gets the frame count ahead of the first Write.
        writer.Begin(out.c_str(), common.numChannels, ExtendedRateToInt(common), stream.OutputFrames());
        stream.Run([&](uint64_t first, uint32_t count, int16_t* const* to) { reader.Read(first, count, to); },
                   [&](uint64_t first, uint32_t count, const int16_t* const* from) { writer.Write(first, count, from); });
        writer.Finish();
        // The reader draws on soundData for as long as Run lasts, so closing has to wait until
        // here.
        CloseSoundData(soundData);
    });
}

}  // namespace

// Without UseRealTime the rate would be divided by the main thread's CPU time, which misses work
// done on other threads. The unit affects only the printed times, not frames/s.
BENCHMARK(BM_ConvertPitch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertSpeed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PitchThenSpeed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileToFileWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileToFileStreamed)->Unit(benchmark::kMillisecond)->UseRealTime();
