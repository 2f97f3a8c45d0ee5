#include "app/live_playback.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

#include "app/playback.h"
#include "sound/aiff.h"

using veltrano::engine::LiveFeed;
using veltrano::engine::LivePlace;
using veltrano::engine::LiveSettings;

// ---- audio stream --------------------------------------------------------------------

namespace {

AudioStreamFactory& StreamFactory() {
    static AudioStreamFactory factory;
    return factory;
}

// What the sink reads: frames pulled from the player's feed as the sink asks for them.
class PulledSamples : public QIODevice {
public:
    PulledSamples(AudioPull pull, int frameBytes) : pull_(std::move(pull)), frameBytes_(frameBytes) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return ended_ ? 0 : qint64{1} << 20; }

    std::atomic<uint64_t> handed{0};
    std::atomic<bool> ended_{false};

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const auto frames = static_cast<uint32_t>(maxSize / frameBytes_);
        if (frames == 0 || ended_) return 0;
        const uint32_t got = pull_(reinterpret_cast<int16_t*>(data), frames);
        handed += got;
        if (got == 0) ended_ = true;
        return qint64{got} * frameBytes_;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AudioPull pull_;
    int frameBytes_;
};

// A sink on a thread of its own (as the file player's): the feed's waits never hold up the
// window, nor the window's long commands the sound.
class QtAudioStream : public AudioStream {
public:
    QtAudioStream() {
        context_ = new QObject;
        context_->moveToThread(&thread_);
        thread_.start();
    }
    ~QtAudioStream() override {
        Stop();
        thread_.quit();
        thread_.wait();
        delete context_;
    }

    void Start(int32_t rate, uint16_t channels, AudioPull pull) override {
        Stop();
        if (QMediaDevices::audioOutputs().isEmpty()) throw MediaError("There is no audio output device.");
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        QAudioFormat format;
        format.setSampleRate(rate);
        format.setChannelCount(channels);
        format.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(format))
            throw MediaError("The audio output does not take " + std::to_string(channels) + " channels at " +
                             std::to_string(rate) + " Hz.");
        frameBytes_ = 2 * channels;
        played_ = 0;
        OnThread([&] {
            samples_ = std::make_unique<PulledSamples>(std::move(pull), frameBytes_);
            sink_ = std::make_unique<QAudioSink>(device, format);
            // About 40 ms: what the output holds is what a change waits for.
            sink_->setBufferSize(static_cast<qsizetype>(rate / 25) * frameBytes_);
            sink_->start(samples_.get());
            clock_ = std::make_unique<QTimer>();
            clock_->setInterval(5);
            QObject::connect(clock_.get(), &QTimer::timeout, clock_.get(), [this] { Tick(); });
            clock_->start();
        });
    }
    void Pause() override {
        OnThread([this] {
            if (sink_ && sink_->state() != QAudio::StoppedState) sink_->suspend();
        });
    }
    void Resume() override {
        OnThread([this] {
            if (sink_ && sink_->state() == QAudio::SuspendedState) sink_->resume();
        });
    }
    void Stop() override {
        OnThread([this] {
            clock_.reset();
            if (sink_) {
                sink_->stop();
                sink_.reset();
            }
            samples_.reset();
        });
        drained_ = false;
    }
    uint64_t PlayedFrames() const override { return played_; }
    bool Drained() const override { return drained_; }

private:
    // What the output holds is the difference between what it took and its free room.
    void Tick() {
        if (!sink_ || !samples_) return;
        const qsizetype held = std::max<qsizetype>(0, sink_->bufferSize() - sink_->bytesFree());
        const uint64_t handed = samples_->handed;
        const uint64_t queued = static_cast<uint64_t>(held / frameBytes_);
        played_ = handed > queued ? handed - queued : 0;
        if (samples_->ended_ && (held == 0 || sink_->state() == QAudio::IdleState)) {
            played_ = handed;
            drained_ = true;
        }
    }

    template <class Work>
    void OnThread(Work work) {
        QMetaObject::invokeMethod(context_, work, Qt::BlockingQueuedConnection);
    }

    QThread thread_;
    QObject* context_;
    // Made, used and destroyed on thread_.
    std::unique_ptr<PulledSamples> samples_;
    std::unique_ptr<QAudioSink> sink_;
    std::unique_ptr<QTimer> clock_;
    int frameBytes_ = 4;
    std::atomic<uint64_t> played_{0};
    std::atomic<bool> drained_{false};
};

}  // namespace

std::unique_ptr<AudioStream> MakeQtAudioStream() { return std::make_unique<QtAudioStream>(); }

void SetAudioStreamFactory(AudioStreamFactory factory) { StreamFactory() = std::move(factory); }

std::unique_ptr<AudioStream> MakeAudioStream() { return StreamFactory() ? StreamFactory()() : MakeQtAudioStream(); }

// ---- live playback -------------------------------------------------------------------

LivePlayback::LivePlayback() = default;

LivePlayback::~LivePlayback() { Stop(); }

bool LivePlayback::SetFile(const std::string& path, std::string* reason) {
    CloseFile();
    const SoundDiagnosticsScope quiet(nullptr);  // the window reported on this file already
    return file_.Open(path, reason) == 0;
}

void LivePlayback::CloseFile() {
    Stop();
    feed_.reset();
    stream_.reset();
    file_.Close();
}

void LivePlayback::Play(const LiveSettings& settings, uint32_t from) {
    if (!file_.IsOpen()) return;
    if (state_ == State::kPaused && from == pausedAt_ && feed_) {
        feed_->Change(settings);
        stream_->Resume();
        state_ = State::kPlaying;
        return;
    }
    Stop();
    if (!feed_) {
        const SoundFile* file = &file_;
        feed_ = std::make_unique<LiveFeed>(
            file_.Channels(), file_.HeldFrames(),
            [file](uint64_t first, uint32_t count, int16_t* const* to) {
                const int result = file->Read(first, count, to);
                if (result != 0) throw std::runtime_error(file->ErrorText(result));
            },
            LiveFeed::Timing::For(file_.Rate()));
    }
    if (!stream_) stream_ = MakeAudioStream();
    feed_->Start(settings, from);
    LiveFeed* feed = feed_.get();
    try {
        stream_->Start(file_.Rate(), file_.Channels(),
                       [feed](int16_t* to, uint32_t frames) { return feed->Take(to, frames); });
    } catch (...) {
        feed_->Stop();
        throw;
    }
    state_ = State::kPlaying;
}

void LivePlayback::Pause() {
    if (state_ != State::kPlaying) return;
    stream_->Pause();
    pausedAt_ = Heard().sourceFrame;
    state_ = State::kPaused;
}

void LivePlayback::Stop() {
    if (state_ == State::kStopped) return;
    // The feed first: a pull waiting for frames returns.
    feed_->Stop();
    stream_->Stop();
    state_ = State::kStopped;
}

void LivePlayback::Change(const LiveSettings& settings) {
    if (feed_) feed_->Change(settings);
}

void LivePlayback::Jump(uint32_t sourceFrame) {
    if (state_ == State::kPlaying && feed_) feed_->Jump(sourceFrame);
}

bool LivePlayback::Poll() {
    if (state_ != State::kPlaying || !feed_->Finished() || !stream_->Drained()) return false;
    Stop();
    return true;
}

LivePlace LivePlayback::Heard() const {
    if (!feed_) return {};
    if (state_ == State::kStopped) return feed_->PlaceOf(feed_->Handed());
    return feed_->PlaceOf(stream_->PlayedFrames());
}

std::string LivePlayback::Failure() const { return feed_ ? feed_->Failure() : std::string(); }
