// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/live_playback.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sound/aiff.h"

using veltrano::engine::LiveFeed;
using veltrano::engine::LivePlace;
using veltrano::engine::LiveSettings;

// ---- LiveGate ------------------------------------------------------------------------------

LiveGate::LiveGate(uint32_t fadeFrames) : levels_(std::max(1u, fadeFrames)), level_(static_cast<uint32_t>(levels_.size())) {
    // Sampled at the middle of each step: four levels give about 0.04, 0.31, 0.69 and 0.96.
    const double pi = std::acos(-1.0);
    for (size_t i = 0; i < levels_.size(); ++i)
        levels_[i] = static_cast<float>(0.5 - 0.5 * std::cos(pi * (double(i) + 0.5) / double(levels_.size())));
}

// The level and the counters belong to the device's thread, so this only leaves a request that the
// next Pull carries out. reset_ is set last: a Pull that sees it also sees resetFadeIn_.
void LiveGate::Reset(bool fadeIn) {
    resetFadeIn_ = fadeIn;
    want_ = kOpen;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        checkpoints_.clear();
    }
    reset_ = true;
}

void LiveGate::Open() { want_ = kOpen; }
void LiveGate::Close(bool end) { want_ = end ? kEnd : kSilent; }
void LiveGate::SetVolume(float volume) { volume_ = std::clamp(volume, 0.0f, 1.0f); }

// Only a change between sound and silence needs an entry, since within one stretch the source
// count either runs along with the device's or stands still.
void LiveGate::Note(uint64_t device, uint64_t source, bool silent) {
    if (silent == silent_ && !checkpoints_.empty()) return;
    silent_ = silent;
    const std::lock_guard<std::mutex> lock(mutex_);
    checkpoints_.push_back({device, source, silent});
    // Places are asked for near the device's frame: a few seconds of history is plenty.
    if (checkpoints_.size() > 64) checkpoints_.erase(checkpoints_.begin(), checkpoints_.begin() + 32);
}

// With sound from device frame 0, silence from 1000 and sound again from 1500 (source 1000),
// played 1200 gives 1000 and played 1600 gives 1100. Before the first checkpoint the two counts
// are taken as equal.
uint64_t LiveGate::SourceFramesAt(uint64_t played) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto at = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), played,
                               [](uint64_t d, const Checkpoint& c) { return d < c.device; });
    if (at == checkpoints_.begin()) return played;
    --at;
    return at->silent ? at->source : at->source + (played - at->device);
}

// A closing gate can need two rounds of the loop. At level 220 with 512 frames asked, the first
// takes 220 and fades them; the second fills the other 292 with silence, or when closed to end
// leaves them out, and the short return of 220 marks the end.
uint32_t LiveGate::Pull(int16_t* to, uint32_t frames, uint16_t channels, const AudioPull& source) {
    const auto full = static_cast<uint32_t>(levels_.size());
    if (reset_.exchange(false)) {
        level_ = resetFadeIn_ ? 0 : full;
        device_ = source_ = 0;
        silent_ = false;
        checkpoints_.clear();
    }
    // Read once, so that one call works with one state; a change made meanwhile is heard from the
    // next call.
    const int want = want_;
    const float volume = volume_;
    uint32_t got = 0;
    while (got < frames) {
        int16_t* at = to + size_t{got} * channels;
        if (want != kOpen && level_ == 0) {
            if (want == kEnd) break;
            Note(device_ + got, source_, true);
            std::fill(at, at + size_t{frames - got} * channels, int16_t{0});
            got = frames;
            break;
        }
        Note(device_ + got, source_, false);
        // Closing takes from the source only what the fade still lets through.
        const uint32_t count = want == kOpen ? frames - got : std::min(frames - got, level_);
        const uint32_t pulled = source(at, count);
        // At full level and volume 1 the samples pass through untouched.
        const bool plain = want == kOpen && level_ == full && volume == 1.0f;
        for (uint32_t i = 0; !plain && i < pulled; ++i) {
            // Opening steps up before the gain is taken and closing steps down after it, so
            // closing from level n lasts exactly n frames. A gate opened again halfway through a
            // fade goes on from the level it had, without a jump.
            if (want == kOpen && level_ < full) ++level_;
            const float gain = volume * (level_ == full ? 1.0f : levels_[level_]);
            if (want != kOpen && level_ > 0) --level_;
            for (uint16_t c = 0; c < channels; ++c) {
                int16_t& sample = at[size_t{i} * channels + c];
                sample = static_cast<int16_t>(std::lrint(static_cast<float>(sample) * gain));
            }
        }
        source_ += pulled;
        got += pulled;
        if (pulled < count) break;  // the sound's end
    }
    // Silence counts for the device but not for the source; the checkpoints bridge that
    // difference.
    device_ += got;
    return got;
}

// ---- LivePlayback -----------------------------------------------------------------------

namespace {

constexpr int kFadeMs = 5;

// Whole thousands of the rate: 44100 gives 44 * 5 = 220 frames. Rates under 1000 would give 0 and
// are raised to 1.
uint32_t FadeFrames(int32_t rate) { return static_cast<uint32_t>(std::max(1, rate / 1000 * kFadeMs)); }

}  // namespace

LivePlayback::LivePlayback() : gate_(std::make_shared<LiveGate>(FadeFrames(44100))) {}

LivePlayback::~LivePlayback() { StopNow(); }

bool LivePlayback::SetFile(const std::string& path, std::string* reason) {
    CloseFile();
    const SoundDiagnosticsScope quiet(nullptr);  // the window reported on this file already
    return file_.Open(path, reason) == SoundResult::kOk;
}

// The feed reads through a pointer to file_, so it is stopped and dropped before the file closes.
void LivePlayback::CloseFile() {
    StopNow();
    feed_.reset();
    stream_.reset();
    file_.Close();
}

void LivePlayback::Play(const LiveSettings& settings, uint32_t from) {
    if (!file_.IsOpen()) return;
    // A resume keeps the feed and the running stream and only opens the gate; any other `from`
    // starts over.
    if (state_ == State::kPaused && from == pausedAt_ && feed_) {
        feed_->Change(settings);
        gate_->Open();
        state_ = State::kPlaying;
        return;
    }
    StopNow();
    if (!feed_) {
        const SoundFile* file = &file_;
        // Kept from play to play until CloseFile, because channels, length and timing are the
        // file's.
        feed_ = std::make_unique<LiveFeed>(
            file_.Channels(), file_.HeldFrames(),
            [file](uint64_t first, uint32_t count, int16_t* const* to) {
                const SoundResult result = file->Read(first, count, to);
                if (result != SoundResult::kOk) throw std::runtime_error(file->ErrorText(result));
            },
            LiveFeed::Timing::For(file_.Rate()));
        feed_->SetGap(gap_);
    }
    if (!stream_) stream_ = MakeAudioStream();
    feed_->Start(settings, from);
    LiveFeed* feed = feed_.get();
    // A play from inside the range starts in the middle of the sound: it fades in.
    const bool inside = from > settings.rangeStart && from < settings.rangeEnd;
    // The fade is counted in frames, so another rate needs another gate: 480 frames at 96000. The
    // volume lives in the gate and is carried over.
    if (gateRate_ != file_.Rate()) {
        const float volume = gate_->Volume();
        gate_ = std::make_shared<LiveGate>(FadeFrames(file_.Rate()));
        gate_->SetVolume(volume);
        gateRate_ = file_.Rate();
    }
    gate_->Reset(inside);
    try {
        const uint16_t channels = file_.Channels();
        // The callback shares ownership of the gate but holds the feed by plain pointer, so the
        // stream must be stopped before feed_ is reset.
        stream_->Start(file_.Rate(), channels, [feed, gate = gate_, channels](int16_t* to, uint32_t frames) {
            return gate->Pull(to, frames, channels, [feed](int16_t* into, uint32_t n) { return feed->Take(into, n); });
        });
    } catch (...) {
        feed_->Stop();
        throw;
    }
    state_ = State::kPlaying;
}

void LivePlayback::Pause() {
    if (state_ != State::kPlaying) return;
    // The device goes on with silence after the fade; the feed waits where the fade ended.
    gate_->Close(false);
    // Only the mark by which Play knows a resume; the sound itself goes on from where the feed
    // waits.
    pausedAt_ = Heard().sourceFrame;
    state_ = State::kPaused;
}

// Playing() turns false at once, while feed and stream run on for the fade. A second Stop during
// the fade, or one in a pause, ends both immediately.
void LivePlayback::Stop() {
    if (state_ == State::kPlaying) {
        // The device plays the fade out and ends there; Poll or the next Play ends the rest.
        gate_->Close(true);
        fadingOut_ = true;
        state_ = State::kStopped;
        return;
    }
    StopNow();
}

void LivePlayback::StopNow() {
    fadingOut_ = false;
    if (state_ == State::kStopped && !feed_) return;
    // The feed first: a pull waiting for frames returns.
    if (feed_) feed_->Stop();
    if (stream_) stream_->Stop();
    state_ = State::kStopped;
}

void LivePlayback::SetGap(std::vector<int16_t> frames) {
    // Kept here too, since the feed may not exist yet or may be replaced with the next file; Play
    // hands it to each new one.
    gap_ = std::move(frames);
    if (feed_) feed_->SetGap(gap_);
}

void LivePlayback::Change(const LiveSettings& settings) {
    if (feed_) feed_->Change(settings);
}

bool LivePlayback::ChangeAtPass(const LiveSettings& settings, uint64_t pass) {
    return state_ == State::kPlaying && feed_ && feed_->ChangeAtPass(settings, pass);
}

void LivePlayback::Jump(uint32_t sourceFrame) {
    if (state_ == State::kPlaying && feed_) feed_->Jump(sourceFrame);
}

bool LivePlayback::Poll() {
    // A play the user stopped is cleaned up here but not reported: the state is already kStopped,
    // so the next line returns false.
    if (fadingOut_ && stream_->Drained()) StopNow();
    // The feed finishes ahead of the device, so the play has ended only once the stream has
    // drained as well.
    if (state_ != State::kPlaying || !feed_->Finished() || !stream_->Drained()) return false;
    StopNow();
    return true;
}

// The device's frame becomes a count of source frames in the gate, and the feed turns that count
// into a place. During a pause's silence the count stands still, and so does the place. Once
// stopped, the place is that of the last count the feed handed out.
LivePlace LivePlayback::Heard() const {
    if (!feed_) return {};
    if (state_ == State::kStopped) return feed_->PlaceOf(feed_->Handed());
    return feed_->PlaceOf(gate_->SourceFramesAt(stream_->PlayedFrames()));
}

std::string LivePlayback::Failure() const { return feed_ ? feed_->Failure() : std::string(); }
