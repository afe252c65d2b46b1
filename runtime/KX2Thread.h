// KX2Thread: the base of the library's long-running worker threads.
//
// It owns one named thread and starts it with a handshake: startThread
// returns once the new thread has reported that it runs, or fails after a
// time-out. The subclass supplies the loop; to end it, the subclass sets the
// stop flag, wakes its loop and calls joinThread.
//
//   not started --startThread--> running --loop returns--> finished
//        ^                                                    |
//        +-------------------- joinThread --------------------+
//
// A start that times out gives up on the new thread: if the thread comes up
// later it sees that and returns without running the loop, and startThread
// joins it before it fails.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/KX2Types.h"

namespace kx2 {

class KX2Thread {
  public:
    explicit KX2Thread(const std::string& name);
    // Subclasses join their thread before they go. One still running at this
    // point is a bug ("FATAL" is logged); it is asked to stop and joined.
    virtual ~KX2Thread();
    KX2Thread(const KX2Thread&) = delete;
    KX2Thread& operator=(const KX2Thread&) = delete;

    // KX2_OK once the thread runs; KX2_BAD_STATE while a thread exists;
    // KX2_ERROR when it could not be created or did not come up in time.
    KX2Status startThread();
    // Joins a started thread: KX2_BAD_STATE when none was started, KX2_ERROR
    // on the thread itself. Clears the running and stop flags.
    KX2Status joinThread();

    const std::string& name() const { return mName; }
    // Set from the moment the thread runs until it is joined.
    bool isRunning() const { return mRunning.load(); }

    static constexpr std::chrono::milliseconds kStartTimeout{1000};

  protected:
    KX2Thread(const std::string& name, std::chrono::milliseconds startTimeout);

    // The body of the thread. It should return soon after stop is requested.
    virtual void threadLoop() = 0;
    // Runs first on the new thread, before it reports that it runs.
    virtual void onThreadEntry() {}

    // Sets the stop flag under the mutex and wakes waiters on mCond.
    void requestStop();
    // The stop flag, read under the mutex.
    bool stopRequested() const;

    // Guards the start handshake, the thread object and the flags; loops may
    // wait on mCond for the stop flag.
    mutable std::mutex mMutex;
    std::condition_variable mCond;
    std::atomic<bool> mStop;

  private:
    void threadBody();

    std::shared_ptr<std::thread> mThread;  // empty while no thread exists
    std::atomic<bool> mRunning;
    bool mStartAbandoned;  // the starter timed out and gave up on this thread
    const std::string mName;
    const std::chrono::milliseconds mStartTimeout;
};

}  // namespace kx2
