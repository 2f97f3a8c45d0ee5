// SPDX-License-Identifier: GPL-3.0-or-later
// The sections kept per sound file: back as saved, only for the file as it was, and a store
// that is damaged or not ours ignored.
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/section_store.h"
#include "tests/support/aiff_bytes.h"

namespace {

// Each test builds its own, so no store or sound file carries over from one test to the next. dir
// is declared first because members are initialised in declaration order and the three paths are
// made from it. store is only a path here: the fixture writes nothing there until WriteStore is
// called.
struct StoreFixture {
    soundtest::TempDir dir;
    QString store = QString::fromStdString(dir.File("kept/sections.json"));
    QString song = QString::fromStdString(dir.Write("song one.wav", soundtest::BytesOf("0123456789")));
    QString other = QString::fromStdString(dir.Write("other.wav", soundtest::BytesOf("abc")));

    void WriteStore(const std::string& text) const {
        std::filesystem::create_directories(dir.Path() / "kept");
        std::ofstream(store.toStdString(), std::ios::binary) << text;
    }
};

// Listed with the later start first, so a test can tell sorted order from saved order. The escaped
// bytes are a sharp sign in UTF-8, which has to survive the trip through the file.
const std::vector<Section> kSections = {{"solo bar 12 \xE2\x99\xAF", 44100, 88200}, {"bridge", 0, 1}};

TEST(SectionStore, KeepsEachFilesSectionsInOrder) {
    StoreFixture f;
    SectionStore store(f.store);
    EXPECT_TRUE(store.Load(f.song).empty());
    EXPECT_TRUE(store.Note().isEmpty());
    ASSERT_TRUE(store.Save(f.song, kSections)) << store.Note().toStdString();
    ASSERT_TRUE(store.Save(f.other, {{"x", 5, 6}}));
    const std::vector<Section> sorted = {kSections[1], kSections[0]};
    // A new SectionStore has nothing in memory from the Save above, so what it returns must come
    // from the file.
    EXPECT_EQ(SectionStore(f.store).Load(f.song), sorted);
    // Named another way, the same file.
    const QString roundabout = QFileInfo(f.song).absolutePath() + QStringLiteral("/../") +
                               QFileInfo(QFileInfo(f.song).absolutePath()).fileName() + QStringLiteral("/song one.wav");
    EXPECT_EQ(SectionStore(f.store).Load(roundabout), sorted);
    EXPECT_EQ(SectionStore(f.store).Load(f.other), (std::vector<Section>{{"x", 5, 6}}));
    // Saving an empty list clears this song alone; the sections of the other file stay.
    ASSERT_TRUE(store.Save(f.song, {}));
    EXPECT_TRUE(SectionStore(f.store).Load(f.song).empty());
    EXPECT_EQ(SectionStore(f.store).Load(f.other).size(), 1u);
}

TEST(SectionStore, AFileRewrittenSinceLosesThem) {
    StoreFixture f;
    SectionStore store(f.store);
    ASSERT_TRUE(store.Save(f.song, kSections));
    // Another size.
    soundtest::WriteBytes(f.song.toStdString(), soundtest::BytesOf("0123456789A"));
    EXPECT_TRUE(store.Load(f.song).empty());
    // Saved again for the file of 11 bytes, so that the next step differs from what was kept in
    // its time only.
    ASSERT_TRUE(store.Save(f.song, kSections));
    // The same size, another time.
    QFile file(f.song);
    // ReadWrite does not truncate, so the size stays as saved; setFileTime needs the file open.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(file.fileTime(QFileDevice::FileModificationTime).addSecs(-60),
                                 QFileDevice::FileModificationTime));
    file.close();
    EXPECT_TRUE(store.Load(f.song).empty());
    // A changed sound file is no damage to the store, so nothing is reported.
    EXPECT_TRUE(store.Note().isEmpty());
}

TEST(SectionStore, DamagedOrForeignStoresAreIgnoredAndSetAside) {
    // The last four are valid JSON refused for their content: an array at the top, another format
    // name, version 99, and files as an array instead of an object.
    const std::vector<std::string> stores = {
        "{\"format\": \"veltrano-sections\", \"version\": 1, \"files\": {",
        "\x00\xff garbage",
        "[1, 2, 3]",
        "{\"format\": \"something else\", \"version\": 1, \"files\": {}}",
        "{\"format\": \"veltrano-sections\", \"version\": 99, \"files\": {}}",
        "{\"format\": \"veltrano-sections\", \"version\": 1, \"files\": []}",
    };
    for (const std::string& text : stores) {
        StoreFixture f;
        f.WriteStore(text);
        SectionStore store(f.store);
        EXPECT_TRUE(store.Load(f.song).empty()) << text;
        // The empty list alone would look the same as having no store yet; the note tells the two
        // apart.
        EXPECT_TRUE(store.Note().startsWith(QStringLiteral("Saved sections not read"))) << text;
        // Saving keeps what was there beside it and starts afresh.
        ASSERT_TRUE(store.Save(f.song, kSections)) << text;
        EXPECT_TRUE(QFile::exists(f.store + QStringLiteral(".unreadable"))) << text;
        EXPECT_EQ(SectionStore(f.store).Load(f.song).size(), 2u) << text;
    }
}

TEST(SectionStore, SectionsNotWellFormedAreLeftOut) {
    StoreFixture f;
    const QFileInfo song(f.song);
    // Size and time must match the song on disk, or the whole entry would be passed over as
    // belonging to a rewritten file. Of the eight items only "good" holds up: the others have a
    // number for a name, a start below zero, an end of 2 before a start of 9, a start of 1.5, a
    // bare string, an end of 1e12 that 32 bits cannot hold, and a start given as text.
    const std::string entry = "{\"size\": " + std::to_string(song.size()) + ", \"modified\": " +
                              std::to_string(song.lastModified().toMSecsSinceEpoch()) + ", \"sections\": [" +
                              "{\"name\": \"good\", \"first\": 10, \"end\": 20}, {\"name\": 5, \"first\": 1, \"end\": 2}, "
                              "{\"name\": \"neg\", \"first\": -1, \"end\": 2}, {\"name\": \"back\", \"first\": 9, \"end\": 2}, "
                              "{\"name\": \"half\", \"first\": 1.5, \"end\": 2}, \"x\", "
                              "{\"name\": \"big\", \"first\": 1, \"end\": 1e12}, {\"name\": \"text\", \"first\": \"1\", \"end\": 2}]}";
    // The key is the canonical path, with links and dots resolved, so that Load finds the entry
    // under it.
    f.WriteStore("{\"format\": \"veltrano-sections\", \"version\": 1, \"files\": {\"" +
                 song.canonicalFilePath().toStdString() + "\": " + entry + "}}");
    SectionStore store(f.store);
    EXPECT_EQ(store.Load(f.song), (std::vector<Section>{{"good", 10, 20}}));
    EXPECT_FALSE(store.Note().isEmpty());
}

}  // namespace
