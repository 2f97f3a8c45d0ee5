// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The about box: modeless, hidden until Help > About, hidden again by OK.
#include <QDialog>

#include "app/widgets.h"

class QFrame;
class QLabel;

class TOKRightDlg1 : public QDialog {
public:
    explicit TOKRightDlg1(QWidget* parent = nullptr);
    ~TOKRightDlg1() override;

    QFrame* Bevel1;
    QLabel* StaticText1;  // the program's name
    QLabel* StaticText2;  // authorship
    QLabel* StaticText3;  // version
    QLabel* StaticText4;  // licence
    TButton* OKBtn;

    void Show();  // modeless; brings an open box to the front
    void OKBtnClick();

protected:
    void showEvent(QShowEvent* event) override;
};

extern TOKRightDlg1* OKRightDlg1;
