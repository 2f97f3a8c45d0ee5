// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program: one main window, the hidden about box, the event loop.
//
//   veltrano [OPTION]... [FILE]    FILE, when given, opens at start as File ▸ Open would open it.
#include <QApplication>
#include <QFile>
#include <QIcon>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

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

// A command line read with the `--` rule: what follows "--" is a file name, whatever it
// starts with.
struct Reading {
    enum class Ask { Nothing, Help, Version };
    Ask ask = Ask::Nothing;  // the first of -h, --help, -v, --version before "--"
    std::string refusal;     // why the first argument that cannot be taken is refused
    std::vector<std::string> files;
};

// Before QApplication has taken its options out of argc and argv (`qtOptionsLeft`), an option
// of one dash other than ours is left for it to take and check; after, one that is left is
// unknown.
Reading Read(int argc, char* const argv[], bool qtOptionsLeft) {
    Reading reading;
    const auto refuse = [&](const std::string& why) {
        if (reading.refusal.empty()) reading.refusal = why;
    };
    const auto ask = [&](Reading::Ask what) {
        if (reading.ask == Reading::Ask::Nothing) reading.ask = what;
    };
    bool names = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (names || argument.empty() || argument[0] != '-') {
            if (!reading.files.empty()) refuse("one file at a time ('" + argument + "' is a second)");
            reading.files.push_back(argument);
        } else if (argument == "--") {
            names = true;
        } else if (argument == "--help" || argument == "-h") {
            ask(Reading::Ask::Help);
        } else if (argument == "--version" || argument == "-v") {
            ask(Reading::Ask::Version);
        } else if (argument.rfind("--", 0) == 0 || !qtOptionsLeft) {
            refuse("unknown option '" + argument + "'");
        }
    }
    return reading;
}

// Answers what needs no window, or refuses what cannot be taken, before Qt looks for a
// display; the exit status when the program ends here. A request for help or the version
// wins over a refusal.
std::optional<int> AnswerWithoutAWindow(int argc, char* argv[]) {
    const Reading reading = Read(argc, argv, true);
    if (reading.ask == Reading::Ask::Help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (reading.ask == Reading::Ask::Version) {
        std::printf("veltrano %s\n%s", VELTRANO_VERSION, veltrano::kLicenceNotice);
        return 0;
    }
    if (!reading.refusal.empty()) return Refuse(reading.refusal);
    return std::nullopt;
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
    // What QApplication left of the command line, where an option of one dash is not Qt's.
    const Reading left = Read(argc, argv, false);
    if (!left.refusal.empty()) return Refuse(left.refusal);
    const std::string file = left.files.empty() ? std::string() : left.files.front();
    try {
        TForm1 form;
        TOKRightDlg1 about(&form);
        form.show();
        if (!file.empty()) form.OpenFromCommandLine({QApplication::arguments()[0], QFile::decodeName(file.c_str())});
        application.exec();
    } catch (const std::exception& error) {
        ShowMessage(error.what());
    }
    return 0;
}
