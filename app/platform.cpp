/*
 * Wraps Qt's widgets, file dialog, timer and sound output in classes that report through
 * assignable handlers. Signals from Qt reach those handlers through Guard, so an exception ends as
 * a message and not in the event loop. Function-local statics hold replacements for the message
 * box, the file dialog and the media device; while one is empty, Qt's own is used. A media player
 * widget takes its device when it is built, passes its buttons' commands to it, and refreshes the
 * buttons when the device reports a change. 16-bit AIFF files play through a sink on a feeding
 * thread, other files through QMediaPlayer.
 */
#include "app/platform.h"

#include <QAction>
#include <QApplication>
#include <QAudioDevice>
#include <QAudioOutput>
#include <QAudioSink>
#include <QIODevice>
#include <QEventLoop>
#include <QFileDialog>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "sound/aiff.h"

namespace {

MessageSink& Sink() {
    static MessageSink sink;
    return sink;
}

// The seam gets the dialog itself, so it can look at what was asked for; an empty optional from it
// means the user cancelled.
DialogSeam& Seam() {
    static DialogSeam seam;
    return seam;
}

MediaDeviceFactory& DeviceFactory() {
    static MediaDeviceFactory factory;
    return factory;
}

}  // namespace

// ---- messages and the exception guard -------------------------------------

void ShowMessage(const std::string& text) {
    if (Sink()) {
        Sink()(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(),
                    QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void SetMessageSink(MessageSink sink) { Sink() = std::move(sink); }

// An empty handler is no error: the widgets pass their handlers on without looking whether one was
// assigned.
void Guard(const std::function<void()>& handler) {
    if (!handler) return;
    try {
        handler();
    } catch (const std::exception& error) {
        ShowMessage(error.what());
    } catch (...) {
        ShowMessage("Unknown error");
    }
}

// ---- edit box ---------------------------------------------------------------

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
    // Typing, pasting, undo: the user's changes. Changes the program makes go through SetText.
    connect(this, &QLineEdit::textEdited, this, [this] { Guard(OnChange); });
}

std::string TEdit::Text() const { return text().toStdString(); }

// The same text again is no change and calls nothing, so a handler that sets the text it finds
// does not loop. QLineEdit::setText does not emit textEdited, hence the call of OnChange by hand.
// That call is not guarded: an exception reaches whoever set the text.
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
        Guard(OnExit);
    }
}

// A press that is dragged out of the box and released elsewhere is no click, so the place of the
// release is tested too.
void TEdit::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Guard(OnClick);
}

// ---- button -------------------------------------------------------------------

TButton::TButton(QWidget* parent, const std::string& caption)
    : QPushButton(QString::fromStdString(caption), parent) {
    // In a dialog an auto-default button would answer the Enter key once it has the focus.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { Guard(OnClick); });
}

std::string TButton::Caption() const { return text().toStdString(); }

void TButton::SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }

// ---- progress bar ---------------------------------------------------------------

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
}

// A value outside 0 to 100 is ignored by QProgressBar and the bar stays as it was. The repaint is
// immediate because a command at work keeps the event loop from running, and an ordinary update
// would wait for that loop.
void TProgressBar::SetPosition(int position) {
    setValue(position);
    if (isVisible()) repaint();
}

// ---- menu item --------------------------------------------------------------

TMenuItem::TMenuItem(QAction* action, TMenuItem* parent)
    : QObject(action), action_(action), parent_(parent) {
    // The action is the QObject parent of this item and deletes it. The parent item just lists it,
    // so that Refresh can reach it.
    if (parent_) parent_->children_.push_back(this);
    connect(action_, &QAction::triggered, this, [this] { Guard(OnClick); });
    Refresh();
}

void TMenuItem::SetEnabled(bool enabled) {
    enabled_ = enabled;
    Refresh();
}

// Climbs to the top of the menu: an item is usable when it and everything above it are enabled.
// enabled_ holds the item's own wish, so an item switched off by itself stays off when its menu is
// switched on again.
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

// simpleText_ and OnSimpleText get the text whole; the label alone loses the trailing line feeds,
// so "Done\n\n" is drawn as "Done". The repaint lets a message show while a command is still
// running.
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

// FileName works both ways: a name in it is preselected, and the choice replaces it. After a
// cancel it keeps its old value, so callers must go by the result and not by FileName.
bool TFileDialog::Execute() {
    if (Seam()) {
        const std::optional<std::string> chosen = Seam()(*this);
        if (!chosen) return false;
        FileName = *chosen;
        return true;
    }
    QFileDialog dialog(owner_);
    dialog.setNameFilter(QString());
    dialog.setNameFilters(QtFilter(filter_).split(QStringLiteral(";;")));
    // A typed name that does not exist is returned as typed; Open reports it.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(kind_ == Kind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    if (!FileName.empty()) dialog.selectFile(QString::fromStdString(FileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    FileName = dialog.selectedFiles().first().toStdString();
    return true;
}

void SetDialogSeam(DialogSeam seam) { Seam() = std::move(seam); }

// Turns pairs of description and patterns into Qt's form: "Sound|*.aif;*.aiff|All|*" splits into
// four parts and becomes "Sound (*.aif *.aiff);;All (*)". A last description with no patterns
// after it is left out, since the loop needs both parts.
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
    // The QTimer belongs to owner and is also the context of the connection, so the ticks end when
    // it is destroyed.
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

// On a running timer this starts the count anew with the new interval; on a stopped one the value
// waits for SetEnabled.
void TTimer::SetInterval(int ms) {
    interval_ = ms;
    if (enabled_) timer_->start(interval_);
}

void TTimer::Tick() { Guard(OnTimer); }

// ---- media player -----------------------------------------------------------

namespace {

// Keeps the sound code's dumps and messages off the output while the player
// reads a file the program has already reported on.
class QuietSound {
public:
    // SetSoundDiagnostics hands back the former output, which the destructor restores on each way
    // out of the scope. A copy would restore it a second time, so copying is ruled out.
    QuietSound() : saved_(SetSoundDiagnostics(nullptr)) {}
    ~QuietSound() { SetSoundDiagnostics(saved_); }
    QuietSound(const QuietSound&) = delete;
    QuietSound& operator=(const QuietSound&) = delete;

private:
    FILE* saved_;
};

// A 16-bit AIFF file as interleaved samples in host order, read from the file
// a piece at a time as the audio output asks for it.
class AiffSamples : public QIODevice {
public:
    ~AiffSamples() override { CloseSoundData(soundData_); }

    // False when the file is not a 16-bit AIFF file we can read.
    bool Load(const std::string& path) {
        QuietSound quiet;
        if (ReadAiff(path.c_str(), common_, soundData_) != kAiffOk) return false;
        // A rate that comes to zero or less as a whole number cannot be given to QAudioFormat.
        if (common_.sampleSize != 16 || ExtendedRateToInt(common_) <= 0) return false;
        frames_ = SoundDataFrames(common_, soundData_);
        // Two bytes for each channel's sample: 2 for mono, 4 for stereo. readData divides by this,
        // and it is set before the device is opened for reading.
        frameBytes_ = qint64{common_.numChannels} * 2;
        return open(QIODevice::ReadOnly);
    }

    QAudioFormat Format() const {
        QAudioFormat format;
        format.setSampleRate(ExtendedRateToInt(common_));
        format.setChannelCount(common_.numChannels);
        format.setSampleFormat(QAudioFormat::Int16);
        return format;
    }

    bool isSequential() const override { return false; }
    // QIODevice works out atEnd from this, and Play relies on that to begin again after the last
    // sample.
    qint64 size() const override { return qint64{frames_} * frameBytes_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // Works in whole frames. In stereo, position 4000 is frame 1000, and a request for 100000
        // bytes means 25000 frames, cut to 16384 or to what is left of the file. At the end of the
        // file, or for less than one frame, the count is 0.
        const auto first = static_cast<uint32_t>(pos() / frameBytes_);
        const uint32_t count = static_cast<uint32_t>(
            std::min<qint64>({maxSize / frameBytes_, qint64{frames_} - first, 16384}));
        if (count == 0) return 0;
        // Load checked what the loader would complain about: it stays silent here.
        SoundBuffer piece;
        if (LoadSoundRange(common_, soundData_, first, first + count, piece) != kAiffOk) return -1;
        auto* out = reinterpret_cast<int16_t*>(data);
        // The loaded piece keeps each channel in an array of its own; the output wants them in
        // turn. Stereo goes out as channel 0 and channel 1 of frame 0, then both of frame 1.
        const int channels = piece.channels;
        for (uint32_t i = 0; i < piece.frames; ++i)
            for (int k = 0; k < channels; ++k) *out++ = piece.samples[k][i];
        // Counted from the frames loaded, not those asked for, and before the piece is freed.
        const qint64 bytes = qint64{piece.frames} * frameBytes_;
        FreeSoundBuffer(piece);
        return bytes;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    CommonChunk common_{};
    SoundDataChunk soundData_{};
    uint32_t frames_ = 0;
    qint64 frameBytes_ = 2;
};

// Qt 6.4's FFmpeg player lets its clock run while the audio output starts, so
// the first tenths of a second are dropped. AIFF files, the ones this program
// makes and opens, go straight to an audio sink instead, which starts with the
// first sample; the media player is kept for anything else. The sink pulls its
// samples on a thread of its own: commands that keep the window busy for a
// while must not starve it.
class QtMediaDevice : public MediaDevice {
public:
    QtMediaDevice() {
        // An object without a parent, since Qt moves no object that has one. Work posted to it
        // runs in feeder_'s event loop, which is how OnFeeder gets there.
        feederContext_ = new QObject;
        feederContext_->moveToThread(&feeder_);
        feeder_.start();
        player_.setAudioOutput(&output_);
        QObject::connect(&player_, &QMediaPlayer::playbackStateChanged, &player_,
                         [this] { Changed(); });
        QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, &player_,
                         [this] { Changed(); });
    }

    // Tries the sink first and falls back on the media player when the file is not a readable
    // 16-bit AIFF or the output does not support its format. Whatever was open is closed before
    // that, so after a MediaError the device is closed and the former file is not restored.
    void Open(const std::string& path) override {
        Close();
        if (QMediaDevices::audioOutputs().isEmpty())
            throw MediaError("There is no audio output device.");
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        auto samples = std::make_unique<AiffSamples>();
        if (samples->Load(path) && device.isFormatSupported(samples->Format())) {
            // Qt lets an object be pushed only from the thread it lives in, so this happens here
            // and not in the work below.
            samples->moveToThread(&feeder_);
            OnFeeder([&] {
                samples_ = std::move(samples);
                sink_ = std::make_unique<QAudioSink>(device, samples_->Format());
                QObject::connect(sink_.get(), &QAudioSink::stateChanged, sink_.get(),
                                 [this](QAudio::State state) {
                                     // Runs on the feeding thread. The state goes into the atomic,
                                     // and Changed is posted to player_'s thread, because its
                                     // handler touches widgets.
                                     sinkState_ = state;
                                     QMetaObject::invokeMethod(&player_, [this] { Changed(); });
                                 });
                // The signal tells of changes only; the state at the start has to be fetched.
                sinkState_ = sink_->state();
            });
            open_ = true;
            Changed();
            return;
        }
        // Closes the sound data before the media player opens the same file.
        samples.reset();
        output_.setDevice(device);
        player_.setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
        // Some backends load in the background; wait for the verdict, taking no
        // user input meanwhile.
        if (player_.mediaStatus() == QMediaPlayer::LoadingMedia) {
            QEventLoop loop;
            QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, &loop, [&] {
                if (player_.mediaStatus() != QMediaPlayer::LoadingMedia) loop.quit();
            });
            QObject::connect(&player_, &QMediaPlayer::errorOccurred, &loop, &QEventLoop::quit);
            // Gives up after ten seconds. The status is then still LoadingMedia, which the test
            // below counts as a failure.
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        if (player_.error() != QMediaPlayer::NoError || player_.mediaStatus() == QMediaPlayer::InvalidMedia ||
            player_.mediaStatus() == QMediaPlayer::NoMedia || player_.mediaStatus() == QMediaPlayer::LoadingMedia) {
            // open_ is still false at this point, so the throw leaves a closed device. The error
            // text is read before the source is dropped.
            std::string text = player_.errorString().toStdString();
            if (text.empty()) text = "The media file cannot be opened: " + path;
            player_.setSource(QUrl());
            throw MediaError(text);
        }
        open_ = true;
        Changed();
    }

    // A suspended sink goes on where it stopped, and an active one is left alone. One that is idle
    // or stopped is stopped and started afresh, from the first frame if the samples have run out,
    // otherwise from where they stand.
    void Play() override {
        if (!open_) return;
        if (sink_) {
            OnFeeder([this] {
                if (sink_->state() == QAudio::SuspendedState) {
                    sink_->resume();
                } else if (sink_->state() != QAudio::ActiveState) {
                    sink_->stop();
                    if (samples_->atEnd()) samples_->seek(0);
                    sink_->start(samples_.get());
                }
                sinkState_ = sink_->state();
            });
            // Reports at once, without waiting for the change the sink has posted.
            Changed();
            return;
        }
        if (player_.mediaStatus() == QMediaPlayer::EndOfMedia) player_.setPosition(0);
        player_.play();
    }

    // A pause on both routes: the position is kept, and Play goes on from it.
    void Stop() override {
        if (!open_) return;
        if (sink_) {
            OnFeeder([this] {
                if (sink_->state() == QAudio::ActiveState) sink_->suspend();
                sinkState_ = sink_->state();
            });
            Changed();
            return;
        }
        player_.pause();
    }

    void Rewind() override {
        if (!open_) return;
        if (sink_) {
            OnFeeder([this] {
                // What the sink has queued belongs to the old position: drop it.
                const bool playing = sink_->state() == QAudio::ActiveState;
                // The state was read before this stop, which would hide it. A playing sink starts
                // again from frame 0. A suspended one ends up stopped, so the next Play starts it
                // from frame 0 and does not resume the old sound.
                sink_->stop();
                samples_->seek(0);
                if (playing) sink_->start(samples_.get());
                sinkState_ = sink_->state();
            });
            Changed();
            return;
        }
        player_.setPosition(0);
    }

    void Close() override {
        if (!open_) return;
        // Cleared first, so that a state change reported during the teardown already finds the
        // device closed.
        open_ = false;
        if (sink_) {
            OnFeeder([this] {
                // Disconnected before the stop, so that the stop posts no further change. The sink
                // goes before the samples, because it reads from them, and both are destroyed on
                // the thread they live in.
                sink_->disconnect();
                sink_->stop();
                sink_.reset();
                samples_.reset();
            });
        } else {
            player_.stop();
            player_.setSource(QUrl());
        }
        Changed();
    }

    bool IsOpen() const override { return open_; }
    // Reads the stored state and so does not wait for the feeding thread.
    bool IsPlaying() const override {
        if (!open_) return false;
        if (sink_) return sinkState_ == QAudio::ActiveState;
        return player_.playbackState() == QMediaPlayer::PlayingState;
    }

    // Close needs the feeding thread's event loop to run its work, so it comes before quit. The
    // thread must have ended before feeder_ is destroyed, and its context object is deleted once
    // nothing can run on it.
    ~QtMediaDevice() override {
        Close();
        feeder_.quit();
        feeder_.wait();
        delete feederContext_;
    }

private:
    void Changed() {
        if (OnStateChange) Guard(OnStateChange);
    }

    // Runs work on the feeding thread and waits for it.
    template <class Work>
    void OnFeeder(Work work) {
        // Blocking is what lets the work refer to the caller's local variables. It must not be
        // called from the feeding thread itself, which would then wait for itself for ever.
        QMetaObject::invokeMethod(feederContext_, work, Qt::BlockingQueuedConnection);
    }

    QMediaPlayer player_;
    QAudioOutput output_;
    QThread feeder_;
    QObject* feederContext_;
    // Made, used and destroyed on the feeding thread; samples_ is read by sink_.
    std::unique_ptr<AiffSamples> samples_;
    // Also the mark of the route: set while an AIFF file is open, null when the media player has
    // the file.
    std::unique_ptr<QAudioSink> sink_;
    // Written on the feeding thread and read on the window's, hence atomic.
    std::atomic<QAudio::State> sinkState_{QAudio::StoppedState};
    bool open_ = false;
};

}  // namespace

std::unique_ptr<MediaDevice> MakeQtMediaDevice() { return std::make_unique<QtMediaDevice>(); }

// The call is noted before anything can fail, so a failed attempt is in the list too. A failure,
// whether ordered through failOpenWith or due to a name that is no regular file, leaves path and
// the flags as they were.
void FakeMediaDevice::Open(const std::string& name) {
    calls.push_back("Open " + name);
    if (!failOpenWith.empty()) throw MediaError(failOpenWith);
    if (!std::filesystem::is_regular_file(name))
        throw MediaError("The specified file cannot be found: " + name);
    path = name;
    open = true;
    playing = false;
    if (OnStateChange) OnStateChange();
}

void FakeMediaDevice::Play() {
    calls.push_back("Play");
    // Play on a closed device is noted but does not start anything.
    playing = open;
    if (OnStateChange) OnStateChange();
}

void FakeMediaDevice::Stop() {
    calls.push_back("Stop");
    playing = false;
    if (OnStateChange) OnStateChange();
}

// Leaves playing as it is and reports no change.
void FakeMediaDevice::Rewind() { calls.push_back("Rewind"); }

void FakeMediaDevice::Close() {
    calls.push_back("Close");
    open = playing = false;
    path.clear();
    if (OnStateChange) OnStateChange();
}

// Asked when a TMediaPlayer is built, so it must be set before that; players already built keep
// their device.
void SetMediaDeviceFactory(MediaDeviceFactory factory) { DeviceFactory() = std::move(factory); }

TMediaPlayer::TMediaPlayer(QWidget* parent, const std::string& name) : QWidget(parent) {
    device_ = DeviceFactory() ? DeviceFactory()(name) : MakeQtMediaDevice();
    device_->OnStateChange = [this] { RefreshButtons(); };

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Builds one button for a method of this class. The click runs in Guard, so a MediaError from
    // the device is shown as a message. The inner lambda copies action, a parameter that is gone
    // by the time of the click.
    auto button = [&](QStyle::StandardPixmap icon, const char* tip, void (TMediaPlayer::*action)()) {
        auto* b = new QToolButton(this);
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(QString::fromLatin1(tip));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        connect(b, &QToolButton::clicked, this, [this, action] { Guard([&] { (this->*action)(); }); });
        row->addWidget(b);
        return b;
    };
    play_ = button(QStyle::SP_MediaPlay, "Play", &TMediaPlayer::Play);
    stop_ = button(QStyle::SP_MediaStop, "Stop", &TMediaPlayer::Stop);
    prev_ = button(QStyle::SP_MediaSkipBackward, "Prev", &TMediaPlayer::Previous);
    RefreshButtons();
}

TMediaPlayer::~TMediaPlayer() {
    // Close reports a change, which would refresh the buttons of a widget that is being destroyed;
    // the handler is taken off first.
    device_->OnStateChange = nullptr;
    device_->Close();
}

// Opens the file named by FileName at the time of the call. A MediaError goes on to the caller.
void TMediaPlayer::Open() {
    if (device_->IsOpen()) device_->Close();
    device_->Open(FileName);
    RefreshButtons();
}

void TMediaPlayer::Play() { device_->Play(); }

void TMediaPlayer::Stop() { device_->Stop(); }

void TMediaPlayer::Previous() { device_->Rewind(); }

void TMediaPlayer::Close() { device_->Close(); }

// Closed: all three off. Open and silent: Play and Prev on. Playing: Stop and Prev on.
void TMediaPlayer::RefreshButtons() {
    const bool open = device_->IsOpen();
    const bool playing = device_->IsPlaying();
    play_->setEnabled(open && !playing);
    stop_->setEnabled(playing);
    prev_->setEnabled(open);
}

// Must run before the first multimedia object is made, since Qt chooses its backend then. A choice
// already in the environment is kept.
void SelectMediaBackend() {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

// ---- fonts -------------------------------------------------------------------

QFont WindowFont() {
    // If the family is not installed, the style hint steers Qt to another sans-serif font. The
    // size is in pixels, so the text does not grow with the screen's dots per inch.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    return font;
}

// pixels must be above zero: Qt ignores other sizes with a warning.
QFont SerifFont(int pixels, bool bold) {
    QFont font(QStringLiteral("Liberation Serif"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}
