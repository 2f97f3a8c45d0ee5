// SPDX-License-Identifier: GPL-3.0-or-later
// What the program remembers between runs: kept across a restart of the window (a second
// TForm1 in the same folders), and a settings file that is damaged or holds nonsense ignored
// with a note, the window starting with its usual values.
#include <gtest/gtest.h>

#include <QFile>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "app/player_window.h"
#include "app/remembered.h"
#include "test_commands_support.h"

namespace {

// A second window in the same folders, as the next run of the program.
void Restart(WindowFixture& w, bool closeFirst = true) {
    if (closeFirst) w.form->close();
    w.form.reset();
    w.form = std::make_unique<TForm1>();
    w.form->show();
    (void)QTest::qWaitForWindowActive(w.form.get(), 2000);
}

// The files File ▸ Open Recent lists, most recent first.
QStringList RecentItems(TForm1& f) {
    QStringList files;
    for (QAction* item : f.OpenRecent1->Action()->menu()->actions())
        if (item->data().isValid()) files.append(item->data().toString());
    return files;
}

QAction* ClearRecentItem(TForm1& f) {
    for (QAction* item : f.OpenRecent1->Action()->menu()->actions())
        if (item->text() == QStringLiteral("&Clear Recent")) return item;
    return nullptr;
}

QString SettingsFile() { return Remembered().FileName(); }

void WriteSettings(const std::string& text) {
    const std::filesystem::path path = SettingsFile().toStdString();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(Remembered, RecentFilesAndTheDialogsFoldersSurviveARestart) {
    WindowFixture w;
    std::filesystem::create_directories(w.dir / "songs");
    std::filesystem::create_directories(w.dir / "out");
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) files.push_back(w.WriteAiff("songs/take " + std::to_string(i) + " & co.aiff"));
    for (const std::string& file : files) w.Open(file);
    w.Open(files[3]);  // again: to the top, once
    w.Enter(SpeedField(*w.form), "0.8");
    Click(ConvertButton(*w.form));
    ASSERT_TRUE(w.WaitIdle());
    w.dialogAnswers.push_back((w.dir / "out/first.aiff").string());
    Guard([&] { w.form->Save1Click(); });
    ASSERT_TRUE(w.WaitIdle());
    ASSERT_TRUE(std::filesystem::exists(w.dir / "out/first.aiff"));

    Restart(w);
    TForm1& f = *w.form;
    QStringList expected = {QString::fromStdString(files[3])};
    for (int i = 11; expected.size() < 10; --i)
        if (i != 3) expected.append(QString::fromStdString(files[i]));
    EXPECT_EQ(RecentItems(f), expected);
    // Numbered for the keys, the "&" of a name shown as it is.
    EXPECT_EQ(f.OpenRecent1->Action()->menu()->actions()[0]->text(), QStringLiteral("&1 take 3 && co.aiff"));
    EXPECT_EQ(f.OpenRecent1->Action()->menu()->actions()[9]->text(), QStringLiteral("1&0 take 2 && co.aiff"));
    // Open starts in the folder it last chose from; Save offers its name where the last was saved.
    w.Open(std::nullopt);
    EXPECT_EQ(w.dialogsFolder.back(), (w.dir / "songs").string());
    f.OpenRecent1->Action()->menu()->actions()[1]->trigger();
    EXPECT_EQ(FileNameField(f)->Text(), files[11]);
    w.Enter(SpeedField(f), "0.8");
    Click(ConvertButton(f));
    ASSERT_TRUE(w.WaitIdle());
    Guard([&] { f.Save1Click(); });
    EXPECT_EQ(w.dialogsRun.back(), "SaveDialog1");
    EXPECT_EQ(std::filesystem::path(w.dialogsOffered.back()).parent_path(), w.dir / "out");
    // Saved beside the opened file, the next result is offered beside its own again.
    w.dialogAnswers.push_back((w.dir / "songs/beside.aiff").string());
    Guard([&] { f.Save1Click(); });
    ASSERT_TRUE(w.WaitIdle());
    Guard([&] { f.Save1Click(); });
    EXPECT_EQ(std::filesystem::path(w.dialogsOffered.back()).parent_path(), w.dir / "songs");

    // A file that has gone is taken off the list when chosen, and said so.
    std::filesystem::remove(files[10]);
    const int gone = int(RecentItems(f).indexOf(QString::fromStdString(files[10])));
    ASSERT_GE(gone, 0);
    f.OpenRecent1->Action()->menu()->actions()[gone]->trigger();
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_NE(w.messages[0].find(files[10]), std::string::npos);
    EXPECT_FALSE(RecentItems(f).contains(QString::fromStdString(files[10])));
    EXPECT_EQ(FileNameField(f)->Text(), files[11]);
    ClearRecentItem(f)->trigger();
    EXPECT_TRUE(RecentItems(f).isEmpty());
    EXPECT_FALSE(ClearRecentItem(f)->isEnabled());
    Restart(w);
    EXPECT_TRUE(RecentItems(*w.form).isEmpty());
}

TEST(Remembered, TheMethodThePlacesAndThePlayerSurviveARestartTheRatiosDoNot) {
    WindowFixture w;
    w.Open(w.WriteAiff("tune.aiff", {.frames = 44100}));
    StudioItem(*w.form)->Action()->trigger();
    KeepFormantsItem(*w.form)->Action()->trigger();
    w.Enter(PitchField(*w.form), "1.5");
    w.Enter(FromField(*w.form), "0.5");
    w.form->move(260, 170);
    PlayerItem(*w.form)->Action()->trigger();
    ASSERT_NE(w.form->Player(), nullptr);
    w.form->Player()->resize(700, 340);
    w.form->Player()->move(5000, 4000);  // off every screen at the next start
    const QPoint mainPlace = w.form->pos();
    const QSize playerSize = w.form->Player()->size();

    Restart(w);
    TForm1& f = *w.form;
    EXPECT_TRUE(StudioItem(f)->Action()->isChecked());
    EXPECT_EQ(f.workspace.conversion.method, veltrano::engine::ConversionMethod::kStudio);
    EXPECT_TRUE(KeepFormantsItem(f)->Action()->isChecked());
    EXPECT_TRUE(f.workspace.conversion.keepFormants);
    EXPECT_EQ(f.pos(), mainPlace);
    ASSERT_NE(f.Player(), nullptr);
    EXPECT_TRUE(f.Player()->isVisible());
    EXPECT_EQ(f.Player()->size(), playerSize);
    EXPECT_TRUE(f.Player()->screen()->availableGeometry().contains(f.Player()->geometry()))
        << f.Player()->geometry().x() << "," << f.Player()->geometry().y();
    EXPECT_EQ(PitchField(f)->Text(), "1.00");
    EXPECT_EQ(f.workspace.conversion.pitchFactor, 1.0f);
    EXPECT_EQ(FromField(f)->Text(), "");
    EXPECT_TRUE(StatusLine(f)->SimpleText().empty()) << StatusLine(f)->SimpleText();

    // The player closed and the classic method: so at the next start, Keep Formants's check
    // waiting for Studio.
    f.Player()->close();
    ClassicItem(f)->Action()->trigger();
    Restart(w);
    EXPECT_EQ(w.form->Player(), nullptr);
    EXPECT_TRUE(ClassicItem(*w.form)->Action()->isChecked());
    EXPECT_EQ(w.form->workspace.conversion.method, veltrano::engine::ConversionMethod::kClassic);
    EXPECT_TRUE(KeepFormantsItem(*w.form)->Action()->isChecked());
    EXPECT_FALSE(KeepFormantsItem(*w.form)->Usable());
    EXPECT_FALSE(w.form->workspace.conversion.keepFormants);
}

// The trainer's boxes in the player come back as they were left; the settings sit in a
// group of their own.
TEST(Remembered, TheTrainersSettingsSurviveARestart) {
    WindowFixture w;
    EXPECT_FALSE(w.form->Kept().TrainerSettings().has_value());
    PlayerItem(*w.form)->Action()->trigger();
    ASSERT_NE(w.form->Player(), nullptr);
    const SpeedTrainerSettings chosen{70, 2, 3, 95};
    w.form->Player()->SetTrainerChoice(chosen);

    Restart(w);
    ASSERT_NE(w.form->Player(), nullptr);
    EXPECT_EQ(w.form->Player()->TrainerChoice(), chosen);
    const Remembered again;
    ASSERT_TRUE(again.TrainerSettings().has_value());
    EXPECT_EQ(*again.TrainerSettings(), chosen);
    EXPECT_TRUE(again.Note().isEmpty());
}

// The method by its name in the file, as earlier versions wrote "classic" and "smooth", and
// Keep Formants, which counts with Studio alone; a name the program does not know, or a
// check that is neither true nor false, is ignored with a note and taken out of the file.
TEST(Remembered, TheMethodIsReadByItsNameAndKeepFormantsWithIt) {
    using veltrano::engine::ConversionMethod;
    const struct {
        const char* group;  // the [method] group's lines
        TMenuItem* (*item)(TForm1&);
        ConversionMethod method;
        bool formantsChecked, formantsCount;
        const char* ignored;  // the key taken out, or nullptr
    } cases[] = {
        {"name=classic\n", ClassicItem, ConversionMethod::kClassic, false, false, nullptr},
        {"name=smooth\n", SmoothItem, ConversionMethod::kSmooth, false, false, nullptr},
        {"name=studio\nkeepFormants=true\n", StudioItem, ConversionMethod::kStudio, true, true, nullptr},
        {"name=smooth\nkeepFormants=true\n", SmoothItem, ConversionMethod::kSmooth, true, false, nullptr},
        {"keepFormants=true\n", ClassicItem, ConversionMethod::kClassic, true, false, nullptr},
        {"name=granular\n", ClassicItem, ConversionMethod::kClassic, false, false, "method/name"},
        {"name=Smooth\n", ClassicItem, ConversionMethod::kClassic, false, false, "method/name"},
        {"name=studio\nkeepFormants=yes\n", StudioItem, ConversionMethod::kStudio, false, false, "method/keepFormants"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        WindowFixture w;
        w.form.reset();
        WriteSettings(std::string("[method]\n") + c.group);
        w.form = std::make_unique<TForm1>();
        TForm1& f = *w.form;
        EXPECT_TRUE(c.item(f)->Action()->isChecked());
        EXPECT_EQ(f.workspace.conversion.method, c.method);
        EXPECT_EQ(KeepFormantsItem(f)->Action()->isChecked(), c.formantsChecked);
        EXPECT_EQ(f.workspace.conversion.keepFormants, c.formantsCount);
        EXPECT_EQ(StatusLine(f)->SimpleText(),
                  c.ignored ? "Some remembered settings could not be used and are ignored" : "");
        if (c.ignored) EXPECT_FALSE(QSettings(SettingsFile(), QSettings::IniFormat).contains(c.ignored));
    }
}

// Each file read at a start: the window opens with its usual values and says what it ignored.
TEST(Remembered, SettingsThatCannotBeReadAreIgnoredWithANote) {
    struct Case {
        const char* text;
        const char* note;  // the start of the status line
    };
    const std::vector<Case> cases = {
        {"[method\nname=smooth\n", "Settings could not be read; set aside as"},
        {"\x7f" "ELF\x02\x01\x01\x00\x00\x00[\x00\x00\n\x01\x02", "Settings could not be read; set aside as"},
        {"[method]\nname=fast\nkeepFormants=2\n[windows]\nplayerOpen=perhaps\nmain=hello\n[files]\nrecent=relative.aiff\n"
         "[folders]\nopen=12\n[trainer]\nstartPercent=-5\nstepPercent=5\neveryRepeats=2\ntargetPercent=100\n",
         "Some remembered settings could not be used and are ignored"},
        {"[trainer]\nstartPercent=abc\nstepPercent=5\neveryRepeats=2\ntargetPercent=100\n",
         "Some remembered settings could not be used and are ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WindowFixture w;
        w.form.reset();
        WriteSettings(c.text);
        w.form = std::make_unique<TForm1>();
        w.form->show();
        TForm1& f = *w.form;
        EXPECT_EQ(StatusLine(f)->SimpleText().rfind(c.note, 0), 0u) << StatusLine(f)->SimpleText();
        EXPECT_TRUE(ClassicItem(f)->Action()->isChecked());
        EXPECT_FALSE(KeepFormantsItem(f)->Action()->isChecked());
        EXPECT_EQ(f.Player(), nullptr);
        EXPECT_TRUE(RecentItems(f).isEmpty());
        EXPECT_EQ(PitchField(f)->Text(), "1.00");
        EXPECT_EQ(PitchSegmentField(f)->Text(), "200");
        EXPECT_EQ(f.pos(), QPoint(194, 139));
        EXPECT_FALSE(f.Kept().TrainerSettings().has_value());
        // What is kept from here on is kept.
        w.Open(w.WriteAiff("tune.aiff"));
        Restart(w);
        EXPECT_EQ(RecentItems(*w.form).size(), 1);
        EXPECT_TRUE(StatusLine(*w.form)->SimpleText().empty()) << StatusLine(*w.form)->SimpleText();
    }
}

}  // namespace
