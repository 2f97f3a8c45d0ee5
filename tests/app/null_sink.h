#pragma once
// Hearing what the program plays: the test command's private PulseAudio server
// has a null sink "nul"; parec records its monitor into a WAV file.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include <signal.h>

#include <filesystem>
#include <string>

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
        parec_.start("parec", {"-d", "nul.monitor", "--latency-msec=20", "--file-format=wav",
                               QString::fromStdString(path_)});
        if (!parec_.waitForStarted(5000)) return false;
        return QTest::qWaitFor(
            [&] {
                std::error_code error;
                const auto bytes = std::filesystem::file_size(path_, error);
                return !error && bytes > 8192;
            },
            10000);
    }

    bool Stop() {
        ::kill(static_cast<pid_t>(parec_.processId()), SIGINT);
        return parec_.waitForFinished(5000);
    }

private:
    std::string path_;
    QProcess parec_;
};
