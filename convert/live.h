// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A range heard while it converts: LiveCursor gives the chain's output for a range from any
// output frame on, frame for frame what ConvertChain gives for the whole range; LiveFeed keeps
// a short queue of it ahead of an audio device on a thread of its own, loops the range, and
// follows a change of the settings at the source position reached, crossfading from the old
// output into the changed one. A loop's repeats after the first are converted from a pre-roll
// before the range (where the source has it), so that they start at full level, and the end
// of each pass crossfades into that pre-roll. No Qt, no files.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "convert/chain.h"
#include "convert/conversion_error.h"
#include "sound/sound_buffer.h"

namespace veltrano::engine {

class Conversion;
class ConversionWorker;

// How the output of one conversion of a range lines up with the source: output frame o plays
// source frame rangeStart + o * stretch (the pitch change keeps time).
struct LiveSpan {
    uint32_t rangeStart = 0;
    uint32_t frames = 0;        // of the range
    uint32_t outputFrames = 0;  // of its conversion
    double stretch = 1;         // the speed ratio

    // The output frame nearest to source frame `source`, within [0, outputFrames].
    uint32_t OutputAt(uint32_t source) const;
    // The source frame output frame `output` plays, within the range and its end.
    uint32_t SourceAt(uint32_t output) const;
};

// One conversion of a range, able to give its output from any output frame on. LiveCursor
// is the one the feed makes for every method; a test plugs in another.
class LiveRender {
public:
    virtual ~LiveRender() = default;
    virtual const LiveSpan& Span() const = 0;
    // Output frames [first, first + count) into to[c][0 .. count), first + count <= outputFrames.
    // Cheapest when each call begins where the one before ended.
    virtual void Fill(uint32_t first, uint32_t count, int16_t* const* to) = 0;
};

// A range's conversion by the chain's method, from any output frame, through one worker of
// the conversion (conversion.h): it keeps what the next fill needs, so that fills one after
// the other cost what one run costs (the smooth method's worker keeps the cell it made last).
class LiveCursor final : public LiveRender {
public:
    // `read` gives frames of the range (its frame 0 is the range's first), on the thread that
    // calls Fill. `rate` times what the method measures in seconds (0: 44.1 kHz).
    // ConversionError as ConversionStream gives it.
    LiveCursor(uint16_t channels, uint32_t rangeStart, uint32_t frames, const ConversionChain& chain,
               FrameReader read, int32_t rate = 0);
    ~LiveCursor() override;
    LiveCursor(const LiveCursor&) = delete;
    LiveCursor& operator=(const LiveCursor&) = delete;

    const LiveSpan& Span() const override { return span_; }
    void Fill(uint32_t first, uint32_t count, int16_t* const* to) override;

private:
    uint16_t channels_;
    LiveSpan span_;
    std::unique_ptr<Conversion> conversion_;
    FrameReader read_;
    std::unique_ptr<ConversionWorker> worker_;
};

// What the feed plays.
struct LiveSettings {
    uint32_t rangeStart = 0;  // source frames [rangeStart, rangeEnd)
    uint32_t rangeEnd = 0;
    ConversionChain chain;
    bool loop = false;  // at the range end, on from its start without a gap
    int32_t rate = 0;   // the source's: it times what a method measures in seconds
};

// Makes the conversion that plays `settings` for source frames [rangeStart, rangeStart +
// frames); `read` gives frames of the range from its first. Never null: ConversionError for
// settings it cannot use. The default makes a LiveCursor.
using LiveRenderMaker = std::function<std::unique_ptr<LiveRender>(
    uint16_t channels, uint32_t rangeStart, uint32_t frames, const LiveSettings& settings, FrameReader read)>;

// Where a frame handed to the device stands.
struct LivePlace {
    uint32_t sourceFrame = 0;   // in the source
    uint32_t outputFrame = 0;   // in the range's conversion (outputFrames: past its end)
    uint32_t outputFrames = 0;  // of that conversion
    uint64_t pass = 0;          // of the loop since Start: 0 the first, 1 its first repeat, ...
};

// Source frames a repeat of a loop converts before the range start: more than the first
// segment of each change fades in over.
uint32_t LivePreRollFrames(const ConversionChain& chain);

// Converted frames for an audio device, produced ahead of it on a thread of its own.
class LiveFeed {
public:
    struct Timing {
        uint32_t queueFrames;    // produced ahead of the device at most
        uint32_t chunkFrames;    // produced at a time, at most a quarter of the queue
        uint32_t fadeFrames;     // the crossfade into changed settings
        uint32_t historyFrames;  // how long after it was handed out a frame's place is known
        // About 93 ms of queue in chunks of a quarter, a 5 ms crossfade, 4 s of history.
        static Timing For(int32_t rate);
    };

    // `read` gives frames of the whole source, [0, sourceFrames), on the feed's thread; an
    // exception from it ends the feed with its text as Failure().
    LiveFeed(uint16_t channels, uint32_t sourceFrames, FrameReader read, Timing timing,
             LiveRenderMaker maker = {});
    ~LiveFeed();
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    // Plays `settings` from source frame `from` on, or from the range start when `from` lies
    // outside the range, with nothing handed out yet. ConversionError for settings the chain
    // refuses (nothing changes then).
    void Start(const LiveSettings& settings, uint32_t from);
    // The next frame handed out plays the new settings at the source position reached (at
    // the new range's start when that position lies outside it), crossfaded from the old
    // output; when only the loop changed, the output goes on unchanged. ConversionError keeps
    // the old settings playing. Returns how many frames since Start are handed out before
    // the first that plays the new settings.
    uint64_t Change(const LiveSettings& settings);
    // `settings` from the start of loop pass `pass` on, where that pass begins (the pass before
    // crossfades into their pre-roll). False, with nothing changed, when the
    // feed has made that pass already or is not playing: Change then. ConversionError.
    bool ChangeAtPass(const LiveSettings& settings, uint64_t pass);
    // The next frame handed out plays source frame `to` (kept inside the range), crossfaded.
    void Jump(uint32_t to);
    // Take hands out nothing more.
    void Stop();
    // Interleaved frames played before every repeat of a loop from the next one on (a pause,
    // a count-in): the pass before fades out into them, the repeat fades in after them, and
    // the place stays at the range start meanwhile. Empty: none.
    void SetGap(std::vector<int16_t> frames);

    // The device's side: up to `frames` interleaved frames into `to`, waiting until they are
    // there. Fewer only at the end of a range played without loop; 0 once Finished().
    uint32_t Take(int16_t* to, uint32_t frames);
    // Everything was handed out: the range ended without loop, the reader failed, or Stop.
    bool Finished() const;
    // Frames handed out since Start.
    uint64_t Handed() const;
    // Where the frame counted `handed` since Start stands (the next one to go: Handed()).
    LivePlace PlaceOf(uint64_t handed) const;
    LiveSettings Settings() const;
    // What the reader said when it failed; empty while it has not.
    std::string Failure() const;

private:
    struct Mark {
        uint64_t handed;  // where a stretch of one conversion begins in what is handed out
        LiveSpan span;
        uint32_t output;  // its first output frame
        bool loop;
        uint64_t pass;      // of the loop
        bool held = false;  // frames put in before a repeat: the place stays at `output`
    };
    // The conversions of a setting: of the range, and of the range with a pre-roll for the
    // repeats (null where the source has no room for it).
    struct Renders {
        std::shared_ptr<LiveRender> range, repeat;
        uint32_t skip = 0;  // the repeat's output frame at the range start
    };
    // Settings waiting for the start of a pass.
    struct PassChange {
        uint64_t pass;
        Renders renders;
        LiveSettings settings;
    };
    struct Request {
        bool restart = false;                // Start: nothing queued, no crossfade
        std::shared_ptr<LiveRender> cursor;  // null: the one playing
        Renders renders;
        LiveSettings settings;
        LiveSpan span;
        uint32_t output = 0;  // where the new output begins
        bool fade = false;
        uint64_t at = 0;      // the first frame handed out that plays it
        uint64_t oldEnd = 0;  // the queue then ended here: [at, oldEnd) is the old output
        uint64_t pass = 0;
    };
    class Voice;
    struct Producing;

    void Produce();
    // Takes up the pending request: the voice switches to it, the old output fading out
    // under its first frames.
    void TakeUp(std::unique_lock<std::mutex>& lock, Producing& p);
    // The old output a change fades out, as far as the queue holds it from the change's
    // frame on (under the lock).
    std::vector<int16_t> QueuedOld(const Request& request) const;
    // Then what was made after the queue's end, and the old voice going on (without it).
    void MadeOld(const Request& request, Producing& p, std::vector<int16_t>& old);
    // One chunk more into the queue, unless a request made it stale while it was made.
    void MakeChunk(std::unique_lock<std::mutex>& lock, Producing& p);
    // Ends the feed with the reader's failure (under the lock).
    void Failed(const char* what);
    Request& Pending();
    LivePlace PlaceAt(uint64_t handed) const;
    uint32_t Room() const { return static_cast<uint32_t>(timing_.queueFrames - (writePos_ - readPos_)); }
    Renders MakeRenders(const LiveSettings& settings) const;

    const uint16_t channels_;
    const uint32_t sourceFrames_;
    const FrameReader read_;
    const Timing timing_;
    const LiveRenderMaker maker_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int16_t> ring_;  // queueFrames interleaved frames; handed frame k at k % queueFrames
    uint64_t readPos_ = 0;       // frames handed out
    uint64_t writePos_ = 0;      // frames produced
    std::deque<Mark> marks_;
    std::optional<Request> pending_;
    std::optional<Mark> applying_;  // the request the producer is taking up, until it is marked
    uint64_t generation_ = 0;  // rises with every request: a chunk made before it is stale
    LiveSettings latest_;      // as last requested
    std::shared_ptr<const std::vector<int16_t>> gap_;
    std::shared_ptr<const PassChange> passChange_;
    uint64_t passReached_ = 0;  // the latest pass the producer began
    LiveSpan latestSpan_;
    bool running_ = false;     // between Start and Stop
    bool voiceEnded_ = false;  // the output reached the range end without loop
    std::string failure_;
    bool quit_ = false;

    std::unique_ptr<Voice> voice_;  // the producer's own
    std::thread producer_;
};

}  // namespace veltrano::engine
