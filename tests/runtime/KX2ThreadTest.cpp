/*
 * Drives KX2Thread through start, stop, join and destruction with one small subclass, and checks
 * the status codes, log lines and loop counts that result. The loop of Worker records what it
 * sees, opens a gate, and then either returns or waits for a stop. The tests use that gate, or a
 * bounded poll, to know how far the thread has come. A thread counts as running from a good start
 * until it is joined, not until its loop ends.
 */
#include <gtest/gtest.h>
#include <log/log.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/KX2TestUtil.h"
#include "runtime/KX2Thread.h"
#include "tests/runtime/KX2SyncTestUtil.h"

namespace {

using kx2::KX2Status;
using kx2test::Gate;
using kx2test::WaitUntil;

class Worker : public kx2::KX2Thread {
  public:
    enum class Loop { kReturnAtOnce, kWaitForStop, kJoinItself };

    explicit Worker(const std::string& name, Loop loop = Loop::kReturnAtOnce,
                    std::chrono::milliseconds startTimeout = kStartTimeout,
                    Gate* holdEntry = nullptr)
        : KX2Thread(name, startTimeout), mLoop(loop), mHoldEntry(holdEntry) {}

    // How a subclass ends its loop.
    KX2Status stop() {
        // The request comes first: joining a loop that waits for mStop would otherwise never
        // return.
        requestStop();
        return joinThread();
    }

    std::atomic<int> loops{0};
    std::atomic<bool> stopSetAtLoopStart{false};
    std::atomic<KX2Status> selfJoin{kx2::KX2_OK};
    std::string threadName;  // read after the thread was joined
    Gate entered;

  protected:
    void onThreadEntry() override {
        // Runs on the new thread before startThread counts it as started, so a closed gate here
        // makes the start time out.
        if (mHoldEntry) mHoldEntry->wait();
    }

    void threadLoop() override {
        ++loops;
        stopSetAtLoopStart = stopRequested();
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        threadName = name;
        // Done before the gate opens, so the result is there once entered.wait() returns.
        if (mLoop == Loop::kJoinItself) selfJoin = joinThread();
        // Once the gate is open the test may destroy this object: the
        // destruction test ends the wait below from ~KX2Thread, when the
        // Worker part is already gone, so only the base's members are
        // touched from here on.
        const bool waitForStop = mLoop == Loop::kWaitForStop;
        std::mutex& mutex = mMutex;
        std::condition_variable& cond = mCond;
        std::atomic<bool>& stop = mStop;
        entered.open();
        if (waitForStop) {
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate is checked before sleeping, so a stop requested before this point is
            // not missed.
            cond.wait(lock, [&stop] { return stop.load(); });
        }
    }

  private:
    const Loop mLoop;
    Gate* mHoldEntry;
};

TEST(KX2ThreadTest, LoopThatReturnsAtOnceStaysRunningUntilJoinedAndCanRestart) {
    kx2test::ScopedMasks masks("1");
    kx2host::LogCapture logs;
    Worker worker("poll_avcD_12345678");
    ASSERT_EQ(kx2::KX2_OK, worker.startThread());
    ASSERT_TRUE(worker.entered.wait());
    EXPECT_TRUE(worker.isRunning());  // until joined, even though the loop is over
    // The log line shows that the thread has left its loop, yet isRunning() holds until the join.
    ASSERT_TRUE(WaitUntil([&] { return logs.contains(0, "Thread", "stopped.."); }));
    EXPECT_TRUE(worker.isRunning());

    ASSERT_EQ(kx2::KX2_OK, worker.joinThread());
    EXPECT_FALSE(worker.isRunning());
    // Linux keeps at most 15 characters of a thread name: the 18 given lose their last three,
    // while the log lines carry the full name.
    EXPECT_EQ("poll_avcD_12345", worker.threadName);
    EXPECT_TRUE(logs.contains(ANDROID_LOG_DEBUG, "Thread", "Started thread (poll_avcD_12345678)"));
    EXPECT_TRUE(
        logs.contains(ANDROID_LOG_DEBUG, "Thread", "thread poll_avcD_12345678 is now running.."));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_DEBUG, "Thread", "thread poll_avcD_12345678 stopped.."));

    // Started anew, with the stop flag of the last run cleared.
    Worker waiting("poll_again", Worker::Loop::kWaitForStop);
    ASSERT_EQ(kx2::KX2_OK, waiting.startThread());
    ASSERT_EQ(kx2::KX2_OK, waiting.stop());
    ASSERT_EQ(kx2::KX2_OK, waiting.startThread());
    // The gate still stands open from the first run, so it cannot tell when the second one enters
    // its loop; the count can.
    ASSERT_TRUE(WaitUntil([&] { return waiting.loops.load() == 2; }));
    EXPECT_FALSE(waiting.stopSetAtLoopStart.load());
    ASSERT_EQ(kx2::KX2_OK, waiting.stop());
    EXPECT_EQ(2, waiting.loops.load());
}

TEST(KX2ThreadTest, StartAndJoinRefuseWhatTheyCannotDo) {
    Worker worker("poll_refuse", Worker::Loop::kWaitForStop);
    EXPECT_EQ(kx2::KX2_BAD_STATE, worker.joinThread());  // never started

    ASSERT_EQ(kx2::KX2_OK, worker.startThread());
    EXPECT_EQ(kx2::KX2_BAD_STATE, worker.startThread());  // no second thread
    ASSERT_TRUE(worker.entered.wait());
    EXPECT_EQ(1, worker.loops.load());

    ASSERT_EQ(kx2::KX2_OK, worker.stop());
    EXPECT_EQ(kx2::KX2_BAD_STATE, worker.joinThread());  // already joined
    // Still 1: neither the refused start nor the second join ran the loop again.
    EXPECT_EQ(1, worker.loops.load());
}

TEST(KX2ThreadTest, JoinFromTheThreadItselfIsAnError) {
    kx2host::LogCapture logs;
    Worker worker("poll_self", Worker::Loop::kJoinItself);
    ASSERT_EQ(kx2::KX2_OK, worker.startThread());
    ASSERT_TRUE(worker.entered.wait());
    EXPECT_EQ(kx2::KX2_ERROR, worker.selfJoin.load());
    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "Thread", "cannot join itself"));
    // The refused self-join leaves the thread joinable from outside.
    EXPECT_EQ(kx2::KX2_OK, worker.joinThread());
}

TEST(KX2ThreadTest, StartThatTimesOutNeverRunsTheLoopLater) {
    kx2test::ScopedMasks masks("1");
    kx2host::LogCapture logs;
    // Declared before the worker, which keeps a pointer to it, and so destroyed after it.
    Gate hold;
    Worker worker("poll_late", Worker::Loop::kReturnAtOnce, std::chrono::milliseconds(20), &hold);

    // The thread comes up only once the starter has given up on it.
    std::thread opener([&] {
        WaitUntil([&] { return logs.contains(ANDROID_LOG_ERROR, "Thread", "Timed-out"); });
        hold.open();
    });
    // EXPECT, not ASSERT: leaving the test here with opener unjoined would end the process.
    EXPECT_EQ(kx2::KX2_ERROR, worker.startThread());
    opener.join();

    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "Thread",
                              "Timed-out waiting for thread (poll_late) to start!"));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_DEBUG, "Thread", "start was given up"));
    EXPECT_EQ(0, worker.loops.load());
    EXPECT_FALSE(worker.isRunning());
    EXPECT_EQ(kx2::KX2_BAD_STATE, worker.joinThread());

    // Nothing is left behind: the next start works.
    ASSERT_EQ(kx2::KX2_OK, worker.startThread());
    ASSERT_EQ(kx2::KX2_OK, worker.joinThread());
    EXPECT_EQ(1, worker.loops.load());
}

TEST(KX2ThreadTest, DestroyingARunningObjectReportsFatalAndJoins) {
    kx2host::LogCapture logs;
    auto worker = std::make_unique<Worker>("poll_dying", Worker::Loop::kWaitForStop);
    ASSERT_EQ(kx2::KX2_OK, worker->startThread());
    // Needed before the reset: until the gate is open, the loop still uses members of Worker,
    // which are destroyed before the base joins the thread.
    ASSERT_TRUE(worker->entered.wait());
    worker.reset();  // asks the loop to stop and joins it
    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "Thread",
                              "FATAL: (poll_dying) is still running for the dying object !!"));

    // A joined object goes quietly.
    logs.clear();
    {
        Worker quiet("poll_quiet");
        ASSERT_EQ(kx2::KX2_OK, quiet.startThread());
        ASSERT_EQ(kx2::KX2_OK, quiet.joinThread());
    }
    EXPECT_FALSE(logs.contains(0, "Thread", "FATAL"));
}

}  // namespace
