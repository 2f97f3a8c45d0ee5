// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/playback.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <vector>

#include "app/messages.h"
#include "sound/aiff.h"
#include "sound/sound_file.h"
#include "sound/interleave.h"

namespace {

MediaDeviceFactory& DeviceFactory() {
    static MediaDeviceFactory factory;
    return factory;
}

// A sound file as interleaved 16-bit samples in host order, read from the file a piece at a
// time from the next frame on, as the audio stream pulls them. The stream's thread reads it
// while it plays; the window's thread moves it only while the stream is stopped.
class FileReader {
public:
    // False when the file is not one the sound readers can read.
    bool Open(const std::string& path) {
        // The program reported on this file when it opened it.
        const SoundDiagnosticsScope quiet(nullptr);
        if (file_.Open(path) != SoundResult::kOk) return false;
        for (int c = 0; c < file_.Channels(); ++c) channels_[c].resize(kPieceFrames);
        return true;
    }

    int32_t Rate() const { return file_.Rate(); }
    uint16_t Channels() const { return file_.Channels(); }
    bool AtEnd() const { return next_ >= file_.HeldFrames(); }
    void Rewind() { next_ = 0; }

    // A read that fails ends the sound there.
    uint32_t Take(int16_t* to, uint32_t frames) {
        const int channels = file_.Channels();
        uint32_t taken = 0;
        while (taken < frames && !AtEnd()) {
            const uint32_t count = std::min({frames - taken, file_.HeldFrames() - next_, kPieceFrames});
            int16_t* piece[kMaxChannels] = {};
            for (int c = 0; c < channels; ++c) piece[c] = channels_[c].data();
            if (file_.Read(next_, count, piece) != SoundResult::kOk) {
                next_ = file_.HeldFrames();
                break;
            }
            // The audio device takes host order, which is little-endian here.
            Interleave16(piece, 0, channels, count, SampleOrder::kLittleEndian,
                         reinterpret_cast<unsigned char*>(to + size_t{taken} * channels));
            next_ += count;
            taken += count;
        }
        return taken;
    }

private:
    static constexpr uint32_t kPieceFrames = 16384;
    SoundFile file_;
    uint32_t next_ = 0;  // the first frame not yet taken
    std::vector<int16_t> channels_[kMaxChannels];  // one piece, reused from call to call
};

// Qt 6.4's FFmpeg player lets its clock run while the audio output starts, so the first
// tenths of a second are dropped. Files the sound readers open (every one the window opens)
// go to the audio stream instead, which starts with the first sample; the media player is
// kept for anything else. The stream pulls on a thread of its own: commands that keep the
// window busy for a while must not starve it.
class QtMediaDevice : public MediaDevice {
public:
    QtMediaDevice() {
        player_.setAudioOutput(&output_);
        QObject::connect(&player_, &QMediaPlayer::playbackStateChanged, &player_,
                         [this] { Changed(); });
        QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, &player_,
                         [this] { Changed(); });
        // The stream says nothing when it has played the last frame: it is asked every 50 ms.
        endWatch_.setInterval(50);
        QObject::connect(&endWatch_, &QTimer::timeout, &endWatch_, [this] { NoticeTheEnd(); });
    }

    void Open(const std::string& path) override {
        Close();
        if (QMediaDevices::audioOutputs().isEmpty())
            throw MediaError("There is no audio output device.");
        auto reader = std::make_unique<FileReader>();
        if (reader->Open(path) && AudioOutputTakes(reader->Rate(), reader->Channels())) {
            reader_ = std::move(reader);
            if (!stream_) stream_ = MakeQtAudioStream(kBufferMs);
            open_ = true;
            Changed();
            return;
        }
        reader.reset();
        output_.setDevice(QMediaDevices::defaultAudioOutput());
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
        if (reader_) {
            if (state_ == State::kPaused) {
                stream_->Resume();
            } else if (state_ == State::kStopped) {
                if (reader_->AtEnd()) reader_->Rewind();
                StartStream();
            }
            state_ = State::kPlaying;
            endWatch_.start();
            Changed();
            return;
        }
        if (player_.mediaStatus() == QMediaPlayer::EndOfMedia) player_.setPosition(0);
        player_.play();
    }

    void Stop() override {
        if (!open_) return;
        if (reader_) {
            if (state_ == State::kPlaying) {
                stream_->Pause();
                state_ = State::kPaused;
            }
            Changed();
            return;
        }
        player_.pause();
    }

    void Rewind() override {
        if (!open_) return;
        if (reader_) {
            // What the stream holds belongs to the old position: dropped.
            const bool playing = state_ == State::kPlaying;
            StopStream();
            reader_->Rewind();
            if (playing) {
                StartStream();
                state_ = State::kPlaying;
                endWatch_.start();
            }
            Changed();
            return;
        }
        player_.setPosition(0);
    }

    void Close() override {
        if (!open_) return;
        open_ = false;
        if (reader_) {
            StopStream();
            reader_.reset();
        } else {
            player_.stop();
            player_.setSource(QUrl());
        }
        Changed();
    }

    bool IsOpen() const override { return open_; }
    bool IsPlaying() const override {
        if (!open_) return false;
        if (reader_) return state_ == State::kPlaying;
        return player_.playbackState() == QMediaPlayer::PlayingState;
    }

    ~QtMediaDevice() override { Close(); }

private:
    // Longer than the practice player's: nothing waits for a change here, and a longer
    // buffer rides out a busy machine.
    static constexpr int kBufferMs = 200;
    enum class State { kStopped, kPlaying, kPaused };

    void Changed() {
        if (OnStateChange) Guard(OnStateChange);
    }

    void StartStream() {
        FileReader* reader = reader_.get();
        stream_->Start(reader->Rate(), reader->Channels(),
                       [reader](int16_t* to, uint32_t frames) { return reader->Take(to, frames); });
    }

    // Once it returns, the stream reads the file no more.
    void StopStream() {
        stream_->Stop();
        state_ = State::kStopped;
        endWatch_.stop();
    }

    void NoticeTheEnd() {
        if (state_ != State::kPlaying || !stream_->Drained()) return;
        StopStream();
        Changed();
    }

    QMediaPlayer player_;
    QAudioOutput output_;
    std::unique_ptr<AudioStream> stream_;
    std::unique_ptr<FileReader> reader_;  // while a file plays through the stream
    State state_ = State::kStopped;
    QTimer endWatch_;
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
