// SPDX-License-Identifier: GPL-3.0-or-later
// The job runner alone: one job at a time, what it posts arriving in order and before its
// finish, how a job ends (done, cancelled, failed), and a runner destroyed while its job
// still runs.
#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "app/job_runner.h"

namespace {

struct Ended {
    bool seen = false;
    JobEnd end = JobEnd::Done;
    std::string failure;
    bool busyInFinish = true;
};

JobRunner::Finish Record(JobRunner& runner, Ended& ended) {
    return [&runner, &ended](JobEnd end, const std::exception_ptr& failure) {
        ended.seen = true;
        ended.end = end;
        ended.busyInFinish = runner.Busy();
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            ended.failure = e.what();
        }
    };
}

bool WaitIdle(JobRunner& runner) {
    return QTest::qWaitFor([&] { return !runner.Busy(); }, 60000);
}

}  // namespace

TEST(JobRunner, PostsArriveInOrderBeforeTheFinishAndOneJobRunsAtATime) {
    JobRunner runner;
    std::vector<int> arrived;
    std::atomic<bool> go{false};
    Ended ended;
    ASSERT_TRUE(runner.Start(
        [&](Job& job) {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 100; ++i) job.Post([&arrived, i] { arrived.push_back(i); });
        },
        [&](JobEnd end, const std::exception_ptr& failure) {
            Record(runner, ended)(end, failure);
            arrived.push_back(-1);
        }));
    EXPECT_TRUE(runner.Busy());
    EXPECT_FALSE(runner.Start([](Job&) {}, {}));  // refused while one runs
    go = true;
    ASSERT_TRUE(WaitIdle(runner));
    ASSERT_EQ(arrived.size(), 101u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(arrived[i], i);
    EXPECT_EQ(arrived.back(), -1);
    EXPECT_EQ(ended.end, JobEnd::Done);
    EXPECT_FALSE(ended.busyInFinish);
}

TEST(JobRunner, HowAJobEnds) {
    // Each work says it has begun; a cancel comes only then, so that it finds the work running.
    static std::atomic<bool> begun{false};
    const auto untilCancelled = [](Job& job) {
        begun = true;
        while (!job.CancelRequested()) std::this_thread::yield();
    };
    struct Case {
        const char* name;
        std::function<void(Job&)> work;
        bool cancel;
        JobEnd end;
        std::string failure;
    };
    const Case cases[] = {
        {"done", [](Job&) {}, false, JobEnd::Done, ""},
        {"failed", [](Job&) { throw std::runtime_error("disk gone"); }, false, JobEnd::Failed, "disk gone"},
        {"cancelled at a checkpoint",
         [&](Job& job) {
             untilCancelled(job);
             job.Checkpoint("here");
         },
         true, JobEnd::Cancelled, "Cancelled"},
        // Whatever stops the work once Cancel was asked for counts as the cancel.
        {"stopped by its own error after a cancel",
         [&](Job& job) {
             untilCancelled(job);
             throw std::runtime_error("stopped");
         },
         true, JobEnd::Cancelled, "stopped"},
        {"done before the cancel was looked at", untilCancelled, true, JobEnd::Done, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobRunner runner;
        Ended ended;
        begun = false;
        ASSERT_TRUE(runner.Start(c.work, Record(runner, ended)));
        if (c.cancel) {
            while (!begun) std::this_thread::yield();
            runner.Cancel();
        }
        ASSERT_TRUE(WaitIdle(runner));
        EXPECT_TRUE(ended.seen);
        EXPECT_EQ(ended.end, c.end);
        EXPECT_EQ(ended.failure, c.failure);
    }
}

// Destroyed while its job runs: the job is told to stop, its thread is waited for, and its
// finish never runs.
TEST(JobRunner, DestroyedWhileItsJobRuns) {
    Ended ended;
    std::atomic<bool> started{false}, stopped{false};
    {
        JobRunner runner;
        ASSERT_TRUE(runner.Start(
            [&](Job& job) {
                started = true;
                while (!job.CancelRequested()) std::this_thread::yield();
                stopped = true;
            },
            Record(runner, ended)));
        while (!started) std::this_thread::yield();
    }
    EXPECT_TRUE(stopped);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ended.seen);
}
