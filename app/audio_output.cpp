// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/audio_output.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace {

AudioStreamFactory& StreamFactory() {
    static AudioStreamFactory factory;
    return factory;
}

QAudioFormat Int16Format(int32_t rate, uint16_t channels) {
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

// A sink on a thread of its own: the feeder's waits never hold up the window, nor the
// window's long commands the sound. The sink is written to as room frees up in it, a
// fifteenth of its buffer at a time, so that it holds no more than its buffer: what it
// holds is what a change waits for.
class QtAudioStream : public AudioStream {
public:
    explicit QtAudioStream(int bufferMs) : bufferMs_(bufferMs) {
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
        const QAudioFormat format = Int16Format(rate, channels);
        if (!device.isFormatSupported(format))
            throw MediaError("The audio output does not take " + std::to_string(channels) + " channels at " +
                             std::to_string(rate) + " Hz.");
        frameBytes_ = 2 * channels;
        played_ = handed_ = 0;
        ended_ = drained_ = false;
        OnThread([&] {
            pull_ = std::move(pull);
            sink_ = std::make_unique<QAudioSink>(device, format);
            sink_->setBufferSize(static_cast<qsizetype>(int64_t{rate} * bufferMs_ / 1000) * frameBytes_);
            input_ = sink_->start();
            // A silence as long as the buffer follows the last frame: it pushes the whole of
            // the sound out before the sink stops. A short one goes first: a sound server that
            // mixes a new stream in by rewinding what it had rendered may lose the first
            // milliseconds it is given.
            tail_ = static_cast<uint64_t>(rate) * bufferMs_ / 1000 + static_cast<uint64_t>(rate) / 50;
            lead_ = static_cast<uint64_t>(rate) * kLeadMs / 1000;
            leadLeft_ = lead_;
            clock_ = std::make_unique<QTimer>();
            clock_->setTimerType(Qt::PreciseTimer);
            clock_->setInterval(std::max(kFeedMs, bufferMs_ / 15));
            QObject::connect(clock_.get(), &QTimer::timeout, clock_.get(), [this] { Feed(); });
            clock_->start();
            Feed();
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
            input_ = nullptr;
            pull_ = nullptr;
        });
        drained_ = false;
    }
    uint64_t PlayedFrames() const override { return played_; }
    bool Drained() const override { return drained_; }

private:
    static constexpr int kLeadMs = 30;
    static constexpr int kFeedMs = 4;  // the shortest wait between two top-ups

    void Feed() {
        if (!sink_ || !input_ || sink_->state() == QAudio::SuspendedState) return;
        const qsizetype free = sink_->bytesFree();
        auto frames = static_cast<uint32_t>(std::max<qsizetype>(0, free) / frameBytes_);
        if (frames > 0 && !drained_) {
            buffer_.resize(size_t{frames} * frameBytes_ / 2);
            uint32_t got = 0;
            if (leadLeft_ > 0) {
                got = static_cast<uint32_t>(std::min<uint64_t>(frames, leadLeft_));
                std::fill(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(got) * frameBytes_ / 2, int16_t{0});
                leadLeft_ -= got;
            }
            if (!ended_ && got < frames) {
                const uint32_t pulled = pull_(buffer_.data() + size_t{got} * frameBytes_ / 2, frames - got);
                if (pulled < frames - got) ended_ = true;
                got += pulled;
            }
            if (ended_) {
                const auto silence = static_cast<uint32_t>(std::min<uint64_t>(frames - got, tail_));
                std::fill(buffer_.begin() + static_cast<ptrdiff_t>(got) * frameBytes_ / 2,
                          buffer_.begin() + static_cast<ptrdiff_t>(got + silence) * frameBytes_ / 2, int16_t{0});
                tail_ -= silence;
                got += silence;
            }
            input_->write(reinterpret_cast<const char*>(buffer_.data()), qint64{got} * frameBytes_);
            handed_ += got;
            if (ended_ && tail_ == 0) drained_ = true;
        }
        // What the sink holds is the difference between its buffer and its free room.
        const qsizetype held = std::max<qsizetype>(0, sink_->bufferSize() - sink_->bytesFree());
        const uint64_t queued = static_cast<uint64_t>(held / frameBytes_);
        played_ = handed_ > queued + lead_ ? handed_ - queued - lead_ : 0;
    }

    template <class Work>
    void OnThread(Work work) {
        QMetaObject::invokeMethod(context_, work, Qt::BlockingQueuedConnection);
    }

    const int bufferMs_;
    QThread thread_;
    QObject* context_;
    // Made, used and destroyed on thread_.
    AudioPull pull_;
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* input_ = nullptr;  // the sink's
    std::unique_ptr<QTimer> clock_;
    std::vector<int16_t> buffer_;
    uint64_t handed_ = 0;
    uint64_t tail_ = 0;
    uint64_t lead_ = 0;
    uint64_t leadLeft_ = 0;
    bool ended_ = false;
    int frameBytes_ = 4;
    std::atomic<uint64_t> played_{0};
    std::atomic<bool> drained_{false};
};

}  // namespace

std::unique_ptr<AudioStream> MakeQtAudioStream(int bufferMs) { return std::make_unique<QtAudioStream>(bufferMs); }

bool AudioOutputTakes(int32_t rate, uint16_t channels) {
    if (QMediaDevices::audioOutputs().isEmpty()) return false;
    return QMediaDevices::defaultAudioOutput().isFormatSupported(Int16Format(rate, channels));
}

void SetAudioStreamFactory(AudioStreamFactory factory) { StreamFactory() = std::move(factory); }

std::unique_ptr<AudioStream> MakeAudioStream() { return StreamFactory() ? StreamFactory()() : MakeQtAudioStream(); }
