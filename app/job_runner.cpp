// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/job_runner.h"

#include "app/messages.h"

namespace {

// One hook for the whole process, shared by all runners and made on first use.
JobRunner::CheckpointSeam& Seam() {
    static JobRunner::CheckpointSeam seam;
    return seam;
}

}  // namespace

void Job::Pause(const char* where) {
    if (Seam()) Seam()(where, cancel_);
}

void Job::Checkpoint(const char* where) {
    Pause(where);
    // Tested after the hook returns, so a cancel made while a test holds the job here takes effect
    // at this same checkpoint. The throw unwinds the work into the catch in Start.
    if (CancelRequested()) throw JobCancelled();
}

void Job::Post(std::function<void()> call) {
    // Queued to the runner, which lives on the window's thread: calls run in the order they
    // were posted, and the finish is posted last.
    QMetaObject::invokeMethod(&runner_, std::move(call), Qt::QueuedConnection);
}

JobRunner::~JobRunner() { Abandon(); }

bool JobRunner::Start(Work work, Finish finish) {
    if (Busy()) return false;
    job_.reset(new Job(*this));
    finish_ = std::move(finish);
    Job* job = job_.get();
    const uint64_t id = ++started_;
    worker_ = std::thread([this, job, id, work = std::move(work)] {
        JobEnd end = JobEnd::Done;
        std::exception_ptr failure;
        try {
            job->Checkpoint("start");
            work(*job);
        } catch (...) {
            failure = std::current_exception();
            // Whatever the work throws after a cancel counts as Cancelled, even an error of its
            // own.
            end = job->CancelRequested() ? JobEnd::Cancelled : JobEnd::Failed;
        }
        // Queued because Finished joins this very thread, and behind the work's own posts.
        QMetaObject::invokeMethod(this, [this, id, end, failure] { Finished(id, end, failure); },
                                  Qt::QueuedConnection);
    });
    return true;
}

void JobRunner::Cancel() {
    if (job_) job_->cancel_ = true;
}

void JobRunner::Abandon() {
    Cancel();
    // The worker uses the Job through a plain pointer, so it must end before job_ is freed.
    if (worker_.joinable()) worker_.join();
    job_.reset();
    finish_ = nullptr;
}

void JobRunner::Finished(uint64_t id, JobEnd end, std::exception_ptr failure) {
    // Abandon job 1 and start job 2: a queued end with id 1 meets started_ 2 and is dropped.
    if (id != started_ || !job_) return;  // an abandoned job's
    if (worker_.joinable()) worker_.join();
    job_.reset();
    // Moved out, with job_ already empty, so that finish may itself Start the next job.
    const Finish finish = std::move(finish_);
    finish_ = nullptr;
    if (finish) Guard([&] { finish(end, failure); });
}

void JobRunner::SetCheckpointSeam(CheckpointSeam seam) { Seam() = std::move(seam); }
