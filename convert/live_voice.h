// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The live feed's producer side (live.cpp alone includes it).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "convert/live.h"

namespace veltrano::engine {

// What the producer plays: a cursor from an output frame on, looping or ending at the range
// end, and for the first frames after a change, the old output fading out under them. The
// repeats of a loop play the pre-rolled conversion, and the last frames of each pass
// crossfade into the frames of the pre-roll that come just before the range start.
class LiveFeed::Voice {
public:
    using GapSource = std::function<std::shared_ptr<const std::vector<int16_t>>()>;
    // The settings waiting for pass `pass`, if any; `begun`: the producer begins that pass.
    using PassSource = std::function<std::shared_ptr<const PassChange>(uint64_t pass, bool begun)>;

    Voice(uint16_t channels, uint32_t chunkFrames, uint32_t fadeFrames, GapSource gap, PassSource passes)
        : channels_(channels),
          planes_(channels, std::vector<int16_t>(chunkFrames)),
          seam_(channels, std::vector<int16_t>(fadeFrames)),
          weights_(fadeFrames),
          gapSource_(std::move(gap)),
          passSource_(std::move(passes)) {
        // A raised cosine: no corner where the fade begins or ends.
        const double pi = std::acos(-1.0);
        for (uint32_t i = 0; i < fadeFrames; ++i)
            weights_[i] = static_cast<float>(0.5 - 0.5 * std::cos(pi * (i + 0.5) / fadeFrames));
    }

    uint32_t FadeFrames() const { return static_cast<uint32_t>(weights_.size()); }

    // From output frame `output` of `cursor` (null: the one playing) on, in loop pass `pass`.
    // `old`, interleaved, fades out under the first frames; it is made as long as the fade
    // with silence.
    void Switch(std::shared_ptr<LiveRender> cursor, const Renders& renders, const LiveSettings& settings,
                const LiveSpan& span, uint32_t output, uint64_t pass, std::vector<int16_t> old) {
        if (cursor) {
            cursor_ = std::move(cursor);
            repeat_ = renders.repeat;
            skip_ = renders.skip;
        }
        loop_ = settings.loop;
        span_ = span;
        output_ = output;
        pass_ = pass;
        inserted_.clear();
        insertedUsed_ = 0;
        afterGap_ = false;
        gap_ = gapSource_();
        old_ = std::move(old);
        if (!old_.empty()) old_.resize(weights_.size() * channels_, 0);
        oldUsed_ = 0;
    }

    // Up to n (at most a chunk) interleaved frames into `out`; fewer once the range ended
    // without loop. A loop back to the range start is marked at `at` plus its offset.
    uint32_t Next(uint32_t n, int16_t* out, uint64_t at, std::vector<Mark>* marks) {
        uint32_t done = 0;
        while (cursor_ && done < n) {
            if (Inserting()) {
                done += Insert(n - done, out + size_t{done} * channels_);
                if (!Inserting() && marks) marks->push_back({at + done, span_, 0, loop_, pass_});
                continue;
            }
            if (output_ >= End()) {
                if (!loop_ || span_.outputFrames == 0) break;
                output_ = 0;
                ++pass_;
                if (marks) TakePassChange();
                BeginGap();
                if (marks) marks->push_back({at + done, span_, 0, loop_, pass_, Inserting()});
                continue;
            }
            const uint32_t count = std::min(n - done, End() - output_);
            int16_t* to[kMaxChannels] = {};
            for (int c = 0; c < channels_; ++c) to[c] = planes_[c].data();
            FillPass(output_, count, to);
            CrossfadeIntoRepeat(output_, count);
            FadeInAfterGap(output_, count);
            int16_t* frame = out + size_t{done} * channels_;
            for (uint32_t i = 0; i < count; ++i)
                for (int c = 0; c < channels_; ++c) *frame++ = planes_[c][i];
            output_ += count;
            done += count;
        }
        FadeOld(out, done);
        return done;
    }

private:
    // Where the pass ends: the repeats may be a frame or two shorter than the range's own
    // conversion.
    uint32_t End() const {
        if (!Repeating()) return span_.outputFrames;
        const uint32_t repeatFrames = repeat_->Span().outputFrames;
        return std::min(span_.outputFrames, repeatFrames > skip_ ? repeatFrames - skip_ : 0);
    }
    bool Repeating() const { return pass_ > 0 && repeat_; }

    void FillPass(uint32_t first, uint32_t count, int16_t* const* to) {
        if (Repeating())
            repeat_->Fill(first + skip_, count, to);
        else
            cursor_->Fill(first, count, to);
    }

    bool Gap() const { return gap_ && !gap_->empty(); }

    // Settings waiting for the pass just begun take over from its first frame.
    void TakePassChange() {
        const std::shared_ptr<const PassChange> change = passSource_(pass_, true);
        if (!change) return;
        cursor_ = change->renders.range;
        repeat_ = change->renders.repeat;
        skip_ = change->renders.skip;
        span_ = cursor_->Span();
        loop_ = change->settings.loop;
    }

    // The repeat the pass's end crossfades into: the next pass's settings' when they wait.
    std::pair<LiveRender*, uint32_t> NextRepeat() const {
        if (const std::shared_ptr<const PassChange> change = passSource_(pass_ + 1, false))
            return {change->renders.repeat.get(), change->renders.skip};
        return {repeat_.get(), skip_};
    }
    bool Inserting() const { return insertedUsed_ < inserted_.size(); }

    // At a seam with a gap: the gap's frames, then the pre-roll's last frames fading in.
    void BeginGap() {
        inserted_.clear();
        insertedUsed_ = 0;
        afterGap_ = Gap();
        if (Gap()) inserted_ = *gap_;
        gap_ = gapSource_();
        if (!afterGap_ || !repeat_) return;
        const uint32_t fade = std::min(FadeFrames(), skip_);
        int16_t* into[kMaxChannels] = {};
        for (int c = 0; c < channels_; ++c) into[c] = seam_[c].data();
        repeat_->Fill(skip_ - fade, fade, into);
        for (uint32_t i = 0; i < fade; ++i)
            for (int c = 0; c < channels_; ++c)
                inserted_.push_back(static_cast<int16_t>(std::lrint(seam_[c][i] * weights_[i])));
        afterGap_ = false;  // the repeat itself starts at full level
    }

    // Up to n inserted frames into `out`.
    uint32_t Insert(uint32_t n, int16_t* out) {
        const size_t left = (inserted_.size() - insertedUsed_) / channels_;
        const auto count = static_cast<uint32_t>(std::min<size_t>(n, left));
        std::copy_n(inserted_.begin() + static_cast<ptrdiff_t>(insertedUsed_), size_t{count} * channels_, out);
        insertedUsed_ += size_t{count} * channels_;
        return count;
    }

    // A pass after a gap without a pre-roll fades in over its first frames.
    void FadeInAfterGap(uint32_t first, uint32_t count) {
        if (!afterGap_) return;
        for (uint32_t k = first; k < std::min(first + count, FadeFrames()); ++k)
            for (int c = 0; c < channels_; ++c)
                planes_[c][k - first] = static_cast<int16_t>(std::lrint(planes_[c][k - first] * weights_[k]));
        if (first + count >= FadeFrames()) afterGap_ = false;
    }

    // The pass's frames [first, first + count) in planes_: those within the fade before its
    // end mix into the pre-roll's frames that lead into the next repeat's first, or into the
    // silence of a gap.
    void CrossfadeIntoRepeat(uint32_t first, uint32_t count) {
        if (!loop_) return;
        const uint32_t end = End();
        if (first + count + FadeFrames() < end) return;  // far from the end
        const auto [repeat, skip] = NextRepeat();
        if (!repeat && !Gap()) return;
        const uint32_t fade = std::min({FadeFrames(), end, Gap() ? end : skip});
        const uint32_t from = std::max(first, end - fade), to = std::min(first + count, end);
        if (fade == 0 || from >= to) return;
        int16_t* into[kMaxChannels] = {};
        for (int c = 0; c < channels_; ++c) into[c] = seam_[c].data();
        if (Gap())
            for (int c = 0; c < channels_; ++c) std::fill_n(seam_[c].begin(), to - from, int16_t{0});
        else
            repeat->Fill(skip - (end - from), to - from, into);
        for (uint32_t k = from; k < to; ++k) {
            const float w = weights_[k - (end - fade)];
            for (int c = 0; c < channels_; ++c) {
                int16_t& sample = planes_[c][k - first];
                const float pass = sample, next = seam_[c][k - from];
                sample = static_cast<int16_t>(std::lrint(pass + (next - pass) * w));
            }
        }
    }

    // The old output of a change fading out under the first frames after it.
    void FadeOld(int16_t* out, uint32_t done) {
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
    }

    int channels_;
    std::vector<std::vector<int16_t>> planes_;
    std::vector<std::vector<int16_t>> seam_;  // the pre-roll frames a pass's end fades into
    std::vector<float> weights_;  // of the new output, over the fade
    std::shared_ptr<LiveRender> cursor_;
    std::shared_ptr<LiveRender> repeat_;
    uint32_t skip_ = 0;
    LiveSpan span_;
    uint32_t output_ = 0;
    uint64_t pass_ = 0;
    bool loop_ = false;
    std::vector<int16_t> old_;
    uint32_t oldUsed_ = 0;
    GapSource gapSource_;
    PassSource passSource_;
    std::shared_ptr<const std::vector<int16_t>> gap_;  // before the next repeat
    std::vector<int16_t> inserted_;  // interleaved, being played before a repeat
    size_t insertedUsed_ = 0;        // samples of it played
    bool afterGap_ = false;          // the pass follows a gap and fades in
};

}  // namespace veltrano::engine
