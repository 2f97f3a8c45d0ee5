// SPDX-License-Identifier: GPL-3.0-or-later
// The window with files of other formats: what Open shows, files dropped on it or named on
// its command line, Save by the type chosen or named, and its icon. Files are made by sox.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QMimeData>
#include <QUrl>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "sound/sound_file.h"
#include "test_commands_support.h"
#include "tests/support/manifests.h"

namespace {

bool HaveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

std::string Caption(QLabel* label) { return label->text().toStdString(); }

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A window and a two-second stereo sound at 22,050 Hz: `aiff` as the AIFF reader reads it,
// and copies in other formats made by sox.
struct FormatsWindow : WindowFixture {
    FormatsWindow() {
        SetSoundDiagnostics(nullptr);
        aiff = WriteAiff("in.aiff", {.frames = 44100, .rate = 22050, .toneHz = 331});
    }
    std::string Made(const std::string& name, const std::string& options = "") {
        const std::string path = (dir / name).string();
        EXPECT_EQ(std::system(("sox '" + aiff + "' " + options + " '" + path + "' 2>/dev/null").c_str()), 0);
        return path;
    }
    // A drag from a file manager carrying these files, dropped on the window.
    bool Drop(const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
        return drop.isAccepted();
    }
    void Save(const std::optional<std::string>& name, int filterIndex) {
        form->SaveDialog1->FilterIndex = filterIndex;
        dialogAnswers.push_back(name);
        SaveItem(*form)->Action()->trigger();
        ASSERT_TRUE(WaitIdle());
    }

    std::string aiff;
};

QList<QUrl> Files(std::initializer_list<std::string> paths) {
    QList<QUrl> urls;
    for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
    return urls;
}

}  // namespace

// Open shows each file's format and resolution in SampleBits, and that the sound is
// converted at 16 bits; the other rows read as for AIFF.
TEST(WindowFormats, OpenShowsTheFormatAndResolution) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    FormatsWindow w;
    TForm1& f = *w.form;
    struct Case {
        std::string path;
        const char* bits;
        uint32_t moreFrames;  // at most this many frames beyond the sound's
    };
    const Case cases[] = {
        {w.Made("a.wav"), "WAV, 16 bit", 0},
        {w.Made("b.wav", "-b 24"), "WAV, 24 bit → 16 bit", 0},
        {w.Made("c.flac"), "FLAC, 16 bit", 0},
        {w.Made("d.ogg"), "Ogg Vorbis → 16 bit", 0},
        {w.Made("e.mp3"), "MP3 → 16 bit", 3 * 1152},  // no gapless header: every frame decoded
        {w.aiff, "16 bit", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        w.Open(c.path);
        EXPECT_TRUE(w.messages.empty()) << w.messages.front();
        EXPECT_EQ(FileNameField(f)->Text(), c.path);
        EXPECT_EQ(Caption(f.Label4), "2 ch");
        const uint32_t frames = std::stoul(Caption(f.Label6));
        EXPECT_GE(frames, 44100u);
        EXPECT_LE(frames, 44100u + c.moreFrames);
        EXPECT_EQ(frames, f.workspace.openedFile.HeldFrames());
        EXPECT_EQ(Caption(f.Label7), c.bits);
        EXPECT_EQ(f.Label7->toolTip().isEmpty(), std::string(c.bits).find("→") == std::string::npos);
        EXPECT_EQ(Caption(f.Label9), "22050 Hz");
        EXPECT_EQ(ToField(f)->Text(), FrameSecondsText(frames, 22050));
        EXPECT_TRUE(f.PageControl1->isEnabled());
        // The label fits the group box it stands in.
        EXPECT_LE(f.Label7->geometry().right(), f.GroupBox1->width());
    }
}

// A WAV converts and saves as its AIFF twin does: the same bytes as veltrano-cli's.
TEST(WindowFormats, ConvertAndSaveOfAWavMatchVeltranoCli) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    FormatsWindow w;
    TForm1& f = *w.form;
    const std::string wav = w.Made("in.wav", "-b 24");
    w.Open(wav);
    w.Enter(PitchField(f), "1.5");
    w.Enter(SpeedField(f), "0.8");
    Click(ConvertButton(f));
    ASSERT_TRUE(w.WaitIdle());
    ASSERT_TRUE(w.messages.empty()) << w.messages.front();
    const std::string saved = (w.dir / "saved.aiff").string(), cli = (w.dir / "cli.aiff").string();
    w.Save(saved, 1);
    ASSERT_EQ(std::system((std::string(VELTRANO_CLI) + " convert --pitch 1.5 --speed 0.8 '" + wav + "' '" + cli + "'")
                              .c_str()),
              0);
    EXPECT_GT(Bytes(saved).size(), 54u);
    EXPECT_TRUE(Bytes(saved) == Bytes(cli));
}

// Save keeps the opened file's tags, with what Convert changed added to the comment; an
// AIFF is saved without them.
TEST(WindowFormats, SaveKeepsTheTags) {
    if (!HaveSox() || std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "sox and ffmpeg make the input";
    FormatsWindow w;
    TForm1& f = *w.form;
    const std::string tagged = (w.dir / "tagged.flac").string();
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + w.aiff +
                           "' -metadata title=Etude -metadata artist='The Band' -metadata comment='take two' '" +
                           tagged + "'")
                              .c_str()),
              0);
    w.Open(tagged);
    w.Enter(SpeedField(f), "0.8");
    Click(ConvertButton(f));
    ASSERT_TRUE(w.WaitIdle());
    const std::string saved = (w.dir / "saved.flac").string();
    w.Save(saved, 3);
    SoundFile file;
    ASSERT_EQ(file.Open(saved), SoundResult::kOk);
    const SoundTags tags = file.Tags();
    EXPECT_EQ(tags.title, "Etude");
    EXPECT_EQ(tags.artist, "The Band");
    EXPECT_EQ(tags.comment, "take two; speed 0.80");
}

// Save writes the type the name's extension says; a name without one takes the extension
// of the type chosen in the dialog; an extension of no type written is refused.
TEST(WindowFormats, SaveByTheTypeChosenOrNamed) {
    FormatsWindow w;
    TForm1& f = *w.form;
    w.Open(w.aiff);
    w.Enter(SpeedField(f), "1.25");
    Click(ConvertButton(f));
    ASSERT_TRUE(w.WaitIdle());
    ASSERT_TRUE(SaveItem(f)->Usable());
    struct Case {
        const char* typed;
        int filterIndex;  // aiff, WAV, FLAC, Ogg Vorbis, Opus, MP3
        const char* written;
        const char* bits;
    };
    const Case cases[] = {
        {"plain", 1, "plain.aiff", "16 bit"},
        {"b", 2, "b.wav", "WAV, 16 bit"},
        {"c", 3, "c.flac", "FLAC, 16 bit"},
        {"d", 6, "d.mp3", "MP3 → 16 bit"},
        {"e.flac", 1, "e.flac", "FLAC, 16 bit"},  // the name's own extension wins
        {"f.OGG", 2, "f.OGG", "Ogg Vorbis → 16 bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        w.messages.clear();
        w.Save((w.dir / c.typed).string(), c.filterIndex);
        EXPECT_TRUE(w.messages.empty()) << w.messages.front();
        EXPECT_EQ(StatusLine(f)->SimpleText(), "Done...");
        SoundFile written;
        ASSERT_EQ(written.Open((w.dir / c.written).string()), SoundResult::kOk);
        EXPECT_EQ(SampleBitsText(written.Info()), c.bits);
        if (std::string(c.bits).find("→") == std::string::npos) {
            // Lossless: the samples Save writes as AIFF.
            OwnedSound back;
            ASSERT_EQ(written.Load(0, written.HeldFrames(), back), SoundResult::kOk);
            EXPECT_TRUE(SameSound(back, f.workspace.resultSound));
        }
    }
    w.messages.clear();
    w.Save((w.dir / "g.m4a").string(), 2);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].rfind("Cannot save " + (w.dir / "g.m4a").string() +
                                      ": no known type of sound file has the extension .m4a",
                                  0),
              0u)
        << w.messages[0];
    EXPECT_FALSE(std::filesystem::exists(w.dir / "g.m4a"));
}

// A file dropped from a file manager opens as File ▸ Open opens it; what cannot open is
// refused the same way, in the AIFF wording for an AIFF file only; nothing is taken while a
// command runs.
TEST(WindowFormats, DroppedFilesOpen) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    FormatsWindow w;
    TForm1& f = *w.form;
    const std::string flac = w.Made("dropped.flac");
    EXPECT_TRUE(f.acceptDrops());
    EXPECT_FALSE(PitchField(f)->acceptDrops());  // a field passes a drop on to the window
    EXPECT_TRUE(w.Drop(Files({flac, w.aiff})));   // the first one opens
    EXPECT_TRUE(w.messages.empty());
    EXPECT_TRUE(w.dialogsRun.empty());
    EXPECT_EQ(FileNameField(f)->Text(), flac);
    EXPECT_EQ(Caption(f.Label7), "FLAC, 16 bit");
    EXPECT_EQ(StatusLine(f)->SimpleText(), "Opened " + flac);
    EXPECT_EQ(w.Player1().calls.back(), "Open " + flac);
    EXPECT_EQ(f.workspace.fileChanged, 1);

    const std::string text = w.WriteBytes("notes.txt", "not a sound\n");
    EXPECT_TRUE(w.Drop(Files({text})));
    EXPECT_EQ(w.messages, std::vector<std::string>{"Cannot open " + text +
                                                   ": not an AIFF file, nor one of the formats libsndfile "
                                                   "and FFmpeg recognise"});
    EXPECT_EQ(FileNameField(f)->Text(), flac);
    // An AIFF file under another name is told by its header.
    const std::string renamed = w.WriteAiff("take.snd", {.common = false});
    w.messages.clear();
    EXPECT_TRUE(w.Drop(Files({renamed})));
    EXPECT_EQ(w.messages, std::vector<std::string>{"AIFF Open Error: " + renamed +
                                                   "\nthe file has no COMM chunk before its sound data"});

    // A playlist under a sound file's name is refused by the same reader, nothing it names reached.
    const soundtest::LoopbackListener listener;
    const std::string playlist = w.WriteBytes(
        "song.m4a", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://127.0.0.1:" + std::to_string(listener.Port()) + "/a\n");
    w.messages.clear();
    EXPECT_TRUE(w.Drop(Files({playlist})));
    EXPECT_EQ(w.messages,
              std::vector<std::string>{"Cannot open " + playlist + ": not a sound file this program reads"});
    EXPECT_EQ(listener.Connections(), 0);
    EXPECT_EQ(FileNameField(f)->Text(), flac);

    EXPECT_FALSE(w.Drop({QUrl(QStringLiteral("https://example.org/song.mp3"))}));
    FileMenu(f)->SetEnabled(false);  // as while Convert runs
    EXPECT_FALSE(w.Drop(Files({w.aiff})));
    EXPECT_EQ(FileNameField(f)->Text(), flac);
}

// `veltrano FILE` opens FILE at start; no argument opens nothing.
TEST(WindowFormats, FileOnTheCommandLineOpens) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    FormatsWindow w;
    TForm1& f = *w.form;
    f.OpenFromCommandLine({QStringLiteral("veltrano")});
    EXPECT_TRUE(FileNameField(f)->Text().empty());
    EXPECT_FALSE(f.PageControl1->isEnabled());
    const std::string wav = w.Made("named.wav");
    f.OpenFromCommandLine({QStringLiteral("veltrano"), QString::fromStdString(wav)});
    EXPECT_TRUE(w.messages.empty());
    EXPECT_TRUE(w.dialogsRun.empty());
    EXPECT_EQ(FileNameField(f)->Text(), wav);
    EXPECT_EQ(Caption(f.Label7), "WAV, 16 bit");
    f.OpenFromCommandLine({QStringLiteral("veltrano"), QString::fromStdString((w.dir / "missing.wav").string())});
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].rfind("Cannot open " + (w.dir / "missing.wav").string() + ": ", 0), 0u) << w.messages[0];
    EXPECT_EQ(FileNameField(f)->Text(), wav);
}

TEST(WindowFormats, TheWindowShowsItsIcon) {
    WindowFixture w;
    const QIcon icon = w.form->windowIcon();
    ASSERT_FALSE(icon.isNull());
    // Drawn from the SVG: the corner outside its rounded square is clear, the middle is not.
    const QImage image = icon.pixmap(QSize(64, 64)).toImage();
    ASSERT_EQ(image.size(), QSize(64, 64));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(32, 50)), 255);
}
