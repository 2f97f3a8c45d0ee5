// SPDX-License-Identifier: GPL-3.0-or-later
// Times the conversion engine on a 10-minute stereo 44.1 kHz sound (synthetic, or raw
// 16-bit little-endian interleaved stereo from a file) and prints frames per second.
//   engine_bench [--raw FILE] [--seconds S] [--repeat R] [--threads T]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "convert/classic.h"
#include "convert/driver.h"
#include "convert/runner.h"
#include "convert/smooth/smooth.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace veltrano::engine;

// Measures several conversions of one input held in memory. main reads the options, fills the
// input from a raw file or from Synthesize, and wraps each conversion in a lambda. BestSeconds
// runs a lambda repeatedly and keeps the shortest time, which main turns into milliseconds and
// input frames per second.
void Synthesize(SoundBuffer& b, uint32_t frames) {
    AllocSoundBuffer(2, 44100, frames, b);
    uint32_t noise = 1;
    for (uint32_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = i / 44100.0;
        const double tone = 9000 * std::sin(2 * M_PI * 220 * t) + 5000 * std::sin(2 * M_PI * 331 * t);
        // The left channel peaks at no more than 14000 + 2048 = 16048, so the cast stays in range.
        b.samples[0][i] = static_cast<int16_t>(tone + static_cast<int16_t>(noise >> 16) / 16);
        b.samples[1][i] = static_cast<int16_t>(0.8 * tone - static_cast<int16_t>(noise >> 16) / 16);
    }
}

bool LoadRaw(const char* path, SoundBuffer& b) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return false;
    // The file was opened at its end, so the position is its size.
    const auto bytes = static_cast<uint64_t>(file.tellg());
    file.seekg(0);
    // Incomplete data at the end is dropped: 11 bytes give 5 samples and then 2 frames.
    std::vector<int16_t> interleaved(bytes / 2);
    file.read(reinterpret_cast<char*>(interleaved.data()), static_cast<std::streamsize>(interleaved.size() * 2));
    const uint32_t frames = static_cast<uint32_t>(interleaved.size() / 2);
    // Nothing in the file is checked: the rate and channel count are assumed, and a header would
    // be converted as sound.
    AllocSoundBuffer(2, 44100, frames, b);
    for (uint32_t i = 0; i < frames; ++i) {
        b.samples[0][i] = interleaved[2 * i];
        b.samples[1][i] = interleaved[2 * i + 1];
    }
    return true;
}

double BestSeconds(int repeat, const std::function<void()>& run) {
    double best = 1e30;
    for (int k = 0; k < repeat; ++k) {
        const auto t0 = Clock::now();
        run();
        // The minimum is kept because other activity on the machine can only lengthen a run. With
        // a repeat of 0 nothing runs and 1e30 is returned.
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const char* raw = nullptr;
    double seconds = 600;
    int repeat = 5;
    Tuning tuning;
    // Options are taken in pairs, so a last name without a value is ignored, as is an unknown
    // pair.
    for (int k = 1; k + 1 < argc; k += 2) {
        if (!std::strcmp(argv[k], "--raw")) raw = argv[k + 1];
        else if (!std::strcmp(argv[k], "--seconds")) seconds = std::atof(argv[k + 1]);
        else if (!std::strcmp(argv[k], "--repeat")) repeat = std::atoi(argv[k + 1]);
        else if (!std::strcmp(argv[k], "--threads")) tuning.threads = static_cast<unsigned>(std::atoi(argv[k + 1]));
    }
    OwnedSound in;
    if (raw) {
        if (!LoadRaw(raw, in)) {
            std::fprintf(stderr, "cannot read %s\n", raw);
            return 1;
        }
    } else {
        // A fraction of a frame is cut off; 0.5 seconds gives 22050 frames. The seconds option has
        // no effect on a raw file.
        Synthesize(in, static_cast<uint32_t>(seconds * 44100));
    }
    const double frames = in.frames;
    std::printf("input: %u stereo frames (%.1f s at 44.1 kHz), best of %d\n", in.frames, frames / 44100, repeat);

    const auto pitch = [&](const SoundBuffer& src, OwnedSound& out) {
        // Drops the previous repetition's result before converting, inside the timed run.
        out.Release();
        // The first step is pitch and the second speed; the empty braces leave speed out.
        ConvertWhole(ClassicConversion(src.channels, src.frames, {ConversionStep{1.1225f, 8820}, {}}, tuning.kernels), src,
                     out, {}, tuning);
    };
    const auto speed = [&](const SoundBuffer& src, OwnedSound& out) {
        out.Release();
        ConvertWhole(ClassicConversion(src.channels, src.frames, {{}, ConversionStep{1.25f, 6615}}, tuning.kernels), src,
                     out, {}, tuning);
    };
    OwnedSound a, b;
    const double tp = BestSeconds(repeat, [&] { pitch(in, a); });
    const double ts = BestSeconds(repeat, [&] { speed(in, b); });
    const double tb = BestSeconds(repeat, [&] {
        pitch(in, a);
        // Reads the pitch output in `a`, so its frame count comes from there and not from `in`.
        speed(a, b);
    });
    // Uses the same ratios and segment lengths as the two lambdas above; change them together, or
    // the figures no longer compare.
    const ConversionChain smooth{ConversionStep{1.1225f, 8820}, ConversionStep{1.25f, 6615}, ConversionMethod::kSmooth};
    const double tm = BestSeconds(repeat, [&] {
        b.Release();
        ConvertSmooth(in, b, smooth, {}, tuning);
    });
    // Each rate divides the input's frames by the time: 26,460,000 frames in 0.5 s print as 500.0
    // ms and 52.9 M frames/s. The ratios in the labels are plain text and must be kept in step
    // with the code.
    std::printf("pitch 1.1225, N 8820:  %8.1f ms  %7.1f M frames/s\n", tp * 1e3, frames / tp / 1e6);
    std::printf("speed 1.25,   N 6615:  %8.1f ms  %7.1f M frames/s\n", ts * 1e3, frames / ts / 1e6);
    std::printf("pitch then speed:      %8.1f ms  %7.1f M frames/s\n", tb * 1e3, frames / tb / 1e6);
    std::printf("smooth, both at once:  %8.1f ms  %7.1f M frames/s\n", tm * 1e3, frames / tm / 1e6);
    return 0;
}
