// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/remembered.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <utility>

namespace {

// Wraps one INI-format QSettings whose keys are read by checking getters and written by the Keep
// and recent-file methods. A getter returns an empty value, false or nullopt for an absent key
// without a word; for a value it cannot use it does the same but also records the key through
// Ignored. The constructor depends on this: it calls the getters once for their side effect on
// ignored_, then builds note_ and removes the recorded keys. A new remembered value therefore
// needs a call there too.
const QString kRecent = QStringLiteral("files/recent");
const QString kPlayerOpen = QStringLiteral("windows/playerOpen");
const QString kMethod = QStringLiteral("method/name");
const QString kFormants = QStringLiteral("method/keepFormants");

QString FolderKey(Remembered::Dialog dialog) {
    return dialog == Remembered::Dialog::kOpen ? QStringLiteral("folders/open") : QStringLiteral("folders/save");
}

// INI is asked for in both cases, because QSettings' native format can be something other than a
// file, such as the registry on Windows, and the constructor has to be able to rename what it
// opened.
std::unique_ptr<QSettings> Open(const QString& file) {
    if (!file.isEmpty()) return std::make_unique<QSettings>(file, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("veltrano"),
                                       QStringLiteral("veltrano"));
}

}  // namespace

Remembered::Remembered(const QString& file) : settings_(Open(file)) {
    // QSettings reads nearly anything as INI: a file with something in it and no key at all is
    // not one.
    const bool empty = settings_->allKeys().isEmpty() && QFileInfo(settings_->fileName()).size() > 0;
    if (settings_->status() != QSettings::NoError || empty) {
        // Kept for its owner under another name; this run starts from the usual values.
        const QString path = settings_->fileName();
        const QString aside = path + QStringLiteral(".unreadable");
        // The QSettings object goes before the rename and a new one is made after it, so none is
        // open on the file while it moves.
        settings_.reset();
        // QFile::rename does not overwrite, so a file set aside earlier has to go first or the
        // move would fail.
        QFile::remove(aside);
        const bool moved = QFile::rename(path, aside);
        settings_ = Open(file);
        note_ = moved ? QStringLiteral("Settings could not be read; set aside as %1").arg(aside)
                      : QStringLiteral("Settings could not be read: %1").arg(path);
        return;
    }
    // Every value read once, so that one that cannot be used is said at the start.
    (void)RecentFiles();
    (void)LastFolder(Dialog::kOpen);
    (void)LastFolder(Dialog::kSave);
    (void)Geometry(QStringLiteral("main"));
    (void)Geometry(QStringLiteral("player"));
    (void)PlayerOpen();
    (void)Method();
    (void)Formants();
    (void)TrainerSettings();
    if (ignored_.isEmpty()) return;
    note_ = QStringLiteral("Some remembered settings could not be used and are ignored");
    // A key can be listed twice, as when two recent files have relative paths; removing it again
    // does nothing.
    for (const QString& key : ignored_) settings_->remove(key);
}

// Defined here, where QSettings is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
Remembered::~Remembered() = default;

QString Remembered::FileName() const { return settings_->fileName(); }

QStringList Remembered::RecentFiles() const {
    const QVariant value = settings_->value(kRecent);
    if (!value.isValid()) return {};
    // A list of one entry comes back from INI text as a plain string, so both types are accepted;
    // toStringList turns the string into a list of one.
    if (value.typeId() != QMetaType::QStringList && value.typeId() != QMetaType::QString) {
        Ignored(kRecent);
        return {};
    }
    QStringList files;
    for (const QString& file : value.toStringList()) {
        if (file.isEmpty()) continue;
        if (!QDir::isAbsolutePath(file)) {
            Ignored(kRecent);
            continue;
        }
        // The first of two equal paths is kept, which is the more recent one.
        if (!files.contains(file) && files.size() < kMostRecentFiles) files.append(file);
    }
    return files;
}

void Remembered::AddRecentFile(const QString& path) {
    QStringList files = RecentFiles();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // A path already listed moves to the front instead of appearing twice. With ten others kept, a
    // new path makes eleven and the oldest is dropped.
    files.removeAll(absolute);
    files.prepend(absolute);
    while (files.size() > kMostRecentFiles) files.removeLast();
    settings_->setValue(kRecent, files);
}

// The path is compared as given, so it must be spelled as RecentFiles returns it.
void Remembered::RemoveRecentFile(const QString& path) {
    QStringList files = RecentFiles();
    files.removeAll(path);
    settings_->setValue(kRecent, files);
}

void Remembered::ClearRecentFiles() { settings_->remove(kRecent); }

QString Remembered::LastFolder(Dialog dialog) const {
    const QVariant value = settings_->value(FolderKey(dialog));
    if (!value.isValid()) return {};
    const QString folder = value.toString();
    if (value.typeId() != QMetaType::QString || !QDir::isAbsolutePath(folder)) {
        Ignored(FolderKey(dialog));
        return {};
    }
    // A folder removed since is simply not offered.
    return QFileInfo(folder).isDir() ? folder : QString();
}

void Remembered::KeepLastFolder(Dialog dialog, const QString& folder) {
    // The key is removed rather than set to an empty string, which is not an absolute path and
    // which LastFolder would report as unusable.
    if (folder.isEmpty())
        settings_->remove(FolderKey(dialog));
    else
        settings_->setValue(FolderKey(dialog), QFileInfo(folder).absoluteFilePath());
}

QByteArray Remembered::Geometry(const QString& window) const {
    const QVariant value = settings_->value(QStringLiteral("windows/") + window);
    if (!value.isValid()) return {};
    // QSettings marks byte arrays in INI text, so saved geometry returns as QByteArray; text typed
    // in by hand returns as a string and is refused.
    if (value.typeId() != QMetaType::QByteArray) {
        Ignored(QStringLiteral("windows/") + window);
        return {};
    }
    return value.toByteArray();
}

// The window's name shares the "windows/" group with kPlayerOpen, so no window may be called
// "playerOpen".
void Remembered::KeepGeometry(const QString& window, const QByteArray& geometry) {
    settings_->setValue(QStringLiteral("windows/") + window, geometry);
}

namespace {

// INI holds text: "true" and "false" are the only booleans.
std::optional<bool> Boolean(const QVariant& value) {
    const QString text = value.toString();
    // A value set during this run can come back with its own type, not yet as text.
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
    return std::nullopt;
}

}  // namespace

bool Remembered::PlayerOpen() const {
    const QVariant value = settings_->value(kPlayerOpen);
    if (!value.isValid()) return false;
    const std::optional<bool> open = Boolean(value);
    if (!open) Ignored(kPlayerOpen);
    return open.value_or(false);
}

void Remembered::KeepPlayerOpen(bool open) { settings_->setValue(kPlayerOpen, open); }

namespace {

// The names in the file stay as they are whatever the enumeration's order.
constexpr std::pair<veltrano::engine::ConversionMethod, const char*> kMethodNames[] = {
    {veltrano::engine::ConversionMethod::kClassic, "classic"},
    {veltrano::engine::ConversionMethod::kSmooth, "smooth"},
    {veltrano::engine::ConversionMethod::kStudio, "studio"},
};

}  // namespace

std::optional<veltrano::engine::ConversionMethod> Remembered::Method() const {
    const QVariant value = settings_->value(kMethod);
    if (!value.isValid()) return std::nullopt;
    if (value.typeId() == QMetaType::QString)
        for (const auto& [method, name] : kMethodNames)
            if (value.toString() == QLatin1String(name)) return method;
    // Reached by a value that is no string and by an unknown name; the comparison is
    // case-sensitive, so "Classic" ends here.
    Ignored(kMethod);
    return std::nullopt;
}

void Remembered::KeepMethod(veltrano::engine::ConversionMethod method) {
    // A method without a row in kMethodNames writes nothing and leaves the earlier choice in
    // place.
    for (const auto& [known, name] : kMethodNames)
        if (known == method) settings_->setValue(kMethod, QString::fromLatin1(name));
}

std::optional<bool> Remembered::Formants() const {
    const QVariant value = settings_->value(kFormants);
    if (!value.isValid()) return std::nullopt;
    const std::optional<bool> keep = Boolean(value);
    if (!keep) Ignored(kFormants);
    return keep;
}

void Remembered::KeepFormants(bool keep) { settings_->setValue(kFormants, keep); }

std::optional<int> Remembered::Whole(const QString& key, int low, int high) const {
    const QVariant value = settings_->value(key);
    if (!value.isValid()) return std::nullopt;
    bool ok = false;
    const int number = value.toString().toInt(&ok);
    // The type is checked as well as the text, since a double of 80.0 would also parse as 80. Text
    // such as "80%" or "12.5" already fails in toInt.
    if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::Int) ok = false;
    if (!ok || number < low || number > high) {
        Ignored(key);
        return std::nullopt;
    }
    return number;
}

std::optional<Remembered::Trainer> Remembered::TrainerSettings() const {
    const auto start = Whole(QStringLiteral("trainer/startPercent"), 1, 400);
    const auto step = Whole(QStringLiteral("trainer/stepPercent"), 1, 400);
    const auto every = Whole(QStringLiteral("trainer/everyRepeats"), 1, 1000);
    const auto target = Whole(QStringLiteral("trainer/targetPercent"), 1, 400);
    // All four are read before this test so that each unusable one is recorded. A step of 0, for
    // example, gives nothing here even when the other three are good.
    if (!start || !step || !every || !target) return std::nullopt;
    // Filled by position: the order must match the members of SpeedTrainerSettings.
    return Trainer{*start, *step, *every, *target};
}

// Nothing is limited on writing; a value outside the ranges in TrainerSettings is refused when it
// is read back.
void Remembered::KeepTrainer(const Trainer& trainer) {
    settings_->setValue(QStringLiteral("trainer/startPercent"), trainer.startPercent);
    settings_->setValue(QStringLiteral("trainer/stepPercent"), trainer.stepPercent);
    settings_->setValue(QStringLiteral("trainer/everyRepeats"), trainer.everyRepeats);
    settings_->setValue(QStringLiteral("trainer/targetPercent"), trainer.targetPercent);
}
