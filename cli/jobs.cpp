#include "cli/jobs.h"

#include <cstdio>
#include <new>

#include "app/parameters.h"
#include "convert/convert.h"
#include "sound/aiff.h"

namespace {

// Releases what ReadAiff and LoadSoundRange hand over, on every way out.
struct OpenedFile {
    CommonChunk common{};
    SoundDataChunk soundData{};
    ~OpenedFile() { CloseSoundData(soundData); }
};

struct OwnedBuffer {
    SoundBuffer buffer;
    ~OwnedBuffer() { Release(); }
    void Release() {
        if (buffer.rate != 0) FreeSoundBuffer(buffer);
    }
};

void Open(const std::string& path, OpenedFile& file) {
    const int result = ReadAiff(path.c_str(), file.common, file.soundData);
    if (result != kAiffOk) throw FileError(path, AiffErrorText(result));
}

// A one-line bar, redrawn in place; only used when stderr is a terminal.
class ProgressBar {
public:
    ProgressBar(bool enabled, std::string name) : enabled_(enabled), name_(std::move(name)) {}
    // A stage cut short by an error ends its line where it stood.
    ~ProgressBar() {
        if (shown_ >= 0) std::fputc('\n', stderr);
    }

    ProgressReceiver Stage(const char* label) {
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
    OpenedFile file;
    Open(path, file);
    const CommonChunk& c = file.common;
    const int32_t rate = ExtendedRateToInt(c);
    std::string text = path + "\n";
    text += "  Channels    " + std::to_string(c.numChannels) + " ch\n";
    text += "  Frames      " + std::to_string(c.numSampleFrames) + "\n";
    text += "  SampleBits  " + std::to_string(c.sampleSize) + " bit\n";
    text += "  SampleRate  " + std::to_string(rate) + " Hz\n";
    text += "  PlayTime    " + PlayTimeText(c.numSampleFrames, rate) + "\n";
    return text;
}

void ConvertFile(const std::string& input, const std::string& output,
                 const ConvertSettings& settings) {
    OpenedFile file;
    Open(input, file);
    const int32_t rate = ExtendedRateToInt(file.common);
    if (rate <= 0)
        throw FileError(input, "sample rate " + std::to_string(rate) + " Hz cannot be converted");

    // The end first, from the whole file; then the start, which may not pass it.
    const uint32_t frames = file.common.numSampleFrames;
    uint32_t rangeEnd = frames;
    if (settings.toSeconds) rangeEnd = RangeEndFromSeconds(*settings.toSeconds, rate, frames, 0);
    uint32_t rangeStart = 0;
    if (settings.fromSeconds)
        rangeStart = RangeStartFromSeconds(*settings.fromSeconds, rate, rangeEnd);

    const uint32_t pitchSamples = SegmentSamples(rate, settings.pitchSegmentMs);
    const uint32_t speedSamples = SegmentSamples(rate, settings.speedSegmentMs);
    const bool changePitch = settings.pitchFactor != 1.0f;
    const bool changeSpeed = settings.speedFactor != 1.0f;

    OwnedBuffer source, stage, result;
    const int loaded = LoadSoundRange(file.common, file.soundData, rangeStart, rangeEnd,
                                      source.buffer);
    if (loaded != kAiffOk) throw FileError(input, AiffErrorText(loaded));
    CloseSoundData(file.soundData);

    ProgressBar bar(settings.showProgress, input);
    const SoundBuffer* written = &source.buffer;
    try {
        if (changePitch) {
            SoundBuffer& target = changeSpeed ? stage.buffer : result.buffer;
            ConvertPitch(source.buffer, target, settings.pitchFactor, pitchSamples,
                         bar.Stage("Converting Pitch..."));
            // The window keeps the source; dropping it here bounds the peak to two buffers.
            source.Release();
            written = &target;
        }
        if (changeSpeed) {
            const SoundBuffer& from = changePitch ? stage.buffer : source.buffer;
            ConvertSpeed(from, result.buffer, settings.speedFactor, speedSamples,
                         bar.Stage("Converting Speed..."));
            source.Release();
            stage.Release();
            written = &result.buffer;
        }
    } catch (const ConversionError& e) {
        throw FileError(input, e.what());
    } catch (const std::bad_alloc&) {
        throw FileError(input, "not enough memory to convert");
    }
    bar.Finish();

    const int saved = WriteAiff(output.c_str(), *written);
    if (saved != kAiffOk) throw FileError(output, "cannot write: " + AiffErrorText(saved));
}
