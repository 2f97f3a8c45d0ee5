// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the real window (offscreen unless QT_QPA_PLATFORM says otherwise) as a user would
// through a long file, and prints what the user waits for:
//   - start to window shown: from main() to the window's first paint;
//   - Convert: click to "Done...", and how long the window's thread was kept from its
//     events meanwhile: the longest gap of a 1 ms timer (what the user sees, the time the
//     system gave the thread no processor included) and the longest single event handled
//     (what the program's own code took);
//   - Save: click (the dialog answered at once) to "Done...", with the same two figures;
//   - Cancel (Esc): from the cancel to the window idle again ("Cancelled" shown, the runner
//     free), in each phase of the work: loading the range, converting it, writing a Save;
//   - the memory the process holds once a conversion is done, and at most.
//   window_bench [--minutes M] [--runs R] [--keep DIR]
// The file is a generated stereo 44.1 kHz AIFF of M minutes (60 by default) in a fresh
// folder, removed at the end unless --keep names a folder to write it in.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/info.h"
#include "app/mainform.h"
#include "app/messages.h"
#include "app/playback.h"
#include "app/widgets.h"
#include "sound/aiff.h"

namespace {

QElapsedTimer& Since() {
    static QElapsedTimer clock;
    return clock;
}

double Ms() { return static_cast<double>(Since().nsecsElapsed()) / 1e6; }

// Runs the event loop, which sleeps while nothing happens, until `done` holds (looked at
// every millisecond); false after `limitMs`.
bool Until(const std::function<bool()>& done, double limitMs = 600000) {
    if (done()) return true;
    QEventLoop loop;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    const double end = Ms() + limitMs;
    bool met = false;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        met = done();
        if (met || Ms() > end) loop.quit();
    });
    look.start(1);
    loop.exec();
    return met;
}

// The longest gap between two ticks of a 1 ms timer while it runs: how long the window's
// thread was kept from its event loop.
class BlockWatch {
public:
    BlockWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = Ms();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void Start() {
        longest_ = 0;
        last_ = Ms();
        timer_.start();
    }
    double Stop() {
        timer_.stop();
        return std::max(longest_, Ms() - last_);
    }

private:
    QTimer timer_;
    double last_ = 0;
    double longest_ = 0;
};

// Frames of a chord with a little noise, written piece by piece.
bool WriteLongFile(const std::string& path, uint32_t frames) {
    AiffFileWriter writer;
    if (writer.Begin(path.c_str(), 2, 44100, frames) != SoundResult::kOk) return false;
    constexpr uint32_t kPiece = 1u << 16;
    std::vector<int16_t> left(kPiece), right(kPiece);
    uint32_t noise = 1;
    for (uint32_t first = 0; first < frames; first += kPiece) {
        const uint32_t count = std::min(kPiece, frames - first);
        for (uint32_t i = 0; i < count; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double t = (first + i) / 44100.0;
            const double tone = 7000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 277.2 * t) +
                                3000 * std::sin(2 * M_PI * 329.6 * t);
            left[i] = static_cast<int16_t>(tone + static_cast<int16_t>(noise >> 16) / 32);
            right[i] = static_cast<int16_t>(0.7 * tone - static_cast<int16_t>(noise >> 16) / 32);
        }
        const int16_t* from[2] = {left.data(), right.data()};
        if (writer.Write(first, count, from) != SoundResult::kOk) return false;
    }
    return writer.Finish() == SoundResult::kOk;
}

// Milliseconds from the process's start (its exec, before the libraries were loaded) to
// now, to the kernel's 10 ms; -1 when /proc does not say.
double MsSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');  // the command name may hold spaces
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long startTicks = 0;
    if (!(fields >> startTicks)) return -1;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double started = static_cast<double>(startTicks) * 1000 / sysconf(_SC_CLK_TCK);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6 - started;
}

// Resident and peak resident memory of the process, MB.
std::pair<double, double> Memory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    double rss = 0, peak = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6)) / 1024;
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024;
    }
    return {rss, peak};
}

// Times every event the window's thread handles, outermost ones only: the longest is the
// longest the program's own code kept that thread from its events. The timer's gaps above
// also count the time the system gave the thread no processor.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const double start = Ms();
        const bool handled = QApplication::notify(receiver, event);
        longest_ = std::max(longest_, Ms() - start);
        --depth_;
        return handled;
    }
    void Reset() { longest_ = 0; }
    double Longest() const { return longest_; }

private:
    int depth_ = 0;
    double longest_ = 0;
};

// The players are not what is measured: a device that opens anything and never sounds, so
// that the benchmark runs without an audio server.
class SilentDevice : public MediaDevice {
public:
    void Open(const std::string&) override { open_ = true; }
    void Play() override {}
    void Stop() override {}
    void Rewind() override {}
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    bool IsPlaying() const override { return false; }

private:
    bool open_ = false;
};

struct Figures {
    std::vector<double> convert, convertBlock, convertEvent, save, saveBlock, saveEvent;
    std::vector<double> cancelLoading, cancelFirstStep, cancelSecondStep, cancelWriting;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Most(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// How long after the click the loading is cancelled, and the most a cancel may take in any
// phase before the window is idle again.
constexpr double kIntoLoadingMs = 50;
constexpr double kCancelTargetMs = 100;

}  // namespace

int main(int argc, char** argv) {
    Since().start();
    double minutes = 60;
    int runs = 3;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--minutes" && i + 1 < argc) {
            minutes = std::atof(argv[++i]);
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else {
            std::fprintf(stderr, "usage: window_bench [--minutes M] [--runs R] [--keep DIR]\n");
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    SelectMediaBackend();
    SetSoundDiagnostics(nullptr);
    // Settings of its own: what a user's runs remembered (the method, the player) is not timed.
    const QTemporaryDir kept;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(kept.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(kept.filePath(QStringLiteral("data"))));
    TimedApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Veltrano"));
    SetMediaDeviceFactory([](const std::string&) { return std::make_unique<SilentDevice>(); });
    std::vector<std::string> messages;
    SetMessageSink([&](const std::string& text) { messages.push_back(text); });

    // ---- start to window shown
    TForm1 form;
    TOKRightDlg1 about(&form);
    struct FirstPaint : QObject {
        double at = -1;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && at < 0) at = Ms();
            return false;
        }
    } painted;
    form.installEventFilter(&painted);
    form.show();
    if (!Until([&] { return painted.at >= 0; }, 30000)) {
        std::fprintf(stderr, "window_bench: the window was never painted\n");
        return 1;
    }
    form.removeEventFilter(&painted);
    const double shown = painted.at;
    const double shownSinceExec = MsSinceProcessStart() - (Ms() - shown);

    // ---- the file
    std::string folder = keep;
    std::string made;
    if (folder.empty()) {
        char pattern[] = "/tmp/veltrano-bench-XXXXXX";
        if (!mkdtemp(pattern)) return 1;
        folder = made = pattern;
    }
    const std::string path = folder + "/long.aiff";
    const auto frames = static_cast<uint32_t>(minutes * 60 * 44100);
    const double writeStart = Ms();
    if (!WriteLongFile(path, frames)) {
        std::fprintf(stderr, "window_bench: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("file: %.1f minutes, %u frames, stereo (%.0f MB), written in %.1f s\n", minutes, frames,
                frames * 4.0 / 1e6, (Ms() - writeStart) / 1000);

    std::optional<std::string> answer = path;
    SetDialogSeam([&](const TFileDialog&) { return answer; });
    form.Open1->Action()->trigger();
    if (!messages.empty()) {
        std::fprintf(stderr, "window_bench: %s\n", messages.front().c_str());
        return 1;
    }
    form.Edit5->SetText("0.80");
    form.Edit5Change();

    BlockWatch watch;
    Figures figures;
    const auto status = [&] { return form.StatusBar1->SimpleText(); };
    double heldAfter = 0;
    for (int run = 0; run < runs; ++run) {
        // Convert to the end; a different pitch each time, so that every run converts anew.
        form.Edit2->SetText(run % 2 ? "1.12" : "0.89");
        form.Edit2Change();
        watch.Start();
        application.Reset();
        double click = Ms();
        form.ButtonConvert->click();
        if (!Until([&] { return status() == "Done..." && !form.workspace.jobs.Busy(); })) return 1;
        figures.convert.push_back(Ms() - click);
        figures.convertBlock.push_back(watch.Stop());
        figures.convertEvent.push_back(application.Longest());
        // Once what the conversion let go of has gone back to the system (the result it
        // replaced is released beside the window, a moment later).
        heldAfter = Memory().first;
        for (double before = -1; std::abs(heldAfter - before) > 1;) {
            before = heldAfter;
            const double until = Ms() + 100;
            Until([&] { return Ms() >= until; });
            heldAfter = Memory().first;
        }

        // Save it, with the dialog answered at once.
        answer = folder + "/saved.aiff";
        watch.Start();
        application.Reset();
        click = Ms();
        form.Save1->Action()->trigger();
        if (!Until([&] { return !form.workspace.jobs.Busy(); })) return 1;
        figures.save.push_back(Ms() - click);
        figures.saveBlock.push_back(watch.Stop());
        figures.saveEvent.push_back(application.Longest());

        // Cancel, as Esc does, in each phase: the loading a moment after it began, each step
        // of the conversion and a Save once they are a fifth of the way through. A job too
        // short to be caught in the phase gives no figure.
        const auto cancelWhen = [&](const std::function<bool()>& inPhase, std::vector<double>& latencies) {
            if (!Until([&] { return !form.workspace.jobs.Busy() || inPhase(); })) return false;
            if (!form.workspace.jobs.Busy()) return true;
            const double asked = Ms();
            form.ActionCancel->trigger();
            if (!Until([&] { return !form.workspace.jobs.Busy(); })) return false;
            // A job whose work was done when the cancel came ends "Done..." instead.
            if (status() == "Cancelled") latencies.push_back(Ms() - asked);
            return true;
        };
        const auto loading = [&] { return status() == "Sound Data Loading..."; };
        const auto aFifthDone = [&] { return form.ProgressBar1->value() >= 20 && !loading(); };
        const auto aFifthOfSpeedDone = [&] { return aFifthDone() && status() == "Converting Speed..."; };
        form.Edit2->SetText(run % 2 ? "0.94" : "1.06");
        form.Edit2Change();
        form.ButtonConvert->click();
        const double loadingFrom = Ms();
        if (!cancelWhen([&] { return loading() && Ms() - loadingFrom >= kIntoLoadingMs; }, figures.cancelLoading))
            return 1;
        form.ButtonConvert->click();
        if (!cancelWhen(aFifthDone, figures.cancelFirstStep)) return 1;
        form.ButtonConvert->click();
        if (!cancelWhen(aFifthOfSpeedDone, figures.cancelSecondStep)) return 1;
        form.Save1->Action()->trigger();
        if (!cancelWhen(aFifthDone, figures.cancelWriting)) return 1;
        answer = path;
    }
    const auto [rss, peak] = Memory();
    for (const std::string& message : messages) std::fprintf(stderr, "window_bench: the window said: %s\n", message.c_str());

    std::printf("start to window shown: %.0f ms from main(), %.0f ms from the process's start\n", shown,
                shownSinceExec);
    std::printf("Convert, click to \"Done...\": median %.0f ms, most %.0f ms (%d runs)\n", Median(figures.convert),
                Most(figures.convert), runs);
    const auto gaps = [](const char* what, const std::vector<double>& gap, const std::vector<double>& event) {
        std::printf("  %s: longest gap in the window's events median %.1f ms, most %.1f ms; "
                    "longest event handled median %.1f ms, most %.1f ms\n",
                    what, Median(gap), Most(gap), Median(event), Most(event));
    };
    gaps("during Convert", figures.convertBlock, figures.convertEvent);
    std::printf("Save, click to \"Done...\": median %.0f ms, most %.0f ms\n", Median(figures.save), Most(figures.save));
    gaps("during Save", figures.saveBlock, figures.saveEvent);
    const auto cancelled = [](const char* phase, const std::vector<double>& latencies) {
        if (latencies.empty()) {
            std::printf("  %s: too short to be caught\n", phase);
            return;
        }
        std::printf("  %s: median %.1f ms, most %.1f ms (target %.0f ms: %s)\n", phase, Median(latencies),
                    Most(latencies), kCancelTargetMs, Most(latencies) <= kCancelTargetMs ? "met" : "missed");
    };
    std::printf("Cancel (Esc) to the window idle:\n");
    cancelled("loading", figures.cancelLoading);
    cancelled("converting, the pitch step", figures.cancelFirstStep);
    cancelled("converting, the speed step", figures.cancelSecondStep);
    cancelled("writing", figures.cancelWriting);
    std::printf("memory: %.0f MB held after a conversion, %.0f MB at the end, %.0f MB at most\n", heldAfter, rss, peak);

    if (!made.empty()) std::filesystem::remove_all(made);
    return messages.empty() ? 0 : 1;
}
