// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Long work off the window's thread: one job at a time on a worker thread of its own, its
// progress and its end brought back to the window's thread as queued calls, and a cancel
// flag that the work checks between its blocks. The window stays responsive meanwhile, and
// what the user does to a control that the job disabled is dropped then and there, never
// carried out later.
#include <QObject>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

// Thrown by Job::Checkpoint once the job was asked to stop.
class JobCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "Cancelled"; }
};

enum class JobEnd { Done, Cancelled, Failed };

class JobRunner;

// What a piece of work sees of its runner, on the worker thread.
class Job {
public:
    // Set by JobRunner::Cancel; the engine and the writer take it as their cancel flag.
    const std::atomic<bool>& CancelFlag() const { return cancel_; }
    bool CancelRequested() const { return cancel_.load(std::memory_order_relaxed); }
    // A point where the work may stop: throws JobCancelled once cancel was asked for.
    void Checkpoint(const char* where);
    // A point where tests may hold the work (until they let it go or cancel it); never throws.
    void Pause(const char* where);
    // Runs `call` on the window's thread, after every call posted before it and before the
    // job's finish.
    void Post(std::function<void()> call);

private:
    friend class JobRunner;
    explicit Job(JobRunner& runner) : runner_(runner) {}

    JobRunner& runner_;
    std::atomic<bool> cancel_{false};
};

class JobRunner : public QObject {
public:
    using Work = std::function<void(Job& job)>;
    // Runs on the window's thread once the worker has ended, with Busy() already false.
    // Cancelled when the work stopped after Cancel; Failed carries what it threw.
    using Finish = std::function<void(JobEnd end, const std::exception_ptr& failure)>;

    JobRunner() = default;
    // Cancels a running job and waits for its thread; its finish never runs.
    ~JobRunner() override;

    // Starts `work` on a new thread; false, with nothing started, while a job runs.
    bool Start(Work work, Finish finish);
    // Asks the running job to stop at its next block or checkpoint. A job that had already
    // done its work still finishes Done.
    void Cancel();
    // The same, then waits for the worker; the finish is not run.
    void Abandon();
    bool Busy() const { return job_ != nullptr; }

    // Tests hold jobs here: called by every Checkpoint and Pause on the worker thread. It
    // may block until `cancel` is set or the test lets the job go on. Set while no job runs.
    using CheckpointSeam = std::function<void(const char* where, const std::atomic<bool>& cancel)>;
    static void SetCheckpointSeam(CheckpointSeam seam);

private:
    friend class Job;
    void Finished(uint64_t id, JobEnd end, std::exception_ptr failure);

    std::unique_ptr<Job> job_;
    uint64_t started_ = 0;  // jobs started so far; the running one's number
    Finish finish_;
    std::thread worker_;
};
