// Convert, Save and the preview.
#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "app/mainform.h"
#include "app/parameters.h"
#include "convert/convert.h"
#include "sound/aiff.h"

using veltrano::engine::ConversionError;
using veltrano::engine::ConvertPitch;
using veltrano::engine::ConvertSpeed;
using veltrano::engine::ProgressReceiver;

namespace {

// A command that cannot go on; the guard around the handler shows the message.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void Release(SoundBuffer& buffer) {
    if (buffer.rate != 0) FreeSoundBuffer(buffer);
}

// A buffer that lives for one press of Test, released however the press ends.
struct PressBuffer {
    SoundBuffer buffer;
    PressBuffer() = default;
    PressBuffer(const PressBuffer&) = delete;
    PressBuffer& operator=(const PressBuffer&) = delete;
    ~PressBuffer() { Release(buffer); }
};

// The preview file's folder: made for this run only, readable by its owner
// alone, and removed with the window.
class PreviewFolder : public QObject {
public:
    static constexpr const char* kName = "previewFolder";
    explicit PreviewFolder(QObject* owner) : QObject(owner) { setObjectName(kName); }
    QTemporaryDir dir{QDir::tempPath() + "/veltrano-XXXXXX"};
};

std::string PreviewPath(TForm1& form) {
    // No Q_OBJECT here, so the child is found by name and checked by type.
    auto* folder = dynamic_cast<PreviewFolder*>(
        form.findChild<QObject*>(PreviewFolder::kName, Qt::FindDirectChildrenOnly));
    if (!folder) folder = new PreviewFolder(&form);
    if (!folder->dir.isValid()) {
        const std::string reason = folder->dir.errorString().toStdString();
        delete folder;  // the next press tries again
        throw CommandError("Cannot make a folder for the preview file: " + reason);
    }
    return QFile::encodeName(folder->dir.filePath("_tmp.aiff")).toStdString();
}

void Load(TForm1& form, uint32_t start, uint32_t end, SoundBuffer& dest) {
    const int result = LoadSoundRange(form.openedCommon, form.openedSoundData, start, end, dest);
    if (result != kAiffOk)
        throw CommandError("Cannot load " + form.Edit1->Text() + ": " + AiffErrorText(result));
}

ProgressReceiver ProgressTo(TProgressBar* bar) {
    return [bar](int position) {
        if (position != bar->Position()) bar->SetPosition(position);
    };
}

// Runs a conversion step, turning what can go wrong in it into words.
template <typename Step>
void Converting(Step step) {
    try {
        step();
    } catch (const ConversionError& e) {
        throw CommandError(std::string("Cannot convert: ") + e.what());
    } catch (const std::bad_alloc&) {
        throw CommandError("Cannot convert: not enough memory.");
    }
}

}  // namespace

void TForm1::ButtonConvertClick() {
    const uint32_t speedSamples = SegmentSamples(openedRate(), speedSegmentMs);
    const uint32_t pitchSamples = SegmentSamples(openedRate(), pitchSegmentMs);
    const bool changePitch = pitchFactor != 1.0f;
    const bool changeSpeed = speedFactor != 1.0f;
    if (!changePitch && !changeSpeed) return;

    ButtonConvert->SetEnabled(false);
    file1->SetEnabled(false);
    Action1->SetEnabled(false);
    try {
        Release(sourceSound);
        StatusBar1->SetSimpleText("Sound Data Loading...");
        Load(*this, rangeStart, rangeEnd, sourceSound);
        ProgressBar1->SetPosition(0);
        if (resultSound.rate != 0) {
            FreeSoundBuffer(resultSound);
            Save1->SetEnabled(false);
        }
        Release(stageSound);

        const ProgressReceiver progress = ProgressTo(ProgressBar1);
        Converting([&] {
            if (changePitch) {
                StatusBar1->SetSimpleText("Converting Pitch...");
                ConvertPitch(sourceSound, changeSpeed ? stageSound : resultSound, pitchFactor,
                             pitchSamples, progress);
            }
            if (changeSpeed) {
                StatusBar1->SetSimpleText("Converting Speed...");
                ConvertSpeed(changePitch ? stageSound : sourceSound, resultSound, speedFactor,
                             speedSamples, progress);
            }
        });
    } catch (...) {
        // Every buffer is whole or empty here; the status line tells where it stopped.
        ButtonConvert->SetEnabled(true);
        file1->SetEnabled(true);
        Action1->SetEnabled(true);
        Save1->SetEnabled(resultSound.rate != 0);
        throw;
    }
    ButtonConvert->SetEnabled(true);
    file1->SetEnabled(true);
    Action1->SetEnabled(true);
    Save1->SetEnabled(true);
    StatusBar1->SetSimpleText("Done...");
    ProgressBar1->SetPosition(0);
}

void TForm1::Save1Click() {
    if (!SaveDialog1->Execute()) return;
    const std::string name = SaveDialog1->FileName;
    StatusBar1->SetSimpleText("Saving Sound Data...");
    std::string reason;
    const int result =
        WriteAiff(name.c_str(), resultSound, IdentityOf(openedSoundData.file), &reason);
    if (result != kAiffOk) throw CommandError("Cannot save " + name + ": " + reason);
    StatusBar1->SetSimpleText("Done...");
}

void TForm1::Button8Click() {
    if (Timer1->Enabled()) {
        MediaPlayer2->Close();
        Button8->SetCaption("Test");
        Timer1->SetEnabled(false);
        StatusBar1->SetSimpleText("Done...");
        return;
    }
    const bool changePitch = pitchFactor != 1.0f;
    const bool changeSpeed = speedFactor != 1.0f;
    if (!changePitch && !changeSpeed) return;

    const std::string path = PreviewPath(*this);
    const int32_t rate = openedRate();
    const uint32_t speedSamples = SegmentSamples(rate, speedSegmentMs);
    const uint32_t pitchSamples = SegmentSamples(rate, pitchSegmentMs);
    // previewSeconds of the file from the range start, ignoring the range end, up to the
    // end of what the file holds.
    const uint32_t previewEnd = PreviewEndFrame(rangeStart, previewSeconds, rate, openedFrames);
    ProgressBar1->SetPosition(0);

    bool reloaded = false;
    if (previewCachedStart != rangeStart || previewCachedEnd != previewEnd || fileChanged ||
        !previewSourceLoaded) {
        StatusBar1->SetSimpleText("Sound Data Loading...");
        Release(previewSource);
        previewSourceLoaded = 0;
        Load(*this, rangeStart, previewEnd, previewSource);
        previewCachedStart = rangeStart;
        previewCachedEnd = previewEnd;
        previewSourceLoaded = 1;
        reloaded = true;
    }

    const auto speedCache = static_cast<int32_t>(speedSamples);
    const auto pitchCache = static_cast<int32_t>(pitchSamples);
    if (reloaded || speedCache != previewCachedSpeedSamples ||
        pitchCache != previewCachedPitchSamples || previewCachedPitch != pitchFactor ||
        previewCachedSpeed != speedFactor) {
        StatusBar1->SetSimpleText("Sound Data Converting...");
        try {
            PressBuffer result;
            const ProgressReceiver progress = ProgressTo(ProgressBar1);
            Converting([&] {
                if (changePitch && changeSpeed) {
                    PressBuffer stage;
                    ConvertPitch(previewSource, stage.buffer, pitchFactor, pitchSamples, progress);
                    ConvertSpeed(stage.buffer, result.buffer, speedFactor, speedSamples, progress);
                } else if (changePitch) {
                    ConvertPitch(previewSource, result.buffer, pitchFactor, pitchSamples, progress);
                } else {
                    ConvertSpeed(previewSource, result.buffer, speedFactor, speedSamples, progress);
                }
            });
            const int written = WriteAiff(path.c_str(), result.buffer);
            if (written != kAiffOk)
                throw CommandError("Cannot write the preview file " + path + ": " +
                                   AiffErrorText(written));
            fileChanged = 0;
        } catch (...) {
            // The preview file on disk no longer belongs to the loaded span and the
            // settings; a NaN matches no factor, so the next press converts again.
            previewCachedPitch = std::numeric_limits<float>::quiet_NaN();
            throw;
        }
    }
    previewCachedSpeedSamples = speedCache;
    previewCachedPitchSamples = pitchCache;
    previewCachedSpeed = speedFactor;
    previewCachedPitch = pitchFactor;

    StatusBar1->SetSimpleText("Test Play...");
    Button8->SetCaption("Stop");
    MediaPlayer2->FileName = path;
    MediaPlayer2->Open();
    MediaPlayer2->Play();
    Timer1->SetEnabled(true);
    tickCount = 0;
    ProgressBar1->SetPosition(0);
}

void TForm1::Timer1Timer() {
    // With a speed of 0, or one so near 0 that the quotient has no 64-bit value,
    // no tick is the last: the preview plays until Stop, as with a negative speed.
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
    Button8->SetCaption("Test");
    StatusBar1->SetSimpleText("Done...");
}
