// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: its controls and menu, and the handlers bound to the controls' events.
// The working state and the commands on it are the window's Workspace (workspace.h): the
// handlers read the fields into it and forward to its commands, whose long work runs as
// jobs while the window stays responsive; the window shows what they report. mainform.cpp
// holds start-up, the parameters, Open and the window's side of the commands;
// mainform_layout.cpp builds the controls and the menus.
#include <QMainWindow>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>

#include "app/job_runner.h"
#include "app/playback.h"
#include "app/remembered.h"
#include "app/widgets.h"
#include "app/workspace.h"
#include "parameters/parameters.h"

class QAction;
class QActionGroup;
class QDragEnterEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QTabWidget;
class QTimer;
class PlayerWindow;

class TForm1 : public QMainWindow, private WorkspaceView {
public:
    // Builds the window and its controls, then runs FormCreate. The window is not shown;
    // the caller shows it.
    TForm1();
    ~TForm1() override;

    // ---- controls -----------------------------------------------------------------
    TEdit* Edit1;  // the opened file's name; a click runs Open1Click
    QGroupBox* GroupBox1;  // "File Information"
    QLabel *Label3, *Label4, *Label5, *Label6, *Label7, *Label8;
    QLabel *Label9, *Label10, *Label11, *Label12;
    TMediaPlayer* MediaPlayer1;  // visible bar, plays the opened file
    QTabWidget* PageControl1;
    QWidget* TabSheet1;  // "Pitch && Speed"
    QLabel *Label1, *Label2, *Label13, *Label14, *Label15, *Label22, *Label23;
    TEdit* Edit2;  // pitch factor
    TEdit* Edit3;  // From, seconds
    TEdit* Edit4;  // To, seconds
    TEdit* Edit5;  // speed factor
    TButton *Button1, *Button2, *Button3;  // flat, natural, sharp
    TButton *Button5, *Button6, *Button7;  // -, 0, +
    QWidget* TabSheet2;  // "Segment Length"
    QLabel *Label16, *Label17, *Label18, *Label19, *Label20, *Label21;
    TEdit* Edit6;  // pitch segment, ms
    TEdit* Edit7;  // speed segment, ms
    TEdit* Edit8;  // preview length, s
    TButton* Button4;  // Default
    TButton* Button8;  // "Test" / "Stop"
    TMediaPlayer* MediaPlayer2;  // hidden, plays the preview file
    TProgressBar* ProgressBar1;
    TButton* ButtonConvert;
    TButton* ButtonCancel;  // stands where Convert stands while a job runs
    QAction* ActionCancel;  // Esc, while a job runs
    QAction* ActionQuitWhileBusy;  // Ctrl+Q, while a job runs: Quit1QueryClick
    TStatusBar* StatusBar1;
    TTimer* Timer1;  // 1000 ms, off at start
    TFileDialog* OpenDialog1;
    TFileDialog* SaveDialog1;

    QMenuBar* MainMenu1;
    TMenuItem* file1;
    TMenuItem* Open1;     // Ctrl+O
    TMenuItem* OpenRecent1;  // submenu: the last files opened, most recent first; Clear Recent
    TMenuItem* Save1;     // Ctrl+S
    TMenuItem* N1;        // separator
    TMenuItem* Quit1;     // Ctrl+Q
    TMenuItem* Action1;
    TMenuItem* Convert1;  // Ctrl+D
    TMenuItem* Method1;   // submenu: Convert, Test and the player by the one method checked
    TMenuItem* Classic1;  // checked at the first start
    TMenuItem* Smooth1;
    TMenuItem* Studio1;
    // Checkable; usable and counted with Studio alone, its check kept meanwhile.
    TMenuItem* KeepFormants1;
    TMenuItem* View1;
    TMenuItem* Player1;   // Ctrl+P
    TMenuItem* Help1;
    TMenuItem* KeyboardShortcuts1;
    TMenuItem* Aboutthisapplication1;

    // ---- handlers -----------------------------------------------------------------
    void FormCreate();
    void Button1Click() { SetPitch(PitchStepDown(workspace.conversion.pitchFactor)); }
    void Button2Click() { SetPitch(1.0f); }
    void Button3Click() { SetPitch(PitchStepUp(workspace.conversion.pitchFactor)); }
    void Edit2Change() { SetPitch(TypedRatio(Edit2)); }
    void Button5Click() { SetSpeed(SpeedStepDown(workspace.conversion.speedFactor)); }
    void Button6Click() { SetSpeed(1.0f); }
    void Button7Click() { SetSpeed(SpeedStepUp(workspace.conversion.speedFactor)); }
    void Edit5Change() { SetSpeed(TypedRatio(Edit5)); }
    void Edit3Change();  // rangeStart from From
    void Edit4Change();  // rangeEnd from To
    // From and To as the user types: the range follows each number typed, but the text
    // stays as typed; a text that is not a number yet waits for Enter or the exit.
    void Edit3Typing();
    void Edit4Typing();
    void Edit6Change() {
        workspace.conversion.pitchSegmentMs = TypedWhole(Edit6, kMinSegmentMs, kMaxSegmentMs);
        TellPlayer();
    }
    void Edit7Change() {
        workspace.conversion.speedSegmentMs = TypedWhole(Edit7, kMinSegmentMs, kMaxSegmentMs);
        TellPlayer();
    }
    void Edit8Change() { workspace.previewSeconds = TypedWhole(Edit8, kMinPreviewSeconds, kMaxPreviewSeconds); }
    void Button4Click() { RestoreDefaultLengths(); }
    void Open1Click();
    void ShowInfo();
    // A file dropped on the window or named on the command line: opened as File ▸ Open
    // opens the chosen one, refused the same way.
    void OpenFile(const std::string& name);
    // The program's arguments, after the toolkit took its own options: a FILE given opens.
    void OpenFromCommandLine(const QStringList& arguments);
    void Quit1Click() { close(); }
    // Ctrl+Q while a job runs: during Convert asks whether to cancel it and quit; Yes closes
    // the window as its close box does (Convert stops, the window closes when it has).
    void Quit1QueryClick();
    // View ▸ Player: the practice player beside the window, made when first shown.
    void Player1Click();
    PlayerWindow* Player() const { return player_.get(); }
    // File ▸ Open Recent: a file that has gone is taken off the list, with a message.
    void OpenRecentFile(const std::string& name);
    // What the program remembers between runs.
    Remembered& Kept() { return *remembered_; }
    // Help ▸ Keyboard Shortcuts: every key of both windows.
    void KeyboardShortcuts1Click();
    static std::string KeyboardShortcutsText();
    void Aboutthisapplication1Click();
    // The commands: the fields' values first, then the workspace's command.
    void ButtonConvertClick();
    void Save1Click();
    void Button8Click();  // Test, or Stop while a preview plays
    void Timer1Timer();
    void ButtonCancelClick() { workspace.jobs.Cancel(); }

    // The opened file, the range, the chosen conversion, the result and the preview; the
    // commands on them. Before FormCreate its values are zero.
    Workspace workspace;

protected:
    // While a job runs the window does not close at once: a Save is let finish, anything
    // else is cancelled, and the window closes when the job has ended.
    void closeEvent(QCloseEvent* event) override;
    // Keeps the window on the screen it opens on.
    void showEvent(QShowEvent* event) override;
    // Files dragged from a file manager: the first one opens.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Builders of the window's parts, in the order they stand.
    void BuildFileInformation(QWidget* client);
    void BuildPages(QWidget* client);
    void BuildPitchAndSpeedPage();
    void BuildSegmentLengthPage();
    void BuildCommandRow(QWidget* client);
    void BuildMenus();
    void SetTabOrder();
    void FitToScale();

    // Parameters: each stores its value and shows it in its field.
    void SetPitch(float factor);
    void SetSpeed(float factor);
    static float TypedRatio(TEdit* field);
    static int32_t TypedWhole(TEdit* field, int32_t low, int32_t high);
    void RestoreDefaultLengths();
    // The method from the item checked in Action ▸ Method, and Keep Formants with it.
    void ApplyMethod();
    TMenuItem* MethodItem(veltrano::engine::ConversionMethod method) const;

    // Runs the exit handler of every field typed into since it last ran, so that a command
    // chosen by a shortcut works with what the fields show.
    void ApplyTypedValues();

    // Open: the refusal leaves the opened file as it was.
    void SelectWholeFile();

    // The window's side of the commands (WorkspaceView).
    void ShowStatus(const std::string& text) override { StatusBar1->SetSimpleText(text); }
    void ShowProgress(int position) override { ProgressBar1->SetPosition(position); }
    int ShownProgress() const override;
    void JobsChanged() override;
    void JobEnded(JobEnd end, const std::exception_ptr& failure) override;
    void ResultMade() override { Save1->SetEnabled(true); }
    void PreviewStarting() override;
    void PlayPreview(const std::string& path) override;
    // Enabled states from what runs: a job disables Convert, File, Action, the file name
    // and Test (unless it stops a playing preview), and shows Cancel.
    void RefreshCommands();
    void StopPreview();

    bool closeWhenIdle_ = false;
    QTimer* cancelArming_;  // enables Cancel a double click's time after it appears
    std::unique_ptr<PlayerWindow> player_;
    std::unique_ptr<Remembered> remembered_ = std::make_unique<Remembered>();
    QMenu* recentMenu_ = nullptr;
    QActionGroup* methods_ = nullptr;  // Classic1, Smooth1, Studio1 in this order
    bool shownOnce_ = false;
    // The remembered method and place at the start; the places and the player's state at the end.
    void RestoreRemembered();
    void KeepWindows();
    void ShowRecentFiles();
    // The range, a ratio or a segment length changed: the player follows.
    void TellPlayer();
    // From and To set to a range selected in the player.
    void SelectRange(uint32_t first, uint32_t end);
};

// The one main window of the run (set by its constructor, cleared by its destructor).
extern TForm1* Form1;
