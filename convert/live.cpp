// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/live.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "convert/conversion.h"

namespace veltrano::engine {

namespace {

// The same output for the same frames: only the loop may differ.
bool SameConversion(const LiveSettings& a, const LiveSettings& b) {
    return a.rangeStart == b.rangeStart && a.rangeEnd == b.rangeEnd && a.chain == b.chain && a.rate == b.rate;
}

LiveSpan SpanOf(uint32_t rangeStart, uint32_t frames, uint32_t outputFrames, const ConversionChain& chain) {
    return {rangeStart, frames, outputFrames, chain.speed ? double{chain.speed->factor} : 1.0};
}

}  // namespace

// ---- LiveSpan ----------------------------------------------------------------------------

uint32_t LiveSpan::OutputAt(uint32_t source) const {
    const uint32_t offset = source <= rangeStart ? 0 : std::min(source - rangeStart, frames);
    const double output = std::nearbyint(offset / stretch);
    return output >= outputFrames ? outputFrames : static_cast<uint32_t>(output);
}

uint32_t LiveSpan::SourceAt(uint32_t output) const {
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
    span_ = SpanOf(rangeStart, frames, conversion_->OutputFrames(), chain);
}

LiveCursor::~LiveCursor() = default;

void LiveCursor::Fill(uint32_t first, uint32_t count, int16_t* const* to) {
    for (uint32_t done = 0; done < count;) {
        const MadeFrames made = worker_->Make(first + done, first + count);
        for (int c = 0; c < channels_; ++c) std::copy_n(made.at[c], made.count, to[c] + done);
        done += made.count;
    }
}

// ---- the producer's voice ----------------------------------------------------------------

// What the producer plays: a cursor from an output frame on, looping or ending at the range
// end, and while a change is new, the old output fading out under it.
class LiveFeed::Voice {
public:
    Voice(uint16_t channels, uint32_t chunkFrames, uint32_t fadeFrames)
        : channels_(channels), planes_(channels, std::vector<int16_t>(chunkFrames)), weights_(fadeFrames) {
        // A raised cosine: no corner where the fade begins or ends.
        const double pi = std::acos(-1.0);
        for (uint32_t i = 0; i < fadeFrames; ++i)
            weights_[i] = static_cast<float>(0.5 - 0.5 * std::cos(pi * (i + 0.5) / fadeFrames));
    }

    uint32_t FadeFrames() const { return static_cast<uint32_t>(weights_.size()); }

    // From output frame `output` of `cursor` (null: the one playing) on. `old`, interleaved,
    // fades out under the first frames; it is made as long as the fade with silence.
    void Switch(std::shared_ptr<LiveRender> cursor, const LiveSettings& settings, const LiveSpan& span,
                uint32_t output, std::vector<int16_t> old) {
        if (cursor) cursor_ = std::move(cursor);
        loop_ = settings.loop;
        span_ = span;
        output_ = output;
        old_ = std::move(old);
        if (!old_.empty()) old_.resize(weights_.size() * channels_, 0);
        oldUsed_ = 0;
    }

    // Up to n (at most a chunk) interleaved frames into `out`; fewer once the range ended
    // without loop. A loop back to the range start is marked at `at` plus its offset.
    uint32_t Next(uint32_t n, int16_t* out, uint64_t at, std::vector<Mark>* marks) {
        uint32_t done = 0;
        while (cursor_ && done < n) {
            if (output_ >= span_.outputFrames) {
                if (!loop_ || span_.outputFrames == 0) break;
                output_ = 0;
                if (marks) marks->push_back({at + done, span_, 0, loop_});
            }
            const uint32_t count = std::min(n - done, span_.outputFrames - output_);
            int16_t* to[kMaxChannels] = {};
            for (int c = 0; c < channels_; ++c) to[c] = planes_[c].data();
            cursor_->Fill(output_, count, to);
            int16_t* frame = out + size_t{done} * channels_;
            for (uint32_t i = 0; i < count; ++i)
                for (int c = 0; c < channels_; ++c) *frame++ = planes_[c][i];
            output_ += count;
            done += count;
        }
        const uint32_t fade = old_.empty() ? 0 : FadeFrames();
        for (uint32_t i = 0; i < done && oldUsed_ < fade; ++i, ++oldUsed_) {
            const float w = weights_[oldUsed_];
            for (int c = 0; c < channels_; ++c) {
                int16_t& sample = out[size_t{i} * channels_ + c];
                const float old = old_[size_t{oldUsed_} * channels_ + c];
                // Between two 16-bit values: no clipping needed.
                sample = static_cast<int16_t>(std::lrint(old + (static_cast<float>(sample) - old) * w));
            }
        }
        return done;
    }

private:
    int channels_;
    std::vector<std::vector<int16_t>> planes_;
    std::vector<float> weights_;  // of the new output, over the fade
    std::shared_ptr<LiveRender> cursor_;
    LiveSpan span_;
    uint32_t output_ = 0;
    bool loop_ = false;
    std::vector<int16_t> old_;
    uint32_t oldUsed_ = 0;
};

// ---- LiveFeed ------------------------------------------------------------------------------

LiveFeed::Timing LiveFeed::Timing::For(int32_t rate) {
    const uint32_t r = static_cast<uint32_t>(std::max(rate, 8000));
    const uint32_t chunk = r / 43;  // about 23 ms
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
    voice_ = std::make_unique<Voice>(channels_, timing_.chunkFrames, timing_.fadeFrames);
    producer_ = std::thread([this] { Produce(); });
}

LiveFeed::~LiveFeed() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        running_ = false;
    }
    changed_.notify_all();
    producer_.join();
}

std::shared_ptr<LiveRender> LiveFeed::MakeCursor(const LiveSettings& settings) const {
    const uint32_t end = std::min(settings.rangeEnd, sourceFrames_);
    const uint32_t start = std::min(settings.rangeStart, end);
    return maker_(channels_, start, end - start, settings,
                  [this, start](uint64_t first, uint32_t count, int16_t* const* to) { read_(start + first, count, to); });
}

void LiveFeed::Start(const LiveSettings& settings, uint32_t from) {
    std::shared_ptr<LiveRender> cursor = MakeCursor(settings);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Request request;
        request.restart = true;
        request.span = cursor->Span();
        request.output = from >= settings.rangeStart && from < settings.rangeEnd ? request.span.OutputAt(from) : 0;
        request.cursor = std::move(cursor);
        request.settings = settings;
        pending_ = std::move(request);
        readPos_ = writePos_ = 0;
        marks_.clear();
        ++generation_;
        latest_ = settings;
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
    if (!pending_) {
        Request request;
        request.at = readPos_;
        request.oldEnd = writePos_;
        request.settings = latest_;
        request.span = latestSpan_;
        request.output = PlaceAt(readPos_).outputFrame;
        pending_ = std::move(request);
        writePos_ = readPos_;
    }
    ++generation_;
    return *pending_;
}

uint64_t LiveFeed::Change(const LiveSettings& settings) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (SameConversion(settings, latest_)) {
            if (settings.loop == latest_.loop) return readPos_;
            latest_.loop = settings.loop;
            if (running_) Pending().settings.loop = settings.loop;
            changed_.notify_all();
            return readPos_;
        }
    }
    std::shared_ptr<LiveRender> cursor = MakeCursor(settings);
    uint64_t at = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) {
            latest_ = settings;
            latestSpan_ = cursor->Span();
            return readPos_;
        }
        // Taken up with what plays now, before that becomes the latest.
        Request& request = Pending();
        latest_ = settings;
        latestSpan_ = cursor->Span();
        const LiveSpan now = request.span;
        const bool ended = !request.settings.loop && request.output >= now.outputFrames;
        const uint32_t source = now.SourceAt(request.output);
        const LiveSpan& next = latestSpan_;
        if (ended)
            request.output = next.outputFrames;
        else if (source >= next.rangeStart && source < next.rangeStart + next.frames)
            request.output = next.OutputAt(source);
        else
            request.output = 0;
        request.cursor = std::move(cursor);
        request.settings = settings;
        request.span = next;
        request.fade = !request.restart;
        at = request.at;
    }
    changed_.notify_all();
    return at;
}

void LiveFeed::Jump(uint32_t to) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        Request& request = Pending();
        const LiveSpan& span = request.span;
        const uint32_t last = span.frames ? span.rangeStart + span.frames - 1 : span.rangeStart;
        request.output = span.OutputAt(std::clamp(to, span.rangeStart, last));
        request.fade = !request.restart;
    }
    changed_.notify_all();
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
    uint64_t staleAt = 0;
    std::vector<Mark> marks;
};

void LiveFeed::Produce() {
    Producing p;
    p.chunk.resize(size_t{timing_.chunkFrames} * channels_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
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
    failure_ = what && *what ? what : "the sound cannot be read";
    changed_.notify_all();
}

void LiveFeed::TakeUp(std::unique_lock<std::mutex>& lock, Producing& p) {
    Request request = std::move(*pending_);
    pending_.reset();
    applying_ = Mark{request.at, request.span, request.output, request.settings.loop};
    std::vector<int16_t> old = QueuedOld(request);
    lock.unlock();
    std::string failure;
    try {
        MadeOld(request, p, old);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    p.stale.clear();
    if (request.restart) old.clear();
    voice_->Switch(std::move(request.cursor), request.settings, request.span, request.output, std::move(old));
    lock.lock();
    while (!marks_.empty() && marks_.back().handed >= request.at) marks_.pop_back();
    marks_.push_back(*applying_);
    applying_.reset();
    voiceEnded_ = false;
    if (!failure.empty()) Failed(failure.c_str());
    changed_.notify_all();
}

std::vector<int16_t> LiveFeed::QueuedOld(const Request& request) const {
    const size_t channels = channels_, fade = size_t{timing_.fadeFrames} * channels;
    std::vector<int16_t> old;
    if (!request.fade) return old;
    old.reserve(fade);
    for (uint64_t k = request.at; k < request.oldEnd && old.size() < fade; ++k) {
        const int16_t* frame = &ring_[(k % timing_.queueFrames) * channels];
        old.insert(old.end(), frame, frame + channels);
    }
    return old;
}

void LiveFeed::MadeOld(const Request& request, Producing& p, std::vector<int16_t>& old) {
    const size_t channels = channels_, fade = size_t{timing_.fadeFrames} * channels;
    if (request.fade && old.size() < fade && p.staleAt == request.oldEnd) {
        const size_t take = std::min(fade - old.size(), p.stale.size());
        old.insert(old.end(), p.stale.begin(), p.stale.begin() + static_cast<ptrdiff_t>(take));
    }
    while (request.fade && old.size() < fade) {
        const auto want = static_cast<uint32_t>((fade - old.size()) / channels);
        const uint32_t got = voice_->Next(std::min(want, timing_.chunkFrames), p.chunk.data(), 0, nullptr);
        if (got == 0) break;
        old.insert(old.end(), p.chunk.begin(), p.chunk.begin() + static_cast<ptrdiff_t>(got * channels));
    }
}

void LiveFeed::MakeChunk(std::unique_lock<std::mutex>& lock, Producing& p) {
    const size_t channels = channels_;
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
        p.stale.assign(p.chunk.begin(), p.chunk.begin() + static_cast<ptrdiff_t>(got * channels));
        p.staleAt = at;
        return;
    }
    if (!failure.empty()) return Failed(failure.c_str());
    for (uint32_t i = 0; i < got; ++i)
        std::copy_n(&p.chunk[i * channels], channels, &ring_[((at + i) % timing_.queueFrames) * channels]);
    writePos_ += got;
    marks_.insert(marks_.end(), p.marks.begin(), p.marks.end());
    if (got < n) voiceEnded_ = true;
    changed_.notify_all();
}

uint32_t LiveFeed::Take(int16_t* to, uint32_t frames) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t want = std::min<uint64_t>(frames, timing_.queueFrames / 2);
    changed_.wait(lock, [&] {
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
    if (pending_ && (handed >= pending_->at || marks_.empty())) {
        const LiveSpan& span = pending_->span;
        return {span.SourceAt(pending_->output), pending_->output, span.outputFrames};
    }
    if (applying_ && (handed >= applying_->handed || marks_.empty()))
        return {applying_->span.SourceAt(applying_->output), applying_->output, applying_->span.outputFrames};
    if (marks_.empty()) return {latestSpan_.rangeStart, 0, latestSpan_.outputFrames};
    auto mark = std::upper_bound(marks_.begin(), marks_.end(), handed,
                                 [](uint64_t k, const Mark& m) { return k < m.handed; });
    if (mark != marks_.begin()) --mark;
    const LiveSpan& span = mark->span;
    uint64_t output = mark->output + (handed > mark->handed ? handed - mark->handed : 0);
    if (output >= span.outputFrames) output = mark->loop && span.outputFrames ? output % span.outputFrames : span.outputFrames;
    const auto frame = static_cast<uint32_t>(output);
    return {span.SourceAt(frame), frame, span.outputFrames};
}

LiveSettings LiveFeed::Settings() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

std::string LiveFeed::Failure() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

}  // namespace veltrano::engine
