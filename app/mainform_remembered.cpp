// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's side of what the program remembers between runs: the method and the
// places at the start, the places and the player's state at the end, File ▸ Open Recent.
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QMenu>

#include "app/mainform.h"
#include "app/messages.h"
#include "app/player_window.h"

void TForm1::RestoreRemembered() {
    if (const auto method = remembered_->Method()) MethodItem(*method)->Action()->setChecked(true);
    if (const auto keep = remembered_->Formants()) KeepFormants1->Action()->setChecked(*keep);
    // restoreGeometry keeps the window on a screen there is; showEvent keeps it inside.
    restoreGeometry(remembered_->Geometry(QStringLiteral("main")));
}

void TForm1::KeepWindows() {
    remembered_->KeepGeometry(QStringLiteral("main"), saveGeometry());
    remembered_->KeepPlayerOpen(player_ && player_->isVisible());
    if (!player_) return;
    remembered_->KeepGeometry(QStringLiteral("player"), player_->saveGeometry());
    remembered_->KeepTrainer(player_->TrainerChoice());
}

void TForm1::ShowRecentFiles() {
    recentMenu_->clear();
    const QStringList files = remembered_->RecentFiles();
    for (qsizetype i = 0; i < files.size(); ++i) {
        // "&1 song.mp3" ... "1&0 song.mp3": a key for each, the full name as the tip.
        const QString number = i < 9 ? QStringLiteral("&%1").arg(i + 1) : QStringLiteral("1&0");
        // A "&" in a name is a letter, not the mark of a key.
        QString shown = QFileInfo(files[i]).fileName();
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* item = recentMenu_->addAction(number + QStringLiteral(" ") + shown);
        item->setToolTip(files[i]);
        item->setData(files[i]);
        const std::string name = QFile::encodeName(files[i]).toStdString();
        connect(item, &QAction::triggered, this, [this, name] { Guard([&] { OpenRecentFile(name); }); });
    }
    recentMenu_->setToolTipsVisible(true);
    recentMenu_->addSeparator();
    QAction* clear = recentMenu_->addAction(QStringLiteral("&Clear Recent"));
    clear->setEnabled(!files.isEmpty());
    connect(clear, &QAction::triggered, this, [this] {
        remembered_->ClearRecentFiles();
        ShowRecentFiles();
    });
}

void TForm1::OpenRecentFile(const std::string& name) {
    const QString path = QFile::decodeName(name.c_str());
    if (!QFileInfo::exists(path)) {
        remembered_->RemoveRecentFile(path);
        ShowRecentFiles();
        ShowMessage("Cannot open " + name + ": the file is not there. It is taken off the recent files.");
        return;
    }
    OpenFile(name);
}
