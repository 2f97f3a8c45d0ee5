// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/info.h"

#include <QFrame>
#include <QLabel>
#include <QScreen>

#include "app/fonts.h"
#include "app/mainform.h"

// Shows a fixed-size, non-modal about box laid out by hand in pixels. The constructor publishes
// the dialog in a global pointer and the destructor withdraws it. OK only hides the window, so the
// same object can be shown again, and each show event places it anew.
TOKRightDlg1* OKRightDlg1 = nullptr;

namespace {

QLabel* StaticText(QWidget* parent, const char* caption, int x, int y, int w, int h) {
    // The parent owns the label and deletes it with the dialog.
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setGeometry(x, y, w, h);
    return label;
}

}  // namespace

TOKRightDlg1::TOKRightDlg1(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About this application"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFont(WindowFont());
    setFixedSize(384, 179);
    setModal(false);

    Bevel1 = new QFrame(this);
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(8, 8, 281, 161);

    OKBtn = new TButton(this, "OK");
    OKBtn->setGeometry(300, 144, 75, 25);
    OKBtn->setDefault(true);
    OKBtn->OnClick = [this] { OKBtnClick(); };

    StaticText1 = StaticText(this, "Veltrano ", 32, 32, 205, 20);
    StaticText1->setFont(SerifFont(16, true));
    StaticText2 = StaticText(this, "Written by the Veltrano developers", 32, 112, 193, 16);
    StaticText3 = StaticText(this, "Version " VELTRANO_VERSION, 32, 88, 223, 16);
    StaticText4 = StaticText(this, "Free software: GPL-3.0-or-later", 32, 136, 223, 16);

    setTabOrder(OKBtn, StaticText1);
    OKRightDlg1 = this;
}

TOKRightDlg1::~TOKRightDlg1() {
    // A dialog made later has taken the pointer over, and destroying an earlier one must leave
    // that in place.
    if (OKRightDlg1 == this) OKRightDlg1 = nullptr;
}

void TOKRightDlg1::Show() {
    show();
    // For a dialog already open behind another window, show() changes nothing; these two calls
    // bring it forward.
    raise();
    activateWindow();
}

void TOKRightDlg1::OKBtnClick() { hide(); }

void TOKRightDlg1::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Over the main window, kept on its screen; centred on the screen without one.
    const QWidget* over = Form1 && Form1->isVisible() ? static_cast<const QWidget*>(Form1) : nullptr;
    const QScreen* screen = over ? over->screen() : this->screen();
    if (!screen) return;
    // The frame includes the title bar and borders, and move() places a window by its frame's
    // corner, so the two agree.
    QRect frame = frameGeometry();
    frame.moveCenter(over ? over->frameGeometry().center() : screen->availableGeometry().center());
    move(frame.topLeft());
    FitOnScreen(*this, screen);
}
