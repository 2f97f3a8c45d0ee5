// SPDX-License-Identifier: GPL-3.0-or-later
// Takes the README's pictures of the window: opened, converting, done, and playing a
// preview; and, at scale 1, of the player playing a range of a short piece of music that
// sox makes. They are grabbed from the X server's screen, so they show what the windows had
// really painted at that moment. At a scale other than 1 (QT_SCALE_FACTOR) the names end
// in "@<scale>x". docs/screenshots/take.sh builds this program and runs it under Xvfb:
//   QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1400x900x24" veltrano_screenshots FOLDER [player]
// With "player" only the player's picture is taken.
#include <QApplication>
#include <QPixmap>
#include <QScreen>

#include <QProcess>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/player_window.h"
#include "app/sections_panel.h"
#include "app/playback.h"
#include "app/waveform_view.h"
#include "sound/aiff.h"
#include "tests/support/aiff_bytes.h"
#include "window_fixture.h"

namespace {

// QT_SCALE_FACTOR when the window is scaled; empty at 1x.
std::string Scale() {
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    return scale == "1" ? std::string() : scale.toStdString();
}

// The whole window as the screen shows it, once everything asked of it has been painted.
bool Shoot(QWidget& form, const std::string& folder, const std::string& name) {
    QCoreApplication::sendPostedEvents();
    form.repaint();
    const QRect frame = form.frameGeometry();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(),
                                                                      frame.height());
    const std::string scale = Scale();
    const std::string suffix = scale.empty() ? "" : "@" + scale + "x";
    const std::string path = folder + "/" + name + suffix + ".png";
    if (!shot.save(QString::fromStdString(path))) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("wrote %s\n", path.c_str());
    return true;
}

void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

bool Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Eight bars of a plucked tune over a bass line, one in each channel, as sox plays them.
bool MakeMusic(const std::filesystem::path& dir, const std::string& out) {
    const char* tune[] = {"E4", "G4", "A4", "B4", "D5", "B4", "A4", "G4", "E4", "G4", "A4", "A4",
                          "G4", "E4", "D4", "E4", "E4", "G4", "A4", "B4", "D5", "E5", "D5", "B4",
                          "A4", "G4", "A4", "B4", "G4", "E4", "E4", "E4"};
    const char* bass[] = {"E2", "E2", "A2", "A2", "C3", "C3", "B2", "B2"};
    QStringList left, right;
    for (size_t i = 0; i < std::size(tune); ++i) {
        const QString note = QString::fromStdString((dir / ("t" + std::to_string(i) + ".wav")).string());
        // Every fourth note held longer: a little swing.
        const char* length = i % 4 == 3 ? "0.4" : "0.25";
        if (!Run("sox", {"-n", "-r", "44100", "-c", "1", "-b", "16", note, "synth", length, "pluck", tune[i],
                         "vol", i % 4 == 0 ? "0.45" : "0.3"}))
            return false;
        left << note;
    }
    for (size_t i = 0; i < std::size(bass); ++i) {
        const QString note = QString::fromStdString((dir / ("b" + std::to_string(i) + ".wav")).string());
        if (!Run("sox", {"-n", "-r", "44100", "-c", "1", "-b", "16", note, "synth", "1.15", "pluck", bass[i], "vol",
                         "0.5"}))
            return false;
        right << note;
    }
    const QString l = QString::fromStdString((dir / "left.wav").string());
    const QString r = QString::fromStdString((dir / "right.wav").string());
    return Run("sox", left << l) && Run("sox", right << r) &&
           Run("sox", {"-M", l, r, "-b", "16", QString::fromStdString(out), "trim", "0", "9"});
}

// The player beside the window with three named sections, the second looped by the speed
// trainer from 70 % a tone lower, playing.
bool ShootPlayer(WindowFixture& w, const std::string& folder) {
    TForm1& f = *w.form;
    const soundtest::TempDir work("veltrano-music-");
    const std::string music = work.File("Riff.aiff");
    if (!MakeMusic(work.Path(), music)) {
        std::fprintf(stderr, "screenshots: sox could not make the music\n");
        return false;
    }
    w.Open(music);
    f.Player1Click();
    PlayerWindow& player = *f.Player();
    player.resize(1020, 440);
    if (!QTest::qWaitForWindowExposed(&player)) return false;
    if (!QTest::qWaitFor([&] { return player.Picture()->Reached() == Waveform::Stage::kExact; }, 10000)) return false;
    SectionsPanel& sections = *player.Sections();
    const struct {
        const char *from, *to, *name;
    } named[] = {{"0", "2.2", "intro"}, {"2.2", "5.6", "riff, bars 2-3"}, {"5.6", "9", "ending"}};
    for (const auto& n : named) {
        w.Enter(FromField(f), n.from);
        w.Enter(ToField(f), n.to);
        sections.Add();
        sections.Rename(static_cast<int>(sections.Sections().size()) - 1, n.name);
    }
    player.activateWindow();
    player.StepKey(-2);
    sections.PlayAt(1);
    player.SetTrainerChoice(SpeedTrainerSettings{70, 5, 2, 100});
    player.ToggleTrainer();
    if (!player.Playing()) player.Play();
    // A second of it heard (the sound server may take a moment to wake its output).
    const uint32_t start = f.workspace.rangeStart;
    if (!QTest::qWaitFor([&] { return player.Playback().Heard().sourceFrame >= start + 44100 * 8 / 10; }, 10000))
        std::fprintf(stderr, "screenshots: the player was not heard\n");
    player.Tick();
    const bool shot = Shoot(player, folder, "player");
    player.Stop();
    return shot;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "player")) {
        std::fprintf(stderr, "usage: veltrano_screenshots FOLDER [player]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const bool playerOnly = argc == 3;
    SelectMediaBackend();
    // Settings of its own: the pictures show the windows as they first open.
    const QTemporaryDir kept;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(kept.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(kept.filePath(QStringLiteral("data"))));
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Veltrano"));
    if (QGuiApplication::platformName() != "xcb") {
        std::fprintf(stderr, "screenshots: needs an X server (QT_QPA_PLATFORM=xcb, under xvfb-run)\n");
        return 2;
    }
    SetSoundDiagnostics(nullptr);

    WindowFixture w(/*fakePlayers=*/false);
    TForm1& f = *w.form;
    if (!QTest::qWaitForWindowExposed(&f)) {
        std::fprintf(stderr, "screenshots: the window never appeared\n");
        return 1;
    }
    // A short name reads better in the file name box than the fixture's folder.
    const soundtest::TempDir demo("veltrano-");
    const std::string etude = demo.File("Etude.mp3");
    const std::string tone = w.WriteAiff("Etude.aiff", {.frames = 60 * 44100, .toneHz = 440});
    const std::string encode = "ffmpeg -loglevel error -y -i '" + tone + "' -b:a 192k '" + etude + "'";
    if (std::system(encode.c_str()) != 0) {
        std::fprintf(stderr, "screenshots: ffmpeg could not make %s\n", etude.c_str());
        return 1;
    }

    bool written = true;
    if (playerOnly) {
        written = ShootPlayer(w, folder);
        for (const std::string& message : w.messages)
            std::fprintf(stderr, "screenshots: the window said: %s\n", message.c_str());
        return written && w.messages.empty() ? 0 : 1;
    }
    f.OpenFromCommandLine({QStringLiteral("veltrano"), QString::fromStdString(etude)});
    written = written && Shoot(f, folder, "main-window");

    Click(SharpButton(f));
    Click(SharpButton(f));
    w.Enter(SpeedField(f), "0.8");
    // Held at the first position past a third, once Cancel takes clicks.
    w.latch.HoldAt("progress");
    Click(ConvertButton(f));
    // What the job posted before it stopped at the latch is delivered before the bar is read.
    bool running = w.WaitHeld();
    for (QCoreApplication::sendPostedEvents(); running && Progress(f)->value() < 30; QCoreApplication::sendPostedEvents()) {
        w.latch.HoldAt("progress");  // on to the next position
        running = w.WaitHeld();
    }
    running = running && QTest::qWaitFor([&] { return CancelButton(f)->isEnabled(); }, 5000);
    if (!running) std::fprintf(stderr, "screenshots: the conversion was never seen past a third\n");
    written = running && Shoot(f, folder, "convert_running") && written;
    w.latch.Release();
    written = w.WaitIdle() && written;
    written = written && Shoot(f, folder, "convert_done");

    Click(TestButton(f));
    written = w.WaitIdle() && written;
    written = written && TestButton(f)->text() == "Stop" && Shoot(f, folder, "preview_playing");
    Click(TestButton(f));
    // The player beside the window takes more room than a doubled screen has.
    if (Scale().empty()) written = ShootPlayer(w, folder) && written;

    for (const std::string& message : w.messages) std::fprintf(stderr, "screenshots: the window said: %s\n", message.c_str());
    return written && w.messages.empty() ? 0 : 1;
}
