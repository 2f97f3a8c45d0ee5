// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QRegularExpression>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <new>


namespace {

MessageSink& Sink() {
    static MessageSink sink;
    return sink;
}

DialogSeam& Seam() {
    static DialogSeam seam;
    return seam;
}

}  // namespace

// ---- messages and the exception guard -------------------------------------

void ShowMessage(const std::string& text, MessageKind kind) {
    if (Sink()) {
        Sink()(text);
        return;
    }
    // Over the window in front, titled as the program's main window is.
    QWidget* owner = QApplication::activeWindow();
    QString title = QApplication::applicationDisplayName();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(top)) {
            title = top->windowTitle();
            if (!owner) owner = top;
            break;
        }
    QMessageBox box(kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::Warning, title,
                    QString::fromStdString(text), QMessageBox::Ok, owner);
    box.exec();
}

void SetMessageSink(MessageSink sink) { Sink() = std::move(sink); }

namespace {

std::string Joined(const std::string& reason, const std::string& advice, const std::string& context) {
    std::string text = context.empty() ? reason : context + ": " + reason;
    if (!advice.empty()) text += "\n" + advice;
    return text;
}

constexpr const char* kNoMemory = "Not enough memory for this command.";

}  // namespace

CommandError::CommandError(const std::string& reason, MessageKind kind, const std::string& advice,
                           const std::string& context)
    : std::runtime_error(Joined(reason, advice, context)), kind_(kind), reason_(reason) {}

void Guard(const std::function<void()>& handler) {
    if (!handler) return;
    try {
        handler();
    } catch (const std::bad_alloc&) {
        // The one place the window words running out of memory.
        ShowMessage(std::string(kNoMemory) + "\n" + kNoMemoryAdvice, MessageKind::Error);
    } catch (const CommandError& error) {
        ShowMessage(error.what(), error.kind());
    } catch (const std::exception& error) {
        ShowMessage(error.what());
    } catch (...) {
        ShowMessage("Unknown error", MessageKind::Error);
    }
}

std::string ReasonOf(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (const CommandError& error) {
        return error.reason();
    } catch (const std::exception& error) {
        const std::string text = error.what();
        return text.substr(0, text.find('\n'));
    } catch (...) {
    }
    return "Unknown error";
}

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
    if (OnExit) OnExit();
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

// ---- fonts -------------------------------------------------------------------

QFont WindowFont() {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    return font;
}

QFont SymbolFont(const QString& symbol, const QFont& like, const QString& reference) {
    const qreal wanted = QFontMetricsF(like).tightBoundingRect(reference).height();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    // The signs' thin strokes look faint beside a regular N.
    font.setBold(true);
    qreal best = -1;
    for (int pixels = like.pixelSize(); pixels <= 4 * like.pixelSize(); ++pixels) {
        QFont candidate = font;
        candidate.setPixelSize(pixels);
        const qreal height = QFontMetricsF(candidate).tightBoundingRect(symbol).height();
        const qreal miss = std::abs(height - wanted);
        if (best < 0 || miss < best) {
            best = miss;
            font = candidate;
        }
        if (height >= wanted) break;  // larger sizes only miss by more
    }
    return font;
}

QFont SerifFont(int pixels, bool bold) {
    QFont font(QStringLiteral("Liberation Serif"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}
