// Convert, Save and the preview.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "app/mainform.h"
#include "app/player_window.h"
#include "convert/convert.h"
#include "parameters/parameters.h"
#include "sound/aiff.h"
#include "sound/sound_sink.h"

using veltrano::engine::ChainStep;
using veltrano::engine::ConversionChain;
using veltrano::engine::ConversionError;
using veltrano::engine::ConvertChain;
using veltrano::engine::ProgressReceiver;

namespace {

// A command that cannot go on; the guard around the handler shows the message.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

ProgressReceiver ProgressTo(TProgressBar* bar) {
    return [bar](int position) {
        if (position != bar->value()) bar->SetPosition(position);
    };
}

// The chain for the window's ratios and segment lengths; ConversionError worded for the user.
void RunChain(const SoundBuffer& source, const ConversionChain& chain, OwnedSound& stage, OwnedSound& result,
              TProgressBar* bar, const std::function<void(ChainStep)>& starting = {}) {
    try {
        ConvertChain(source, chain, stage, result, ProgressTo(bar), starting);
    } catch (const ConversionError& e) {
        throw CommandError(std::string("Cannot convert: ") + e.what());
    }
}

}  // namespace

// ---- Convert -------------------------------------------------------------------------------

void TForm1::ConvertRange() {
    const int32_t rate = openedRate();
    const ConversionChain chain = ConversionChain::For(pitchFactor, SegmentSamples(rate, pitchSegmentMs),
                                                       speedFactor, SegmentSamples(rate, speedSegmentMs));
    if (!chain.Changes()) return;

    SetCommandsEnabled(false);
    try {
        sourceSound.Release();
        StatusBar1->SetSimpleText("Sound Data Loading...");
        LoadRange(rangeStart, rangeEnd, sourceSound);
        ProgressBar1->SetPosition(0);
        if (!resultSound.empty()) {
            resultSound.Release();
            Save1->SetEnabled(false);
        }
        RunChain(sourceSound, chain, stageSound, resultSound, ProgressBar1, [this](ChainStep step) {
            StatusBar1->SetSimpleText(step == ChainStep::Pitch ? "Converting Pitch..." : "Converting Speed...");
        });
    } catch (...) {
        // Every buffer is whole or empty here; the status line tells where it stopped.
        SetCommandsEnabled(true);
        throw;
    }
    SetCommandsEnabled(true);
    StatusBar1->SetSimpleText("Done...");
    ProgressBar1->SetPosition(0);
}

void TForm1::LoadRange(uint32_t start, uint32_t end, OwnedSound& into) {
    const int result = openedFile.Load(start, end, into);
    if (result != kAiffOk) throw CommandError("Cannot load " + Edit1->Text() + ": " + openedFile.ErrorText(result));
}

// Nothing that starts another command may be chosen while one runs.
void TForm1::SetCommandsEnabled(bool enabled) {
    ButtonConvert->setEnabled(enabled);
    file1->SetEnabled(enabled);
    Action1->SetEnabled(enabled);
    if (enabled) Save1->SetEnabled(!resultSound.empty());
}

// ---- Save ------------------------------------------------------------------------------------

namespace {

// The type a save writes: the name's extension says it; a name without one takes the
// extension of the type chosen in the dialog (its filters stand in OutputType's order).
OutputType SavedType(std::string& name, int filterIndex) {
    if (NameExtension(name).empty()) {
        const int chosen = std::clamp(filterIndex, 1, static_cast<int>(OutputType::kMp3) + 1) - 1;
        name += ExtensionOf(static_cast<OutputType>(chosen));
    }
    const std::optional<OutputType> type = OutputTypeOf(name);
    if (!type) throw CommandError("Cannot save " + name + ": " + UnknownTypeText(name));
    return *type;
}

}  // namespace

void TForm1::SaveResult() {
    if (!SaveDialog1->Execute()) return;
    std::string name = SaveDialog1->FileName;
    const OutputType type = SavedType(name, SaveDialog1->FilterIndex);
    StatusBar1->SetSimpleText("Saving Sound Data...");
    std::string reason;
    if (WriteSound(name.c_str(), type, resultSound, openedFile.Identity(), &reason) != kAiffOk)
        throw CommandError("Cannot save " + name + ": " + reason);
    StatusBar1->SetSimpleText("Done...");
}

// ---- the preview -------------------------------------------------------------------------

void TForm1::TogglePreview() {
    if (Timer1->Enabled())
        StopPreview();
    else
        StartPreview();
}

void TForm1::StopPreview() {
    MediaPlayer2->Close();
    Button8->setText(QStringLiteral("Test"));
    Timer1->SetEnabled(false);
    StatusBar1->SetSimpleText("Done...");
}

// Loads the span again only when the range start, the span or the file changed, and
// converts again only when that or a setting changed; then plays the preview file.
void TForm1::StartPreview() {
    if (pitchFactor == 1.0f && speedFactor == 1.0f) return;
    if (player_) player_->Stop();  // Test and the player never sound together
    const std::string path = PreviewPath();
    const int32_t rate = openedRate();
    const uint32_t speedSamples = SegmentSamples(rate, speedSegmentMs);
    const uint32_t pitchSamples = SegmentSamples(rate, pitchSegmentMs);
    // previewSeconds of the file from the range start, ignoring the range end, up to the
    // end of what the file holds.
    const uint32_t previewEnd = PreviewEndFrame(rangeStart, previewSeconds, rate, openedFile.HeldFrames());
    ProgressBar1->SetPosition(0);

    bool reloaded = false;
    if (preview.start != rangeStart || preview.end != previewEnd || fileChanged || !preview.sourceLoaded) {
        StatusBar1->SetSimpleText("Sound Data Loading...");
        preview.source.Release();
        preview.sourceLoaded = false;
        LoadRange(rangeStart, previewEnd, preview.source);
        preview.start = rangeStart;
        preview.end = previewEnd;
        preview.sourceLoaded = true;
        reloaded = true;
    }
    if (reloaded || preview.speedSamples != static_cast<int32_t>(speedSamples) ||
        preview.pitchSamples != static_cast<int32_t>(pitchSamples) || preview.pitch != pitchFactor ||
        preview.speed != speedFactor)
        ConvertPreview(path, pitchSamples, speedSamples);
    preview.speedSamples = static_cast<int32_t>(speedSamples);
    preview.pitchSamples = static_cast<int32_t>(pitchSamples);
    preview.speed = speedFactor;
    preview.pitch = pitchFactor;

    StatusBar1->SetSimpleText("Test Play...");
    Button8->setText(QStringLiteral("Stop"));
    MediaPlayer2->FileName = path;
    MediaPlayer2->Open();
    MediaPlayer2->Play();
    Timer1->SetEnabled(true);
    tickCount = 0;
    ProgressBar1->SetPosition(0);
}

void TForm1::ConvertPreview(const std::string& path, uint32_t pitchSamples, uint32_t speedSamples) {
    StatusBar1->SetSimpleText("Sound Data Converting...");
    try {
        OwnedSound stage, result;  // for this press only
        RunChain(preview.source, ConversionChain::For(pitchFactor, pitchSamples, speedFactor, speedSamples),
                 stage, result, ProgressBar1);
        stage.Release();
        std::string reason;
        if (WriteAiff(path.c_str(), result, openedFile.Identity(), &reason) != kAiffOk)
            throw CommandError("Cannot write the preview file " + path + ": " + reason);
        fileChanged = 0;
    } catch (...) {
        // The preview file on disk no longer belongs to the loaded span and the settings;
        // a NaN matches no ratio, so the next press converts again.
        preview.pitch = std::numeric_limits<float>::quiet_NaN();
        throw;
    }
}

// Ends the preview at the tick that reaches its length at the current speed.
void TForm1::CountPreviewSecond() {
    // With a speed of 0, or one so near 0 that the quotient has no 64-bit value, no tick
    // is the last: the preview plays until Stop, as with a negative speed.
    bool last = false;
    if (speedFactor != 0.0f) {
        const long double quotient = static_cast<long double>(previewSeconds) / speedFactor;
        if (std::fabs(quotient) < 0x1p63L) {
            const auto limit = static_cast<uint32_t>(static_cast<int64_t>(quotient));
            last = limit == uint32_t{tickCount};
        }
    }
    if (!last) {
        ++tickCount;
        return;
    }
    MediaPlayer2->Close();
    Timer1->SetEnabled(false);
    Button8->setText(QStringLiteral("Test"));
    StatusBar1->SetSimpleText("Done...");
}

// The preview file lies in a folder made for this run only, readable by its owner alone,
// and removed with the window.
std::string TForm1::PreviewPath() {
    if (!previewFolder_) previewFolder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/veltrano-XXXXXX");
    if (!previewFolder_->isValid()) {
        const std::string reason = previewFolder_->errorString().toStdString();
        previewFolder_.reset();  // the next press tries again
        throw CommandError("Cannot make a folder for the preview file: " + reason);
    }
    return QFile::encodeName(previewFolder_->filePath("_tmp.aiff")).toStdString();
}
