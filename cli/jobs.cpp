// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/jobs.h"

#include <cstdio>
#include <memory>
#include <utility>
#include <optional>

#include "parameters/chosen_conversion.h"
#include "parameters/parameters.h"
#include "convert/stream.h"
#include "sound/sound_file.h"
#include "sound/sound_sink.h"

namespace engine = veltrano::engine;

namespace {

SoundFile OpenInput(const std::string& path) {
    SoundFile file;
    std::string reason;
    if (file.Open(path, &reason) != SoundResult::kOk) throw FileError(path, reason);
    return file;
}

// A one-line bar, redrawn in place; only used when stderr is a terminal.
class ProgressBar {
public:
    ProgressBar(bool enabled, std::string name) : enabled_(enabled), name_(std::move(name)) {}
    // A stage cut short by an error ends its line where it stood.
    ~ProgressBar() {
        if (shown_ >= 0) std::fputc('\n', stderr);
    }

    engine::ProgressReceiver Stage(const char* label) {
        Finish();
        if (!enabled_) return {};
        label_ = label;
        shown_ = -1;
        Draw(0);
        return [this](int position) { Draw(position); };
    }

    void Finish() {
        if (shown_ < 0) return;
        Draw(100);
        std::fputc('\n', stderr);
        shown_ = -1;
    }

private:
    void Draw(int position) {
        if (position == shown_) return;
        shown_ = position < 0 ? 0 : position > 100 ? 100 : position;
        constexpr int kWidth = 30;
        const int filled = shown_ * kWidth / 100;
        std::fprintf(stderr, "\r%s %s [%.*s%*s] %3d%%", name_.c_str(), label_,
                     filled, "##############################", kWidth - filled, "", shown_);
        std::fflush(stderr);
    }

    bool enabled_;
    std::string name_;
    const char* label_ = "";
    int shown_ = -1;
};

}  // namespace

std::string InfoText(const std::string& path) {
    const SoundFile file = OpenInput(path);
    const SoundInfo& info = file.Info();
    // The header's count stays what is shown; a file that holds fewer frames says so.
    std::string frames = std::to_string(info.declaredFrames);
    if (info.heldFrames < info.declaredFrames) frames += " (file holds " + std::to_string(info.heldFrames) + ")";
    std::string text = path + "\n";
    text += "  Channels    " + std::to_string(info.channels) + " ch\n";
    text += "  Frames      " + frames + "\n";
    text += "  SampleBits  " + SampleBitsText(info) + "\n";
    text += "  SampleRate  " + std::to_string(info.rate) + " Hz\n";
    text += "  PlayTime    " + PlayTimeText(info.declaredFrames, info.rate) + "\n";
    return text;
}

namespace {

// A read or write that failed inside the stream, carried out to the file it concerns.
struct StreamFailure {
    bool reading;
    SoundResult result;
};

const char* StageLabel(bool pitch, bool speed) {
    if (pitch && speed) return "Converting Pitch and Speed...";
    if (pitch) return "Converting Pitch...";
    if (speed) return "Converting Speed...";
    return "Copying...";
}

}  // namespace

// The range of the settings in frames of the file. The end first, from the whole file; then
// the start, which may not pass it. The whole file is the frames it holds, whatever its
// header claims.
std::pair<uint32_t, uint32_t> RangeOf(const SoundFile& file, const ConvertSettings& settings) {
    const int32_t rate = file.Rate();
    const uint32_t frames = file.HeldFrames();
    uint32_t rangeEnd = frames;
    if (settings.toSeconds) rangeEnd = RangeEndFromSeconds(*settings.toSeconds, rate, frames, 0);
    uint32_t rangeStart = 0;
    if (settings.fromSeconds) rangeStart = RangeStartFromSeconds(*settings.fromSeconds, rate, rangeEnd);
    return {rangeStart, rangeEnd};
}

namespace {

// "an AIFF", "a WAV", ...: the type as a message names it.
const char* TypeWithArticle(OutputType type) {
    switch (type) {
        case OutputType::kAiff: return "an AIFF";
        case OutputType::kWav: return "a WAV";
        case OutputType::kFlac: return "a FLAC";
        case OutputType::kOgg: return "an Ogg Vorbis";
        case OutputType::kOpus: return "an Opus";
        case OutputType::kMp3: return "an MP3";
    }
    return "a";
}

}  // namespace

// Some types hold a bounded number of frames (AIFF and WAV: 4 GiB of samples, their headers
// besides); past that the writer would refuse, but the cause is the input's length or the
// slow speed, not the output.
void CheckFitsTheOutput(const std::string& input, const engine::ConversionStream& stream, const SoundSink& sink,
                        uint16_t channels, OutputType type, bool slowed) {
    const std::optional<uint64_t> mostFrames = sink.MostFrames(channels);
    if (!mostFrames || stream.OutputFrames() <= *mostFrames) return;
    const std::string most = std::to_string(*mostFrames) + " frames, the most " + TypeWithArticle(type) +
                             " file of " + std::to_string(channels) + " channels holds.";
    if (slowed)
        throw FileError(input, "The speed ratio is too small for this sound: the result would be longer than " + most);
    throw FileError(input, "The sound is too long for this type of output: its " +
                               std::to_string(stream.OutputFrames()) + " frames are more than " + most);
}

void ConvertFile(const std::string& input, const std::string& output,
                 const ConvertSettings& settings) {
    const std::optional<OutputType> type = OutputTypeOf(output);
    if (!type) throw FileError(output, "cannot write: " + UnknownTypeText(output));
    const SoundFile file = OpenInput(input);
    const auto range = RangeOf(file, settings);
    const uint32_t rangeStart = range.first;
    const uint32_t rangeEnd = range.second;
    if (!settings.ratioRefusal.empty()) throw FileError(input, settings.ratioRefusal);
    // Factors of 1 leave their conversion out, as the window's Convert does.
    const int32_t rate = file.Rate();
    const engine::ConversionChain chain =
        ChosenConversion{settings.pitchFactor,    settings.speedFactor, settings.pitchSegmentMs,
                         settings.speedSegmentMs, settings.method,      settings.keepFormants}
            .ChainAt(rate);
    const uint16_t channels = file.Channels();
    const std::unique_ptr<SoundSink> sink = MakeSoundSink(*type);
    // What the input says of itself, and what was changed; AIFF files are written without.
    if (*type != OutputType::kAiff)
        sink->SetTags(WithNote(file.Tags(), ChangeText(settings.pitchFactor, settings.speedFactor)));

    // The range is never held whole: pieces are read, converted and written as they go,
    // with the bytes the whole-buffer conversion would give.
    try {
        const engine::ConversionStream stream(channels, rangeEnd - rangeStart, chain, rate);
        CheckFitsTheOutput(input, stream, *sink, channels, *type, chain.speed && settings.speedFactor < 1);
        const SoundResult begun = sink->Begin(output.c_str(), channels, rate, stream.OutputFrames(), file.Identity());
        if (begun != SoundResult::kOk) throw FileError(output, "cannot write: " + sink->ErrorText(begun));
        // Compressed data decodes, and encoders take frames, one after the other.
        const engine::FrameOrder order = file.Info().readsInOrder || !sink->TakesAnyOrder()
                                             ? engine::FrameOrder::kInOrder
                                             : engine::FrameOrder::kAny;
        {
            ProgressBar bar(settings.showProgress, input);
            stream.Run(
                [&](uint64_t first, uint32_t count, int16_t* const* to) {
                    const SoundResult read = file.Read(rangeStart + first, count, to);
                    if (read != SoundResult::kOk) throw StreamFailure{true, read};
                },
                [&](uint64_t first, uint32_t count, const int16_t* const* from) {
                    const SoundResult written = sink->Write(first, count, from);
                    if (written != SoundResult::kOk) throw StreamFailure{false, written};
                },
                bar.Stage(StageLabel(chain.pitch.has_value(), chain.speed.has_value())), order);
            bar.Finish();
        }
        const SoundResult saved = sink->Finish();
        if (saved != SoundResult::kOk) throw FileError(output, "cannot write: " + sink->ErrorText(saved));
    } catch (const StreamFailure& f) {
        if (f.reading) throw FileError(input, "cannot read: " + file.ErrorText(f.result));
        throw FileError(output, "cannot write: " + sink->ErrorText(f.result));
    } catch (const engine::ConversionError& e) {
        throw FileError(input, e.what());
    }
}
