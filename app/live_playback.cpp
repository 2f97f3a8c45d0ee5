// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/live_playback.h"

#include <stdexcept>

#include "sound/aiff.h"

using veltrano::engine::LiveFeed;
using veltrano::engine::LivePlace;
using veltrano::engine::LiveSettings;

LivePlayback::LivePlayback() = default;

LivePlayback::~LivePlayback() { Stop(); }

bool LivePlayback::SetFile(const std::string& path, std::string* reason) {
    CloseFile();
    const SoundDiagnosticsScope quiet(nullptr);  // the window reported on this file already
    return file_.Open(path, reason) == SoundResult::kOk;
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
                const SoundResult result = file->Read(first, count, to);
                if (result != SoundResult::kOk) throw std::runtime_error(file->ErrorText(result));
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
