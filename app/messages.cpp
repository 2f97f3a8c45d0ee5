// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/messages.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>

#include <new>

namespace {

// Built on the first call, so a sink can be set at any moment, even before main runs.
MessageSink& Sink() {
    static MessageSink sink;
    return sink;
}

QuestionSeam& Questions() {
    static QuestionSeam seam;
    return seam;
}

// Over the window in front, titled as the program's main window is.
int RunBox(QMessageBox::Icon icon, const std::string& text, QMessageBox::StandardButtons buttons) {
    // Null when no window of the program is active; the first main window found below then becomes
    // the owner as well as lending its title.
    QWidget* owner = QApplication::activeWindow();
    QString title = QApplication::applicationDisplayName();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(top)) {
            title = top->windowTitle();
            if (!owner) owner = top;
            break;
        }
    QMessageBox box(icon, title, QString::fromStdString(text), buttons, owner);
    return box.exec();
}

}  // namespace

void ShowMessage(const std::string& text, MessageKind kind) {
    if (Sink()) {
        Sink()(text);
        return;
    }
    const QMessageBox::Icon icon = kind == MessageKind::Error         ? QMessageBox::Critical
                                   : kind == MessageKind::Information ? QMessageBox::Information
                                                                      : QMessageBox::Warning;
    RunBox(icon, text, QMessageBox::Ok);
}

void SetMessageSink(MessageSink sink) { Sink() = std::move(sink); }

// With the box, an answer other than Yes counts as No, closing it with Escape included.
bool AskYesNo(const std::string& text) {
    if (Questions()) return Questions()(text);
    return RunBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void SetQuestionSeam(QuestionSeam seam) { Questions() = std::move(seam); }

namespace {

// Reason "R", advice "A" and context "C" give "C: R", a line feed, then "A"; without advice and
// context the result is "R" alone.
std::string Joined(const std::string& reason, const std::string& advice, const std::string& context) {
    std::string text = context.empty() ? reason : context + ": " + reason;
    if (!advice.empty()) text += "\n" + advice;
    return text;
}

constexpr const char* kNoMemory = "Not enough memory for this command.";

}  // namespace

// what() carries the joined text for the box, so the bare reason is stored apart for ReasonOf.
CommandError::CommandError(const std::string& reason, MessageKind kind, const std::string& advice,
                           const std::string& context)
    : std::runtime_error(Joined(reason, advice, context)), kind_(kind), reason_(reason) {}

// The order of the catches matters: bad_alloc and CommandError both derive from std::exception, so
// a general catch placed first would take them and lose the kind and the advice.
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

// Rethrows so that the catches sort the failure by type; a null pointer throws nothing and falls
// through to the last line.
std::string ReasonOf(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (const CommandError& error) {
        return error.reason();
    } catch (const std::exception& error) {
        const std::string text = error.what();
        // "A\nB" gives "A". Without a line feed find returns npos and substr keeps the whole text.
        return text.substr(0, text.find('\n'));
    } catch (...) {
    }
    return "Unknown error";
}
