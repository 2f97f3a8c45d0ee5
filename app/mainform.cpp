// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainform.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <optional>

#include "app/info.h"
#include "app/messages.h"
#include "app/player_window.h"
#include "convert/conversion_error.h"
#include "convert/live.h"
#include "parameters/parameters.h"
#include "sound/aiff.h"

TForm1* Form1 = nullptr;

namespace {

std::string Printf(const char* format, int32_t value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

constexpr const char* kNumberAdvice = "Type a number, with \".\" as the decimal point.";
constexpr const char* kWholeAdvice = "Type a whole number.";

// A field's number; text that is not one is refused with what to type instead.
long double FieldNumber(const TEdit* field) {
    try {
        return StrToFloat(field->Text());
    } catch (const NotANumberError& e) {
        throw CommandError(e.what(), MessageKind::Warning, kNumberAdvice);
    }
}

int32_t FieldWhole(const TEdit* field) {
    try {
        return StrToInt(field->Text());
    } catch (const NotANumberError& e) {
        throw CommandError(e.what(), MessageKind::Warning, kWholeAdvice);
    }
}

// A number typed so far, or nothing while the text is empty or not a number yet.
std::optional<long double> TypedSoFar(const TEdit* field) {
    try {
        return StrToFloat(field->Text());
    } catch (const NotANumberError&) {
        return std::nullopt;
    }
}

}  // namespace

void TForm1::closeEvent(QCloseEvent* event) {
    if (!workspace.jobs.Busy()) {
        KeepWindows();
        QMainWindow::closeEvent(event);
        return;
    }
    // A Save is let finish, so that the file asked for is written; anything else stops.
    event->ignore();
    closeWhenIdle_ = true;
    if (workspace.Running() != Workspace::Command::Save) workspace.jobs.Cancel();
}

TForm1::~TForm1() {
    // The job's thread reads the working state: it ends first, and its finish never runs.
    workspace.jobs.Abandon();
    player_.reset();
    // Focus moves while the controls are torn down: no handler may run then.
    for (TEdit* edit : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7, Edit8})
        edit->OnChange = edit->OnTyping = edit->OnExit = edit->OnClick = nullptr;
    Timer1->SetEnabled(false);
    delete Timer1;
    delete OpenDialog1;
    delete SaveDialog1;
    if (Form1 == this) Form1 = nullptr;
}

// ---- start-up ---------------------------------------------------------------------------

void TForm1::FormCreate() {
    RestoreRemembered();
    Workspace& w = workspace;
    w.conversion.pitchFactor = ToFactor(StrToFloat(Edit2->Text()));
    w.conversion.speedFactor = ToFactor(StrToFloat(Edit5->Text()));
    w.defaultPitchSegmentMs = w.conversion.pitchSegmentMs = StrToInt(Edit6->Text());
    w.defaultSpeedSegmentMs = w.conversion.speedSegmentMs = StrToInt(Edit7->Text());
    w.defaultPreviewSeconds = w.previewSeconds = StrToInt(Edit8->Text());
    ApplyMethod();
    Save1->SetEnabled(false);
    PageControl1->setEnabled(false);
    RefreshCommands();
    if (!remembered_->Note().isEmpty()) StatusBar1->SetSimpleText(remembered_->Note().toStdString());
}

// ---- parameters ----------------------------------------------------------------------------

void TForm1::SetPitch(float factor) {
    workspace.conversion.pitchFactor = factor;
    Edit2->SetText(FormatFixed2(factor));
    TellPlayer();
}

void TForm1::SetSpeed(float factor) {
    workspace.conversion.speedFactor = factor;
    Edit5->SetText(FormatFixed2(factor));
    TellPlayer();
}

void TForm1::ApplyMethod() {
    using veltrano::engine::ConversionMethod;
    workspace.conversion.method = Studio1->Action()->isChecked()   ? ConversionMethod::kStudio
                                  : Smooth1->Action()->isChecked() ? ConversionMethod::kSmooth
                                                                   : ConversionMethod::kClassic;
    // The other methods refuse to keep formants: they are never asked to, and the check waits
    // for Studio.
    const bool studio = workspace.conversion.method == ConversionMethod::kStudio;
    KeepFormants1->SetEnabled(studio);
    KeepFormants1->Action()->setToolTip(
        studio ? QStringLiteral("A voice keeps its timbre through the pitch change")
               : QString::fromStdString(veltrano::engine::ConversionFaultText(
                     veltrano::engine::ConversionFault::FormantsNeedStudio)));
    workspace.conversion.keepFormants = studio && KeepFormants1->Action()->isChecked();
}

TMenuItem* TForm1::MethodItem(veltrano::engine::ConversionMethod method) const {
    switch (method) {
        case veltrano::engine::ConversionMethod::kSmooth: return Smooth1;
        case veltrano::engine::ConversionMethod::kStudio: return Studio1;
        case veltrano::engine::ConversionMethod::kClassic: break;
    }
    return Classic1;
}

float TForm1::TypedRatio(TEdit* field) { return ToFactor(FieldNumber(field)); }

int32_t TForm1::TypedWhole(TEdit* field, int32_t low, int32_t high) {
    const int32_t value = LimitInt(FieldWhole(field), low, high);
    field->SetText(FormatInt(value));
    return value;
}

void TForm1::RestoreDefaultLengths() {
    Workspace& w = workspace;
    w.conversion.pitchSegmentMs = w.defaultPitchSegmentMs;
    Edit6->SetText(FormatInt(w.conversion.pitchSegmentMs));
    w.conversion.speedSegmentMs = w.defaultSpeedSegmentMs;
    Edit7->SetText(FormatInt(w.conversion.speedSegmentMs));
    w.previewSeconds = w.defaultPreviewSeconds;
    Edit8->SetText(FormatInt(w.previewSeconds));
    TellPlayer();
}

// The range follows its fields as they change. On the exit, Enter, or a text the program
// sets, the field is rewritten to its two-decimal form, which runs the handler once more,
// nested, so the value that stands is the one of the text shown.
void TForm1::Edit3Change() {
    Workspace& w = workspace;
    const long double seconds = FieldNumber(Edit3);
    w.rangeStart = RangeStartFromSeconds(seconds, w.openedRate(), w.rangeEnd);
    Edit3->SetText(FrameSecondsText(w.rangeStart, w.openedRate()));
    TellPlayer();
}

void TForm1::Edit4Change() {
    Workspace& w = workspace;
    const long double seconds = FieldNumber(Edit4);
    w.rangeEnd = RangeEndFromSeconds(seconds, w.openedRate(), w.openedFile.HeldFrames(), w.rangeStart);
    Edit4->SetText(FrameSecondsText(w.rangeEnd, w.openedRate()));
    TellPlayer();
}

// Never rewrites the text under the typist: "1." and an empty field are on their way.
void TForm1::Edit3Typing() {
    Workspace& w = workspace;
    if (const auto seconds = TypedSoFar(Edit3))
        w.rangeStart = RangeStartFromSeconds(*seconds, w.openedRate(), w.rangeEnd);
    TellPlayer();
}

void TForm1::Edit4Typing() {
    Workspace& w = workspace;
    if (const auto seconds = TypedSoFar(Edit4))
        w.rangeEnd = RangeEndFromSeconds(*seconds, w.openedRate(), w.openedFile.HeldFrames(), w.rangeStart);
    TellPlayer();
}

void TForm1::ApplyTypedValues() {
    for (TEdit* field : {Edit2, Edit5, Edit3, Edit4, Edit6, Edit7, Edit8})
        if (field->Pending()) field->Apply();
}

// ---- Open ---------------------------------------------------------------------------------------

void TForm1::Open1Click() {
    OpenDialog1->InitialDir = remembered_->LastFolder(Remembered::Dialog::kOpen).toStdString();
    if (!OpenDialog1->Execute()) return;
    remembered_->KeepLastFolder(Remembered::Dialog::kOpen, QFileInfo(QString::fromStdString(OpenDialog1->FileName)).absolutePath());
    OpenFile(OpenDialog1->FileName);
}

namespace {

// An AIFF file's refusal keeps the program's own words; any other file is named on one line
// with the reason.
std::string OpenErrorText(const std::string& name, const OpenRefusal& refusal) {
    if (refusal.aiff) return "AIFF Open Error: " + name + "\n" + refusal.reason;
    return "Cannot open " + name + ": " + refusal.reason;
}

}  // namespace

void TForm1::OpenFile(const std::string& name) {
    // A job reads the opened file: another cannot take its place meanwhile.
    if (workspace.jobs.Busy()) return;
    SoundFile& openedFile = workspace.openedFile;
    StatusBar1->SetSimpleText("Loading: " + name + "...\n");
    OpenRefusal refusal;
    if (openedFile.Open(name, refusal) != SoundResult::kOk) {
        StatusBar1->SetSimpleText(openedFile.IsOpen() ? "Open failed; still open: " + Edit1->Text() : "Open failed");
        ShowMessage(OpenErrorText(name, refusal));
        return;
    }
    Edit1->SetText(name);
    StatusBar1->SetSimpleText("Opened " + name);
    // The next Open starts at this file, in full: a dialog starts from a folder of its own.
    const QFileInfo opened(QFile::decodeName(name.c_str()));
    OpenDialog1->FileName = QFile::encodeName(opened.absoluteFilePath()).toStdString();
    ShowInfo();
    // Label6 shows what the header claims; the range, To and the preview keep to what is there.
    const uint32_t claimed = openedFile.DeclaredFrames();
    if (openedFile.HeldFrames() < claimed)
        StatusBar1->SetSimpleText("File holds " + std::to_string(openedFile.HeldFrames()) + " of " +
                                  std::to_string(claimed) + " frames");
    SelectWholeFile();
    PageControl1->setEnabled(true);
    RefreshCommands();
    if (player_) player_->OpenFile(name);
    MediaPlayer1->FileName = name;
    MediaPlayer1->Open();
    workspace.fileChanged = 1;
    remembered_->AddRecentFile(QFile::decodeName(name.c_str()));
    ShowRecentFiles();
}

void TForm1::SelectWholeFile() {
    Workspace& w = workspace;
    w.rangeStart = 0;
    w.rangeEnd = w.openedFile.HeldFrames();
    Edit3->SetText(FrameSecondsText(0, w.openedRate()));
    Edit4->SetText(FrameSecondsText(w.openedFile.HeldFrames(), w.openedRate()));
}

void TForm1::ShowInfo() {
    const SoundInfo& info = workspace.openedFile.Info();
    const int32_t rate = workspace.openedRate();
    Label4->setText(QString::fromStdString(Printf("%d ch", info.channels)));
    // Unsigned, as the header holds it: counts past 2^31 are not negative.
    Label6->setText(QString::fromStdString(std::to_string(info.declaredFrames)));
    // "16 bit" for the program's own files; the format, its resolution and the 16 bits the
    // sound is converted at for the others.
    const std::string bits = SampleBitsText(info);
    Label7->setText(QString::fromStdString(bits));
    Label7->setToolTip(bits.find("→") == std::string::npos
                           ? QString()
                           : QStringLiteral("Converted to 16-bit samples when read, rounded to the nearest value"));
    Label9->setText(QString::fromStdString(Printf("%d Hz", rate)));
    Label11->setText(QString::fromStdString(PlayTimeText(info.declaredFrames, rate)));
    for (QLabel* label : {Label4, Label6, Label7, Label9, Label11}) AutoSize(label);
}

// ---- files dropped on the window -------------------------------------------------------------

namespace {

// The first local file among what is dragged; empty when there is none.
std::string DroppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return QFile::encodeName(url.toLocalFile()).toStdString();
    return {};
}

}  // namespace

void TForm1::OpenFromCommandLine(const QStringList& arguments) {
    if (arguments.size() < 2) return;
    const std::string name = QFile::encodeName(arguments[1]).toStdString();
    Guard([&] { OpenFile(name); });
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    // Not while a command runs, when File ▸ Open cannot be chosen either.
    if (Open1->Usable() && !DroppedFile(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    const std::string name = DroppedFile(event->mimeData());
    if (!Open1->Usable() || name.empty()) return;
    event->acceptProposedAction();
    Guard([&] { OpenFile(name); });
}

// ---- the player ------------------------------------------------------------------------------

void TForm1::Player1Click() {
    const bool made = !player_;
    if (made) {
        PlayerHost host;
        host.settings = [this] {
            const Workspace& w = workspace;
            return veltrano::engine::LiveSettings{w.rangeStart, w.rangeEnd, w.ChosenChain(), false, w.openedRate()};
        };
        host.selectRange = [this](uint32_t first, uint32_t end) { SelectRange(first, end); };
        // Test and the player never sound together.
        host.starting = [this] {
            // A preview on its way never plays.
            if (workspace.Running() == Workspace::Command::Preview) workspace.jobs.Cancel();
            if (Timer1->Enabled()) StopPreview();
        };
        host.ratios = [this] { return PlayerRatios{workspace.conversion.pitchFactor, workspace.conversion.speedFactor}; };
        // Through the fields, which show the ratios and tell the player.
        host.setRatios = [this](PlayerRatios r) {
            if (r.pitch != workspace.conversion.pitchFactor) SetPitch(r.pitch);
            if (r.speed != workspace.conversion.speedFactor) SetSpeed(r.speed);
        };
        host.settingsWith = [this](PlayerRatios r) {
            const Workspace& w = workspace;
            ChosenConversion chosen = w.conversion;
            chosen.pitchFactor = r.pitch;
            chosen.speedFactor = r.speed;
            return veltrano::engine::LiveSettings{w.rangeStart, w.rangeEnd, chosen.ChainAt(w.openedRate()), false,
                                                  w.openedRate()};
        };
        host.methods = methods_;
        player_ = std::make_unique<PlayerWindow>(std::move(host));
        // Beside the main window, whose place and size stay as they are.
        const QRect frame = frameGeometry();
        player_->move(frame.right() + 8, frame.top());
        // Or where it was last; restoreGeometry brings it onto a screen there is.
        player_->restoreGeometry(remembered_->Geometry(QStringLiteral("player")));
        if (const auto trainer = remembered_->TrainerSettings()) player_->SetTrainerChoice(*trainer);
        if (workspace.openedFile.IsOpen()) player_->OpenFile(Edit1->Text());
    }
    player_->show();
    if (made) FitOnScreen(*player_, screen());
    player_->raise();
    player_->activateWindow();
}

void TForm1::TellPlayer() {
    if (player_) player_->SettingsChanged();
}

// Through the fields, which round and limit as typing does; the end first when the range
// moves past it, so that neither end is held back by the other.
void TForm1::SelectRange(uint32_t first, uint32_t end) {
    const int32_t rate = workspace.openedRate();
    if (rate <= 0) return;
    if (first >= workspace.rangeEnd) {
        Edit4->SetText(FrameSecondsText(end, rate));
        Edit3->SetText(FrameSecondsText(first, rate));
    } else {
        Edit3->SetText(FrameSecondsText(first, rate));
        Edit4->SetText(FrameSecondsText(end, rate));
    }
}

// ---- the commands ----------------------------------------------------------------------------

void TForm1::ButtonConvertClick() {
    if (workspace.jobs.Busy()) return;
    ApplyTypedValues();
    workspace.Convert(Edit1->Text());
}

void TForm1::Save1Click() {
    if (workspace.jobs.Busy()) return;
    ApplyTypedValues();
    // Results go beside the opened file, or into the folder of their own the user last
    // saved them in.
    const QString folder = remembered_->LastFolder(Remembered::Dialog::kSave);
    std::string offered = workspace.SaveName(SaveDialog1->FilterIndex);
    if (!offered.empty() && !folder.isEmpty())
        offered = QDir(folder).filePath(QFileInfo(QString::fromStdString(offered)).fileName()).toStdString();
    if (!offered.empty()) SaveDialog1->FileName = offered;
    SaveDialog1->InitialDir = folder.toStdString();
    if (!SaveDialog1->Execute()) return;
    const QString savedIn = QFileInfo(QString::fromStdString(SaveDialog1->FileName)).absolutePath();
    const QString openedIn = QFileInfo(QFile::decodeName(Edit1->Text().c_str())).absolutePath();
    remembered_->KeepLastFolder(Remembered::Dialog::kSave, savedIn == openedIn ? QString() : savedIn);
    workspace.Save(SaveDialog1->FileName, SaveDialog1->FilterIndex);
}

void TForm1::Button8Click() {
    if (Timer1->Enabled()) {
        StopPreview();
        return;
    }
    if (workspace.jobs.Busy()) return;
    ApplyTypedValues();
    workspace.StartPreview(Edit1->Text());
}

void TForm1::Timer1Timer() {
    if (workspace.CountPreviewSecond()) StopPreview();
}

void TForm1::StopPreview() {
    MediaPlayer2->Close();
    Button8->setText(QStringLiteral("Test"));
    Timer1->SetEnabled(false);
    // A job's own status stays until it ends.
    if (!workspace.jobs.Busy()) StatusBar1->SetSimpleText(kDoneStatus);
    RefreshCommands();
}

void TForm1::PreviewStarting() {
    if (player_) player_->Stop();  // Test and the player never sound together
}

void TForm1::PlayPreview(const std::string& path) {
    StatusBar1->SetSimpleText("Test Play...");
    Button8->setText(QStringLiteral("Stop"));
    try {
        MediaPlayer2->FileName = path;
        MediaPlayer2->Open();
        MediaPlayer2->Play();
    } catch (const MediaError& e) {
        Button8->setText(QStringLiteral("Test"));
        StatusBar1->SetSimpleText(std::string("Test failed: ") + e.what());
        throw;
    }
    Timer1->SetEnabled(true);
    ProgressBar1->SetPosition(0);
    RefreshCommands();
}

int TForm1::ShownProgress() const { return ProgressBar1->value(); }

void TForm1::JobsChanged() {
    const bool busy = workspace.jobs.Busy();
    if (!busy) cancelArming_->stop();
    RefreshCommands();
    if (busy) {
        // A Cancel that appears under the pointer ignores the second click of a double click.
        ButtonCancel->setEnabled(false);
        cancelArming_->start(QApplication::doubleClickInterval());
    }
}

void TForm1::JobEnded(JobEnd end, const std::exception_ptr& failure) {
    if (end == JobEnd::Cancelled) {
        StatusBar1->SetSimpleText("Cancelled");
        ProgressBar1->SetPosition(0);
    }
    if (closeWhenIdle_) {
        closeWhenIdle_ = false;
        // A failed Save keeps the window open: the file asked for is not there.
        if (end != JobEnd::Failed) {
            close();
            return;
        }
    }
    if (end == JobEnd::Failed) std::rethrow_exception(failure);
}

void TForm1::RefreshCommands() {
    const bool busy = workspace.jobs.Busy();
    // Convert and Test have nothing to work on until a file is open.
    const bool open = workspace.openedFile.IsOpen();
    ButtonConvert->setEnabled(!busy && open);
    Convert1->SetEnabled(open);
    ButtonConvert->setVisible(!busy);
    ButtonCancel->setVisible(busy);
    ActionCancel->setEnabled(busy);
    ActionQuitWhileBusy->setEnabled(busy);
    file1->SetEnabled(!busy);
    Action1->SetEnabled(!busy);
    Edit1->setEnabled(!busy);
    // Test waits for the runner unless it stops the preview that plays.
    Button8->setEnabled(open && (!busy || Timer1->Enabled()));
}

void TForm1::Quit1QueryClick() {
    if (workspace.Running() != Workspace::Command::Convert || AskYesNo("Cancel the conversion and quit?")) close();
}

// ---- about box -----------------------------------------------------------------------------

void TForm1::KeyboardShortcuts1Click() {
    ShowMessage(KeyboardShortcutsText(), MessageKind::Information);
}

std::string TForm1::KeyboardShortcutsText() {
    return "Main window\n"
           "Ctrl+O\topen a file\n"
           "Ctrl+S\tsave the result\n"
           "Ctrl+Q\tquit\n"
           "Ctrl+D\tconvert\n"
           "Ctrl+P\tthe practice player\n"
           "Esc\tcancel what runs\n"
           "F10\tthe menus\n"
           "\n"
           "Player\n" +
           PlayerWindow::KeysText();
}

void TForm1::Aboutthisapplication1Click() {
    if (OKRightDlg1) OKRightDlg1->Show();
}
