// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/playback.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QAudioSink>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QIODevice>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <vector>

#include "app/widgets.h"
#include "sound/aiff.h"
#include "sound/sound_file.h"
#include "sound/interleave.h"

namespace {

MediaDeviceFactory& DeviceFactory() {
    static MediaDeviceFactory factory;
    return factory;
}

}  // namespace

// ---- media player -----------------------------------------------------------

namespace {

// A sound file as interleaved 16-bit samples in host order, read from the file a piece at a
// time as the audio output asks for it.
class FileSamples : public QIODevice {
public:
    // False when the file is not one the sound readers can read.
    bool Load(const std::string& path) {
        // The program reported on this file when it opened it.
        const SoundDiagnosticsScope quiet(nullptr);
        if (file_.Open(path) != SoundResult::kOk) return false;
        frameBytes_ = qint64{file_.Channels()} * 2;
        for (int c = 0; c < file_.Channels(); ++c) channels_[c].resize(kPieceFrames);
        return open(QIODevice::ReadOnly);
    }

    QAudioFormat Format() const {
        QAudioFormat format;
        format.setSampleRate(file_.Rate());
        format.setChannelCount(file_.Channels());
        format.setSampleFormat(QAudioFormat::Int16);
        return format;
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return qint64{file_.HeldFrames()} * frameBytes_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const auto first = static_cast<uint32_t>(pos() / frameBytes_);
        const auto count = static_cast<uint32_t>(
            std::min<qint64>({maxSize / frameBytes_, qint64{file_.HeldFrames()} - first, kPieceFrames}));
        if (count == 0) return 0;
        int16_t* to[kMaxChannels] = {};
        for (int c = 0; c < file_.Channels(); ++c) to[c] = channels_[c].data();
        if (file_.Read(first, count, to) != SoundResult::kOk) return -1;
        // The audio device takes host order, which is little-endian here.
        Interleave16(to, 0, file_.Channels(), count, SampleOrder::kLittleEndian,
                     reinterpret_cast<unsigned char*>(data));
        return qint64{count} * frameBytes_;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    static constexpr qint64 kPieceFrames = 16384;
    SoundFile file_;
    qint64 frameBytes_ = 2;
    std::vector<int16_t> channels_[kMaxChannels];  // one piece, reused from call to call
};

// Qt 6.4's FFmpeg player lets its clock run while the audio output starts, so
// the first tenths of a second are dropped. Files the sound readers open (every
// one the window opens) go straight to an audio sink instead, which starts with
// the first sample; the media player is kept for anything else. The sink pulls its
// samples on a thread of its own: commands that keep the window busy for a
// while must not starve it.
class QtMediaDevice : public MediaDevice {
public:
    QtMediaDevice() {
        feederContext_ = new QObject;
        feederContext_->moveToThread(&feeder_);
        feeder_.start();
        player_.setAudioOutput(&output_);
        QObject::connect(&player_, &QMediaPlayer::playbackStateChanged, &player_,
                         [this] { Changed(); });
        QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, &player_,
                         [this] { Changed(); });
    }

    void Open(const std::string& path) override {
        Close();
        if (QMediaDevices::audioOutputs().isEmpty())
            throw MediaError("There is no audio output device.");
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        auto samples = std::make_unique<FileSamples>();
        if (samples->Load(path) && device.isFormatSupported(samples->Format())) {
            samples->moveToThread(&feeder_);
            OnFeeder([&] {
                samples_ = std::move(samples);
                sink_ = std::make_unique<QAudioSink>(device, samples_->Format());
                QObject::connect(sink_.get(), &QAudioSink::stateChanged, sink_.get(),
                                 [this](QAudio::State state) {
                                     sinkState_ = state;
                                     QMetaObject::invokeMethod(&player_, [this] { Changed(); });
                                 });
                sinkState_ = sink_->state();
            });
            open_ = true;
            Changed();
            return;
        }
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
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        if (player_.error() != QMediaPlayer::NoError || player_.mediaStatus() == QMediaPlayer::InvalidMedia ||
            player_.mediaStatus() == QMediaPlayer::NoMedia || player_.mediaStatus() == QMediaPlayer::LoadingMedia) {
            std::string text = player_.errorString().toStdString();
            if (text.empty()) text = "The media file cannot be opened: " + path;
            player_.setSource(QUrl());
            throw MediaError(text);
        }
        open_ = true;
        Changed();
    }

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
            Changed();
            return;
        }
        if (player_.mediaStatus() == QMediaPlayer::EndOfMedia) player_.setPosition(0);
        player_.play();
    }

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
        open_ = false;
        if (sink_) {
            OnFeeder([this] {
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
    bool IsPlaying() const override {
        if (!open_) return false;
        if (sink_) return sinkState_ == QAudio::ActiveState;
        return player_.playbackState() == QMediaPlayer::PlayingState;
    }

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
        QMetaObject::invokeMethod(feederContext_, work, Qt::BlockingQueuedConnection);
    }

    QMediaPlayer player_;
    QAudioOutput output_;
    QThread feeder_;
    QObject* feederContext_;
    // Made, used and destroyed on the feeding thread; samples_ is read by sink_.
    std::unique_ptr<FileSamples> samples_;
    std::unique_ptr<QAudioSink> sink_;
    std::atomic<QAudio::State> sinkState_{QAudio::StoppedState};
    bool open_ = false;
};

}  // namespace

std::unique_ptr<MediaDevice> MakeQtMediaDevice() { return std::make_unique<QtMediaDevice>(); }

void SetMediaDeviceFactory(MediaDeviceFactory factory) { DeviceFactory() = std::move(factory); }

TMediaPlayer::TMediaPlayer(QWidget* parent, const std::string& name) : QWidget(parent) {
    device_ = DeviceFactory() ? DeviceFactory()(name) : MakeQtMediaDevice();
    device_->OnStateChange = [this] { RefreshButtons(); };

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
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
    device_->OnStateChange = nullptr;
    device_->Close();
}

void TMediaPlayer::Open() {
    if (device_->IsOpen()) device_->Close();
    device_->Open(FileName);
    RefreshButtons();
}

void TMediaPlayer::Play() { device_->Play(); }

void TMediaPlayer::Stop() { device_->Stop(); }

void TMediaPlayer::Previous() { device_->Rewind(); }

void TMediaPlayer::Close() { device_->Close(); }

void TMediaPlayer::RefreshButtons() {
    const bool open = device_->IsOpen();
    const bool playing = device_->IsPlaying();
    play_->setEnabled(open && !playing);
    stop_->setEnabled(playing);
    prev_->setEnabled(open);
}

void SelectMediaBackend() {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}
