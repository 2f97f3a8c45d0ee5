// SPDX-License-Identifier: GPL-3.0-or-later
// The player's figures:
//   waveform   the picture of a 60-minute stereo AIFF file: time from Open to the rough
//              picture of all of it, and to every frame read
//   cpu        the share of one core the live conversion takes while it plays in real time,
//              at several ratios (the device: a 60 ms buffer topped up every 4 ms)
//   latency    from a ratio change to the device playing the first changed frame, from the
//              device's own position: Qt's audio sink on the default output when there is
//              one (run it under scripts/pulse-env), else the simulated device
//   player_bench [--minutes M] [--seconds S] [--changes N] [--only waveform|cpu|latency] [--smooth | --studio]
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "convert/live.h"
#include "sound/aiff.h"
#include "sound/sound_file.h"
#include "sound/waveform.h"

#ifdef VELTRANO_BENCH_QT
#include <QCoreApplication>
#include <QAudioDevice>
#include <QMediaDevices>

#include "app/live_playback.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using namespace veltrano::engine;
constexpr int32_t kRate = 44100;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Synthesize(SoundBuffer& b, uint32_t frames) {
    AllocSoundBuffer(2, kRate, frames, b);
    uint32_t noise = 1;
    for (uint32_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = double(i % (kRate * 60)) / kRate;
        const double tone = 9000 * std::sin(2 * M_PI * 220 * t) + 5000 * std::sin(2 * M_PI * 331 * t);
        b.samples[0][i] = static_cast<int16_t>(tone + static_cast<int16_t>(noise >> 16) / 16);
        b.samples[1][i] = static_cast<int16_t>(0.8 * tone - static_cast<int16_t>(noise >> 16) / 16);
    }
}

FrameReader ReaderOf(const SoundBuffer& source) {
    return [&source](uint64_t first, uint32_t count, int16_t* const* to) {
        for (int c = 0; c < source.channels; ++c)
            for (uint32_t i = 0; i < count; ++i)
                to[c][i] = first + i < source.frames ? source.samples[c][first + i] : int16_t{0};
    };
}

// ---- waveform --------------------------------------------------------------------

void WaveformFigures(int minutes) {
    char pattern[] = "/tmp/veltrano-bench-XXXXXX";
    if (!mkdtemp(pattern)) return;
    const std::filesystem::path dir = pattern;
    const std::string path = (dir / "long.aiff").string();
    {
        OwnedSound sound;
        Synthesize(sound, static_cast<uint32_t>(minutes) * 60 * kRate);
        if (WriteAiff(path.c_str(), sound) != SoundResult::kOk) {
            std::printf("waveform: cannot write %s\n", path.c_str());
            return;
        }
    }
    // The file was just written: it is in the page cache, as a file just played or copied is.
    const auto t0 = Clock::now();
    SoundFile file;
    if (file.Open(path) != SoundResult::kOk) return;
    const double opened = Since(t0);
    const SoundFile* reader = &file;
    Waveform waveform(file.Channels(), file.HeldFrames(),
                      [reader](uint64_t first, uint32_t count, int16_t* const* to) {
                          return reader->Read(first, count, to) == SoundResult::kOk;
                      },
                      {2, 32});
    while (waveform.Reached() == Waveform::Stage::kNothing && !waveform.Failed()) std::this_thread::yield();
    const double rough = Since(t0);
    waveform.Wait();
    const double exact = Since(t0);
    std::printf("waveform  %d min stereo: opened %.3f s, rough picture %.3f s, every frame %.3f s%s"
                " (target: a picture within 1 s: %s)\n",
                minutes, opened, rough, exact, waveform.Failed() ? " (FAILED)" : "", rough <= 1 ? "met" : "MISSED");
    std::filesystem::remove_all(dir);
}

// ---- a device that plays in real time ---------------------------------------------

// Holds up to `buffer` frames and plays them at the rate; every `period` it is topped up by
// pulling, as the Qt sink is.
class SimulatedDevice {
public:
    SimulatedDevice(LiveFeed& feed, uint32_t buffer, std::chrono::microseconds period)
        : feed_(feed), buffer_(buffer), period_(period), samples_(size_t{buffer} * 2) {
        start_ = Clock::now();
        thread_ = std::thread([this] { Run(); });
    }
    ~SimulatedDevice() {
        stop_ = true;
        thread_.join();
    }
    // Frames played by now.
    uint64_t Played() const {
        const auto byClock = static_cast<uint64_t>(Since(start_) * kRate);
        return std::min<uint64_t>(byClock, handed_.load());
    }

private:
    void Run() {
        auto next = Clock::now();
        while (!stop_) {
            const uint64_t queued = handed_ - std::min<uint64_t>(handed_, Played());
            if (queued < buffer_) {
                const auto want = static_cast<uint32_t>(buffer_ - queued);
                handed_ += feed_.Take(samples_.data(), want);
            }
            next += period_;
            std::this_thread::sleep_until(next);
        }
    }

    LiveFeed& feed_;
    uint32_t buffer_;
    std::chrono::microseconds period_;
    std::vector<int16_t> samples_;
    Clock::time_point start_;
    std::atomic<uint64_t> handed_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

uint32_t SegmentSamplesAt(int32_t ms) { return static_cast<uint32_t>(int64_t{kRate} * ms / 1000); }

struct Ratios {
    const char* name;
    float pitch, speed;
};
const Ratios kRatios[] = {{"1 / 1", 1, 1},       {"pitch 1.5", 1.5f, 1},  {"speed 0.5", 1, 0.5f},
                          {"speed 1.5", 1, 1.5f}, {"1.26 / 0.75", 1.26f, 0.75f}};

// --smooth or --studio plays that method instead of the classic one.
ConversionMethod gMethod = ConversionMethod::kClassic;

LiveSettings SettingsOf(const Ratios& r, uint32_t frames) {
    LiveSettings settings{
        0, frames, ConversionChain::For(r.pitch, SegmentSamplesAt(200), r.speed, SegmentSamplesAt(150), gMethod),
        true};
    settings.rate = kRate;
    return settings;
}

void CpuFigures(double seconds) {
    OwnedSound source;
    Synthesize(source, 60 * kRate);
    for (const Ratios& r : kRatios) {
        LiveFeed feed(2, source.frames, ReaderOf(source), LiveFeed::Timing::For(kRate));
        feed.Start(SettingsOf(r, source.frames), 0);
        SimulatedDevice device(feed, kRate * 60 / 1000, std::chrono::microseconds(4000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the start
        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double share = (CpuSeconds() - cpu0) / Since(t0);
        feed.Stop();
        std::printf("cpu       %-12s %5.2f %% of one core (stereo 44.1 kHz, live, device included; target 5 %%: %s)\n",
                    r.name, 100 * share, share <= 0.05 ? "met" : "MISSED");
    }
}

// ---- latency ---------------------------------------------------------------------

template <class Played>
void MeasureLatency(LiveFeed& feed, const Played& played, int changes, const char* device) {
    // Playing steadily first: the start of a stream (a sound server waking its output) is
    // not a change.
    const auto started = Clock::now();
    while (played() < kRate / 2 && Since(started) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<double> latencies;
    const Ratios steps[] = {{"", 1.12f, 1}, {"", 1, 1}, {"", 1, 0.8f}, {"", 1.26f, 1.2f}};
    for (int k = 0; k < changes; ++k) {
        // Changes at uneven moments, as a hand makes them.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * (k % 5)));
        const auto t0 = Clock::now();
        const uint64_t at = feed.Change(SettingsOf(steps[k % 4], 60 * kRate));
        while (played() <= at && Since(t0) < 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
        latencies.push_back(Since(t0) * 1000);
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[static_cast<size_t>(q * (latencies.size() - 1))]; };
    std::printf("latency   %s: change to heard, median %.1f ms, 90th %.1f ms, most %.1f ms (%d changes; "
                "target 100 ms: %s)\n",
                device, at(0.5), at(0.9), latencies.back(), changes, latencies.back() <= 100 ? "met" : "MISSED");
}

void LatencyFigures(int changes) {
    OwnedSound source;
    Synthesize(source, 60 * kRate);
    {
        LiveFeed feed(2, source.frames, ReaderOf(source), LiveFeed::Timing::For(kRate));
        feed.Start(SettingsOf(kRatios[0], source.frames), 0);
        SimulatedDevice device(feed, kRate * 60 / 1000, std::chrono::microseconds(4000));
        MeasureLatency(feed, [&] { return device.Played(); }, changes, "simulated 60 ms device");
        feed.Stop();
    }
#ifdef VELTRANO_BENCH_QT
    if (QMediaDevices::audioOutputs().isEmpty()) {
        std::printf("latency   Qt audio sink: no audio output here (run under scripts/pulse-env)\n");
        return;
    }
    LiveFeed feed(2, source.frames, ReaderOf(source), LiveFeed::Timing::For(kRate));
    feed.Start(SettingsOf(kRatios[0], source.frames), 0);
    std::unique_ptr<AudioStream> stream = MakeQtAudioStream();
    stream->Start(kRate, 2, [&feed](int16_t* to, uint32_t frames) { return feed.Take(to, frames); });
    AudioStream* s = stream.get();
    MeasureLatency(feed, [s] { return s->PlayedFrames(); }, changes, "Qt audio sink");
    feed.Stop();
    stream->Stop();
#endif
}

}  // namespace

int main(int argc, char** argv) {
    int minutes = 60, changes = 40;
    double seconds = 5;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--smooth")) {
            gMethod = ConversionMethod::kSmooth;
            continue;
        }
        if (!std::strcmp(argv[i], "--studio")) {
            gMethod = ConversionMethod::kStudio;
            continue;
        }
        if (i + 1 >= argc) break;
        if (!std::strcmp(argv[i], "--minutes")) minutes = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--changes")) changes = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
        ++i;
    }
    SetSoundDiagnostics(nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
#ifdef VELTRANO_BENCH_QT
    QCoreApplication application(argc, argv);
#endif
    if (only.empty() || only == "waveform") WaveformFigures(std::max(1, minutes));
    if (only.empty() || only == "cpu") CpuFigures(seconds);
    if (only.empty() || only == "latency") LatencyFigures(std::max(1, changes));
    return 0;
}
