// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program: one main window, the hidden about box, the event loop.
//
//   veltrano [OPTION]... [FILE]    FILE, when given, opens at start as File ▸ Open would open it.
#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "app/info.h"
#include "app/mainform.h"
#include "app/messages.h"
#include "parameters/notice.h"
#include "sound/output_file.h"

namespace {

constexpr char kUsage[] =
    "Usage: veltrano [OPTION]... [FILE]\n"
    "Changes the pitch and the speed of a recording independently of each other.\n"
    "FILE, when given, opens at the start as File > Open would open it.\n"
    "\n"
    "  -h, --help     print this help and end\n"
    "  -v, --version  print the version and end\n"
    "  --             what follows is a file name, even when it starts with '-'\n"
    "\n"
    "Qt's own options (-platform, -style, -reverse, ...) are taken as well.\n"
    "veltrano-cli does the same from a shell; see veltrano(1) and veltrano-cli(1).\n";

int Refuse(const std::string& why) {
    std::fprintf(stderr, "veltrano: %s\nTry 'veltrano --help' for more information.\n", why.c_str());
    return 2;
}

// Answers what needs no window; the exit status when the program ends here. Options of one
// dash other than ours are Qt's, which QApplication takes and checks.
std::optional<int> AnswerWithoutAWindow(int argc, char* argv[]) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const char* argument = argv[i];
        if (!std::strcmp(argument, "--help") || !std::strcmp(argument, "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!std::strcmp(argument, "--version") || !std::strcmp(argument, "-v")) {
            std::printf("veltrano %s\n%s", VELTRANO_VERSION, veltrano::kLicenceNotice);
            return 0;
        }
    }
    bool names = false;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!names && argument == "--") {
            names = true;
        } else if (!names && argument.rfind("--", 0) == 0) {
            return Refuse("unknown option '" + argument + "'");
        } else if (names || argument.empty() || argument[0] != '-') {
            if (++files > 1) return Refuse("one file at a time ('" + argument + "' is a second)");
        }
    }
    return std::nullopt;
}

// The file to open, from what QApplication left of the command line; empty for none.
std::optional<QString> FileToOpen(const QStringList& arguments) {
    QString file;
    bool names = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!names && argument == QLatin1String("--")) {
            names = true;
        } else if (!names && argument.startsWith(QLatin1Char('-'))) {
            Refuse("unknown option '" + argument.toStdString() + "'");
            return std::nullopt;
        } else {
            file = argument;
        }
    }
    return file;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> status = AnswerWithoutAWindow(argc, argv)) return *status;
    SelectMediaBackend();
    // A window ended by a signal leaves no partial file behind either.
    RemovePartialFilesOnSignals();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veltrano"));
    QApplication::setApplicationDisplayName(QStringLiteral("Veltrano"));
    // The desktop entry's name, which Wayland shells match windows to.
    QApplication::setDesktopFileName(QStringLiteral("veltrano"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/veltrano/veltrano.svg")));
    const std::optional<QString> file = FileToOpen(QApplication::arguments());
    if (!file) return 2;
    try {
        TForm1 form;
        TOKRightDlg1 about(&form);
        form.show();
        if (!file->isEmpty()) form.OpenFromCommandLine({QApplication::arguments()[0], *file});
        application.exec();
    } catch (const std::exception& error) {
        ShowMessage(error.what());
    }
    return 0;
}
