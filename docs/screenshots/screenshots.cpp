// Takes the README's pictures of the window: opened, converting, done, and playing a
// preview. They are grabbed from the X server's screen, so they show what the window had
// really painted at that moment. At a scale other than 1 (QT_SCALE_FACTOR) the names end
// in "@<scale>x". docs/screenshots/take.sh builds this program and runs it under Xvfb:
//   QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" veltrano_screenshots FOLDER
#include <QApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/playback.h"
#include "sound/aiff.h"
#include "tests/support/aiff_bytes.h"
#include "window_fixture.h"

namespace {

// The whole window as the screen shows it, once everything asked of it has been painted.
bool Shoot(TForm1& form, const std::string& folder, const std::string& name) {
    QCoreApplication::sendPostedEvents();
    form.repaint();
    const QRect frame = form.frameGeometry();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(),
                                                                      frame.height());
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    const std::string suffix = scale.isEmpty() || scale == "1" ? "" : "@" + scale.toStdString() + "x";
    const std::string path = folder + "/" + name + suffix + ".png";
    if (!shot.save(QString::fromStdString(path))) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("wrote %s\n", path.c_str());
    return true;
}

void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: veltrano_screenshots FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    SelectMediaBackend();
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

    for (const std::string& message : w.messages) std::fprintf(stderr, "screenshots: the window said: %s\n", message.c_str());
    return written && w.messages.empty() ? 0 : 1;
}
