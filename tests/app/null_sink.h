// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hearing what the program plays: the test command's private PulseAudio server
// has a null sink "nul"; parec records its monitor into a WAV file.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#define SKIP_WITHOUT_PULSE()                                                 \
    if (qgetenv("PULSE_OK") != "1")                                          \
    GTEST_SKIP() << "no private PulseAudio server here (PULSE_OK is not 1; " \
                    "run through scripts/test or source scripts/pulse-env)"

// An idle null sink wakes in one burst when a stream starts, and the monitor
// then loses the start of what it renders; a stream of silence keeps it awake.
class NullSinkAwake {
public:
    NullSinkAwake() {
        silence_.start("pacat", {"-d", "nul", "--latency-msec=20", "--raw", "--format=s16le",
                                 "--rate=44100", "--channels=2", "/dev/zero"});
    }
    ~NullSinkAwake() {
        silence_.kill();
        silence_.waitForFinished(5000);
    }
    bool Started() { return silence_.waitForStarted(5000); }

private:
    QProcess silence_;
};

// What a recording holds so far: 16-bit stereo frames at 44,100 Hz.
struct Heard {
    uint64_t frames = 0;
    int64_t firstSound = -1;   // the first frame above 1 % of full scale in either channel
    int64_t lastSound = -1;    // and the last
    uint64_t loudSamples = 0;  // samples at a quarter of full scale or more

    double SoundSeconds() const { return lastSound < 0 ? 0 : double(lastSound - firstSound + 1) / 44100; }
    // Quiet recorded after the sound: once there is enough of it, all of the sound has arrived.
    double QuietSecondsAfterSound() const {
        return lastSound < 0 ? 0 : double(frames - uint64_t(lastSound + 1)) / 44100;
    }
};

// Records the sink's monitor into `path` from Start() until Stop().
class NullSinkRecording {
public:
    explicit NullSinkRecording(std::string path) : path_(std::move(path)) {}
    ~NullSinkRecording() {
        if (parec_.state() != QProcess::NotRunning) Stop();
    }

    // True once parec really records: its file has grown past the header, and
    // the monitor of a sink kept awake never pauses.
    bool Start() {
        std::filesystem::remove(path_);
        // A short latency: parec stopped by a signal keeps only what it has written.
        parec_.start("parec", {"-d", "nul.monitor", "--latency-msec=20", "--format=s16le", "--rate=44100",
                               "--channels=2", "--file-format=wav", QString::fromStdString(path_)});
        if (!parec_.waitForStarted(5000)) return false;
        return QTest::qWaitFor(
            [&] {
                std::error_code error;
                const auto bytes = std::filesystem::file_size(path_, error);
                return !error && bytes > 8192;
            },
            10000);
    }

    // Waits until what has been recorded satisfies `enough`; false if it never did. The
    // bound is far beyond what a working player needs.
    bool WaitFor(const std::function<bool(const Heard&)>& enough, int timeoutMs = 30000) {
        return QTest::qWaitFor([&] { return enough(Scan()); }, timeoutMs);
    }

    bool Stop() {
        ::kill(static_cast<pid_t>(parec_.processId()), SIGINT);
        return parec_.waitForFinished(5000);
    }

private:
    // Reads the samples parec has added since the last call.
    const Heard& Scan() {
        std::ifstream in(path_, std::ios::binary);
        if (dataStart_ == 0) {
            // The samples follow the WAV header's "data" tag and its size.
            std::string head(4096, '\0');
            in.read(head.data(), std::streamsize(head.size()));
            const size_t tag = head.substr(0, size_t(in.gcount())).find("data", 12);
            if (tag == std::string::npos || size_t(in.gcount()) < tag + 8) return heard_;
            dataStart_ = tag + 8;
            in.clear();
        }
        in.seekg(std::streamoff(dataStart_ + heard_.frames * 4));
        std::vector<char> bytes(1 << 16);
        while (in.read(bytes.data(), std::streamsize(bytes.size())), in.gcount() >= 4) {
            const size_t frames = size_t(in.gcount()) / 4;
            for (size_t i = 0; i < frames; ++i, ++heard_.frames) {
                bool sound = false;
                for (int c = 0; c < 2; ++c) {
                    const auto* p = reinterpret_cast<const unsigned char*>(&bytes[i * 4 + c * 2]);
                    const int level = std::abs(int(int16_t(uint16_t(p[0] | (p[1] << 8)))));
                    sound = sound || level > 327;
                    if (level >= 8192) ++heard_.loudSamples;
                }
                if (!sound) continue;
                if (heard_.firstSound < 0) heard_.firstSound = int64_t(heard_.frames);
                heard_.lastSound = int64_t(heard_.frames);
            }
            if (size_t(in.gcount()) % 4) break;  // a frame parec has not finished writing: next time
            in.clear();
        }
        return heard_;
    }

    std::string path_;
    QProcess parec_;
    uint64_t dataStart_ = 0;
    Heard heard_;
};
