// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/live.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "convert/conversion.h"
#include "convert/live_voice.h"

namespace veltrano::engine {

namespace {

// The same output for the same frames: only the loop may differ.
bool SameConversion(const LiveSettings& a, const LiveSettings& b) {
    // `loop` is left out on purpose: Change can then switch it without building new renders.
    return a.rangeStart == b.rangeStart && a.rangeEnd == b.rangeEnd && a.chain == b.chain && a.rate == b.rate;
}

// The stretch is the speed factor alone. A chain that only changes the pitch keeps 1.0, so output
// and source frames run one to one.
LiveSpan SpanOf(uint32_t rangeStart, uint32_t frames, uint32_t outputFrames, const ConversionChain& chain) {
    return {rangeStart, frames, outputFrames, chain.speed ? double{chain.speed->factor} : 1.0};
}

}  // namespace

// ---- LiveSpan ----------------------------------------------------------------------------

uint32_t LiveSpan::OutputAt(uint32_t source) const {
    // Source frames outside the range are pulled to its edges first: with rangeStart 1000 and 500
    // frames, source 1800 counts as offset 500 and source 900 as 0.
    const uint32_t offset = source <= rangeStart ? 0 : std::min(source - rangeStart, frames);
    const double output = std::nearbyint(offset / stretch);
    // Compared as a double before the cast, since a value too large for uint32_t must not be
    // converted. With stretch 1.5, offset 300 gives output 200.
    return output >= outputFrames ? outputFrames : static_cast<uint32_t>(output);
}

uint32_t LiveSpan::SourceAt(uint32_t output) const {
    // The end of the output maps to the exact range end, whatever rounding the stretch would
    // bring.
    if (output >= outputFrames) return rangeStart + frames;
    const double offset = std::nearbyint(output * stretch);
    return rangeStart + (offset >= frames ? frames : static_cast<uint32_t>(offset));
}

// ---- LiveCursor --------------------------------------------------------------------------

LiveCursor::LiveCursor(uint16_t channels, uint32_t rangeStart, uint32_t frames, const ConversionChain& chain,
                       FrameReader read, int32_t rate)
    : channels_(channels), read_(std::move(read)) {
    if (channels < 1 || channels > kMaxChannels) throw ConversionError(ConversionFault::TooManyChannels);
    ReportingMemory([&] {
        conversion_ = MakeConversion(channels, rate, frames, chain);
        worker_ = conversion_->Worker(read_);
    });
    // Comes last because only the finished conversion knows how many output frames it gives.
    span_ = SpanOf(rangeStart, frames, conversion_->OutputFrames(), chain);
}

// Defined here because the header only forward-declares Conversion and ConversionWorker, and the
// unique_ptrs need the complete types to delete them.
LiveCursor::~LiveCursor() = default;

// The worker may give fewer frames than asked for, so the loop goes on from `done` until `count`
// frames are copied. Each turn relies on Make returning at least one frame.
void LiveCursor::Fill(uint32_t first, uint32_t count, int16_t* const* to) {
    for (uint32_t done = 0; done < count;) {
        const MadeFrames made = worker_->Make(first + done, first + count);
        for (int c = 0; c < channels_; ++c) std::copy_n(made.at[c], made.count, to[c] + done);
        done += made.count;
    }
}

// ---- LiveFeed ------------------------------------------------------------------------------

LiveFeed::Timing LiveFeed::Timing::For(int32_t rate) {
    // Rates below 8000, an unknown rate of 0 included, are timed as 8000, which keeps the chunk at
    // 186 frames or more.
    const uint32_t r = static_cast<uint32_t>(std::max(rate, 8000));
    const uint32_t chunk = r / 43;  // about 23 ms
    // At 44100 this gives a chunk of 1025 frames, a queue of 4100, a fade of 220 and a history of
    // 176400.
    return {4 * chunk, chunk, std::max(1u, r / 200), 4 * r};
}

LiveFeed::LiveFeed(uint16_t channels, uint32_t sourceFrames, FrameReader read, Timing timing,
                   LiveRenderMaker maker)
    : channels_(channels),
      sourceFrames_(sourceFrames),
      read_(std::move(read)),
      timing_(timing),
      maker_(maker ? std::move(maker)
                   : LiveRenderMaker([](uint16_t channels, uint32_t start, uint32_t frames,
                                        const LiveSettings& settings, FrameReader read) {
                         return std::make_unique<LiveCursor>(channels, start, frames, settings.chain, std::move(read),
                                                             settings.rate);
                     })) {
    if (channels < 1 || channels > kMaxChannels) throw ConversionError(ConversionFault::TooManyChannels);
    ring_.resize(size_t{timing_.queueFrames} * channels_);
    // Both callbacks lock mutex_, which is not recursive, so the producer must release it before
    // it calls into the voice. TakeUp and MakeChunk do so.
    voice_ = std::make_unique<Voice>(
        channels_, timing_.chunkFrames, timing_.fadeFrames,
        [this] {
            const std::lock_guard<std::mutex> lock(mutex_);
            return gap_;
        },
        [this](uint64_t pass, bool begun) {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Recorded under the same lock that ChangeAtPass holds for its test, so a change for a
            // pass already begun is refused rather than lost.
            if (begun) passReached_ = std::max(passReached_, pass);
            return passChange_ && passChange_->pass == pass ? passChange_ : nullptr;
        });
    // Started last: Produce uses the ring, the timing and the voice at once.
    producer_ = std::thread([this] { Produce(); });
}

// Setting quit_ wakes the producer, and clearing running_ releases a waiting Take. The join must
// finish before the members go, since the producer may still be inside the reader or the voice.
LiveFeed::~LiveFeed() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        running_ = false;
    }
    changed_.notify_all();
    producer_.join();
}

uint32_t LivePreRollFrames(const ConversionChain& chain) {
    uint64_t frames = 0;
    if (chain.pitch) frames += chain.pitch->n;
    // A speed-up reads more source per output frame, so the segment grows with the factor: n 1000
    // at factor 1.5 adds 1500 frames. At factor 0.5 it still adds 1000.
    if (chain.speed) frames += static_cast<uint64_t>(std::ceil(chain.speed->n * std::max(1.0, double(chain.speed->factor))));
    return static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX / 2));
}

LiveFeed::Renders LiveFeed::MakeRenders(const LiveSettings& settings) const {
    const uint32_t end = std::min(settings.rangeEnd, sourceFrames_);
    // Start is held at or below end, so a reversed range, or one past the source, becomes empty
    // instead of wrapping round in `end - from`.
    const uint32_t start = std::min(settings.rangeStart, end);
    const auto make = [&](uint32_t from) {
        // The render counts frames from its own start, so its reader adds `from` to reach the
        // source. It captures `this`: no render may read after the feed is gone.
        return std::shared_ptr<LiveRender>(maker_(
            channels_, from, end - from, settings,
            [this, from](uint64_t first, uint32_t count, int16_t* const* to) { read_(from + first, count, to); }));
    };
    Renders renders;
    renders.range = make(start);
    // Without a change the output is the source's frames: the loop is seamless as it is.
    const uint32_t preRoll = settings.chain.Changes() ? LivePreRollFrames(settings.chain) : 0;
    // Without enough source before the range, `repeat` stays null and `skip` 0.
    if (preRoll > 0 && start >= preRoll && end > start) {
        renders.repeat = make(start - preRoll);
        // For a start of 5000, a pre-roll of 3000 and stretch 1.5, the repeat's render begins at
        // source frame 2000, and the range start is its output frame 2000.
        renders.skip = renders.repeat->Span().OutputAt(start);
    }
    return renders;
}

void LiveFeed::Start(const LiveSettings& settings, uint32_t from) {
    // Made before the lock is taken: a ConversionError leaves the feed as it was, and a slow build
    // does not hold up Take.
    Renders renders = MakeRenders(settings);
    std::shared_ptr<LiveRender> cursor = renders.range;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Request request;
        request.restart = true;
        request.span = cursor->Span();
        request.output = from >= settings.rangeStart && from < settings.rangeEnd ? request.span.OutputAt(from) : 0;
        request.cursor = std::move(cursor);
        request.renders = std::move(renders);
        request.settings = settings;
        pending_ = std::move(request);
        // Counting begins again at 0, which matches the new request's `at`. A chunk still being
        // made for the old positions is caught by the generation raised below.
        readPos_ = writePos_ = 0;
        marks_.clear();
        passChange_.reset();
        passReached_ = 0;
        ++generation_;
        latest_ = settings;
        // Read from pending_ because the local request has been moved from.
        latestSpan_ = pending_->span;
        running_ = true;
        voiceEnded_ = false;
        failure_.clear();
    }
    changed_.notify_all();
}

// The request that the next frame handed out plays: the one waiting, or a new one that
// takes the queue back to that frame, holding what plays there now.
LiveFeed::Request& LiveFeed::Pending() {
    passChange_.reset();  // what is asked now counts
    // A request still waiting is changed in place. It keeps its `at`, `oldEnd` and restart flag,
    // so several quick changes fade once, from the output that was queued before the first.
    if (!pending_) {
        Request request;
        request.at = readPos_;
        request.oldEnd = writePos_;
        request.settings = latest_;
        request.span = latestSpan_;
        // Has to be asked before pending_ is set, because PlaceAt answers from a pending request
        // first.
        const LivePlace place = PlaceAt(readPos_);
        request.output = place.outputFrame;
        request.pass = place.pass;
        pending_ = std::move(request);
        // Takes the queue back: with 1000 frames handed out and 4100 produced, production resumes
        // at 1000. Frames 1000 to 4099 stay in the ring as old output until TakeUp copies them.
        writePos_ = readPos_;
    }
    // Raised for a reused request as well, so a chunk made meanwhile does not enter the queue.
    ++generation_;
    return *pending_;
}

uint64_t LiveFeed::Change(const LiveSettings& settings) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (SameConversion(settings, latest_)) {
            if (settings.loop == latest_.loop) return readPos_;
            latest_.loop = settings.loop;
            // The request gets no new cursor and no fade here, so the conversion that is playing
            // carries on with the other loop setting.
            if (running_) Pending().settings.loop = settings.loop;
            changed_.notify_all();
            return readPos_;
        }
    }
    // Built without the lock, so playback continues meanwhile. If this throws, the old settings
    // are still in force.
    Renders renders = MakeRenders(settings);
    std::shared_ptr<LiveRender> cursor = renders.range;
    uint64_t at = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // While stopped there is no position to carry over; the settings are only remembered.
        if (!running_) {
            latest_ = settings;
            latestSpan_ = cursor->Span();
            return readPos_;
        }
        // Taken up with what plays now, before that becomes the latest.
        Request& request = Pending();
        latest_ = settings;
        latestSpan_ = cursor->Span();
        // Copied, since request.span is overwritten below while the old span is still needed to
        // find the source position.
        const LiveSpan now = request.span;
        // An unlooped range that has played out stays at its end under the new settings instead of
        // starting over.
        const bool ended = !request.settings.loop && request.output >= now.outputFrames;
        // The position is carried over through the source: output 3000 at stretch 1 from range
        // start 0 is source 3000, which becomes output 2000 at stretch 1.5.
        const uint32_t source = now.SourceAt(request.output);
        const LiveSpan& next = latestSpan_;
        if (ended)
            request.output = next.outputFrames;
        else if (source >= next.rangeStart && source < next.rangeStart + next.frames)
            request.output = next.OutputAt(source);
        else
            request.output = 0;
        request.cursor = std::move(cursor);
        request.renders = std::move(renders);
        request.settings = settings;
        request.span = next;
        // A restart that was not taken up yet has no old output to fade from.
        request.fade = !request.restart;
        at = request.at;
    }
    changed_.notify_all();
    return at;
}

bool LiveFeed::ChangeAtPass(const LiveSettings& settings, uint64_t pass) {
    Renders renders = MakeRenders(settings);
    const std::lock_guard<std::mutex> lock(mutex_);
    // Neither the generation nor the queue is touched here, unlike in Change: what is already made
    // belongs to earlier passes and stays valid.
    if (!running_ || passReached_ >= pass || !latest_.loop || !settings.loop) return false;
    latestSpan_ = renders.range->Span();
    latest_ = settings;
    passChange_ = std::make_shared<const PassChange>(PassChange{pass, std::move(renders), settings});
    return true;
}

void LiveFeed::Jump(uint32_t to) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        Request& request = Pending();
        const LiveSpan& span = request.span;
        // The last playable frame, or the range start for an empty range, where subtracting 1
        // would fall before it. In a range of 1000 to 1500, a jump to 1600 lands on 1499.
        const uint32_t last = span.frames ? span.rangeStart + span.frames - 1 : span.rangeStart;
        request.output = span.OutputAt(std::clamp(to, span.rangeStart, last));
        request.fade = !request.restart;
    }
    changed_.notify_all();
}

void LiveFeed::SetGap(std::vector<int16_t> frames) {
    // The vector is replaced as a whole and not edited, so a voice holding the previous gap can
    // finish it undisturbed.
    auto gap = std::make_shared<const std::vector<int16_t>>(std::move(frames));
    const std::lock_guard<std::mutex> lock(mutex_);
    gap_ = std::move(gap);
}

void LiveFeed::Stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    changed_.notify_all();
}

// What the producer keeps from one turn to the next.
struct LiveFeed::Producing {
    std::vector<int16_t> chunk;  // interleaved, a chunk's frames
    // A chunk that a request made stale while it was made: the old output goes on with it.
    std::vector<int16_t> stale;
    // The handed-out position of the first stale frame; MadeOld compares it with the queue's old
    // end.
    uint64_t staleAt = 0;
    std::vector<Mark> marks;
};

void LiveFeed::Produce() {
    Producing p;
    p.chunk.resize(size_t{timing_.chunkFrames} * channels_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Wakes for quitting, a request, or room for a whole chunk. A request counts even while
        // the feed is stopped, ended or failed.
        changed_.wait(lock, [&] {
            return quit_ || pending_ ||
                   (running_ && !voiceEnded_ && failure_.empty() && Room() >= timing_.chunkFrames);
        });
        if (quit_) return;
        if (pending_)
            TakeUp(lock, p);
        else
            MakeChunk(lock, p);
    }
}

void LiveFeed::Failed(const char* what) {
    // An empty text is replaced because an empty failure_ means that no failure happened.
    failure_ = what && *what ? what : "the sound cannot be read";
    changed_.notify_all();
}

void LiveFeed::TakeUp(std::unique_lock<std::mutex>& lock, Producing& p) {
    Request request = std::move(*pending_);
    pending_.reset();
    // With pending_ empty and the mark not yet stored, this keeps PlaceAt right while the lock is
    // released.
    applying_ = Mark{request.at, request.span, request.output, request.settings.loop, request.pass};
    // Copied under the lock, before new chunks overwrite these places in the ring.
    std::vector<int16_t> old = QueuedOld(request);
    lock.unlock();
    std::string failure;
    try {
        // Has to run before Switch, because it may still draw frames from the old voice.
        MadeOld(request, p, old);
    } catch (const std::exception& e) {
        // A failure in the old output does not stop the switch; it is reported once the new place
        // is marked.
        failure = e.what();
    }
    p.stale.clear();
    if (request.restart) old.clear();
    voice_->Switch(std::move(request.cursor), request.renders, request.settings, request.span, request.output,
                   request.pass, std::move(old));
    lock.lock();
    while (!marks_.empty() && marks_.back().handed >= request.at) marks_.pop_back();
    // Marks from request.at on were dropped just above, so the deque stays in order of `handed`,
    // as the binary search in PlaceAt requires.
    marks_.push_back(*applying_);
    applying_.reset();
    // A range that had ended can produce again after the switch.
    voiceEnded_ = false;
    if (!failure.empty()) Failed(failure.c_str());
    changed_.notify_all();
}

std::vector<int16_t> LiveFeed::QueuedOld(const Request& request) const {
    const size_t channels = channels_, fade = size_t{timing_.fadeFrames} * channels;
    std::vector<int16_t> old;
    if (!request.fade) return old;
    old.reserve(fade);
    // Ends at the fade's length or at the queue's old end. For `at` 1000, `oldEnd` 4100 and a fade
    // of 220, frames 1000 to 1219 are copied.
    for (uint64_t k = request.at; k < request.oldEnd && old.size() < fade; ++k) {
        const int16_t* frame = &ring_[(k % timing_.queueFrames) * channels];
        old.insert(old.end(), frame, frame + channels);
    }
    return old;
}

void LiveFeed::MadeOld(const Request& request, Producing& p, std::vector<int16_t>& old) {
    const size_t channels = channels_, fade = size_t{timing_.fadeFrames} * channels;
    // The stale chunk fits only if it began exactly where the queue ended; otherwise the fading
    // sound would jump.
    if (request.fade && old.size() < fade && p.staleAt == request.oldEnd) {
        const size_t take = std::min(fade - old.size(), p.stale.size());
        old.insert(old.end(), p.stale.begin(), p.stale.begin() + static_cast<ptrdiff_t>(take));
    }
    // The voice makes up the rest: with a fade of 220, 100 frames queued and 50 stale, it gives 70
    // more. If it has ended, the fade stays shorter.
    while (request.fade && old.size() < fade) {
        const auto want = static_cast<uint32_t>((fade - old.size()) / channels);
        const uint32_t got = voice_->Next(std::min(want, timing_.chunkFrames), p.chunk.data(), 0, nullptr);
        if (got == 0) break;
        old.insert(old.end(), p.chunk.begin(), p.chunk.begin() + static_cast<ptrdiff_t>(got * channels));
    }
}

void LiveFeed::MakeChunk(std::unique_lock<std::mutex>& lock, Producing& p) {
    const size_t channels = channels_;
    // Noted under the lock, since a request may move writePos_ while the chunk is being made.
    const uint64_t at = writePos_, generation = generation_;
    const uint32_t n = std::min(timing_.chunkFrames, Room());
    lock.unlock();
    p.marks.clear();
    uint32_t got = 0;
    std::string failure;
    try {
        got = voice_->Next(n, p.chunk.data(), at, &p.marks);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    lock.lock();
    if (generation != generation_) {
        // Kept instead of thrown away: the voice is already past these frames, and the coming
        // crossfade may need them.
        p.stale.assign(p.chunk.begin(), p.chunk.begin() + static_cast<ptrdiff_t>(got * channels));
        p.staleAt = at;
        return;
    }
    if (!failure.empty()) return Failed(failure.c_str());
    for (uint32_t i = 0; i < got; ++i)
        std::copy_n(&p.chunk[i * channels], channels, &ring_[((at + i) % timing_.queueFrames) * channels]);
    writePos_ += got;
    marks_.insert(marks_.end(), p.marks.begin(), p.marks.end());
    // Fewer frames than asked for means that the voice reached its end.
    if (got < n) voiceEnded_ = true;
    changed_.notify_all();
}

uint32_t LiveFeed::Take(int16_t* to, uint32_t frames) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A wait for more than the queue can hold would not end. Half is within reach, as the producer
    // fills up until less than a chunk is free: 2050 of 4100 frames.
    const uint64_t want = std::min<uint64_t>(frames, timing_.queueFrames / 2);
    changed_.wait(lock, [&] {
        // An ended or failed voice ends the wait only without a pending request, which may still
        // bring more frames.
        return !running_ || writePos_ - readPos_ >= want || ((voiceEnded_ || !failure_.empty()) && !pending_);
    });
    if (!running_) return 0;
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(frames, writePos_ - readPos_));
    const size_t channels = channels_;
    for (uint32_t i = 0; i < n; ++i)
        std::copy_n(&ring_[((readPos_ + i) % timing_.queueFrames) * channels], channels, to + i * channels);
    readPos_ += n;
    // Places stay known for a while after their frames went: the device plays them later.
    while (marks_.size() > 1 && marks_[1].handed + timing_.historyFrames <= readPos_) marks_.pop_front();
    lock.unlock();
    // Tells the producer that there is room again.
    changed_.notify_all();
    return n;
}

bool LiveFeed::Finished() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !running_ || ((voiceEnded_ || !failure_.empty()) && !pending_ && readPos_ == writePos_);
}

uint64_t LiveFeed::Handed() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return readPos_;
}

LivePlace LiveFeed::PlaceOf(uint64_t handed) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return PlaceAt(handed);
}

LivePlace LiveFeed::PlaceAt(uint64_t handed) const {
    // The newest word counts first: the pending request, then the one being taken up, then the
    // marks. With no marks, either request answers for earlier frames too.
    if (pending_ && (handed >= pending_->at || marks_.empty())) {
        const LiveSpan& span = pending_->span;
        return {span.SourceAt(pending_->output), pending_->output, span.outputFrames, pending_->pass};
    }
    if (applying_ && (handed >= applying_->handed || marks_.empty()))
        return {applying_->span.SourceAt(applying_->output), applying_->output, applying_->span.outputFrames,
                applying_->pass};
    if (marks_.empty()) return {latestSpan_.rangeStart, 0, latestSpan_.outputFrames, 0};
    // Finds the last mark at or before `handed`; a frame older than every mark gets the first one.
    auto mark = std::upper_bound(marks_.begin(), marks_.end(), handed,
                                 [](uint64_t k, const Mark& m) { return k < m.handed; });
    if (mark != marks_.begin()) --mark;
    const LiveSpan& span = mark->span;
    // Counts on from the mark: a mark at 500 with output 200 puts frame 700 at output 400. A held
    // mark does not advance.
    uint64_t output = mark->output + (handed > mark->handed && !mark->held ? handed - mark->handed : 0);
    // Past the end a loop wraps, so output 400 of 300 becomes 100, while an unlooped range stays
    // at its end. The test for 0 frames avoids a division by zero.
    if (output >= span.outputFrames) output = mark->loop && span.outputFrames ? output % span.outputFrames : span.outputFrames;
    const auto frame = static_cast<uint32_t>(output);
    return {span.SourceAt(frame), frame, span.outputFrames, mark->pass};
}

LiveSettings LiveFeed::Settings() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The settings last asked for, which may not be heard yet, above all after ChangeAtPass.
    return latest_;
}

std::string LiveFeed::Failure() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

}  // namespace veltrano::engine
