// SPDX-License-Identifier: GPL-3.0-or-later
// From a real file to sound in the air: open an AIFF file that sox made,
// convert and save it, then press Test and let the real hidden player play the
// preview into the test command's private PulseAudio server (null sink "nul").
// parec records the sink's monitor; sox measures length, level and pitch.
#include <gtest/gtest.h>

#include <QProcess>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <regex>
#include <sstream>

#include "null_sink.h"
#include "test_commands_support.h"

namespace {

// sox's report (its standard error) for the given arguments; empty when sox fails.
std::string Sox(const QString& program, const QStringList& arguments) {
    QProcess sox;
    sox.start(program, arguments);
    if (!sox.waitForFinished(60000) || sox.exitCode() != 0) return {};
    return sox.readAllStandardError().toStdString() + sox.readAllStandardOutput().toStdString();
}

double StatField(const std::string& report, const char* name) {
    std::smatch match;
    if (!std::regex_search(report, match, std::regex(std::string(name) + R"(:\s+([0-9.eE+-]+))")))
        return -1;
    return std::stod(match[1]);
}

struct Measure {
    double seconds = -1;  // from the first to the last sample above 1 % of full scale
    double rms = -1;
    double peakHz = -1;   // strongest bin of the spectrum of the first channel
};

Measure MeasureSound(const std::string& path, const std::string& work) {
    Measure m;
    const QString trimmed = QString::fromStdString(work + "-trimmed.wav");
    Sox("sox", {QString::fromStdString(path), trimmed, "silence", "1", "0.01", "1%", "reverse",
                "silence", "1", "0.01", "1%", "reverse"});
    const std::string stat = Sox("sox", {trimmed, "-n", "stat"});
    m.seconds = StatField(stat, "Length \\(seconds\\)");
    m.rms = StatField(stat, "RMS\\s+amplitude");

    // stat -freq prints one spectrum per 4096 samples: sum them, take the strongest bin.
    std::istringstream spectrum(Sox("sox", {trimmed, "-n", "remix", "1", "stat", "-freq"}));
    std::map<double, double> power;
    std::string line;
    while (std::getline(spectrum, line)) {
        double hz = 0, p = 0;
        if (std::sscanf(line.c_str(), "%lf %lf", &hz, &p) == 2 && hz > 20) power[hz] += p;
    }
    double best = 0;
    for (const auto& [hz, p] : power)
        if (p > best) best = p, m.peakHz = hz;
    return m;
}

}  // namespace

TEST(EndToEnd, ConvertSaveAndHearThePreview) {
    SKIP_WITHOUT_PULSE();

    WindowFixture w(/*fakePlayers=*/false);
    TForm1& f = *w.form;
    const std::string input = (w.dir / "tone.aiff").string();
    Sox("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", QString::fromStdString(input), "synth",
                "4", "sine", "1000", "vol", "0.5"});
    ASSERT_TRUE(std::filesystem::exists(input)) << "sox could not make the input";

    w.Open(input);
    ASSERT_TRUE(w.messages.empty()) << w.messages.front();

    // Convert and save the whole file a fifth up, then measure the saved file.
    w.Enter(PitchField(f), "1.5");
    Click(ConvertButton(f));
    ASSERT_TRUE(w.WaitIdle());
    ASSERT_EQ(StatusLine(f)->SimpleText(), "Done...");
    const std::string saved = (w.dir / "saved.aiff").string();
    w.dialogAnswers.push_back(saved);
    SaveItem(f)->Action()->trigger();
    ASSERT_TRUE(w.WaitIdle());
    ASSERT_TRUE(w.messages.empty()) << w.messages.front();
    const Measure file = MeasureSound(saved, (w.dir / "saved").string());
    EXPECT_NEAR(file.seconds, 4.0, 0.05);
    EXPECT_NEAR(file.peakHz, 1500, 1500 * 0.02);

    struct Case {
        const char* pitch;
        const char* speed;
        double seconds;  // of sound in the preview
        double hz;
        int ticks;       // of the timer until it closes the player
    };
    const Case cases[] = {{"1.5", "1", 2.0, 1500, 3}, {"0.75", "2", 1.0, 750, 2}};
    w.Enter(PreviewLengthField(f), "2");
    // The test ticks the preview's timer itself, once all of the preview has been heard: a
    // player that starts late on a busy machine is never closed before its end.
    PreviewTimer(f)->SetInterval(std::numeric_limits<int>::max());
    NullSinkAwake awake;
    ASSERT_TRUE(awake.Started());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pitch) + " / " + c.speed);
        w.Enter(PitchField(f), c.pitch);
        w.Enter(SpeedField(f), c.speed);
        const std::string recording = (w.dir / "heard.wav").string();
        NullSinkRecording parec(recording);
        ASSERT_TRUE(parec.Start());

        Click(TestButton(f));
        ASSERT_TRUE(w.WaitIdle());
        ASSERT_TRUE(w.messages.empty()) << w.messages.front();
        EXPECT_EQ(TestButton(f)->text().toStdString(), "Stop");
        EXPECT_EQ(StatusLine(f)->SimpleText(), "Test Play...");
        // All of the sound has arrived once a quarter of a second of quiet follows it.
        EXPECT_TRUE(parec.WaitFor([](const Heard& h) { return h.QuietSecondsAfterSound() >= 0.25; }))
            << "no sound, or no end to it";
        // The timer closes the player at the tick after 2 / speed seconds.
        int ticks = 0;
        while (PreviewTimer(f)->Enabled() && ticks < 10) {
            PreviewTimer(f)->Tick();
            ++ticks;
        }
        EXPECT_EQ(ticks, c.ticks);
        EXPECT_EQ(TestButton(f)->text().toStdString(), "Test");
        EXPECT_EQ(StatusLine(f)->SimpleText(), "Done...");
        ASSERT_TRUE(parec.Stop());

        const Measure played = MeasureSound(PreviewPlayer(f)->FileName, (w.dir / "played").string());
        const Measure heard = MeasureSound(recording, (w.dir / "heard").string());
        RecordProperty(std::string("heard_seconds_") + c.speed, std::to_string(heard.seconds));
        RecordProperty(std::string("heard_hz_") + c.speed, std::to_string(heard.peakHz));
        EXPECT_NEAR(played.seconds, c.seconds, 0.05);
        // All of it is heard, the start too; nothing is added.
        EXPECT_LE(heard.seconds, played.seconds + 0.05);
        EXPECT_GE(heard.seconds, played.seconds - 0.15);
        EXPECT_NEAR(heard.peakHz, c.hz, c.hz * 0.02);
        // The level that was written is the level that came out (within 1 dB).
        ASSERT_GT(played.rms, 0.1);
        EXPECT_NEAR(20 * std::log10(heard.rms / played.rms), 0.0, 1.0)
            << "heard " << heard.rms << ", written " << played.rms;
    }
    EXPECT_TRUE(w.messages.empty());
}
