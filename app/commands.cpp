// SPDX-License-Identifier: GPL-3.0-or-later
// Convert, Save and the preview. Their long work runs as jobs: the handler checks, disables
// what must wait, and starts the job; the job's finish, back on the window's thread, takes
// the result into the working state.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/mainform.h"
#include "app/messages.h"
#include "app/player_window.h"
#include "convert/convert.h"
#include "parameters/chosen_conversion.h"
#include "parameters/parameters.h"
#include "sound/aiff.h"
#include "sound/sound_sink.h"

using veltrano::engine::ChainStep;
using veltrano::engine::ConversionChain;
using veltrano::engine::ConversionError;
using veltrano::engine::ConversionFault;
using veltrano::engine::ConversionMethod;
using veltrano::engine::ConvertChain;
using veltrano::engine::ProgressReceiver;

namespace {

const std::string kDone = "Done...";

// Progress positions from the job's thread to the bar, each position once; tests may hold
// the job at each.
ProgressReceiver ProgressTo(Job& job, TProgressBar* bar) {
    return [&job, bar, last = -1](int position) mutable {
        if (position == last) return;
        last = position;
        job.Post([bar, position] {
            if (position != bar->value()) bar->SetPosition(position);
        });
        job.Pause("progress");
    };
}

// What to do about an engine refusal, when the user can do something.
std::string AdviceFor(ConversionFault fault) {
    switch (fault) {
        case ConversionFault::SegmentTooShort: return "Choose a longer segment length on the Segment Length page.";
        case ConversionFault::BadPitchRatio: return "Type a pitch ratio above 0, or press N.";
        case ConversionFault::BadSpeedRatio: return "Type a speed ratio above 0, or press 0.";
        case ConversionFault::ResultTooLong: return "Choose a larger speed ratio or a shorter range.";
        case ConversionFault::NoMemory: return kNoMemoryAdvice;
        default: return {};
    }
}

// The chain for the window's ratios and segment lengths; ConversionError worded for the user.
void RunChain(const SoundBuffer& source, const ConversionChain& chain, OwnedSound& stage, OwnedSound& result,
              Job& job, const ProgressReceiver& progress, const std::function<void(ChainStep)>& starting = {}) {
    try {
        ConvertChain(source, chain, stage, result, progress, starting, &job.CancelFlag());
    } catch (const ConversionError& e) {
        const MessageKind kind = e.fault() == ConversionFault::NoMemory ? MessageKind::Error : MessageKind::Warning;
        throw CommandError(e.what(), kind, AdviceFor(e.fault()), "Cannot convert");
    }
}

// Frames [start, end) of the opened file; `name` is the file's name for the message.
void LoadRange(const SoundFile& file, const std::string& name, uint32_t start, uint32_t end, OwnedSound& into) {
    const SoundResult result = file.Load(start, end, into);
    if (result == SoundResult::kOk) return;
    std::string advice;
    if (result == SoundResult::kNoMemory) advice = kNoMemoryAdvice;
    if (result == SoundResult::kShrank) advice = "Open the file again.";
    const MessageKind kind = result == SoundResult::kBadSampleSize ? MessageKind::Warning : MessageKind::Error;
    throw CommandError(file.ErrorText(result), kind, advice, "Cannot load " + name);
}

// The type a save writes: the name's extension says it; a name without one takes the
// extension of the type chosen in the dialog (its filters stand in OutputType's order).
OutputType ChosenType(int filterIndex) {
    return static_cast<OutputType>(std::clamp(filterIndex, 1, static_cast<int>(OutputType::kMp3) + 1) - 1);
}

OutputType SavedType(std::string& name, int filterIndex) {
    if (NameExtension(name).empty()) name += ExtensionOf(ChosenType(filterIndex));
    const std::optional<OutputType> type = OutputTypeOf(name);
    if (!type) throw CommandError(UnknownTypeText(name), MessageKind::Warning, "Choose a type in the dialog's list.",
                                  "Cannot save " + name);
    return *type;
}

// The result as a file of `type` at `name`, a piece at a time, so that a cancel stops it
// between pieces: an existing file of that name then stays as it was.
void WriteResult(const std::string& name, OutputType type, const SoundBuffer& sound, FileIdentity keep,
                 const SoundTags& tags, Job& job, TProgressBar* bar) {
    const ProgressReceiver progress = ProgressTo(job, bar);
    job.Checkpoint("saving");
    std::string reason;
    const SoundResult result = WriteSound(name.c_str(), type, sound, keep, &reason, [&](uint32_t written) {
        progress(static_cast<int>(uint64_t{written} * 100 / sound.frames));
        job.Checkpoint("saving");
    }, tags);
    if (result != SoundResult::kOk)
        throw CommandError(reason, MessageKind::Error, "Choose another name or folder.", "Cannot save " + name);
}

// "Etude pitch 1.12 speed 0.80" beside "Etude.mp3": the ratios that changed the sound. Save
// adds the extension of the type it offers.
std::string SuggestedName(const std::string& source, float pitch, float speed) {
    const QFileInfo file(QString::fromStdString(source));
    std::string name = file.completeBaseName().toStdString();
    if (pitch != 1.0f) name += " pitch " + FormatFixed2(pitch);
    if (speed != 1.0f) name += " speed " + FormatFixed2(speed);
    return file.dir().filePath(QString::fromStdString(name)).toStdString();
}

// Hundreds of megabytes take tens of milliseconds to give back to the system: not on the
// window's thread.
void ReleaseAside(OwnedSound&& sound) {
    if (sound.empty()) return;
    try {
        std::thread([doomed = std::move(sound)]() mutable { doomed.Release(); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the buffer went with the function that never ran, here.
    }
}

std::string ChainStatus(ChainStep step) {
    return step == ChainStep::Pitch ? "Converting Pitch..." : "Converting Speed...";
}

}  // namespace

// ---- jobs ----------------------------------------------------------------------------------

void TForm1::RunJob(Command command, JobRunner::Work work, JobRunner::Finish finish) {
    const auto ended = [this, finish = std::move(finish)](JobEnd end, const std::exception_ptr& failure) {
        // The controls come back first: a message box may follow.
        running_ = Command::None;
        cancelArming_->stop();
        RefreshCommands();
        JobEnd outcome = end;
        std::exception_ptr error = failure;
        try {
            if (finish) finish(end, failure);
        } catch (...) {
            outcome = JobEnd::Failed;
            error = std::current_exception();
        }
        EndJob(outcome, error);
    };
    if (!jobs.Start(std::move(work), ended)) return;
    running_ = command;
    RefreshCommands();
    // A Cancel that appears under the pointer ignores the second click of a double click.
    ButtonCancel->setEnabled(false);
    cancelArming_->start(QApplication::doubleClickInterval());
}

void TForm1::EndJob(JobEnd end, const std::exception_ptr& failure) {
    if (end == JobEnd::Cancelled) {
        StatusBar1->SetSimpleText("Cancelled");
        ProgressBar1->SetPosition(0);
    }
    if (closeWhenIdle_) {
        closeWhenIdle_ = false;
        // A failed Save keeps the window open: the file asked for is not there.
        if (end != JobEnd::Failed) {
            close();
            return;
        }
    }
    if (end == JobEnd::Failed) std::rethrow_exception(failure);
}

void TForm1::RefreshCommands() {
    const bool busy = jobs.Busy();
    ButtonConvert->setEnabled(!busy);
    ButtonConvert->setVisible(!busy);
    ButtonCancel->setVisible(busy);
    ActionCancel->setEnabled(busy);
    file1->SetEnabled(!busy);
    Action1->SetEnabled(!busy);
    Edit1->setEnabled(!busy);
    // Test waits for the runner unless it stops the preview that plays.
    Button8->setEnabled(openedFile.IsOpen() && (!busy || Timer1->Enabled()));
}

// ---- Convert -------------------------------------------------------------------------------

ConversionChain TForm1::ChosenChain() const {
    return ChosenConversion{pitchFactor, speedFactor, pitchSegmentMs, speedSegmentMs, Smooth1->Action()->isChecked()}
        .ChainAt(openedRate());
}

void TForm1::ConvertRange() {
    if (jobs.Busy()) return;
    ApplyTypedValues();
    const ConversionChain chain = ChosenChain();
    if (!chain.Changes()) {
        StatusBar1->SetSimpleText("Nothing to convert: pitch and speed are both 1.00");
        return;
    }
    if (rangeStart == rangeEnd) {
        StatusBar1->SetSimpleText("Nothing to convert: the range From - To is empty");
        return;
    }

    const uint32_t start = rangeStart, end = rangeEnd;
    const std::string fileName = Edit1->Text();
    const std::string name = SuggestedName(fileName, pitchFactor, speedFactor);
    const std::string note = ChangeText(pitchFactor, speedFactor);
    auto result = std::make_shared<OwnedSound>();
    StatusBar1->SetSimpleText("Sound Data Loading...");
    RunJob(
        Command::Convert,
        [this, chain, start, end, fileName, result](Job& job) {
            try {
                LoadRange(openedFile, fileName, start, end, sourceSound);
                job.Checkpoint("loaded");
                job.Post([this] { ProgressBar1->SetPosition(0); });
                RunChain(sourceSound, chain, stageSound, *result, job, ProgressTo(job, ProgressBar1),
                         [&](ChainStep step) {
                             // The speed step reads the stage: the source is read no more.
                             if (step == ChainStep::Speed && chain.pitch) sourceSound.Release();
                             job.Post([this, step] { StatusBar1->SetSimpleText(ChainStatus(step)); });
                             job.Checkpoint("step");
                         });
                job.Checkpoint("converted");
            } catch (...) {
                // Nothing of a conversion that did not complete is kept.
                result->Release();
                sourceSound.Release();
                stageSound.Release();
                throw;
            }
            sourceSound.Release();
            stageSound.Release();
        },
        [this, result, name, note](JobEnd end, const std::exception_ptr& failure) {
            if (end == JobEnd::Done) {
                ReleaseAside(std::exchange(resultSound, std::move(*result)));
                resultName = name;
                resultNote = note;
                Save1->SetEnabled(true);
                StatusBar1->SetSimpleText(kDone);
                ProgressBar1->SetPosition(0);
            } else if (end == JobEnd::Failed) {
                StatusBar1->SetSimpleText("Convert failed: " + ReasonOf(failure));
                ProgressBar1->SetPosition(0);
            }
        });
}

// ---- Save ------------------------------------------------------------------------------------

void TForm1::SaveResult() {
    if (jobs.Busy()) return;
    ApplyTypedValues();
    if (!resultName.empty()) SaveDialog1->FileName = resultName + ExtensionOf(ChosenType(SaveDialog1->FilterIndex));
    if (!SaveDialog1->Execute()) return;
    std::string name = SaveDialog1->FileName;
    const OutputType type = SavedType(name, SaveDialog1->FilterIndex);
    const FileIdentity keep = openedFile.Identity();
    // Nothing replaces the result while Save runs; it comes back whatever happens.
    auto sound = std::make_shared<OwnedSound>(std::move(resultSound));
    StatusBar1->SetSimpleText("Saving Sound Data...");
    ProgressBar1->SetPosition(0);
    RunJob(
        Command::Save,
        [this, name, type, keep, sound, note = resultNote](Job& job) {
            // The opened file's tags, read beside the window (FFmpeg may load for them).
            const SoundTags tags = type == OutputType::kAiff ? SoundTags{} : WithNote(openedFile.Tags(), note);
            WriteResult(name, type, *sound, keep, tags, job, ProgressBar1);
        },
        [this, sound](JobEnd end, const std::exception_ptr& failure) {
            resultSound = std::move(*sound);
            ProgressBar1->SetPosition(0);
            if (end == JobEnd::Done) StatusBar1->SetSimpleText(kDone);
            if (end == JobEnd::Failed) StatusBar1->SetSimpleText("Save failed: " + ReasonOf(failure));
        });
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
    // A job's own status stays until it ends.
    if (!jobs.Busy()) StatusBar1->SetSimpleText(kDone);
    RefreshCommands();
}

// Loads the span again only when the range start, the span or the file changed, and
// converts again only when that or a setting changed; then plays the preview file. Loading,
// converting and writing run as a job.
void TForm1::StartPreview() {
    if (jobs.Busy()) return;
    ApplyTypedValues();
    if (pitchFactor == 1.0f && speedFactor == 1.0f) {
        StatusBar1->SetSimpleText("Nothing to test: pitch and speed are both 1.00");
        return;
    }
    if (player_) player_->Stop();  // Test and the player never sound together
    const std::string path = PreviewPath();
    const int32_t rate = openedRate();
    const ConversionChain chain = ChosenChain();
    const PreviewSettings wanted{pitchFactor, speedFactor, SegmentSamples(rate, pitchSegmentMs),
                                 SegmentSamples(rate, speedSegmentMs), chain.method == ConversionMethod::kSmooth};
    // previewSeconds of the file from the range start, ignoring the range end, up to the
    // end of what the file holds.
    const uint32_t start = rangeStart;
    const uint32_t previewEnd = PreviewEndFrame(start, previewSeconds, rate, openedFile.HeldFrames());
    if (previewEnd == start) {
        StatusBar1->SetSimpleText("Nothing to test: From is at the end of the file");
        return;
    }
    ProgressBar1->SetPosition(0);

    const bool reload = preview.start != start || preview.end != previewEnd || fileChanged || !preview.sourceLoaded;
    if (!reload && preview.made == wanted) {
        PlayPreview(path);
        return;
    }

    // The span goes to the job and comes back, loaded or not, with its finish.
    struct Span {
        OwnedSound sound;
        bool loaded = false;
    };
    auto span = std::make_shared<Span>();
    if (reload) {
        StatusBar1->SetSimpleText("Sound Data Loading...");
        preview.source.Release();
        preview.sourceLoaded = false;
    } else {
        span->sound = std::move(preview.source);
        span->loaded = true;
        StatusBar1->SetSimpleText("Sound Data Converting...");
    }
    const std::string fileName = Edit1->Text();
    const FileIdentity keep = openedFile.Identity();
    RunJob(
        Command::Preview,
        [this, span, reload, start, previewEnd, chain, fileName, path, keep](Job& job) {
            if (reload) {
                LoadRange(openedFile, fileName, start, previewEnd, span->sound);
                span->loaded = true;
                job.Checkpoint("loaded");
                job.Post([this] { StatusBar1->SetSimpleText("Sound Data Converting..."); });
            }
            OwnedSound stage, result;  // for this press only
            RunChain(span->sound, chain, stage, result, job, ProgressTo(job, ProgressBar1));
            stage.Release();
            job.Checkpoint("converted");
            std::string reason;
            if (WriteAiff(path.c_str(), result, keep, &reason) != SoundResult::kOk)
                throw CommandError(reason, MessageKind::Error, {}, "Cannot write the preview file " + path);
        },
        [this, span, reload, start, previewEnd, path, wanted](JobEnd end, const std::exception_ptr& failure) {
            if (span->loaded) {
                preview.source = std::move(span->sound);
                preview.sourceLoaded = true;
                if (reload) {
                    preview.start = start;
                    preview.end = previewEnd;
                }
            }
            ProgressBar1->SetPosition(0);
            if (end != JobEnd::Done) {
                // The preview file on disk no longer belongs to the loaded span and the
                // settings, so the next press converts again.
                preview.made.reset();
                if (end == JobEnd::Failed) StatusBar1->SetSimpleText("Test failed: " + ReasonOf(failure));
                return;
            }
            fileChanged = 0;
            preview.made = wanted;
            PlayPreview(path);
        });
}

void TForm1::PlayPreview(const std::string& path) {
    StatusBar1->SetSimpleText("Test Play...");
    Button8->setText(QStringLiteral("Stop"));
    try {
        MediaPlayer2->FileName = path;
        MediaPlayer2->Open();
        MediaPlayer2->Play();
    } catch (const MediaError& e) {
        Button8->setText(QStringLiteral("Test"));
        StatusBar1->SetSimpleText(std::string("Test failed: ") + e.what());
        throw;
    }
    Timer1->SetEnabled(true);
    tickCount = 0;
    ProgressBar1->SetPosition(0);
    RefreshCommands();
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
    if (!jobs.Busy()) StatusBar1->SetSimpleText(kDone);
    RefreshCommands();
}

// The preview file lies in a folder made for this run only, readable by its owner alone,
// and removed with the window.
std::string TForm1::PreviewPath() {
    if (!previewFolder_) previewFolder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/veltrano-XXXXXX");
    if (!previewFolder_->isValid()) {
        const std::string reason = previewFolder_->errorString().toStdString();
        previewFolder_.reset();  // the next press tries again
        throw CommandError(reason, MessageKind::Error, {}, "Cannot make a folder for the preview file");
    }
    return QFile::encodeName(previewFolder_->filePath("_tmp.aiff")).toStdString();
}
