// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/player_window.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "app/fonts.h"
#include "app/messages.h"
#include "app/sections_panel.h"
#include "app/waveform_view.h"
#include "sound/aiff.h"

using veltrano::engine::LivePlace;
using veltrano::engine::LiveSettings;

namespace {

// Whole minutes are split off and the rest is padded to five characters, so 75.5 gives "1:15.50"
// and 5.25 gives "0:05.25". Minutes are not carried into hours.
std::string Clock(double seconds) {
    const int minutes = static_cast<int>(seconds / 60);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%05.2f", minutes, seconds - minutes * 60.0);
    return text;
}

// Seconds on a steady clock, for tapping a tempo.
double TapClock() {
    // The clock starts at the first call, which returns a value near zero. The readings mean
    // nothing by themselves: TapTempo uses only the differences between them, so the button and
    // the key must both take their times from here.
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return double(clock.nsecsElapsed()) / 1e9;
}

}  // namespace

// The order matters here. The rows are built before ShowRatios fills their fields, and view_ and
// sections_ exist before the callbacks that use them are set. The timer starts once everything
// Tick touches has been made.
PlayerWindow::PlayerWindow(PlayerHost host, QWidget* parent) : QWidget(parent, Qt::Window), host_(std::move(host)) {
    setWindowTitle(QStringLiteral("Veltrano Player"));
    // Closing the main window ends the program, the player open or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFont(WindowFont());
    resize(1020, 400);  // the waveform keeps its room under the rows of controls, the sections beside it

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    const auto button = [&](QStyle::StandardPixmap icon, const char* tip) {
        auto* b = new QToolButton(this);
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(QString::fromUtf8(tip));
        // A click leaves the keyboard focus where it was. The number fields take focus on a click
        // alone, so that values can be typed into them.
        b->setFocusPolicy(Qt::NoFocus);
        row->addWidget(b);
        return b;
    };
    play_ = button(QStyle::SP_MediaPlay, "Play / Pause (Space)");
    home_ = button(QStyle::SP_MediaSkipBackward, "To the range start (Home)");
    loopButton_ = new QToolButton(this);
    loopButton_->setText(QStringLiteral("Loop"));
    loopButton_->setToolTip(QStringLiteral("Loop the range (L)"));
    loopButton_->setCheckable(true);
    loopButton_->setAutoRaise(true);  // flat when off, pressed in when on
    loopButton_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(loopButton_);
    row->addSpacing(12);
    position_ = new QLabel(this);
    row->addWidget(position_, 1);
    selection_ = new QLabel(this);
    row->addWidget(selection_);
    // This is defined before view_ exists, which is fine because view_ is read when a button is
    // clicked. The calls further down still add to the first row, after the selection text, though
    // that row is already in the column.
    const auto zoom = [&](const QString& text, const QString& tip, void (WaveformView::*action)()) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setToolTip(tip);
        b->setFocusPolicy(Qt::NoFocus);
        row->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, action] { (view_->*action)(); });
    };
    column->addLayout(row);
    BuildRatioRow(column);
    BuildTrainerRow(column);
    BuildGapRow(column);
    view_ = new WaveformView(this);
    SectionsPanel::Host sections;
    // The range is asked for when the panel needs it, not copied, since the host owns it and may
    // change it at any moment.
    sections.selection = [this] {
        const LiveSettings s = Settings();
        return std::pair(s.rangeStart, s.rangeEnd);
    };
    sections.play = [this](const Section& s) { PlayRange(s.first, s.end); };
    sections_ = new SectionsPanel(std::move(sections), this);
    auto* body = new QHBoxLayout;
    body->addWidget(view_, 1);
    body->addWidget(sections_);
    column->addLayout(body, 1);
    zoom(QStringLiteral("Zoom in"), QStringLiteral("Closer (Ctrl+=)"), &WaveformView::ZoomIn);
    zoom(QStringLiteral("Zoom out"), QStringLiteral("Further (Ctrl+\u2212)"), &WaveformView::ZoomOut);
    zoom(QStringLiteral("Selection"), QStringLiteral("Zoom to the selection (Z)"), &WaveformView::ZoomToSelection);
    zoom(QStringLiteral("All"), QStringLiteral("The whole file (Ctrl+0)"), &WaveformView::ZoomWhole);

    connect(play_, &QToolButton::clicked, this, [this] { Guard([this] { TogglePlay(); }); });
    connect(home_, &QToolButton::clicked, this, [this] { Guard([this] { GoToRangeStart(); }); });
    connect(loopButton_, &QToolButton::clicked, this, [this] { Guard([this] { ToggleLoop(); }); });
    BuildKeys();

    // A range drawn in the view is not kept here. It goes to the host, and Settings() reads it
    // back from there, so the view, the keys and the sections all change one and the same range.
    view_->OnSelect = [this](uint32_t first, uint32_t end) {
        Guard([&] {
            if (host_.selectRange) host_.selectRange(first, end);
        });
    };
    // While playing, a cursor set inside the range moves the sound there; outside the range only
    // the cursor moves and the sound goes on. While paused, the held place is given up, because
    // Play passes the cursor's frame as the place to begin.
    view_->OnCursor = [this](uint32_t frame) {
        Guard([&] {
            view_->SetCursorFrame(frame);
            if (playback_.Playing()) {
                const LiveSettings s = Settings();
                if (frame >= s.rangeStart && frame < s.rangeEnd) playback_.Jump(frame);
            } else if (playback_.Paused()) {
                playback_.Stop();
            }
            ShowPosition(frame);
        });
    };

    // Playback is polled from the window's thread about 33 times a second. Tick notices the end of
    // play, moves the displayed position and feeds the trainer, so none of these advance while the
    // window's event loop is blocked.
    timer_ = new QTimer(this);
    timer_->setInterval(30);
    connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_->start();
    RefreshButtons();
    ShowRatios();
}

void PlayerWindow::BuildRatioRow(QBoxLayout* column) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Speed"), this));
    speed_ = new QSlider(Qt::Horizontal, this);
    speed_->setRange(kMinSpeedPercent, kMaxSpeedPercent);
    speed_->setSingleStep(1);
    speed_->setPageStep(5);
    speed_->setFocusPolicy(Qt::NoFocus);  // the arrows nudge the selection
    speed_->setToolTip(QStringLiteral("Speed, 25\u2013200 % ([ ] 5 %, with Shift 1 %)"));
    speed_->setMinimumWidth(120);
    row->addWidget(speed_, 1);
    // ShowRatios also moves this slider, with showing_ set. Without the test, merely displaying a
    // speed that lies between two whole percents would write the rounded value back to the host.
    connect(speed_, &QSlider::valueChanged, this, [this](int percent) {
        if (!showing_) Guard([&] { SetSpeedPercent(percent); });
    });
    const auto tool = [&](const QString& text, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setToolTip(tip);
        b->setFocusPolicy(Qt::NoFocus);
        row->addWidget(b);
        return b;
    };
    keyDown_ = tool(QStringLiteral("\u2212 st"), QStringLiteral("A semitone down (\u2212)"));
    keyUp_ = tool(QStringLiteral("+ st"), QStringLiteral("A semitone up (=)"));
    connect(keyDown_, &QToolButton::clicked, this, [this] { Guard([this] { StepKey(-1); }); });
    connect(keyUp_, &QToolButton::clicked, this, [this] { Guard([this] { StepKey(1); }); });
    cents_ = new QSpinBox(this);
    cents_->setRange(kMinCents, kMaxCents);
    cents_->setSuffix(QStringLiteral(" ct"));
    cents_->setToolTip(QStringLiteral("Fine tune in cents, for a recording not at A = 440 (Shift+\u2212, Shift+=: 5 ct)"));
    cents_->setFocusPolicy(Qt::ClickFocus);
    row->addWidget(cents_);
    connect(cents_, &QSpinBox::valueChanged, this, [this](int cents) {
        if (!showing_) Guard([&] { SetCents(cents); });
    });
    method_ = new QComboBox(this);
    for (const char* name : {"Classic", "Smooth", "Studio"}) method_->addItem(QString::fromLatin1(name));
    method_->setToolTip(QStringLiteral("The method, as Action \u25b8 Method chooses it (M)"));
    method_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(method_);
    if (host_.methods) {
        // One setting: the menu's items are the method, the selector another view of it.
        connect(method_, &QComboBox::activated, this, [this](int index) {
            Guard([&] { ChooseMethod(index); });
            // The selector already shows what the user picked, even if ChooseMethod did nothing
            // because the item is disabled. Reading the menu again puts the selector back on the
            // method in force.
            ShowRatios();
        });
        for (QAction* item : host_.methods->actions()) {
            // The toggled signal covers a method chosen in the menu; the changed signal also
            // covers items being enabled or disabled.
            connect(item, &QAction::toggled, this, [this] { ShowRatios(); });
            connect(item, &QAction::changed, this, [this] { ShowRatios(); });
        }
    } else {
        method_->setEnabled(false);
    }
    column->addLayout(row);
    row->addWidget(new QLabel(QStringLiteral("Volume"), this));
    volume_ = new QSlider(Qt::Horizontal, this);
    volume_->setRange(0, 100);
    // The value is set before the signal is connected, so building the row sends no volume to
    // playback_.
    volume_->setValue(100);
    volume_->setFocusPolicy(Qt::NoFocus);
    volume_->setToolTip(QStringLiteral("The player's volume (Up, Down); Save's result keeps its level"));
    volume_->setMaximumWidth(90);
    row->addWidget(volume_);
    connect(volume_, &QSlider::valueChanged, this, [this](int percent) { playback_.SetVolume(percent / 100.0f); });
    ratiosLabel_ = new QLabel(this);
    column->addWidget(ratiosLabel_);
}

void PlayerWindow::BuildKeys() {
    // Every key runs through Guard, as the buttons do, so an action may throw. The shortcuts work
    // while this window is the active one, whichever of its widgets has the focus.
    const auto shortcut = [this](const QKeySequence& keys, std::function<void()> action) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [action] { Guard(action); });
    };
    shortcut(QKeySequence(Qt::Key_Space), [this] { TogglePlay(); });
    shortcut(QKeySequence(Qt::Key_L), [this] { ToggleLoop(); });
    shortcut(QKeySequence(Qt::Key_Home), [this] { GoToRangeStart(); });
    // The codes of the digit keys follow one another, so n = 0 is the key 1 and n = 8 the key 9.
    // PlayAt gets the index counted from zero.
    for (int n = 0; n < 9; ++n) shortcut(QKeySequence(Qt::Key_1 + n), [this, n] { sections_->PlayAt(n); });
    shortcut(QKeySequence(Qt::Key_BracketLeft), [this] { StepSpeed(-5); });
    shortcut(QKeySequence(Qt::Key_BracketRight), [this] { StepSpeed(5); });
    // Shift with [ and ] types { and } on most layouts.
    for (const QKeySequence& k : {QKeySequence(Qt::SHIFT | Qt::Key_BracketLeft), QKeySequence(Qt::Key_BraceLeft)})
        shortcut(k, [this] { StepSpeed(-1); });
    for (const QKeySequence& k : {QKeySequence(Qt::SHIFT | Qt::Key_BracketRight), QKeySequence(Qt::Key_BraceRight)})
        shortcut(k, [this] { StepSpeed(1); });
    shortcut(QKeySequence(Qt::Key_Minus), [this] { StepKey(-1); });
    shortcut(QKeySequence(Qt::Key_Equal), [this] { StepKey(1); });
    // As with the brackets, Shift with these keys types _ and + on many layouts, so both forms are
    // bound to the same step.
    for (const QKeySequence& k : {QKeySequence(Qt::SHIFT | Qt::Key_Minus), QKeySequence(Qt::Key_Underscore)})
        shortcut(k, [this] { StepCents(-5); });
    for (const QKeySequence& k : {QKeySequence(Qt::SHIFT | Qt::Key_Equal), QKeySequence(Qt::Key_Plus)})
        shortcut(k, [this] { StepCents(5); });
    shortcut(QKeySequence(Qt::Key_T), [this] { ToggleTrainer(); });
    shortcut(QKeySequence(Qt::Key_K), [this] { TapTempo(TapClock()); });
    shortcut(QKeySequence(Qt::Key_Left), [this] { NudgeStart(-1); });
    shortcut(QKeySequence(Qt::Key_Right), [this] { NudgeStart(1); });
    shortcut(QKeySequence(Qt::SHIFT | Qt::Key_Left), [this] { NudgeEnd(-1); });
    shortcut(QKeySequence(Qt::SHIFT | Qt::Key_Right), [this] { NudgeEnd(1); });
    shortcut(QKeySequence(Qt::Key_Z), [this] { view_->ZoomToSelection(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { view_->ZoomIn(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { view_->ZoomOut(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { view_->ZoomWhole(); });
    // The keys go through the slider, whose valueChanged passes the volume on, so the slider and
    // the sound stay in step.
    shortcut(QKeySequence(Qt::Key_Up), [this] { SetVolumePercent(volume_->value() + 10); });
    shortcut(QKeySequence(Qt::Key_Down), [this] { SetVolumePercent(volume_->value() - 10); });
    shortcut(QKeySequence(Qt::Key_M), [this] { NextMethod(); });
}

// Each line is the keys, a tab, then the meaning. The text is written by hand beside BuildKeys, so
// a shortcut changed there has to be changed here too.
std::string PlayerWindow::KeysText() {
    return "Space\tplay / pause\n"
           "L\tloop the range on / off\n"
           "Home\tto the range start\n"
           "[  ]\tspeed 5 % down / up (with Shift: 1 %)\n"
           "\u2212  =\tkey a semitone down / up (with Shift: 5 cents)\n"
           "M\tmethod: Classic, Smooth, Studio in turn\n"
           "T\tspeed trainer on / off\n"
           "K\ttap the tempo of the count-in\n"
           "\u2190  \u2192\tmove the range start by 0.01 s (with Shift: its end)\n"
           "Z\tzoom to the selection\n"
           "Ctrl+=  Ctrl+\u2212  Ctrl+0\tzoom in, out, the whole file\n"
           "\u2191  \u2193\tvolume up / down\n"
           "1\u20139\trecall saved sections\n";
}

// The host holds the ratios; the fields are just a view of them, rounded to whole percents and
// cents. While showing_ is set, the handlers of the slider and the cents field ignore the values
// put in here.
void PlayerWindow::ShowRatios() {
    const PlayerRatios r = Ratios();
    const int percent = NearestPercent(r.speed);
    const Key key = NearestKey(r.pitch);
    showing_ = true;
    // The host may hold a speed the slider cannot reach. The slider then stands at its end, while
    // the label below still gives the unclamped percent.
    speed_->setValue(std::clamp(percent, kMinSpeedPercent, kMaxSpeedPercent));
    cents_->setValue(key.cents);
    if (host_.methods) {
        const QList<QAction*> items = host_.methods->actions();
        // The items, not the group's checkedAction: while the check moves, the group still names
        // the item that lost it.
        for (qsizetype i = 0; i < items.size(); ++i)
            if (items[i]->isChecked()) method_->setCurrentIndex(int(i));
        // The whole selector follows the first item: it is enabled or disabled with it, and
        // disabled when the menu has no items.
        method_->setEnabled(!items.isEmpty() && items.front()->isEnabled());
    }
    showing_ = false;
    ratiosLabel_->setText(QString::fromStdString(PracticeText(percent, key)));
}

// An index outside the list, including -1, gives a null item and does nothing. Otherwise the
// menu's own action is triggered, so the choice takes the same path as one made in the menu, and
// its toggled signal brings the selector up to date.
void PlayerWindow::ChooseMethod(int index) {
    if (!host_.methods) return;
    QAction* item = host_.methods->actions().value(index);
    if (item && item->isEnabled() && !item->isChecked()) item->trigger();
}

// The last item wraps to the first: with three methods, index 2 leads to (2 + 1) % 3 = 0. With
// none checked nothing happens, and a disabled next item is refused by ChooseMethod rather than
// skipped.
void PlayerWindow::NextMethod() {
    if (!host_.methods) return;
    const QList<QAction*> items = host_.methods->actions();
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i]->isChecked()) {
            ChooseMethod(int((i + 1) % items.size()));
            return;
        }
}

// Speed and key changes made in this window all come through here. The trainer sets
// trainerSetting_ around its own, so that they don't stop it. The fields are then read back from
// the host and show what it holds, not what was asked for.
void PlayerWindow::SetRatios(PlayerRatios ratios) {
    if (!trainerSetting_) StopTrainer();  // a change by hand
    if (host_.setRatios) host_.setRatios(ratios);
    ShowRatios();
}

void PlayerWindow::SetVolumePercent(int percent) { volume_->setValue(std::clamp(percent, 0, 100)); }

// At 44100 frames a second, one hundredth is 441 frames; a start at frame 100 nudged down gives
// -341 and is held at 0. The sum is done in 64 signed bits because the frames are unsigned and
// would wrap. The start may meet the end but not pass it.
void PlayerWindow::NudgeStart(int hundredths) {
    const LiveSettings s = Settings();
    const int32_t rate = playback_.HasFile() ? playback_.File().Rate() : 0;
    if (rate <= 0 || !host_.selectRange) return;
    const int64_t step = int64_t{rate} * hundredths / 100;
    const auto first = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{s.rangeStart} + step, 0, s.rangeEnd));
    host_.selectRange(first, s.rangeEnd);
}

// The mirror of NudgeStart: the end moves between the range's start and the last frame the file
// holds.
void PlayerWindow::NudgeEnd(int hundredths) {
    const LiveSettings s = Settings();
    const int32_t rate = playback_.HasFile() ? playback_.File().Rate() : 0;
    if (rate <= 0 || !host_.selectRange) return;
    const int64_t step = int64_t{rate} * hundredths / 100;
    const auto end = static_cast<uint32_t>(
        std::clamp<int64_t>(int64_t{s.rangeEnd} + step, s.rangeStart, int64_t{playback_.File().HeldFrames()}));
    host_.selectRange(s.rangeStart, end);
}

// ---- between repeats -------------------------------------------------------------------------

void PlayerWindow::BuildGapRow(QBoxLayout* column) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Before each repeat:"), this));
    gapPause_ = new QDoubleSpinBox(this);
    gapPause_->setRange(0, 5);
    gapPause_->setSingleStep(0.5);
    gapPause_->setDecimals(1);
    gapPause_->setPrefix(QStringLiteral("pause "));
    gapPause_->setSuffix(QStringLiteral(" s"));
    gapClicks_ = new QSpinBox(this);
    gapClicks_->setRange(0, 16);
    gapClicks_->setPrefix(QStringLiteral("count-in "));
    gapClicks_->setSuffix(QStringLiteral(" clicks"));
    gapTempo_ = new QDoubleSpinBox(this);
    // The lowest value, 0, stands for no tempo, and the field shows its special text there instead
    // of a number.
    gapTempo_->setRange(0, 400);
    gapTempo_->setDecimals(0);
    gapTempo_->setSpecialValueText(QStringLiteral("no tempo"));
    gapTempo_->setSuffix(QStringLiteral(" BPM"));
    gapTempo_->setToolTip(QStringLiteral("The recording's tempo: the clicks follow it at the result's speed"));
    auto* tap = new QToolButton(this);
    tap->setText(QStringLiteral("Tap"));
    tap->setToolTip(QStringLiteral("Tap the recording's tempo (K)"));
    tap->setFocusPolicy(Qt::NoFocus);
    for (QWidget* w : std::initializer_list<QWidget*>{gapPause_, gapClicks_, gapTempo_, tap}) {
        w->setFocusPolicy(w == tap ? Qt::NoFocus : Qt::ClickFocus);
        row->addWidget(w);
    }
    row->addStretch(1);
    column->addLayout(row);
    // One handler serves the three fields and sends all of them together. SetRepeatGap writes the
    // same values back under showing_, which keeps that from calling the handler again.
    const auto changed = [this] {
        if (showing_) return;
        Guard([this] { SetRepeatGap({gapPause_->value(), gapClicks_->value(), gapTempo_->value()}); });
    };
    connect(gapPause_, &QDoubleSpinBox::valueChanged, this, changed);
    connect(gapClicks_, &QSpinBox::valueChanged, this, changed);
    connect(gapTempo_, &QDoubleSpinBox::valueChanged, this, changed);
    connect(tap, &QToolButton::clicked, this, [this] { Guard([this] { TapTempo(TapClock()); }); });
}

// The gap is kept as given, while the fields may round it to their own decimals. Without showing_,
// setting the first field would fire the handler and overwrite gap_ with the old values of the
// other two.
void PlayerWindow::SetRepeatGap(const RepeatGap& gap) {
    gap_ = gap;
    showing_ = true;
    gapPause_->setValue(gap.pauseSeconds);
    gapClicks_->setValue(gap.countInClicks);
    gapTempo_->setValue(gap.tempoBpm);
    showing_ = false;
    ApplyGap();
}

void PlayerWindow::TapTempo(double seconds) {
    // A pause of more than two seconds starts the count again.
    if (!taps_.empty() && seconds - taps_.back() > 2) taps_.clear();
    taps_.push_back(seconds);
    // The last five taps count, which makes four intervals, so the tempo follows a player who
    // drifts.
    if (taps_.size() > 5) taps_.erase(taps_.begin());
    if (taps_.size() < 2) return;
    RepeatGap gap = gap_;
    // Taps are one more than the intervals between them: four taps at 0, 0.5, 1.0 and 1.5 seconds
    // give 60 * 3 / 1.5 = 120 BPM.
    gap.tempoBpm = std::round(60.0 * double(taps_.size() - 1) / (taps_.back() - taps_.front()));
    // Where no count-in was chosen, tapping a tempo turns on one of four clicks; a number already
    // chosen is kept.
    if (gap.countInClicks == 0) gap.countInClicks = 4;
    SetRepeatGap(gap);
}

// The gap is worked out in frames, so it depends on the file's rate and channels and on the speed.
// It must be made again when any of them changes. With no file open gap_ just waits, and OpenFile
// applies it through SettingsChanged.
void PlayerWindow::ApplyGap() {
    if (!playback_.HasFile()) return;
    const SoundFile& file = playback_.File();
    playback_.SetGap(RepeatGapFrames(gap_, Ratios().speed, file.Rate(), file.Channels()));
}

// ---- the speed trainer ----------------------------------------------------------------------

void PlayerWindow::BuildTrainerRow(QBoxLayout* column) {
    auto* row = new QHBoxLayout;
    trainerButton_ = new QToolButton(this);
    trainerButton_->setText(QStringLiteral("Trainer"));
    trainerButton_->setToolTip(QStringLiteral("Raise the speed step by step as the loop repeats (T)"));
    trainerButton_->setCheckable(true);
    trainerButton_->setAutoRaise(true);
    trainerButton_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(trainerButton_);
    connect(trainerButton_, &QToolButton::clicked, this, [this] { Guard([this] { ToggleTrainer(); }); });
    const SpeedTrainerSettings defaults;
    const auto box = [&](const char* prefix, const char* suffix, int low, int high, int value) {
        auto* b = new QSpinBox(this);
        b->setRange(low, high);
        b->setValue(value);
        b->setPrefix(QString::fromUtf8(prefix));
        b->setSuffix(QString::fromUtf8(suffix));
        b->setFocusPolicy(Qt::ClickFocus);
        row->addWidget(b);
        return b;
    };
    // These fields have no handlers: they are read when the trainer starts, and editing them while
    // it runs does not change that run.
    trainerStart_ = box("from ", " %", kMinSpeedPercent, kMaxSpeedPercent, defaults.startPercent);
    trainerStep_ = box("step ", " %", 1, 50, defaults.stepPercent);
    trainerEvery_ = box("every ", " repeats", 1, 99, defaults.everyRepeats);
    trainerTarget_ = box("to ", " %", kMinSpeedPercent, kMaxSpeedPercent, defaults.targetPercent);
    trainerLabel_ = new QLabel(this);
    row->addWidget(trainerLabel_, 1);
    column->addLayout(row);
}

SpeedTrainerSettings PlayerWindow::TrainerChoice() const {
    return {trainerStart_->value(), trainerStep_->value(), trainerEvery_->value(), trainerTarget_->value()};
}

// This fills the fields for the next start. A running trainer keeps its own copy of the settings.
void PlayerWindow::SetTrainerChoice(const SpeedTrainerSettings& settings) {
    const SpeedTrainerSettings s = Usable(settings);
    trainerStart_->setValue(s.startPercent);
    trainerStep_->setValue(s.stepPercent);
    trainerEvery_->setValue(s.everyRepeats);
    trainerTarget_->setValue(s.targetPercent);
}

void PlayerWindow::ToggleTrainer() {
    if (trainer_.running) {
        StopTrainer();
        return;
    }
    StartTrainer(TrainerChoice());
}

// The state is made complete before ToggleLoop and TrainerSpeed are called, because both can lead
// to SettingsChanged, which compares the ratios with trainer_.expected and would stop a trainer
// whose expected ratios were not yet set.
void PlayerWindow::StartTrainer(const SpeedTrainerSettings& settings) {
    trainer_ = Trainer{};
    trainer_.settings = Usable(settings);
    // Counting starts at the pass now heard: started during pass 7, the trainer still begins with
    // zero repeats.
    trainer_.lastPass = playback_.Playing() ? playback_.Heard().pass : 0;
    trainer_.running = true;
    trainer_.expected = Ratios();
    if (!loop_) ToggleLoop();
    TrainerSpeed(trainer_.settings.startPercent);
    ShowTrainer();
}

void PlayerWindow::StopTrainer() {
    if (!trainer_.running) return;
    trainer_.running = false;
    ShowTrainer();
}

// The flag tells SetRatios and SettingsChanged that this change is the trainer's own. It is
// cleared on an exception too, or later changes by hand would no longer stop the trainer. The
// expected ratios are read back afterwards, so they match exactly what the host reports.
void PlayerWindow::TrainerSpeed(int percent) {
    trainerSetting_ = true;
    try {
        SetSpeedPercent(percent);
    } catch (...) {
        trainerSetting_ = false;
        throw;
    }
    trainerSetting_ = false;
    trainer_.expected = Ratios();
}

// Tick calls this with each heard place, many times within one pass. The difference of passes is
// added, not one, so a range short enough to repeat twice between two ticks still counts both:
// from pass 3 to pass 5 adds 2.
void PlayerWindow::TrainerHeard(uint64_t pass) {
    if (!trainer_.running) return;
    // A play started again counts its passes from 0.
    if (pass > trainer_.lastPass) trainer_.repeats += pass - trainer_.lastPass;
    trainer_.lastPass = pass;
    const int percent = TrainerPercent(trainer_.settings, trainer_.repeats);
    // The speed is set only when its whole percent differs, so most ticks leave the settings
    // alone. A step handed over ahead is already sounding by then, and this brings the host and
    // the fields up to it.
    if (percent != NearestPercent(Ratios().speed)) TrainerSpeed(percent);
    // On reaching the target the trainer ends, but the speed it reached and the loop stay.
    if (trainer_.repeats >= TrainerRepeatsToTarget(trainer_.settings)) trainer_.running = false;
    ShowTrainer();
    // The next step is handed to the feed ahead, to be heard from the first frame of its
    // repeat; the fields follow when that repeat is heard.
    const int next = TrainerPercent(trainer_.settings, trainer_.repeats + 1);
    // The scheduled pass is remembered so that one step is not handed over again at every tick. It
    // is set only when ChangeAtPass accepts, so a refused step is tried again on the next tick.
    if (trainer_.running && next != percent && trainer_.scheduled != pass + 1 && host_.settingsWith) {
        PlayerRatios r = Ratios();
        r.speed = SpeedOfPercent(next);
        LiveSettings s = host_.settingsWith(r);
        // The host does not know the loop switch, which belongs to this window, so it is filled in
        // here as in Settings().
        s.loop = loop_;
        try {
            if (playback_.ChangeAtPass(s, pass + 1)) trainer_.scheduled = pass + 1;
        } catch (const std::exception&) {
            // Settings the conversion refuses: the step is taken when its repeat is heard.
        }
    }
}

void PlayerWindow::ShowTrainer() {
    trainerButton_->setChecked(trainer_.running);
    if (!trainer_.running) {
        trainerLabel_->clear();
        return;
    }
    const SpeedTrainerSettings& s = trainer_.settings;
    const uint64_t every = static_cast<uint64_t>(s.everyRepeats);
    // Counts down within the current step: with a step every 3 repeats, after 4 repeats 3 - 4 % 3
    // = 2 are left, and right after a step the full 3.
    const uint64_t left = every - trainer_.repeats % every;
    trainerLabel_->setText(QString::fromStdString(
        std::to_string(TrainerPercent(s, trainer_.repeats)) + " % \u2192 " + std::to_string(s.targetPercent) +
        " %, next step in " + std::to_string(left) + (left == 1 ? " repeat" : " repeats")));
}

// Only the speed is replaced in the current ratios, so the key stays as it was.
void PlayerWindow::SetSpeedPercent(int percent) {
    PlayerRatios r = Ratios();
    r.speed = SpeedOfPercent(std::clamp(percent, kMinSpeedPercent, kMaxSpeedPercent));
    SetRatios(r);
}

// Steps count from the nearest whole percent, so a speed in between lands on a whole one: near 87,
// a step of 5 gives 92. SetSpeedPercent holds the sum within the limits.
void PlayerWindow::StepSpeed(int percent) { SetSpeedPercent(NearestPercent(Ratios().speed) + percent); }

namespace {

// Two octaves either way.
constexpr int kMostSemitones = 24;

}  // namespace

// The pitch is taken apart into semitones and cents, and only the semitones move, so a fine tuning
// survives a change of key. SetCents does the reverse.
void PlayerWindow::StepKey(int semitones) {
    PlayerRatios r = Ratios();
    Key key = NearestKey(r.pitch);
    key.semitones = std::clamp(key.semitones + semitones, -kMostSemitones, kMostSemitones);
    r.pitch = PitchOfKey(key);
    SetRatios(r);
}

void PlayerWindow::SetCents(int cents) {
    PlayerRatios r = Ratios();
    Key key = NearestKey(r.pitch);
    key.cents = std::clamp(cents, kMinCents, kMaxCents);
    r.pitch = PitchOfKey(key);
    SetRatios(r);
}

void PlayerWindow::StepCents(int cents) { SetCents(NearestKey(Ratios().pitch).cents + cents); }

// The timer goes first so that no Tick meets a half-closed window. The view was given the waveform
// and a pointer to the playback's file, and as a child widget it outlives this class's members, so
// it must let go of both before the file closes.
PlayerWindow::~PlayerWindow() {
    timer_->stop();
    waveform_.reset();
    view_->Clear();
    playback_.CloseFile();
}

void PlayerWindow::closeEvent(QCloseEvent* event) {
    Stop();  // a closed player is silent
    QWidget::closeEvent(event);
}

// Everything of the old file is dropped before the new one is tried, so a failure leaves the
// player empty, with the reason in the position text, and does not throw. The view is cleared
// before CloseFile because it holds a pointer to that file.
void PlayerWindow::OpenFile(const std::string& path) {
    waveform_.reset();  // its work stops first
    view_->Clear();
    playback_.CloseFile();
    std::string reason;
    if (!playback_.SetFile(path, &reason)) {
        position_->setText(QString::fromStdString("Cannot read " + path + ": " + reason));
        sections_->Clear();
        RefreshButtons();
        return;
    }
    const SoundFile& file = playback_.File();
    // The picture reads through a handle of its own: a decoder that reads best in order is
    // not sent back and forth between the picture and the sound.
    auto own = std::make_shared<SoundFile>();
    {
        const SoundDiagnosticsScope quiet(nullptr);
        if (own->Open(path) != SoundResult::kOk) own.reset();
    }
    Waveform::Options options;
    // One or two threads: hardware_concurrency may return 0 when it cannot tell, which becomes 1,
    // and a machine with 8 still gets 2.
    options.threads = std::max(1u, std::min(2u, std::thread::hardware_concurrency()));
    // Compressed data reads best in order: one pass, on one thread.
    if (file.Info().readsInOrder) {
        options.sparseStride = 0;
        options.threads = 1;
    }
    waveform_ = std::make_shared<Waveform>(
        file.Channels(), file.HeldFrames(),
        [own](uint64_t first, uint32_t count, int16_t* const* to) {
            // The lambda shares ownership of the second handle, which thus lives as long as the
            // waveform. If that handle did not open, each read fails and only the picture is
            // missing; the sound has its own handle.
            return own && own->Read(first, count, to) == SoundResult::kOk;
        },
        options);
    view_->SetSound(waveform_, &file, file.Rate());
    sections_->SetFile(path, file.Rate(), file.HeldFrames());
    // This needs the file in playback_ and the sound in the view, since it sets the gap and the
    // selection on them. It moves the cursor only when that lies outside the range, so the cursor
    // is then put at the start explicitly.
    SettingsChanged();
    view_->SetCursorFrame(Settings().rangeStart);
    ShowPosition(Settings().rangeStart);
    RefreshButtons();
}

// The range and the conversion come from the host and are asked for afresh at each call; only the
// loop switch is this window's own.
LiveSettings PlayerWindow::Settings() const {
    LiveSettings s = host_.settings ? host_.settings() : LiveSettings{};
    s.loop = loop_;
    return s;
}

void PlayerWindow::SettingsChanged() {
    ShowRatios();
    // A speed or key changed elsewhere stops the trainer, while a new range or loop setting lets
    // it run on. The exact comparison works because both sides come from Ratios().
    if (trainer_.running && !trainerSetting_) {
        const PlayerRatios r = Ratios();
        if (r.speed != trainer_.expected.speed || r.pitch != trainer_.expected.pitch) StopTrainer();
    }
    if (!playback_.HasFile()) return;
    ApplyGap();  // the clicks follow the speed
    const LiveSettings s = Settings();
    view_->SetSelection(s.rangeStart, s.rangeEnd);
    const double rate = std::max(1, playback_.File().Rate());
    selection_->setText(QString::fromStdString("Selection " + Clock((s.rangeEnd - s.rangeStart) / rate)));
    // A cursor left outside a new range goes to its start, where Play begins.
    if (!playback_.Playing() && (view_->CursorFrame() < s.rangeStart || view_->CursorFrame() >= s.rangeEnd)) {
        view_->SetCursorFrame(s.rangeStart);
        ShowPosition(s.rangeStart);
    }
    try {
        playback_.Change(s);
    } catch (const std::exception&) {
        // Settings the conversion refuses: what plays goes on; Play says why.
    }
}

void PlayerWindow::TogglePlay() {
    if (playback_.Playing())
        Pause();
    else
        Play();
}

void PlayerWindow::Play() {
    if (!playback_.HasFile()) return;
    // The host is told before the settings are read, so whatever it changes in answer is part of
    // what plays.
    if (host_.starting) host_.starting();
    const LiveSettings s = Settings();
    try {
        playback_.Play(s, view_->CursorFrame());
    } catch (const veltrano::engine::ConversionError& e) {
        // Unlike SettingsChanged, which stays quiet, Play was asked for by the user, so the
        // refusal is passed on with its reason to the Guard around the action.
        throw std::runtime_error(std::string("Cannot convert: ") + e.what());
    }
    RefreshButtons();
}

// The heard place is read after the pause, and the cursor is set on it, so the cursor marks where
// the sound stopped and Play passes that frame.
void PlayerWindow::Pause() {
    playback_.Pause();
    view_->SetCursorFrame(playback_.Heard().sourceFrame);
    RefreshButtons();
}

void PlayerWindow::Stop() {
    if (!playback_.Playing() && !playback_.Paused()) return;
    playback_.Stop();
    view_->SetPlayFrame(-1);
    RefreshButtons();
}

void PlayerWindow::ToggleLoop() {
    loop_ = !loop_;
    // The key L does not touch the button, so its check is set here. After a click it already
    // agrees. The button is connected by its clicked signal, which setChecked does not emit, so
    // this does not call itself again.
    loopButton_->setChecked(loop_);
    SettingsChanged();
}

void PlayerWindow::GoToRangeStart() {
    const uint32_t start = Settings().rangeStart;
    view_->SetCursorFrame(start);
    if (playback_.Playing())
        playback_.Jump(start);
    else if (playback_.Paused())
        playback_.Stop();
    ShowPosition(start);
    RefreshButtons();
}

// The range must be selected first, because GoToRangeStart asks the host where it begins. If sound
// is already playing it jumps there; otherwise Play starts from the cursor just placed.
void PlayerWindow::PlayRange(uint32_t first, uint32_t end) {
    if (!playback_.HasFile()) return;
    if (host_.selectRange) host_.selectRange(first, end);
    GoToRangeStart();
    if (!playback_.Playing()) Play();
}

void PlayerWindow::Tick() {
    // The waveform's revision number changes as its picture fills in; comparing it avoids
    // repainting the view at every tick.
    if (waveform_ && waveform_->Revision() != shownRevision_) {
        shownRevision_ = waveform_->Revision();
        view_->update();
    }
    // A true result means that play has ended, by itself or through a failure, so the play mark is
    // removed and the button turns back to Play.
    if (playback_.Poll()) {
        view_->SetPlayFrame(-1);
        const std::string failure = playback_.Failure();
        if (!failure.empty()) position_->setText(QString::fromStdString("Cannot play: " + failure));
        RefreshButtons();
        return;
    }
    if (!playback_.Playing()) return;
    // One reading serves the trainer, the view and the text, so all three speak of the same moment
    // even if the trainer changes the speed in between.
    const LivePlace place = playback_.Heard();
    TrainerHeard(place.pass);
    view_->SetPlayFrame(place.sourceFrame);
    ShowPosition(place.sourceFrame, place.outputFrame);
}

void PlayerWindow::ShowPosition(uint32_t sourceFrame, int64_t outputFrame) {
    if (!playback_.HasFile()) return;
    const double rate = std::max(1, playback_.File().Rate());
    if (outputFrame < 0) {
        // Where the frame falls in the range's result, before it plays.
        const LiveSettings s = Settings();
        const double speed = s.chain.speed ? double(s.chain.speed->factor) : 1.0;
        // The frame is first held inside the range, so the unsigned difference cannot wrap. With a
        // range from 44100, frame 132300 and speed 0.5 this gives 88200, or 176400 frames of
        // result: at 44100 a second, File 0:03.00 and Result 0:04.00.
        const uint32_t inRange = std::clamp(sourceFrame, s.rangeStart, s.rangeEnd) - s.rangeStart;
        outputFrame = speed > 0 ? static_cast<int64_t>(inRange / speed) : 0;
    }
    position_->setText(QString::fromStdString("File " + Clock(sourceFrame / rate) + "   Result " +
                                              Clock(double(outputFrame) / rate)));
}

// Nothing here watches the playback, so each method that opens a file or starts, pauses or stops
// the sound has to call this afterwards.
void PlayerWindow::RefreshButtons() {
    const bool file = playback_.HasFile();
    play_->setEnabled(file);
    home_->setEnabled(file);
    play_->setIcon(style()->standardIcon(playback_.Playing() ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}
