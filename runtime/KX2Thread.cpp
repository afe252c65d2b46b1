// Runs one worker thread whose start, stop and join are coordinated by a single mutex and
// condition variable. startThread waits until threadBody sets mRunning; joinThread takes the
// thread object out, waits for the loop to return and clears the flags. A loop that returns leaves
// mRunning set, so joinThread must come before the next startThread.
#define LOG_TAG "Thread"

#include "runtime/KX2Thread.h"

#include <utility>
#if defined(__cpp_exceptions)
#include <system_error>
#endif

#include "runtime/KX2Log.h"
#include "runtime/KX2Platform.h"

namespace kx2 {

// Before C++17 a static constexpr member that is bound to a reference needs this definition
// outside the class.
constexpr std::chrono::milliseconds KX2Thread::kStartTimeout;

KX2Thread::KX2Thread(const std::string& name) : KX2Thread(name, kStartTimeout) {}

KX2Thread::KX2Thread(const std::string& name, std::chrono::milliseconds startTimeout)
    : mStop(false),
      mRunning(false),
      mStartAbandoned(false),
      mName(name),
      mStartTimeout(startTimeout) {}

KX2Thread::~KX2Thread() {
    std::shared_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mRunning.load()) {
            KX2_LOGE("FATAL: (%s) is still running for the dying object !!", mName.c_str());
            mStop.store(true);
        }
        thread = std::move(mThread);
    }
    mCond.notify_all();
    if (thread && thread->joinable()) {
        // A thread cannot join itself, and destroying a joinable std::thread terminates the
        // process, so it is detached here.
        if (thread->get_id() == std::this_thread::get_id()) {
            thread->detach();
        } else {
            thread->join();
        }
    }
}

KX2Status KX2Thread::startThread() {
    if (mRunning.load()) return KX2_BAD_STATE;

    std::unique_lock<std::mutex> lock(mMutex);
    // Another start, or a join, is in progress.
    if (mRunning.load() || mThread) return KX2_BAD_STATE;
    // Clears a stop requested before this start, which could otherwise end the new loop at once.
    mStop.store(false);
    mStartAbandoned = false;
#if defined(__cpp_exceptions)
    try {
        mThread = std::make_shared<std::thread>(&KX2Thread::threadBody, this);
    } catch (const std::system_error&) {
        mThread.reset();
    }
#else
    mThread = std::make_shared<std::thread>(&KX2Thread::threadBody, this);
#endif
    if (!mThread) {
        KX2_LOGE("Failed to start thread (%s)!", mName.c_str());
        return KX2_ERROR;
    }

    // The mutex is held from before the thread exists until this wait
    // releases it, so its report cannot be missed.
    if (mCond.wait_for(lock, mStartTimeout, [this] { return mRunning.load(); })) {
        KX2_LOGD("Started thread (%s)", mName.c_str());
        return KX2_OK;
    }

    KX2_LOGE("Timed-out waiting for thread (%s) to start!", mName.c_str());
    // Decided under the same mutex the thread reports under: it either ran
    // before this point (and we would have seen it) or it sees this flag.
    mStartAbandoned = true;
    std::shared_ptr<std::thread> late = std::move(mThread);
    // The late thread needs the mutex to read mStartAbandoned, so joining with it held would
    // deadlock. The join also waits for onThreadEntry, so this call can outlast the time-out.
    lock.unlock();
    late->join();
    return KX2_ERROR;
}

KX2Status KX2Thread::joinThread() {
    std::shared_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mRunning.load() || !mThread) return KX2_BAD_STATE;
        if (mThread->get_id() == std::this_thread::get_id()) {
            KX2_LOGE("joinThread: (%s) cannot join itself!", mName.c_str());
            return KX2_ERROR;
        }
        // Taken out, so that a second joiner finds nothing to join.
        thread = std::move(mThread);
    }
    // Joined without the mutex, because the loop may take it in stopRequested. mRunning stays true
    // meanwhile, so a concurrent startThread gets KX2_BAD_STATE.
    if (thread->joinable()) thread->join();

    std::lock_guard<std::mutex> lock(mMutex);
    mRunning.store(false);
    mStop.store(false);
    return KX2_OK;
}

void KX2Thread::requestStop() {
    {
        // Without the mutex, a waiter that had just tested the flag but was not yet asleep could
        // miss the wake-up.
        std::lock_guard<std::mutex> lock(mMutex);
        mStop.store(true);
    }
    mCond.notify_all();
}

bool KX2Thread::stopRequested() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStop.load();
}

void KX2Thread::threadBody() {
    Platform::SetThreadName(mName);
    // Runs even when the start is later abandoned, and its duration counts towards the start
    // time-out.
    onThreadEntry();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mStartAbandoned) {
            KX2_LOGD("thread %s came up after its start was given up; not running it",
                     mName.c_str());
            return;
        }
        KX2_LOGD("thread %s is now running..", mName.c_str());
        mRunning.store(true);
    }
    mCond.notify_all();
    threadLoop();
    KX2_LOGD("thread %s stopped..", mName.c_str());
}

}  // namespace kx2
