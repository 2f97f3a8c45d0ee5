// SPDX-License-Identifier: GPL-3.0-or-later
// main() for the window's GoogleTest programs: a QApplication on the
// offscreen platform unless the environment chose another. The sound code's header dumps
// are silenced for the whole program, as in the other test programs. What the program keeps
// between runs (settings, sections) goes to folders of this process's own, never the user's.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/playback.h"
#include "sound/aiff.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    SelectMediaBackend();
    const QTemporaryDir kept;
    qputenv("VELTRANO_TEST_KEPT", QFile::encodeName(kept.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(kept.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(kept.filePath(QStringLiteral("data"))));
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Veltrano"));
    testing::InitGoogleTest(&argc, argv);
    SetSoundDiagnostics(nullptr);
    return RUN_ALL_TESTS();
}
