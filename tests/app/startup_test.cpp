// SPDX-License-Identifier: GPL-3.0-or-later
// The window program's command line, run as a process with no display at all: asking for
// help or the version, or giving an option it does not know, must never try to open a window.
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome RunWindowProgram(const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELTRANO_WINDOW), arguments);
    // Waits for the end, however long: a window that opened instead never ends, and ctest's
    // timeout reports it.
    process.waitForFinished(-1);
    Outcome run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

}  // namespace

TEST(WindowStartup, HelpAndVersionPrintAndEnd) {
    for (const QString& flag : {QStringLiteral("--version"), QStringLiteral("-v")}) {
        const Outcome run = RunWindowProgram({flag});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "veltrano " VELTRANO_VERSION);
        EXPECT_NE(run.out.find("GPL-3.0-or-later"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    }
    // Before a file name too: the request wins over opening.
    for (const QStringList& arguments : {QStringList{"--help"}, QStringList{"-h"}, QStringList{"song.mp3", "--help"}}) {
        const Outcome run = RunWindowProgram(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.rfind("Usage: veltrano [OPTION]... [FILE]\n", 0), 0u) << run.out;
        for (const char* word : {"--help", "--version", "veltrano-cli"})
            EXPECT_NE(run.out.find(word), std::string::npos) << word;
        EXPECT_EQ(run.err, "");
    }
}

TEST(WindowStartup, WrongArgumentsAreRefusedWithoutAWindow) {
    const struct {
        QStringList arguments;
        std::string message;
    } cases[] = {
        {{"--frobnicate"}, "veltrano: unknown option '--frobnicate'\n"},
        {{"--version=2"}, "veltrano: unknown option '--version=2'\n"},
        {{"a.wav", "b.wav"}, "veltrano: one file at a time ('b.wav' is a second)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome run = RunWindowProgram(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.message + "Try 'veltrano --help' for more information.\n");
    }
}
