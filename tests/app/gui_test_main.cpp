// SPDX-License-Identifier: GPL-3.0-or-later
// main() for the window's GoogleTest programs: a QApplication on the
// offscreen platform unless the environment chose another. The sound code's header dumps
// are silenced for the whole program, as in the other test programs.
#include <QApplication>

#include <gtest/gtest.h>

#include "app/playback.h"
#include "sound/aiff.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    SelectMediaBackend();
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Veltrano"));
    testing::InitGoogleTest(&argc, argv);
    SetSoundDiagnostics(nullptr);
    return RUN_ALL_TESTS();
}
