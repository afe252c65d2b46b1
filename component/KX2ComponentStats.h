// KX2ComponentStats: a component's work counters, with the stream's frame
// rate estimated from the timestamps of queued inputs and its bit rate from
// the sizes of linear buffers, formatted into one status line.
//
// Queued works still hold their input buffers and finished works have
// released them, so a decoder's byte window sees its compressed inputs and an
// encoder's its compressed outputs.
//
// Runs on the component's event-queue thread only; no lock.
#pragma once

#include <C2Work.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/KX2InlineVector.h"

namespace kx2 {

class KX2PendingWorkQueue;

class KX2ComponentStats {
  public:
    // The last `capacity` frames by timestamp, with the sum of their bytes.
    struct MovingWindow {
        struct Entry {
            uint64_t timestamp;
            uint32_t bytes;
        };

        uint32_t capacity = 8;
        uint64_t sum = 0;
        // By timestamp, smallest first; one more than the capacity fits in
        // place, as a window holds while it adds its newest entry.
        KX2InlineVector<Entry, 9> entries;

        // Inserted after the entries of the same timestamp; the smallest
        // timestamp leaves once the window holds more than `capacity`.
        void addFrame(uint64_t timestamp, uint32_t bytes);
        void clear();
    };

    using Clock = std::function<uint64_t()>;  // microseconds

    // Times come from Platform::CurrentTimeUs unless a clock is given.
    KX2ComponentStats();
    explicit KX2ComponentStats(Clock clock);

    // Zeroes the counters and the run time; the clocks restart now.
    void reset();
    // Ends the current sequence: its run time is kept, the windows restart.
    void restartSequence();

    // Counts a work's first input buffer, or, without one, its first output
    // buffer; only linear data is counted.
    void addWork(const std::unique_ptr<C2Work>& work);
    void reportQueuedWork(const std::unique_ptr<C2Work>& work);
    void reportQueuedWorks(const std::list<std::unique_ptr<C2Work>>& works);
    void reportCompletedWork(const std::unique_ptr<C2Work>& work);
    void reportCompletedWorks(const std::list<std::unique_ptr<C2Work>>& works);

    // The status line; the rates of the next line count from now.
    std::string status();
    // Logs "[name] Stats: <status>| Pending(n) i/p-done(m)" as an info line,
    // with the counts of the pending-work queue.
    void logStatus(const std::string& name, const KX2PendingWorkQueue& pending);

    uint64_t queued() const { return mQueued; }
    uint64_t done() const { return mDone; }
    const MovingWindow& frameWindow() const { return mFrameWindow; }
    const MovingWindow& byteWindow() const { return mByteWindow; }

    static constexpr uint32_t kWindowCapacity = 8;
    static constexpr uint32_t kStatsPeriodMs = 5000;

  private:
    void countBuffer(const std::shared_ptr<C2Buffer>& buffer, uint64_t timestamp);

    Clock mClock;
    uint64_t mQueued = 0;
    uint64_t mDone = 0;
    uint64_t mAccumulatedRunTimeUs = 0;
    uint64_t mQueuedAtLastStatus = 0;
    uint64_t mDoneAtLastStatus = 0;
    uint64_t mLastStatusTimeUs = 0;
    uint64_t mSequenceStartTimeUs = 0;
    MovingWindow mFrameWindow;
    MovingWindow mByteWindow;
};

}  // namespace kx2
