// Pictures of the window while a conversion runs, after it, and while a
// preview plays, taken from the X server's screen, so they show what the
// window had really painted at that moment. Runs only when
// VELTRANO_SCREENSHOTS names a folder, under Xvfb, for example
//   VELTRANO_SCREENSHOTS=docs/screenshots QT_QPA_PLATFORM=xcb
//   xvfb-run -a -s "-screen 0 640x560x24" build/tests/app/e2e_screenshots
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "test_commands_support.h"

namespace {

void Shoot(TForm1& form, const std::string& name) {
    const QRect frame = form.frameGeometry();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
        0, frame.x(), frame.y(), frame.width(), frame.height());
    const std::string path = qEnvironmentVariable("VELTRANO_SCREENSHOTS").toStdString() + "/" + name;
    ASSERT_TRUE(shot.save(QString::fromStdString(path))) << path;
    std::printf("wrote %s\n", path.c_str());
}

}  // namespace

TEST(Screenshots, ConvertAndPreview) {
    if (qEnvironmentVariableIsEmpty("VELTRANO_SCREENSHOTS"))
        GTEST_SKIP() << "set VELTRANO_SCREENSHOTS to a folder to take the pictures";
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server (QT_QPA_PLATFORM=xcb under xvfb-run)";

    WindowFixture w;
    TForm1& f = *w.form;
    // A short name reads better in the file name box than the fixture's folder.
    const std::filesystem::path shown = "/tmp/veltrano-demo/Etude.aiff";
    std::filesystem::create_directories(shown.parent_path());
    std::filesystem::copy_file(w.WriteAiff("Etude.aiff", {.frames = 60 * 44100, .toneHz = 440}),
                               shown, std::filesystem::copy_options::overwrite_existing);
    w.Open(shown.string());
    Click(SharpButton(f));
    Click(SharpButton(f));
    w.Enter(SpeedField(f), "0.8");
    QTest::qWait(300);

    // Inside the handler: the first position past a third, once the window has painted it.
    bool shot = false;
    QObject::connect(Progress(f), &QProgressBar::valueChanged, Progress(f), [&](int value) {
        if (shot || value < 30) return;
        shot = true;
        Progress(f)->repaint();
        Shoot(f, "convert_running.png");
    });
    Click(ConvertButton(f));
    EXPECT_TRUE(shot) << "the progress bar never passed 30";
    QTest::qWait(300);
    Shoot(f, "convert_done.png");

    Click(TestButton(f));
    QTest::qWait(300);
    EXPECT_EQ(TestButton(f)->text().toStdString(), "Stop");
    Shoot(f, "preview_playing.png");
    Click(TestButton(f));
    std::filesystem::remove_all(shown.parent_path());
}
