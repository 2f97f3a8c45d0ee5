// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the program remembers between runs, in the user's settings file (INI, through
// QSettings): the recent files, the folders last used by Open and Save, the windows' places
// and sizes, whether the player was open, the method and Keep Formants, and the speed
// trainer's settings. The ratios, the range and the segment lengths are not kept: every run
// starts them afresh.
//
// Everything is read defensively: a value of the wrong type or out of range is ignored, a file
// that is not INI is set aside and the run starts from the usual values; Note says so.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "convert/chain.h"
#include "parameters/practice.h"

class QSettings;

class Remembered {
public:
    // `file` empty: the usual place, veltrano/veltrano.ini in the user's config folder.
    explicit Remembered(const QString& file = {});
    ~Remembered();
    Remembered(const Remembered&) = delete;
    Remembered& operator=(const Remembered&) = delete;

    // What was ignored when the settings were read; empty when nothing was.
    const QString& Note() const { return note_; }
    QString FileName() const;

    static constexpr int kMostRecentFiles = 10;
    // Most recent first, at most kMostRecentFiles, each once.
    QStringList RecentFiles() const;
    void AddRecentFile(const QString& path);
    void RemoveRecentFile(const QString& path);
    void ClearRecentFiles();

    enum class Dialog { kOpen, kSave };
    // The folder the dialog last chose a file in; empty when none is known.
    QString LastFolder(Dialog dialog) const;
    // An empty folder forgets the one kept.
    void KeepLastFolder(Dialog dialog, const QString& folder);

    // A window's place and size as saveGeometry gives it ("main", "player"); empty when none.
    QByteArray Geometry(const QString& window) const;
    void KeepGeometry(const QString& window, const QByteArray& geometry);
    bool PlayerOpen() const;
    void KeepPlayerOpen(bool open);

    // Action ▸ Method, by its name ("classic", "smooth", "studio"); nothing when no method is
    // remembered.
    std::optional<veltrano::engine::ConversionMethod> Method() const;
    void KeepMethod(veltrano::engine::ConversionMethod method);
    // Action ▸ Keep Formants's check; nothing when it is not remembered.
    std::optional<bool> Formants() const;
    void KeepFormants(bool keep);

    // The speed trainer's settings, in the group "trainer"; nothing when none are remembered
    // or one of them cannot be used. The limits are generous: the trainer checks its own.
    using Trainer = SpeedTrainerSettings;
    std::optional<Trainer> TrainerSettings() const;
    void KeepTrainer(const Trainer& trainer);

private:
    // A value that is there but cannot be used: ignored, said in Note, and taken out of the
    // file so that the next run does not say it again.
    void Ignored(const QString& key) const { ignored_.append(key); }
    std::optional<int> Whole(const QString& key, int low, int high) const;

    std::unique_ptr<QSettings> settings_;
    QString note_;
    mutable QStringList ignored_;
};
