// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's working state and the commands on it, apart from the window's controls:
// the opened file, the range and the chosen conversion, Convert's result, and what the last
// preview was made of. Convert, Save and the making of a preview run their long work as jobs
// on `jobs`, one at a time, and show what they do through a WorkspaceView, which the window
// is. The window reads its fields into the workspace and forwards its commands to it.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/job_runner.h"
#include "convert/convert.h"
#include "parameters/chosen_conversion.h"
#include "sound/sound_buffer.h"
#include "sound/sound_file.h"

class QTemporaryDir;

// What the workspace asks of the window it works for; every call comes on the window's thread.
class WorkspaceView {
public:
    virtual void ShowStatus(const std::string& text) = 0;
    // The progress bar, 0..100, and what it shows.
    virtual void ShowProgress(int position) = 0;
    virtual int ShownProgress() const = 0;
    // A job started, or ended and its finish is about to run: what must wait for the
    // runner follows.
    virtual void JobsChanged() = 0;
    // A job's finish has run; `failure` is what it threw when it failed.
    virtual void JobEnded(JobEnd end, const std::exception_ptr& failure) = 0;
    // Convert made a result: Save can write it.
    virtual void ResultMade() = 0;
    // A preview is about to play: whatever else sounds stops.
    virtual void PreviewStarting() = 0;
    // The preview file is written: the window plays it, or throws why it cannot.
    virtual void PlayPreview(const std::string& path) = 0;

protected:
    ~WorkspaceView() = default;
};

// What the last preview was made of, so that the next press converts or loads again only
// when something it depends on has changed.
struct PreviewCache {
    bool sourceLoaded = false;
    OwnedSound source;  // the span loaded from the range start, kept between presses
    uint32_t start = 0;  // the frames `source` holds, [start, end)
    uint32_t end = 0;
    // What the preview file was converted with; none while it holds nothing that counts.
    std::optional<ChosenConversion> made;
};

// The status line's word for a command that went through.
inline const std::string kDoneStatus = "Done...";

class Workspace {
public:
    enum class Command { None, Convert, Save, Preview };

    explicit Workspace(WorkspaceView& view);
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // ---- the state ----------------------------------------------------------------------
    // Zero until the window reads its fields, except fileChanged.
    SoundFile openedFile;  // stays open until another file opens
    uint32_t rangeStart = 0;  // frames, 0 <= rangeStart <= rangeEnd <= the frames the file holds
    uint32_t rangeEnd = 0;    // first frame not in the range
    ChosenConversion conversion;
    int32_t previewSeconds = 0;
    int32_t defaultPitchSegmentMs = 0;
    int32_t defaultSpeedSegmentMs = 0;
    int32_t defaultPreviewSeconds = 0;
    // Convert's working buffers, filled on the job's thread while Convert runs and released
    // as soon as nothing reads them again: the source once the speed step has begun (or the
    // conversion has ended), the stage once the conversion has ended.
    OwnedSound sourceSound;
    OwnedSound stageSound;   // the pitch-converted range when both ratios apply
    // What Save writes: replaced only when a conversion completes, so that a cancelled or
    // failed one leaves the previous result to save.
    OwnedSound resultSound;
    std::string resultName;  // the name Save suggests for it
    std::string resultNote;  // what Convert changed, for a saved file's comment
    int32_t fileChanged = 1;  // a file was opened since the last preview conversion
    PreviewCache preview;
    uint16_t tickCount = 0;  // seconds the preview has played; wraps from 65535 to 0

    // Convert, Save and the preview's loading and converting, one at a time.
    JobRunner jobs;

    // The opened file's sample rate.
    int32_t openedRate() const { return openedFile.Rate(); }
    // What Convert, Test and the player run: the chosen conversion at the opened file's rate.
    veltrano::engine::ConversionChain ChosenChain() const { return conversion.ChainAt(openedRate()); }
    // The command whose job runs.
    Command Running() const { return running_; }

    // ---- the commands -------------------------------------------------------------------
    // Each starts nothing while a job runs. `fileName` is the opened file's name as the
    // window shows it, for the messages and the name Save suggests.

    // Converts the range with the chosen conversion into the result.
    void Convert(const std::string& fileName);
    // What Save's dialog offers for the type of its filter `filterIndex`; empty before a
    // conversion has completed.
    std::string SaveName(int filterIndex) const;
    // Writes the result to `name`, of the type its extension says, or else the dialog's
    // filter, which then gives its extension.
    void Save(std::string name, int filterIndex);
    // Loads the span again only when the range start, the span or the file changed, and
    // converts again only when that or a setting changed; then has the window play the
    // preview file. Loading, converting and writing run as a job.
    void StartPreview(const std::string& fileName);
    // Counts a second of the playing preview: true at the one that reaches its length at the
    // speed of the moment.
    bool CountPreviewSecond();

private:
    // Starts a command's job; `finish` runs on this thread when it has ended, then the view
    // hears of its end.
    void RunJob(Command command, JobRunner::Work work, JobRunner::Finish finish);
    void PlayPreview(const std::string& path);
    std::string PreviewPath();

    WorkspaceView& view_;
    Command running_ = Command::None;
    std::unique_ptr<QTemporaryDir> previewFolder_;  // this run's own, removed with the workspace
};
