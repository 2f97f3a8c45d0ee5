// The desktop program: one main window, the hidden about box, the event loop.
//
//   veltrano [FILE]    FILE, when given, opens at start as File ▸ Open would open it.
#include <QApplication>
#include <QIcon>

#include <exception>

#include "app/info.h"
#include "app/mainform.h"
#include "sound/output_file.h"

int main(int argc, char* argv[]) {
    SelectMediaBackend();
    // A window ended by a signal leaves no partial file behind either.
    RemovePartialFilesOnSignals();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veltrano"));
    QApplication::setApplicationDisplayName(QStringLiteral("Veltrano"));
    // The desktop entry's name, which Wayland shells match windows to.
    QApplication::setDesktopFileName(QStringLiteral("veltrano"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/veltrano/veltrano.svg")));
    try {
        TForm1 form;
        TOKRightDlg1 about(&form);
        form.show();
        form.OpenFromCommandLine(QApplication::arguments());
        application.exec();
    } catch (const std::exception& error) {
        ShowMessage(error.what());
    }
    return 0;
}
