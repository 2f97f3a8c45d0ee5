// The desktop program: one main window, the hidden about box, the event loop.
#include <QApplication>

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
    try {
        TForm1 form;
        TOKRightDlg1 about(&form);
        form.show();
        application.exec();
    } catch (const std::exception& error) {
        ShowMessage(error.what());
    }
    return 0;
}
