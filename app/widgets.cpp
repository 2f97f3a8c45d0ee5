// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets.h"

#include <QAction>
#include <QFileDialog>
#include <QRegularExpression>
#include <QScreen>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>

#include <algorithm>

#include "app/messages.h"

namespace {

DialogSeam& Seam() {
    static DialogSeam seam;
    return seam;
}

}  // namespace

// ---- edit box ---------------------------------------------------------------

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
    // A file dropped on a field is a file for the window to open, not text for the field.
    setAcceptDrops(false);
    // Typing, pasting, undo: the user's changes. Changes the program makes go through SetText.
    connect(this, &QLineEdit::textEdited, this, [this] {
        pending_ = true;
        Guard(OnTyping ? OnTyping : OnChange);
    });
}

void TEdit::Apply() {
    try {
        if (OnExit) OnExit();
    } catch (...) {
        // A refused text gives way to the value kept, set as the program sets a text.
        if (Kept) {
            pending_ = false;
            SetText(Kept());
        }
        throw;
    }
    pending_ = false;
}

std::string TEdit::Text() const { return text().toStdString(); }

void TEdit::SetText(const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (value == QLineEdit::text()) return;
    setText(value);
    if (OnChange) OnChange();
}

void TEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Only a move to another control of the window counts: a message box, a
    // dialog or a menu taking the focus for a while is no exit.
    switch (event->reason()) {
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
        return;
    default:
        Guard([this] { Apply(); });
    }
}

void TEdit::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && OnExit) {
        Guard([this] { Apply(); });
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TEdit::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Guard(OnClick);
}

// ---- button -------------------------------------------------------------------

TButton::TButton(QWidget* parent, const std::string& caption)
    : QPushButton(QString::fromStdString(caption), parent) {
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { Guard(OnClick); });
}

void TSignButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString sign = option.text;
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    QRectF area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    if (isDown())
        area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    painter.setFont(font());
    painter.setPen(option.palette.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    // Drawn twice, a little apart: the upright strokes thicken, the gaps between them stay.
    const qreal apart = font().pixelSize() / 24.0;
    painter.drawText(area.translated(-apart / 2, 0), Qt::AlignCenter, sign);
    painter.drawText(area.translated(apart / 2, 0), Qt::AlignCenter, sign);
}

// ---- progress bar ---------------------------------------------------------------

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
}

void TProgressBar::SetPosition(int position) {
    setValue(position);
    if (isVisible()) repaint();
}

// ---- menu item --------------------------------------------------------------

TMenuItem::TMenuItem(QAction* action, TMenuItem* parent)
    : QObject(action), action_(action), parent_(parent) {
    if (parent_) parent_->children_.push_back(this);
    connect(action_, &QAction::triggered, this, [this] { Guard(OnClick); });
    Refresh();
}

void TMenuItem::SetEnabled(bool enabled) {
    enabled_ = enabled;
    Refresh();
}

bool TMenuItem::Usable() const { return enabled_ && (!parent_ || parent_->Usable()); }

void TMenuItem::Refresh() {
    // A QAction in a disabled menu still answers its shortcut, so the parent's
    // state is pushed down into every child action.
    action_->setEnabled(Usable());
    for (TMenuItem* child : children_) child->Refresh();
}

// ---- status line -----------------------------------------------------------

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent), label_(new QLabel(this)) {
    setSizeGripEnabled(false);
    addWidget(label_, 1);
}

void TStatusBar::SetSimpleText(const std::string& text) {
    simpleText_ = text;
    if (OnSimpleText) OnSimpleText(text);
    // One line: a trailing line feed is not drawn.
    QString shown = QString::fromStdString(text);
    while (shown.endsWith('\n')) shown.chop(1);
    label_->setText(shown);
    if (isVisible()) repaint();
}

// ---- file dialogs ------------------------------------------------------------

TFileDialog::TFileDialog(QWidget* owner, Kind kind, std::string name, std::string filter)
    : owner_(owner), kind_(kind), name_(std::move(name)), filter_(std::move(filter)) {}

bool TFileDialog::Execute() {
    if (Seam()) {
        const std::optional<std::string> chosen = Seam()(*this);
        if (!chosen) return false;
        FileName = *chosen;
        return true;
    }
    QFileDialog dialog(owner_);
    dialog.setNameFilter(QString());
    const QStringList filters = QtFilter(filter_).split(QStringLiteral(";;"));
    dialog.setNameFilters(filters);
    // A typed name that does not exist is returned as typed; Open reports it.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(kind_ == Kind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    if (FilterIndex >= 1 && FilterIndex <= filters.size()) dialog.selectNameFilter(filters[FilterIndex - 1]);
    if (!InitialDir.empty()) dialog.setDirectory(QString::fromStdString(InitialDir));
    if (!FileName.empty()) dialog.selectFile(QString::fromStdString(FileName));
    if (kind_ == Kind::Save) {
        // A name typed without an extension takes the chosen type's, before the dialog asks
        // whether to replace a file of that name.
        const auto suffixOf = [](const QString& filter) {
            const qsizetype dot = filter.indexOf(QStringLiteral("*."));
            if (dot < 0) return QString();
            QString suffix = filter.mid(dot + 2);
            suffix.truncate(suffix.indexOf(QRegularExpression(QStringLiteral("[ );]"))));
            return suffix == QStringLiteral("*") ? QString() : suffix;
        };
        dialog.setDefaultSuffix(suffixOf(dialog.selectedNameFilter()));
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&](const QString& filter) { dialog.setDefaultSuffix(suffixOf(filter)); });
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    FileName = dialog.selectedFiles().first().toStdString();
    FilterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
    return true;
}

void SetDialogSeam(DialogSeam seam) { Seam() = std::move(seam); }

QString QtFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        entries << parts[i] + QStringLiteral(" (") + patterns + ')';
    }
    return entries.join(QStringLiteral(";;"));
}

// ---- label ------------------------------------------------------------------

void AutoSize(QLabel* label) {
    const QSize hint = label->sizeHint();
    label->resize(std::max(label->width(), hint.width()), std::max(label->height(), hint.height()));
}

// ---- timer ------------------------------------------------------------------

TTimer::TTimer(QObject* owner) : timer_(new QTimer(owner)) {
    timer_->setInterval(interval_);
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] { Tick(); });
}

void TTimer::SetEnabled(bool enabled) {
    // Setting the state it already has leaves a running count alone.
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (enabled)
        timer_->start(interval_);
    else
        timer_->stop();
}

void TTimer::SetInterval(int ms) {
    interval_ = ms;
    if (enabled_) timer_->start(interval_);
}

void TTimer::Tick() { Guard(OnTimer); }

void FitOnScreen(QWidget& window, const QScreen* screen) {
    if (!screen) return;
    const QRect room = screen->availableGeometry();
    const QSize margins = window.frameGeometry().size() - window.size();
    const QSize size = window.size().boundedTo(room.size() - margins).expandedTo(window.minimumSize());
    if (size != window.size()) window.resize(size);
    QRect frame(window.frameGeometry().topLeft(), size + margins);
    frame.moveRight(std::min(frame.right(), room.right()));
    frame.moveBottom(std::min(frame.bottom(), room.bottom()));
    frame.moveLeft(std::max(frame.left(), room.left()));
    frame.moveTop(std::max(frame.top(), room.top()));
    window.move(frame.topLeft());
}
