// SPDX-License-Identifier: GPL-3.0-or-later
// Convert, Save and the preview. Their long work runs as jobs: the command checks and starts
// the job; the job's finish, back on the window's thread, takes the result into the state.
#include "app/workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/messages.h"
#include "convert/stream.h"
#include "parameters/parameters.h"
#include "sound/aiff.h"
#include "sound/sound_sink.h"

using veltrano::engine::ChainStep;
using veltrano::engine::ConversionChain;
using veltrano::engine::ConversionError;
using veltrano::engine::ConversionFault;
using veltrano::engine::ConvertChain;
using veltrano::engine::ProgressReceiver;

namespace {

// Progress positions from the job's thread to the bar, each position once; tests may hold
// the job at each.
ProgressReceiver ProgressTo(Job& job, WorkspaceView& view) {
    return [&job, &view, last = -1](int position) mutable {
        if (position == last) return;
        last = position;
        job.Post([&view, position] {
            if (position != view.ShownProgress()) view.ShowProgress(position);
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

// An engine refusal worded for the user.
CommandError ConvertRefusal(const ConversionError& e) {
    const MessageKind kind = e.fault() == ConversionFault::NoMemory ? MessageKind::Error : MessageKind::Warning;
    return CommandError(e.what(), kind, AdviceFor(e.fault()), "Cannot convert");
}

// The chain for the window's ratios and segment lengths; ConversionError worded for the user.
void RunChain(const SoundBuffer& source, const ConversionChain& chain, OwnedSound& stage, OwnedSound& result,
              Job& job, const ProgressReceiver& progress, const std::function<void(ChainStep)>& starting = {}) {
    try {
        ConvertChain(source, chain, stage, result, progress, starting, &job.CancelFlag());
    } catch (const ConversionError& e) {
        throw ConvertRefusal(e);
    }
}

// Refuses, before anything loads, a chain whose result from `frames` would be longer than
// the engine makes (a speed too slow for the range): the conversion's own length limits,
// worded as when it runs. Its other refusals come from the job.
void CheckLength(uint16_t channels, uint32_t frames, const ConversionChain& chain, int32_t rate) {
    try {
        (void)veltrano::engine::ConversionStream(channels, frames, chain, rate).OutputFrames();
    } catch (const ConversionError& e) {
        if (e.fault() == ConversionFault::ResultTooLong || e.fault() == ConversionFault::StretchTooLong)
            throw ConvertRefusal(e);
    }
}

// Frames [start, end) of the opened file, a piece at a time so that a cancel stops it
// between reads; `name` is the file's name for the message.
void LoadRange(const SoundFile& file, const std::string& name, uint32_t start, uint32_t end, OwnedSound& into,
               Job& job) {
    const SoundResult result = file.Load(start, end, into, [&job] {
        job.Pause("loading");
        return job.CancelRequested();
    });
    if (result == SoundResult::kOk) return;
    if (result == SoundResult::kCancelled) throw JobCancelled();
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
                 const SoundTags& tags, Job& job, WorkspaceView& view) {
    const ProgressReceiver progress = ProgressTo(job, view);
    job.Checkpoint("saving");
    std::string reason;
    const SoundResult result = WriteSound(name.c_str(), type, sound, keep, &reason, [&](uint32_t written) {
        progress(static_cast<int>(uint64_t{written} * 100 / sound.frames));
        job.Checkpoint("saving");
    }, tags);
    if (result != SoundResult::kOk)
        throw CommandError(reason, MessageKind::Error, "Choose another name or folder.", "Cannot save " + name);
}

// The preview file at `path`: the span converted by `chain`, written whole as AIFF.
void WritePreview(const std::string& path, const SoundBuffer& span, const ConversionChain& chain, FileIdentity keep,
                  Job& job, WorkspaceView& view) {
    OwnedSound stage, result;  // for this press only
    RunChain(span, chain, stage, result, job, ProgressTo(job, view));
    stage.Release();
    job.Checkpoint("converted");
    std::string reason;
    if (WriteAiff(path.c_str(), result, keep, &reason) != SoundResult::kOk)
        throw CommandError(reason, MessageKind::Error, {}, "Cannot write the preview file " + path);
}

// "Etude pitch 1.12 speed 0.80" beside "Etude.mp3": the ratios that changed the sound. Save
// adds the extension of the type it offers.
std::string SuggestedName(const std::string& source, float pitch, float speed) {
    const QFileInfo file(QFile::decodeName(source.c_str()));
    std::string name = QFile::encodeName(file.completeBaseName()).toStdString();
    if (pitch != 1.0f) name += " pitch " + FormatFixed2(pitch);
    if (speed != 1.0f) name += " speed " + FormatFixed2(speed);
    // In the file's folder, named in full: a dialog starts from a folder of its own.
    return QFile::encodeName(file.absoluteDir().filePath(QFile::decodeName(name.c_str()))).toStdString();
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


Workspace::Workspace(WorkspaceView& view) : view_(view) {}

Workspace::~Workspace() {
    // The job's thread reads the state: it ends first, and its finish never runs.
    jobs.Abandon();
}

// ---- jobs ----------------------------------------------------------------------------------

void Workspace::RunJob(Command command, JobRunner::Work work, JobRunner::Finish finish) {
    const auto ended = [this, finish = std::move(finish)](JobEnd end, const std::exception_ptr& failure) {
        // The controls come back first: a message box may follow.
        running_ = Command::None;
        view_.JobsChanged();
        JobEnd outcome = end;
        std::exception_ptr error = failure;
        try {
            if (finish) finish(end, failure);
        } catch (...) {
            outcome = JobEnd::Failed;
            error = std::current_exception();
        }
        view_.JobEnded(outcome, error);
    };
    if (!jobs.Start(std::move(work), ended)) return;
    running_ = command;
    view_.JobsChanged();
}

// ---- Convert -------------------------------------------------------------------------------

void Workspace::Convert(const std::string& fileName) {
    if (jobs.Busy()) return;
    const ConversionChain chain = ChosenChain();
    if (!chain.Changes()) {
        view_.ShowStatus("Nothing to convert: pitch and speed are both 1.00");
        return;
    }
    if (rangeStart == rangeEnd) {
        view_.ShowStatus("Nothing to convert: the range From - To is empty");
        return;
    }

    const uint32_t start = rangeStart, end = rangeEnd;
    try {
        CheckLength(openedFile.Channels(), end - start, chain, openedRate());
    } catch (const CommandError& e) {
        view_.ShowStatus("Convert failed: " + e.reason());
        throw;
    }
    const std::string name = SuggestedName(fileName, conversion.pitchFactor, conversion.speedFactor);
    const std::string note = ChangeText(conversion.pitchFactor, conversion.speedFactor);
    auto result = std::make_shared<OwnedSound>();
    view_.ShowStatus("Sound Data Loading...");
    RunJob(
        Command::Convert,
        [this, chain, start, end, fileName, result](Job& job) {
            try {
                LoadRange(openedFile, fileName, start, end, sourceSound, job);
                job.Checkpoint("loaded");
                job.Post([this] { view_.ShowProgress(0); });
                RunChain(sourceSound, chain, stageSound, *result, job, ProgressTo(job, view_),
                         [&](ChainStep step) {
                             // The speed step reads the stage: the source is read no more.
                             if (step == ChainStep::Speed && chain.pitch) sourceSound.Release();
                             job.Post([this, step] { view_.ShowStatus(ChainStatus(step)); });
                             job.Checkpoint("step");
                         });
                job.Checkpoint("converted");
            } catch (...) {
                // Nothing of a conversion that did not complete is kept; its buffers go back
                // to the system beside the job, whose end a cancel waits for.
                ReleaseAside(std::move(*result));
                ReleaseAside(std::move(sourceSound));
                ReleaseAside(std::move(stageSound));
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
                view_.ResultMade();
                view_.ShowStatus(kDoneStatus);
                view_.ShowProgress(0);
            } else if (end == JobEnd::Failed) {
                view_.ShowStatus("Convert failed: " + ReasonOf(failure));
                view_.ShowProgress(0);
            }
        });
}

// ---- Save ------------------------------------------------------------------------------------

std::string Workspace::SaveName(int filterIndex) const {
    return resultName.empty() ? std::string() : resultName + ExtensionOf(ChosenType(filterIndex));
}

void Workspace::Save(std::string name, int filterIndex) {
    if (jobs.Busy()) return;
    const OutputType type = SavedType(name, filterIndex);
    const FileIdentity keep = openedFile.Identity();
    // Nothing replaces the result while Save runs; it comes back whatever happens.
    auto sound = std::make_shared<OwnedSound>(std::move(resultSound));
    view_.ShowStatus("Saving Sound Data...");
    view_.ShowProgress(0);
    RunJob(
        Command::Save,
        [this, name, type, keep, sound, note = resultNote](Job& job) {
            // The opened file's tags, read beside the window (FFmpeg may load for them).
            const SoundTags tags = type == OutputType::kAiff ? SoundTags{} : WithNote(openedFile.Tags(), note);
            WriteResult(name, type, *sound, keep, tags, job, view_);
        },
        [this, sound](JobEnd end, const std::exception_ptr& failure) {
            resultSound = std::move(*sound);
            view_.ShowProgress(0);
            if (end == JobEnd::Done) view_.ShowStatus(kDoneStatus);
            if (end == JobEnd::Failed) view_.ShowStatus("Save failed: " + ReasonOf(failure));
        });
}

// ---- the preview -------------------------------------------------------------------------

void Workspace::StartPreview(const std::string& fileName) {
    if (jobs.Busy()) return;
    if (conversion.pitchFactor == 1.0f && conversion.speedFactor == 1.0f) {
        view_.ShowStatus("Nothing to test: pitch and speed are both 1.00");
        return;
    }
    view_.PreviewStarting();
    const std::string path = PreviewPath();
    const int32_t rate = openedRate();
    const ChosenConversion wanted = conversion;
    const ConversionChain chain = wanted.ChainAt(rate);
    // previewSeconds of the file from the range start, ignoring the range end, up to the
    // end of what the file holds.
    const uint32_t start = rangeStart;
    const uint32_t previewEnd = PreviewEndFrame(start, previewSeconds, rate, openedFile.HeldFrames());
    if (previewEnd == start) {
        view_.ShowStatus("Nothing to test: From is at the end of the file");
        return;
    }
    view_.ShowProgress(0);

    const bool reload = preview.start != start || preview.end != previewEnd || fileChanged || !preview.sourceLoaded;
    if (!reload && preview.made && preview.made->SameAt(wanted, rate)) {
        PlayPreview(path);
        return;
    }

    // The span goes to the job, loaded there unless it is held, and comes back, loaded or
    // not, with its finish.
    struct Span {
        OwnedSound sound;
        bool loaded = false;
    };
    auto span = std::make_shared<Span>();
    if (reload) {
        view_.ShowStatus("Sound Data Loading...");
        preview.source.Release();
        preview.sourceLoaded = false;
    } else {
        span->sound = std::move(preview.source);
        span->loaded = true;
        view_.ShowStatus("Sound Data Converting...");
    }
    const FileIdentity keep = openedFile.Identity();
    RunJob(
        Command::Preview,
        [this, span, start, previewEnd, chain, fileName, path, keep](Job& job) {
            if (!span->loaded) {
                LoadRange(openedFile, fileName, start, previewEnd, span->sound, job);
                span->loaded = true;
                job.Checkpoint("loaded");
                job.Post([this] { view_.ShowStatus("Sound Data Converting..."); });
            }
            WritePreview(path, span->sound, chain, keep, job, view_);
        },
        [this, span, start, previewEnd, path, wanted](JobEnd end, const std::exception_ptr& failure) {
            if (span->loaded) {
                preview.source = std::move(span->sound);
                preview.sourceLoaded = true;
                preview.start = start;
                preview.end = previewEnd;
            }
            view_.ShowProgress(0);
            if (end != JobEnd::Done) {
                // The preview file on disk no longer belongs to the loaded span and the
                // settings, so the next press converts again.
                preview.made.reset();
                if (end == JobEnd::Failed) view_.ShowStatus("Test failed: " + ReasonOf(failure));
                return;
            }
            fileChanged = 0;
            preview.made = wanted;
            PlayPreview(path);
        });
}

void Workspace::PlayPreview(const std::string& path) {
    tickCount = 0;
    view_.PlayPreview(path);
}

bool Workspace::CountPreviewSecond() {
    // With a speed of 0, or one so near 0 that the quotient has no 64-bit value, no second
    // is the last: the preview plays until Stop, as with a negative speed.
    bool last = false;
    if (conversion.speedFactor != 0.0f) {
        const long double quotient = static_cast<long double>(previewSeconds) / conversion.speedFactor;
        if (std::fabs(quotient) < 0x1p63L) {
            const auto limit = static_cast<uint32_t>(static_cast<int64_t>(quotient));
            last = limit == uint32_t{tickCount};
        }
    }
    if (!last) ++tickCount;
    return last;
}

// The preview file lies in a folder made for this run only, readable by its owner alone,
// and removed with the workspace.
std::string Workspace::PreviewPath() {
    if (!previewFolder_) previewFolder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/veltrano-XXXXXX");
    if (!previewFolder_->isValid()) {
        const std::string reason = previewFolder_->errorString().toStdString();
        previewFolder_.reset();  // the next press tries again
        throw CommandError(reason, MessageKind::Error, {}, "Cannot make a folder for the preview file");
    }
    return QFile::encodeName(previewFolder_->filePath("_tmp.aiff")).toStdString();
}
