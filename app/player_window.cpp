// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/player_window.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QCloseEvent>
#include <QShortcut>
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

std::string Clock(double seconds) {
    const int minutes = static_cast<int>(seconds / 60);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%05.2f", minutes, seconds - minutes * 60.0);
    return text;
}

}  // namespace

PlayerWindow::PlayerWindow(PlayerHost host, QWidget* parent) : QWidget(parent, Qt::Window), host_(std::move(host)) {
    setWindowTitle(QStringLiteral("Veltrano Player"));
    // Closing the main window ends the program, the player open or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFont(WindowFont());
    resize(1020, 300);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    const auto button = [&](QStyle::StandardPixmap icon, const char* tip) {
        auto* b = new QToolButton(this);
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(QString::fromUtf8(tip));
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
    column->addLayout(row);
    view_ = new WaveformView(this);
    SectionsPanel::Host sections;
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

    connect(play_, &QToolButton::clicked, this, [this] { Guard([this] { TogglePlay(); }); });
    connect(home_, &QToolButton::clicked, this, [this] { Guard([this] { GoToRangeStart(); }); });
    connect(loopButton_, &QToolButton::clicked, this, [this] { Guard([this] { ToggleLoop(); }); });
    const auto shortcut = [this](const QKeySequence& keys, void (PlayerWindow::*action)()) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [this, action] { Guard([this, action] { (this->*action)(); }); });
    };
    shortcut(QKeySequence(Qt::Key_Space), &PlayerWindow::TogglePlay);
    shortcut(QKeySequence(Qt::Key_L), &PlayerWindow::ToggleLoop);
    shortcut(QKeySequence(Qt::Key_Home), &PlayerWindow::GoToRangeStart);
    for (int n = 0; n < 9; ++n) {
        auto* s = new QShortcut(QKeySequence(Qt::Key_1 + n), this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [this, n] { Guard([this, n] { sections_->PlayAt(n); }); });
    }

    view_->OnSelect = [this](uint32_t first, uint32_t end) {
        Guard([&] {
            if (host_.selectRange) host_.selectRange(first, end);
        });
    };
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

    timer_ = new QTimer(this);
    timer_->setInterval(30);
    connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_->start();
    RefreshButtons();
}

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
    options.threads = std::max(1u, std::min(2u, std::thread::hardware_concurrency()));
    // Compressed data reads best in order: one pass, on one thread.
    if (file.Info().readsInOrder) {
        options.sparseStride = 0;
        options.threads = 1;
    }
    waveform_ = std::make_shared<Waveform>(
        file.Channels(), file.HeldFrames(),
        [own](uint64_t first, uint32_t count, int16_t* const* to) {
            return own && own->Read(first, count, to) == SoundResult::kOk;
        },
        options);
    view_->SetSound(waveform_, &file, file.Rate());
    sections_->SetFile(path, file.Rate(), file.HeldFrames());
    SettingsChanged();
    view_->SetCursorFrame(Settings().rangeStart);
    ShowPosition(Settings().rangeStart);
    RefreshButtons();
}

LiveSettings PlayerWindow::Settings() const {
    LiveSettings s = host_.settings ? host_.settings() : LiveSettings{};
    s.loop = loop_;
    return s;
}

void PlayerWindow::SettingsChanged() {
    if (!playback_.HasFile()) return;
    const LiveSettings s = Settings();
    view_->SetSelection(s.rangeStart, s.rangeEnd);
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
    if (host_.starting) host_.starting();
    const LiveSettings s = Settings();
    try {
        playback_.Play(s, view_->CursorFrame());
    } catch (const veltrano::engine::ConversionError& e) {
        throw std::runtime_error(std::string("Cannot convert: ") + e.what());
    }
    RefreshButtons();
}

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

void PlayerWindow::PlayRange(uint32_t first, uint32_t end) {
    if (!playback_.HasFile()) return;
    if (host_.selectRange) host_.selectRange(first, end);
    GoToRangeStart();
    if (!playback_.Playing()) Play();
}

void PlayerWindow::Tick() {
    if (waveform_ && waveform_->Revision() != shownRevision_) {
        shownRevision_ = waveform_->Revision();
        view_->update();
    }
    if (playback_.Poll()) {
        view_->SetPlayFrame(-1);
        const std::string failure = playback_.Failure();
        if (!failure.empty()) position_->setText(QString::fromStdString("Cannot play: " + failure));
        RefreshButtons();
        return;
    }
    if (!playback_.Playing()) return;
    const LivePlace place = playback_.Heard();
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
        const uint32_t inRange = std::clamp(sourceFrame, s.rangeStart, s.rangeEnd) - s.rangeStart;
        outputFrame = speed > 0 ? static_cast<int64_t>(inRange / speed) : 0;
    }
    position_->setText(QString::fromStdString("File " + Clock(sourceFrame / rate) + "   Result " +
                                              Clock(double(outputFrame) / rate)));
}

void PlayerWindow::RefreshButtons() {
    const bool file = playback_.HasFile();
    play_->setEnabled(file);
    home_->setEnabled(file);
    play_->setIcon(style()->standardIcon(playback_.Playing() ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}
