// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/section_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>
#include <optional>

namespace {

// Keeps named sections in one JSON file: an object keyed by sound path, whose entries hold the
// sound's size, its modification time and an array of sections. Load returns an entry only while
// size and time still match the sound. Save reads the file again, replaces or drops that one entry
// and writes everything back, so the other sounds keep theirs. Both clear note_ first, so a note
// speaks of the latest call only.
constexpr char kFormat[] = "veltrano-sections";
constexpr int kVersion = 1;
// A store larger than this is not one the program wrote.
constexpr qint64 kMostBytes = 64 << 20;

// The key of a sound file: one path for every way of naming it.
QString KeyOf(const QFileInfo& sound) {
    // Resolves links and "..", but is empty for a sound that does not exist, hence the absolute
    // path below.
    const QString canonical = sound.canonicalFilePath();
    return canonical.isEmpty() ? sound.absoluteFilePath() : canonical;
}

std::optional<uint32_t> Frame(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    // The range is checked before the cast, which is undefined for a double out of range; written
    // as a negation, the test refuses NaN too. So 4294967295 passes, -1 and 12.5 do not.
    if (!(d >= 0 && d <= 4294967295.0) || std::floor(d) != d) return std::nullopt;
    return static_cast<uint32_t>(d);
}

// The sections of one entry; those that are not well formed are left out.
std::vector<Section> SectionsOf(const QJsonArray& array, bool& skipped) {
    std::vector<Section> sections;
    for (const QJsonValue& value : array) {
        const QJsonObject o = value.toObject();
        const std::optional<uint32_t> first = Frame(o.value(QStringLiteral("first")));
        const std::optional<uint32_t> end = Frame(o.value(QStringLiteral("end")));
        // A value that is not an object came through as an empty one and fails here too. A range
        // of 100 to 100 is refused, so first < end holds for each section that is kept.
        if (!o.value(QStringLiteral("name")).isString() || !first || !end || *first >= *end) {
            skipped = true;
            continue;
        }
        sections.push_back({o.value(QStringLiteral("name")).toString().toStdString(), *first, *end});
    }
    SortSections(sections);
    return sections;
}

// A double holds every uint32_t exactly, so Frame gets back the number that was stored.
QJsonArray ArrayOf(const std::vector<Section>& sections) {
    QJsonArray array;
    for (const Section& s : sections)
        array.append(QJsonObject{{QStringLiteral("name"), QString::fromStdString(s.name)},
                                 {QStringLiteral("first"), double(s.first)},
                                 {QStringLiteral("end"), double(s.end)}});
    return array;
}

}  // namespace

SectionStore::SectionStore(QString path) : path_(std::move(path)) {
    if (path_.isEmpty())
        path_ = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/sections.json");
}

namespace {

// A missing store is the ordinary first run and leaves no note; an unreadable one makes Load
// report it and Save move it away.
enum class Reading { kMissing, kRead, kUnreadable };

// The store's files object; kUnreadable when the file is there but not a store of ours.
Reading ReadStore(const QString& path, QJsonObject& files, QString& why) {
    QFile file(path);
    if (!file.exists()) return Reading::kMissing;
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
        return Reading::kUnreadable;
    }
    if (file.size() > kMostBytes) {
        why = QStringLiteral("too large");
        return Reading::kUnreadable;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    const QJsonObject root = document.object();
    if (error.error != QJsonParseError::NoError) {
        why = error.errorString();
        return Reading::kUnreadable;
    }
    // A missing version reads as 0 and fails against kVersion, as does a store of a later version.
    if (root.value(QStringLiteral("format")).toString() != QLatin1String(kFormat) ||
        root.value(QStringLiteral("version")).toInt() != kVersion || !root.value(QStringLiteral("files")).isObject()) {
        why = QStringLiteral("not a sections file of this program");
        return Reading::kUnreadable;
    }
    files = root.value(QStringLiteral("files")).toObject();
    return Reading::kRead;
}

}  // namespace

std::vector<Section> SectionStore::Load(const QString& soundPath) {
    note_.clear();
    QJsonObject files;
    QString why;
    const Reading reading = ReadStore(path_, files, why);
    if (reading == Reading::kUnreadable) note_ = QStringLiteral("Saved sections not read (%1): %2").arg(why, path_);
    if (reading != Reading::kRead) return {};
    const QFileInfo sound(soundPath);
    const QJsonObject entry = files.value(KeyOf(sound)).toObject();
    // The default of -1 settles a sound with no entry: a file size is never negative, so nothing
    // matches and no sections come back.
    if (entry.value(QStringLiteral("size")).toDouble(-1) != double(sound.size()) ||
        entry.value(QStringLiteral("modified")).toDouble(-1) != double(sound.lastModified().toMSecsSinceEpoch()))
        return {};
    bool skipped = false;
    std::vector<Section> sections = SectionsOf(entry.value(QStringLiteral("sections")).toArray(), skipped);
    if (skipped) note_ = QStringLiteral("Some saved sections could not be read and are left out");
    return sections;
}

bool SectionStore::Save(const QString& soundPath, const std::vector<Section>& sections) {
    note_.clear();
    QJsonObject files;
    QString why;
    if (ReadStore(path_, files, why) == Reading::kUnreadable) {
        // What cannot be read may still be worth something to its owner: kept, under another name.
        const QString aside = path_ + QStringLiteral(".unreadable");
        // QFile::rename does not replace an existing file, so a store set aside earlier has to go
        // first.
        QFile::remove(aside);
        QFile::rename(path_, aside);
        note_ = QStringLiteral("Saved sections not read (%1), set aside as %2").arg(why, aside);
    }
    const QFileInfo sound(soundPath);
    const QString key = KeyOf(sound);
    if (sections.empty())
        files.remove(key);
    else
        files.insert(key, QJsonObject{{QStringLiteral("size"), double(sound.size())},
                                      {QStringLiteral("modified"), double(sound.lastModified().toMSecsSinceEpoch())},
                                      {QStringLiteral("sections"), ArrayOf(sections)}});
    const QJsonObject root{{QStringLiteral("format"), QLatin1String(kFormat)},
                           {QStringLiteral("version"), kVersion},
                           {QStringLiteral("files"), files}};
    QDir().mkpath(QFileInfo(path_).absolutePath());
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed write
    // leaves the store as it was. It makes no folders, hence mkpath before it.
    QSaveFile out(path_);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(root).toJson()) < 0 || !out.commit()) {
        note_ = QStringLiteral("Sections not saved: %1: %2").arg(path_, out.errorString());
        return false;
    }
    return true;
}
