// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The few behaviours of a classic form toolkit that the window's handlers rely on, built
// on Qt: edit boxes whose change runs nested before the setting returns, whose exit is a
// real move of the focus or Enter, and which know whether typing has not been applied yet;
// buttons and menu items whose clicks run guarded (messages.h), menu items that a disabled
// parent disables (shortcuts included), dialogs with FileName/Execute, a status line and a
// progress bar that repaint at once, and a timer.
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QTimer;

// ---- edit box ---------------------------------------------------------------

class TEdit : public QLineEdit {
public:
    explicit TEdit(QWidget* parent);

    std::string Text() const;
    // A different text runs OnChange before returning (unguarded: an exception
    // reaches the handler that set the text); the same text does nothing.
    void SetText(const std::string& text);

    // Typed since OnExit last ran through: a value not applied yet.
    bool Pending() const { return pending_; }
    // Runs OnExit now (unguarded), as leaving the field would; the field is no longer
    // pending once it has run through. When OnExit refuses the typed text (throws) the field
    // shows Kept's text, through SetText, and is not pending; without Kept the typed
    // text stays, pending.
    void Apply();

    std::function<void()> OnChange;  // every change, typed or set
    // Every change the user makes; when set, it runs instead of OnChange for them.
    std::function<void()> OnTyping;
    std::function<void()> OnExit;    // focus moves to another control, or Enter
    std::function<void()> OnClick;   // click inside the box
    std::function<std::string()> Kept;  // the text of the value the field's handlers keep

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pending_ = false;
};

// ---- button -------------------------------------------------------------------

class TButton : public QPushButton {
public:
    TButton(QWidget* parent, const std::string& caption);
    std::function<void()> OnClick;  // run inside Guard
};

// A button whose caption is a sign drawn from its font's outline with its strokes thickened:
// the music signs' hairlines are faint beside the letters of the buttons around them.
class TSignButton : public TButton {
public:
    using TButton::TButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// ---- progress bar ---------------------------------------------------------------

// Range 0..100. Setting the position repaints at once, so that every position a job
// reports is seen.
class TProgressBar : public QProgressBar {
public:
    explicit TProgressBar(QWidget* parent);
    void SetPosition(int position);
};

// ---- menu item --------------------------------------------------------------

// A menu entry; a disabled top-level item disables everything below it,
// shortcuts included, while each child keeps its own Enabled setting.
// Lives as long as its action.
class TMenuItem : public QObject {
public:
    TMenuItem(QAction* action, TMenuItem* parent = nullptr);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // What the user can actually reach: own setting and every parent's.
    bool Usable() const;
    QAction* Action() const { return action_; }
    std::function<void()> OnClick;  // run inside Guard

private:
    void Refresh();

    QAction* action_;
    TMenuItem* parent_;
    std::vector<TMenuItem*> children_;
    bool enabled_ = true;
};

// ---- status line -----------------------------------------------------------

class TStatusBar : public QStatusBar {
public:
    explicit TStatusBar(QWidget* parent);
    const std::string& SimpleText() const { return simpleText_; }
    // Repaints at once, like the progress bar.
    void SetSimpleText(const std::string& text);
    // Told every text set, in order (tests keep the history with it).
    std::function<void(const std::string& text)> OnSimpleText;

private:
    QLabel* label_;
    std::string simpleText_;
};

// ---- file dialogs ------------------------------------------------------------

class TFileDialog {
public:
    enum class Kind { Open, Save };
    TFileDialog(QWidget* owner, Kind kind, std::string name, std::string filter);

    // True when the user chose a name, which is then in FileName, and its filter in
    // FilterIndex.
    bool Execute();
    std::string FileName;
    // Where the dialog opens when FileName names no folder of its own.
    std::string InitialDir;
    // The filter chosen, counted from 1; the one offered first.
    int FilterIndex = 1;
    const std::string& Name() const { return name_; }  // "OpenDialog1", ...
    // "Name|pattern;pattern|Name|pattern", as stored with the form.
    const std::string& Filter() const { return filter_; }
    Kind DialogKind() const { return kind_; }

private:
    QWidget* owner_;
    Kind kind_;
    std::string name_;
    std::string filter_;
};

// Tests decide what a dialog returns: a name, or nullopt for Cancel.
// An empty function restores the real dialogs.
using DialogSeam = std::function<std::optional<std::string>(const TFileDialog& dialog)>;
void SetDialogSeam(DialogSeam seam);

// The dialog filter as Qt spells it: "AIFF (*.aiff *aif);;all (*.*)".
QString QtFilter(const std::string& filter);

// ---- label ------------------------------------------------------------------

// Grows a label to its text: the faces that stand in for the window's own are wider.
void AutoSize(QLabel* label);

// A shown top-level window kept on the available room of `screen`: made no larger than the
// room (never below its minimum size), then moved in as far as it must. At a large scale its
// own size and place would leave part of it off the screen.
void FitOnScreen(QWidget& window, const class QScreen* screen);

// ---- timer ------------------------------------------------------------------

class TTimer {
public:
    explicit TTimer(QObject* owner);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    int Interval() const { return interval_; }
    void SetInterval(int ms);
    std::function<void()> OnTimer;  // run inside Guard
    // Runs one tick now, as the event loop would (for tests).
    void Tick();

private:
    QTimer* timer_;
    bool enabled_ = false;
    int interval_ = 1000;
};
