// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window tells the user: message boxes, the error a command throws when it cannot go
// on, and the one guard around every handler that shows what escapes it.
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

// Warning: the user's input or choice cannot be used. Error: the system failed (a file that
// cannot be read or written, memory). Information: what the user asked to see.
enum class MessageKind { Warning, Error, Information };

// What to do when memory runs out, in every message that says so.
inline constexpr const char* kNoMemoryAdvice = "Choose a shorter range, or close other programs and try again.";

// Shows text in a modal message box with an OK button, the main window's title and the
// kind's icon (tests replace the sink).
void ShowMessage(const std::string& text, MessageKind kind = MessageKind::Warning);
using MessageSink = std::function<void(const std::string& text)>;
// Installs a sink for ShowMessage; an empty function restores the message box.
void SetMessageSink(MessageSink sink);

// Asks a question in a modal message box with Yes and No, titled as ShowMessage's; true for
// Yes (tests answer through the seam; an empty function restores the box).
bool AskYesNo(const std::string& text);
using QuestionSeam = std::function<bool(const std::string& text)>;
void SetQuestionSeam(QuestionSeam seam);

// What a command throws when it cannot go on: the message box's text (what went wrong, then
// what to do about it), its kind, and the reason alone for the status line.
class CommandError : public std::runtime_error {
public:
    explicit CommandError(const std::string& reason, MessageKind kind = MessageKind::Warning,
                          const std::string& advice = {}, const std::string& context = {});
    MessageKind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }

private:
    MessageKind kind_;
    std::string reason_;
};

// Runs a handler; an escaping exception is shown with ShowMessage and swallowed,
// so that Qt never sees it and the event loop goes on.
void Guard(const std::function<void()>& handler);
// The words for the status line of what a handler threw.
std::string ReasonOf(const std::exception_ptr& failure);
