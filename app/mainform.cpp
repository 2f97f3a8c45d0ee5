#include "app/mainform.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/info.h"
#include "app/parameters.h"

TForm1* Form1 = nullptr;

namespace {

constexpr const char* kUnderscores = "_______________";

// Labels grow to their text, as the form's labels do: the faces that stand in
// for the original ones are wider.
void AutoSize(QLabel* label) {
    const QSize hint = label->sizeHint();
    label->resize(std::max(label->width(), hint.width()), std::max(label->height(), hint.height()));
}

QLabel* MakeLabel(QWidget* parent, const char* caption, int x, int y, int w, int h,
                  bool serif = false) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    if (serif) label->setFont(SerifFont());
    label->setGeometry(x, y, w, h);
    AutoSize(label);
    return label;
}

TEdit* MakeEdit(QWidget* parent, const char* text, int x, int y, int w, int h) {
    auto* edit = new TEdit(parent);
    edit->setText(QString::fromUtf8(text));
    edit->setGeometry(x, y, w, h);
    return edit;
}

TButton* MakeButton(QWidget* parent, const char* caption, int x, int y, int w, int h) {
    auto* button = new TButton(parent, caption);
    button->setGeometry(x, y, w, h);
    return button;
}

// Ctrl + key, the way the menu stores its shortcuts.
QKeySequence Ctrl(Qt::Key key) { return QKeySequence(Qt::CTRL | key); }

std::string Printf(const char* format, int32_t value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

TForm1::TForm1() {
    Form1 = this;
    setWindowTitle(QStringLiteral("Veltrano"));
    setFont(WindowFont());
    // bsSingle: a fixed frame without a maximize box.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    auto* client = new QWidget(this);
    client->setFixedSize(282, 360);
    setCentralWidget(client);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    move(194, 139);

    // ---- directly on the window
    Edit1 = MakeEdit(client, "", 8, 0, 265, 20);
    Edit1->OnClick = [this] { Open1Click(); };

    GroupBox1 = new QGroupBox(QStringLiteral("File Information"), client);
    GroupBox1->setGeometry(8, 24, 265, 121);
    Label3 = MakeLabel(GroupBox1, "Channels", 16, 32, 47, 12);
    Label4 = MakeLabel(GroupBox1, kUnderscores, 88, 32, 60, 12, true);
    Label5 = MakeLabel(GroupBox1, "Frames", 16, 48, 38, 12);
    Label6 = MakeLabel(GroupBox1, kUnderscores, 88, 48, 60, 12, true);
    Label8 = MakeLabel(GroupBox1, "SampleBits", 16, 64, 58, 12);
    Label7 = MakeLabel(GroupBox1, kUnderscores, 88, 64, 60, 12, true);
    Label10 = MakeLabel(GroupBox1, "SampleRate", 16, 80, 61, 12);
    Label9 = MakeLabel(GroupBox1, kUnderscores, 88, 80, 60, 12, true);
    Label12 = MakeLabel(GroupBox1, "PlayTime", 16, 96, 47, 12);
    Label11 = MakeLabel(GroupBox1, kUnderscores, 88, 96, 60, 12, true);

    MediaPlayer1 = new TMediaPlayer(client, "MediaPlayer1");
    MediaPlayer1->setGeometry(184, 32, 85, 20);

    PageControl1 = new QTabWidget(client);
    PageControl1->setGeometry(8, 152, 265, 153);
    TabSheet1 = new QWidget;
    TabSheet2 = new QWidget;
    PageControl1->addTab(TabSheet1, QStringLiteral("Pitch && Speed"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Segment Length"));
    PageControl1->setCurrentWidget(TabSheet1);
    // Tabs as narrow as the form's, so that the Test button beside them leaves both captions readable.
    PageControl1->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 2px 4px; }"));

    Button8 = MakeButton(client, "Test", 189, 153, 84, 18);
    Button8->OnClick = [this] { Button8Click(); };

    MediaPlayer2 = new TMediaPlayer(client, "MediaPlayer2");
    MediaPlayer2->setGeometry(32, 288, 253, 20);
    MediaPlayer2->hide();

    ProgressBar1 = new TProgressBar(client);
    ProgressBar1->setGeometry(8, 314, 177, 17);

    ButtonConvert = MakeButton(client, "Convert", 200, 312, 75, 25);
    ButtonConvert->OnClick = [this] { ButtonConvertClick(); };

    StatusBar1 = new TStatusBar(client);
    StatusBar1->setGeometry(0, 341, 282, 19);

    Timer1 = new TTimer(this);
    Timer1->SetInterval(1000);
    Timer1->OnTimer = [this] { Timer1Timer(); };

    OpenDialog1 = new TFileDialog(this, TFileDialog::Kind::Open, "OpenDialog1", "AIFF|*.aiff;*aif|all|*.*");
    SaveDialog1 = new TFileDialog(this, TFileDialog::Kind::Save, "SaveDialog1", "aiff|*.aiff");

    // ---- TabSheet1: range, pitch, speed
    Label2 = MakeLabel(TabSheet1, "Range", 8, 10, 32, 12);
    Label13 = MakeLabel(TabSheet1, "From", 72, 10, 26, 12, true);
    Edit3 = MakeEdit(TabSheet1, "", 104, 8, 49, 20);
    Edit3->OnChange = Edit3->OnExit = [this] { Edit3Change(); };
    Label14 = MakeLabel(TabSheet1, "To", 160, 10, 13, 12, true);
    Edit4 = MakeEdit(TabSheet1, "", 184, 8, 57, 20);
    Edit4->OnChange = Edit4->OnExit = [this] { Edit4Change(); };

    Label1 = MakeLabel(TabSheet1, "Pitch", 8, 42, 26, 12);
    Label22 = MakeLabel(TabSheet1, "X", 76, 42, 7, 12);
    Edit2 = MakeEdit(TabSheet1, "1.00", 88, 40, 41, 20);
    Edit2->OnExit = [this] { Edit2Change(); };
    Button1 = MakeButton(TabSheet1, "♭", 134, 40, 32, 25);
    Button1->OnClick = [this] { Button1Click(); };
    Button2 = MakeButton(TabSheet1, "N", 172, 40, 32, 25);
    Button2->OnClick = [this] { Button2Click(); };
    Button3 = MakeButton(TabSheet1, "♯", 208, 40, 32, 25);
    Button3->OnClick = [this] { Button3Click(); };

    Label15 = MakeLabel(TabSheet1, "Speed", 8, 74, 31, 12);
    Label23 = MakeLabel(TabSheet1, "X", 75, 74, 7, 12);
    Edit5 = MakeEdit(TabSheet1, "1.00", 88, 72, 41, 20);
    Edit5->OnExit = [this] { Edit5Change(); };
    Button5 = MakeButton(TabSheet1, "-", 134, 69, 32, 25);
    Button5->OnClick = [this] { Button5Click(); };
    Button6 = MakeButton(TabSheet1, "0", 172, 69, 32, 25);
    Button6->OnClick = [this] { Button6Click(); };
    Button7 = MakeButton(TabSheet1, "+", 208, 69, 32, 25);
    Button7->OnClick = [this] { Button7Click(); };

    // ---- TabSheet2: segment lengths and preview length
    Label16 = MakeLabel(TabSheet2, "Pitch Conv.", 8, 10, 58, 12);
    Edit6 = MakeEdit(TabSheet2, "200", 104, 8, 41, 20);
    Edit6->OnExit = [this] { Edit6Change(); };
    Label18 = MakeLabel(TabSheet2, "[msec.]", 152, 10, 37, 12);
    Label17 = MakeLabel(TabSheet2, "Speed Conv.", 8, 42, 63, 12);
    Edit7 = MakeEdit(TabSheet2, "150", 104, 40, 41, 20);
    Edit7->OnExit = [this] { Edit7Change(); };
    Label19 = MakeLabel(TabSheet2, "[msec.]", 152, 42, 37, 12);
    Label21 = MakeLabel(TabSheet2, "Preview Length", 8, 74, 78, 12);
    Edit8 = MakeEdit(TabSheet2, "5", 104, 72, 41, 20);
    Edit8->OnExit = [this] { Edit8Change(); };
    Label20 = MakeLabel(TabSheet2, "[sec.]", 152, 74, 28, 12);
    Button4 = MakeButton(TabSheet2, "Default", 176, 96, 73, 25);
    Button4->OnClick = [this] { Button4Click(); };

    // Tab order: the window's own controls, each page's controls in their order
    // inside the tab control's turn.
    const std::vector<QWidget*> order = {
        static_cast<QWidget*>(Edit1),
        ButtonConvert, PageControl1,
        Edit4, Button7, Button3, Button2, Button6, Button1, Button5, Edit2, Edit5, Edit3,
        Edit6, Button4, Edit7, Edit8,
        MediaPlayer1->PlayButton(), MediaPlayer1->StopButton(), MediaPlayer1->PrevButton(),
        Button8};
    for (size_t i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
    for (QWidget* w : {static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(ProgressBar1),
                       static_cast<QWidget*>(StatusBar1)})
        w->setFocusPolicy(Qt::NoFocus);

    // ---- menu
    MainMenu1 = menuBar();
    QMenu* fileMenu = MainMenu1->addMenu(QStringLiteral("File"));
    file1 = new TMenuItem(fileMenu->menuAction());
    Open1 = new TMenuItem(fileMenu->addAction(QStringLiteral("Open")), file1);
    Open1->Action()->setShortcut(Ctrl(Qt::Key_O));
    Open1->OnClick = [this] { Open1Click(); };
    Save1 = new TMenuItem(fileMenu->addAction(QStringLiteral("Save")), file1);
    Save1->Action()->setShortcut(Ctrl(Qt::Key_S));
    Save1->OnClick = [this] { Save1Click(); };
    N1 = new TMenuItem(fileMenu->addSeparator(), file1);
    Quit1 = new TMenuItem(fileMenu->addAction(QStringLiteral("Quit")), file1);
    Quit1->Action()->setShortcut(Ctrl(Qt::Key_Q));
    Quit1->OnClick = [this] { Quit1Click(); };

    QMenu* actionMenu = MainMenu1->addMenu(QStringLiteral("Action"));
    Action1 = new TMenuItem(actionMenu->menuAction());
    Convert1 = new TMenuItem(actionMenu->addAction(QStringLiteral("Convert")), Action1);
    Convert1->Action()->setShortcut(Ctrl(Qt::Key_D));
    Convert1->OnClick = [this] { ButtonConvertClick(); };

    QMenu* helpMenu = MainMenu1->addMenu(QStringLiteral("Help"));
    Help1 = new TMenuItem(helpMenu->menuAction());
    Aboutthisapplication1 =
        new TMenuItem(helpMenu->addAction(QStringLiteral("About this application")), Help1);
    Aboutthisapplication1->OnClick = [this] { Aboutthisapplication1Click(); };

    FormCreate();
}

TForm1::~TForm1() {
    // Focus moves while the controls are torn down: no handler may run then.
    for (TEdit* edit : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7, Edit8})
        edit->OnChange = edit->OnExit = edit->OnClick = nullptr;
    Timer1->SetEnabled(false);
    delete Timer1;
    delete OpenDialog1;
    delete SaveDialog1;
    CloseSoundData(openedSoundData);
    for (SoundBuffer* buffer : {&sourceSound, &resultSound, &stageSound, &previewSource})
        if (buffer->rate != 0) FreeSoundBuffer(*buffer);
    if (Form1 == this) Form1 = nullptr;
}

int32_t TForm1::openedRate() const { return ExtendedRateToInt(openedCommon); }

// ---- start-up -------------------------------------------------------------------

void TForm1::FormCreate() {
    pitchFactor = ToFactor(StrToFloat(Edit2->Text()));
    speedFactor = ToFactor(StrToFloat(Edit5->Text()));
    defaultPitchSegmentMs = pitchSegmentMs = StrToInt(Edit6->Text());
    defaultSpeedSegmentMs = speedSegmentMs = StrToInt(Edit7->Text());
    defaultPreviewSeconds = previewSeconds = StrToInt(Edit8->Text());
    sourceSound.rate = resultSound.rate = stageSound.rate = 0;
    Save1->SetEnabled(false);
    PageControl1->setEnabled(false);
    Button8->SetEnabled(false);
}

// ---- pitch factor --------------------------------------------------------------

void TForm1::Button2Click() {
    pitchFactor = 1.0f;
    Edit2->SetText(FormatFixed2(pitchFactor));
}

void TForm1::Button1Click() {
    pitchFactor = PitchStepDown(pitchFactor);
    Edit2->SetText(FormatFixed2(pitchFactor));
}

void TForm1::Button3Click() {
    pitchFactor = PitchStepUp(pitchFactor);
    Edit2->SetText(FormatFixed2(pitchFactor));
}

void TForm1::Edit2Change() {
    pitchFactor = ToFactor(StrToFloat(Edit2->Text()));
    Edit2->SetText(FormatFixed2(pitchFactor));
}

// ---- speed factor --------------------------------------------------------------

void TForm1::Button6Click() {
    speedFactor = 1.0f;
    Edit5->SetText(FormatFixed2(speedFactor));
}

void TForm1::Button7Click() {
    speedFactor = SpeedStepUp(speedFactor);
    Edit5->SetText(FormatFixed2(speedFactor));
}

void TForm1::Button5Click() {
    speedFactor = SpeedStepDown(speedFactor);
    Edit5->SetText(FormatFixed2(speedFactor));
}

void TForm1::Edit5Change() {
    speedFactor = ToFactor(StrToFloat(Edit5->Text()));
    Edit5->SetText(FormatFixed2(speedFactor));
}

// ---- range -------------------------------------------------------------------------

void TForm1::Edit3Change() {
    const long double seconds = StrToFloat(Edit3->Text());
    rangeStart = RangeStartFromSeconds(seconds, openedRate(), rangeEnd);
    Edit3->SetText(FrameSecondsText(rangeStart, openedRate()));
}

void TForm1::Edit4Change() {
    const long double seconds = StrToFloat(Edit4->Text());
    rangeEnd = RangeEndFromSeconds(seconds, openedRate(), openedFrames, rangeStart);
    Edit4->SetText(FrameSecondsText(rangeEnd, openedRate()));
}

// ---- segment lengths and preview length -------------------------------------

void TForm1::Edit6Change() {
    pitchSegmentMs = LimitInt(StrToInt(Edit6->Text()), kMinSegmentMs, kMaxSegmentMs);
    Edit6->SetText(FormatInt(pitchSegmentMs));
}

void TForm1::Edit7Change() {
    speedSegmentMs = LimitInt(StrToInt(Edit7->Text()), kMinSegmentMs, kMaxSegmentMs);
    Edit7->SetText(FormatInt(speedSegmentMs));
}

void TForm1::Edit8Change() {
    previewSeconds = LimitInt(StrToInt(Edit8->Text()), kMinPreviewSeconds, kMaxPreviewSeconds);
    Edit8->SetText(FormatInt(previewSeconds));
}

void TForm1::Button4Click() {
    pitchSegmentMs = defaultPitchSegmentMs;
    Edit6->SetText(FormatInt(pitchSegmentMs));
    speedSegmentMs = defaultSpeedSegmentMs;
    Edit7->SetText(FormatInt(speedSegmentMs));
    previewSeconds = defaultPreviewSeconds;
    Edit8->SetText(FormatInt(previewSeconds));
}

// ---- Open ------------------------------------------------------------------------------

void TForm1::Open1Click() {
    if (!OpenDialog1->Execute()) return;
    const std::string name = OpenDialog1->FileName;
    StatusBar1->SetSimpleText("Loading: " + name + "...\n");

    // Read into fresh records so that a refused file leaves the opened one in place.
    CommonChunk common{};
    SoundDataChunk soundData{};
    std::string reason;
    if (ReadAiff(name.c_str(), common, soundData, &reason) < 0) {
        ShowMessage("AIFF Open Error: " + name + "\n" + reason);
        return;
    }
    CloseSoundData(openedSoundData);
    openedCommon = common;
    openedSoundData = soundData;
    openedFrames = SoundDataFrames(openedCommon, openedSoundData);

    Edit1->SetText(name);
    ShowInfo();
    // Label6 shows what the header claims; the range, To and the preview keep to what is there.
    if (openedFrames < openedCommon.numSampleFrames)
        StatusBar1->SetSimpleText("File holds " + std::to_string(openedFrames) + " of " +
                                  std::to_string(openedCommon.numSampleFrames) + " frames");
    rangeStart = 0;
    rangeEnd = openedFrames;
    Edit3->SetText(FrameSecondsText(0, openedRate()));
    Edit4->SetText(FrameSecondsText(openedFrames, openedRate()));
    PageControl1->setEnabled(true);
    Button8->SetEnabled(true);
    MediaPlayer1->FileName = name;
    MediaPlayer1->Open();
    fileChanged = 1;
}

void TForm1::ShowInfo() {
    const int32_t rate = openedRate();
    Label4->setText(QString::fromStdString(Printf("%d ch", openedCommon.numChannels)));
    // Unsigned, as the header holds it: counts past 2^31 are not negative.
    Label6->setText(QString::fromStdString(std::to_string(openedCommon.numSampleFrames)));
    Label7->setText(QString::fromStdString(Printf("%d bit", openedCommon.sampleSize)));
    Label9->setText(QString::fromStdString(Printf("%d Hz", rate)));
    Label11->setText(QString::fromStdString(PlayTimeText(openedCommon.numSampleFrames, rate)));
    for (QLabel* label : {Label4, Label6, Label7, Label9, Label11}) AutoSize(label);
}

// ---- window and about box --------------------------------------------------------

void TForm1::Quit1Click() { close(); }

void TForm1::Aboutthisapplication1Click() {
    if (OKRightDlg1) OKRightDlg1->Show();
}
