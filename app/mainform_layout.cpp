// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's controls where they stand, their menus and tab order, and the captions
// fitted to the scale the desktop runs at.
#include <QAction>
#include <QActionGroup>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/fonts.h"
#include "app/mainform.h"
#include "app/messages.h"
#include "app/player_window.h"

namespace {

constexpr const char* kUnderscores = "_______________";

// Every file that opens first, then AIFF, then everything.
constexpr const char* kOpenFilter =
    "Audio files|*.aiff;*.aif;*.aifc;*.wav;*.flac;*.mp3;*.ogg;*.oga;*.opus;*.m4a|AIFF|*.aiff;*aif|all|*.*";
// The types Save writes, in the order of OutputType; AIFF first.
constexpr const char* kSaveFilter = "aiff|*.aiff|WAV|*.wav|FLAC|*.flac|Ogg Vorbis|*.ogg|Opus|*.opus|MP3|*.mp3";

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

template <class Button = TButton>
TButton* MakeButton(QWidget* parent, const char* caption, int x, int y, int w, int h,
                    std::function<void()> onClick) {
    auto* button = new Button(parent, caption);
    button->setGeometry(x, y, w, h);
    button->OnClick = std::move(onClick);
    return button;
}

TMenuItem* MakeItem(QMenu* menu, TMenuItem* parent, const char* caption, std::function<void()> onClick,
                    Qt::Key ctrlKey = Qt::Key_unknown) {
    auto* item = new TMenuItem(menu->addAction(QString::fromUtf8(caption)), parent);
    if (ctrlKey != Qt::Key_unknown) item->Action()->setShortcut(QKeySequence(Qt::CTRL | ctrlKey));
    item->OnClick = std::move(onClick);
    return item;
}

}  // namespace

TForm1::TForm1() : workspace(*this) {
    Form1 = this;
    setWindowTitle(QStringLiteral("Veltrano"));
    setWindowIcon(QIcon(QStringLiteral(":/veltrano/veltrano.svg")));
    setAcceptDrops(true);
    setFont(WindowFont());
    // A fixed frame without a maximize box.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    auto* client = new QWidget(this);
    client->setFixedSize(282, 360);
    setCentralWidget(client);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    move(194, 139);

    Edit1 = MakeEdit(client, "", 8, 0, 265, 20);
    Edit1->OnClick = [this] { Open1Click(); };
    BuildFileInformation(client);
    BuildPages(client);
    BuildCommandRow(client);

    Timer1 = new TTimer(this);
    Timer1->SetInterval(1000);
    Timer1->OnTimer = [this] { Timer1Timer(); };
    OpenDialog1 = new TFileDialog(this, TFileDialog::Kind::Open, "OpenDialog1", kOpenFilter);
    SaveDialog1 = new TFileDialog(this, TFileDialog::Kind::Save, "SaveDialog1", kSaveFilter);

    SetTabOrder();
    BuildMenus();
    FitToScale();
    FormCreate();
}

void TForm1::BuildFileInformation(QWidget* client) {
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
}

void TForm1::BuildPages(QWidget* client) {
    PageControl1 = new QTabWidget(client);
    PageControl1->setGeometry(8, 152, 265, 153);
    TabSheet1 = new QWidget;
    TabSheet2 = new QWidget;
    PageControl1->addTab(TabSheet1, QStringLiteral("Pitch && Speed"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Segment Length"));
    PageControl1->setCurrentWidget(TabSheet1);
    BuildPitchAndSpeedPage();
    BuildSegmentLengthPage();
}

void TForm1::BuildPitchAndSpeedPage() {
    Label2 = MakeLabel(TabSheet1, "Range", 8, 10, 32, 12);
    Label13 = MakeLabel(TabSheet1, "From", 72, 10, 26, 12, true);
    Edit3 = MakeEdit(TabSheet1, "", 104, 8, 49, 20);
    Edit3->OnChange = Edit3->OnExit = [this] { Edit3Change(); };
    Edit3->OnTyping = [this] { Edit3Typing(); };
    Edit3->Kept = [this] { return FrameSecondsText(workspace.rangeStart, workspace.openedRate()); };
    Label14 = MakeLabel(TabSheet1, "To", 160, 10, 13, 12, true);
    Edit4 = MakeEdit(TabSheet1, "", 184, 8, 57, 20);
    Edit4->OnChange = Edit4->OnExit = [this] { Edit4Change(); };
    Edit4->OnTyping = [this] { Edit4Typing(); };
    Edit4->Kept = [this] { return FrameSecondsText(workspace.rangeEnd, workspace.openedRate()); };

    Label1 = MakeLabel(TabSheet1, "Pitch", 8, 42, 26, 12);
    Label22 = MakeLabel(TabSheet1, "X", 76, 42, 7, 12);
    Edit2 = MakeEdit(TabSheet1, "1.00", 88, 40, 41, 20);
    Edit2->OnExit = [this] { Edit2Change(); };
    Edit2->Kept = [this] { return FormatFixed2(workspace.conversion.pitchFactor); };
    Button1 = MakeButton<TSignButton>(TabSheet1, "♭", 134, 40, 32, 25, [this] { Button1Click(); });
    Button2 = MakeButton(TabSheet1, "N", 172, 40, 32, 25, [this] { Button2Click(); });
    Button3 = MakeButton<TSignButton>(TabSheet1, "♯", 208, 40, 32, 25, [this] { Button3Click(); });

    Label15 = MakeLabel(TabSheet1, "Speed", 8, 74, 31, 12);
    Label23 = MakeLabel(TabSheet1, "X", 75, 74, 7, 12);
    Edit5 = MakeEdit(TabSheet1, "1.00", 88, 72, 41, 20);
    Edit5->OnExit = [this] { Edit5Change(); };
    Edit5->Kept = [this] { return FormatFixed2(workspace.conversion.speedFactor); };
    Button5 = MakeButton(TabSheet1, "-", 134, 69, 32, 25, [this] { Button5Click(); });
    Button6 = MakeButton(TabSheet1, "0", 172, 69, 32, 25, [this] { Button6Click(); });
    Button7 = MakeButton(TabSheet1, "+", 208, 69, 32, 25, [this] { Button7Click(); });
}

void TForm1::BuildSegmentLengthPage() {
    Label16 = MakeLabel(TabSheet2, "Pitch Conv.", 8, 10, 58, 12);
    Edit6 = MakeEdit(TabSheet2, "200", 104, 8, 41, 20);
    Edit6->OnExit = [this] { Edit6Change(); };
    Edit6->Kept = [this] { return FormatInt(workspace.conversion.pitchSegmentMs); };
    Label18 = MakeLabel(TabSheet2, "[msec.]", 152, 10, 37, 12);
    Label17 = MakeLabel(TabSheet2, "Speed Conv.", 8, 42, 63, 12);
    Edit7 = MakeEdit(TabSheet2, "150", 104, 40, 41, 20);
    Edit7->OnExit = [this] { Edit7Change(); };
    Edit7->Kept = [this] { return FormatInt(workspace.conversion.speedSegmentMs); };
    Label19 = MakeLabel(TabSheet2, "[msec.]", 152, 42, 37, 12);
    Label21 = MakeLabel(TabSheet2, "Preview Length", 8, 74, 78, 12);
    Edit8 = MakeEdit(TabSheet2, "5", 104, 72, 41, 20);
    Edit8->OnExit = [this] { Edit8Change(); };
    Edit8->Kept = [this] { return FormatInt(workspace.previewSeconds); };
    Label20 = MakeLabel(TabSheet2, "[sec.]", 152, 74, 28, 12);
    Button4 = MakeButton(TabSheet2, "Default", 176, 96, 73, 25, [this] { Button4Click(); });
}

void TForm1::BuildCommandRow(QWidget* client) {
    Button8 = MakeButton(client, "Test", 189, 153, 84, 18, [this] { Button8Click(); });
    MediaPlayer2 = new TMediaPlayer(client, "MediaPlayer2");
    MediaPlayer2->setGeometry(32, 288, 253, 20);
    MediaPlayer2->hide();
    ProgressBar1 = new TProgressBar(client);
    ProgressBar1->setGeometry(8, 314, 177, 17);
    ButtonConvert = MakeButton(client, "Convert", 200, 312, 75, 25, [this] { ButtonConvertClick(); });
    ButtonCancel = MakeButton(client, "Cancel", 200, 312, 75, 25, [this] { ButtonCancelClick(); });
    ButtonCancel->hide();
    cancelArming_ = new QTimer(this);
    cancelArming_->setSingleShot(true);
    connect(cancelArming_, &QTimer::timeout, ButtonCancel, [this] { ButtonCancel->setEnabled(true); });
    StatusBar1 = new TStatusBar(client);
    StatusBar1->setGeometry(0, 341, 282, 19);
}

void TForm1::BuildMenus() {
    // Alt and the underlined letter open a menu, and pick an item in it.
    MainMenu1 = menuBar();
    QMenu* fileMenu = MainMenu1->addMenu(QStringLiteral("&File"));
    file1 = new TMenuItem(fileMenu->menuAction());
    Open1 = MakeItem(fileMenu, file1, "&Open", [this] { Open1Click(); }, Qt::Key_O);
    recentMenu_ = fileMenu->addMenu(QStringLiteral("Open &Recent"));
    OpenRecent1 = new TMenuItem(recentMenu_->menuAction(), file1);
    ShowRecentFiles();
    Save1 = MakeItem(fileMenu, file1, "&Save", [this] { Save1Click(); }, Qt::Key_S);
    N1 = new TMenuItem(fileMenu->addSeparator(), file1);
    Quit1 = MakeItem(fileMenu, file1, "&Quit", [this] { Quit1Click(); }, Qt::Key_Q);

    QMenu* actionMenu = MainMenu1->addMenu(QStringLiteral("&Action"));
    Action1 = new TMenuItem(actionMenu->menuAction());
    Convert1 = MakeItem(actionMenu, Action1, "&Convert", [this] { ButtonConvertClick(); }, Qt::Key_D);
    QMenu* methodMenu = actionMenu->addMenu(QStringLiteral("&Method"));
    Method1 = new TMenuItem(methodMenu->menuAction(), Action1);
    methods_ = new QActionGroup(this);
    const auto methodItem = [&](const char* caption, veltrano::engine::ConversionMethod method) {
        // The player plays what Convert would make: it hears of the method as of the ratios.
        TMenuItem* item = MakeItem(methodMenu, Method1, caption, [this] { TellPlayer(); });
        item->Action()->setCheckable(true);
        // Checked before it joins the group and is heard: the start is no choice to remember.
        item->Action()->setChecked(method == veltrano::engine::ConversionMethod::kClassic);
        methods_->addAction(item->Action());
        connect(item->Action(), &QAction::toggled, this, [this, method](bool on) {
            if (!on) return;
            ApplyMethod();
            remembered_->KeepMethod(method);
        });
        return item;
    };
    Classic1 = methodItem("&Classic", veltrano::engine::ConversionMethod::kClassic);
    Smooth1 = methodItem("&Smooth", veltrano::engine::ConversionMethod::kSmooth);
    Studio1 = methodItem("S&tudio", veltrano::engine::ConversionMethod::kStudio);
    KeepFormants1 = MakeItem(actionMenu, Action1, "Keep &Formants", [this] { TellPlayer(); });
    KeepFormants1->Action()->setCheckable(true);
    connect(KeepFormants1->Action(), &QAction::toggled, this, [this](bool on) {
        ApplyMethod();
        remembered_->KeepFormants(on);
    });
    // Greyed, Keep Formants says why.
    actionMenu->setToolTipsVisible(true);

    QMenu* viewMenu = MainMenu1->addMenu(QStringLiteral("&View"));
    View1 = new TMenuItem(viewMenu->menuAction());
    Player1 = MakeItem(viewMenu, View1, "&Player", [this] { Player1Click(); }, Qt::Key_P);

    QMenu* helpMenu = MainMenu1->addMenu(QStringLiteral("&Help"));
    Help1 = new TMenuItem(helpMenu->menuAction());
    KeyboardShortcuts1 =
        MakeItem(helpMenu, Help1, "&Keyboard Shortcuts", [this] { KeyboardShortcuts1Click(); });
    Aboutthisapplication1 =
        MakeItem(helpMenu, Help1, "&About this application", [this] { Aboutthisapplication1Click(); });

    // F10 opens the first menu that can be opened, as in other desktop programs.
    auto* menuKey = new QAction(this);
    menuKey->setShortcut(QKeySequence(Qt::Key_F10));
    connect(menuKey, &QAction::triggered, this, [this] {
        for (QAction* menu : MainMenu1->actions())
            if (menu->isEnabled() && menu->isVisible()) {
                MainMenu1->setActiveAction(menu);
                return;
            }
    });
    addAction(menuKey);

    ActionCancel = new QAction(this);
    ActionCancel->setShortcut(QKeySequence(Qt::Key_Escape));
    ActionCancel->setEnabled(false);
    connect(ActionCancel, &QAction::triggered, this, [this] { ButtonCancelClick(); });
    addAction(ActionCancel);
    // Quit1 is disabled with its menu while a job runs; this takes its key meanwhile.
    ActionQuitWhileBusy = new QAction(this);
    ActionQuitWhileBusy->setShortcut(Quit1->Action()->shortcut());
    ActionQuitWhileBusy->setEnabled(false);
    connect(ActionQuitWhileBusy, &QAction::triggered, this, [this] { Guard([this] { Quit1QueryClick(); }); });
    addAction(ActionQuitWhileBusy);
}

void TForm1::SetTabOrder() {
    // From container to container top to bottom: the file name, the player bar, the pages
    // (each page's controls in their own order), Test, then Convert or Cancel where it stands.
    const std::vector<QWidget*> order = {
        static_cast<QWidget*>(Edit1),
        MediaPlayer1->PlayButton(), MediaPlayer1->StopButton(), MediaPlayer1->PrevButton(),
        PageControl1,
        Edit4, Button7, Button3, Button2, Button6, Button1, Button5, Edit2, Edit5, Edit3,
        Edit6, Button4, Edit7, Edit8,
        Button8, ButtonConvert, ButtonCancel};
    for (size_t i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
    for (QWidget* w : {static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(ProgressBar1),
                       static_cast<QWidget*>(StatusBar1)})
        w->setFocusPolicy(Qt::NoFocus);
}

// Captions that stay clear of their neighbours whatever the fonts measure at this scale.
void TForm1::FitToScale() {
    // The flat and sharp signs as tall as the N beside them, from a face that has them.
    for (TButton* sign : {Button1, Button3})
        sign->setFont(SymbolFont(sign->text(), Button2->font(), Button2->text()));

    // Both tab captions with room around them, left of the Test button: the padding first,
    // then the tabs' type, gives way until the last tab ends before the button.
    QTabBar* tabs = PageControl1->tabBar();
    const int room = Button8->x() - 2 - PageControl1->x() - tabs->x();
    QFont font = WindowFont();
    for (int pixels = font.pixelSize(); pixels >= 9; --pixels) {
        font.setPixelSize(pixels);
        tabs->setFont(font);
        bool fits = false;
        for (int padding : {6, 5, 4}) {
            // On the tab bar alone: a style sheet on the tab control would restyle its pages.
            tabs->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 2px %1px; }").arg(padding));
            tabs->ensurePolished();
            fits = tabs->tabRect(tabs->count() - 1).right() < room;
            if (fits) break;
        }
        if (fits) break;
    }

    // The player bar inside the information frame, below its top edge and the title that
    // styles draw above it.
    GroupBox1->ensurePolished();
    const int top = GroupBox1->y() + GroupBox1->contentsRect().top() + 2;
    if (MediaPlayer1->y() < top) MediaPlayer1->move(MediaPlayer1->x(), top);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The player open at the last end opens again, the main window in front.
    if (!shownOnce_) {
        shownOnce_ = true;
        if (remembered_->PlayerOpen()) {
            Player1Click();
            activateWindow();
        }
    }
    // At a large scale the window's stored place would leave part of it off the screen.
    const QScreen* screen = this->screen();
    if (!screen) return;
    const QRect room = screen->availableGeometry();
    QRect frame = frameGeometry();
    if (room.contains(frame)) return;
    frame.moveRight(std::min(frame.right(), room.right()));
    frame.moveBottom(std::min(frame.bottom(), room.bottom()));
    frame.moveLeft(std::max(frame.left(), room.left()));
    frame.moveTop(std::max(frame.top(), room.top()));
    move(frame.topLeft());
}
