// The event queue beside a bare mutex-and-condition-variable hand-over
// between two threads, measured in the same run:
//   - post-to-run latency of an asynchronous post (time until the handler
//     starts, manual timing),
//   - the synchronous round trip (post, run, poster woken),
//   - posts per second (a burst of asynchronous posts, drained).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/KX2EventQueue.h"

namespace {

using Clock = std::chrono::steady_clock;

// Signals the bench thread from the handler: a counter under a mutex.
class Signal {
  public:
    // The time and the count change under one lock, so a waiter never sees a new count with an
    // older time.
    void bump(Clock::time_point at) {
        std::lock_guard<std::mutex> l(mLock);
        mAt = at;
        ++mCount;
        mCond.notify_one();
    }
    // The count is a running total that is never reset, so callers pass the sum of all their posts
    // so far. The time returned is that of the latest bump, which belongs to the count-th one only
    // while no later post is outstanding.
    Clock::time_point waitFor(uint64_t count) {
        std::unique_lock<std::mutex> l(mLock);
        mCond.wait(l, [&] { return mCount >= count; });
        return mAt;
    }

  private:
    std::mutex mLock;
    std::condition_variable mCond;
    uint64_t mCount = 0;
    Clock::time_point mAt;
};

class BenchHandler : public kx2::EventHandler {
  public:
    kx2::KX2Status onEvent(std::shared_ptr<kx2::Event> event) override {
        if (event->id() == kSignal) {
            // The clock is read before bump() takes the lock, so waiting for that lock does not
            // add to the measured latency.
            signal.bump(Clock::now());
        } else {
            event->reply().put("status", kx2::KX2_OK);
        }
        return kx2::KX2_OK;
    }
    static constexpr uint32_t kSignal = 1;
    static constexpr uint32_t kReply = 2;
    Signal signal;
};

struct QueueRig {
    QueueRig()
        : queue(std::make_shared<kx2::EventQueue>("EvtQ_bench")),
          handler(std::make_shared<BenchHandler>()) {
        handler->attach(queue);
        queue->start();
    }
    // The body runs before the members are destroyed, so the queue is stopped while the rig still
    // holds the handler.
    ~QueueRig() { queue->stop(); }
    std::shared_ptr<kx2::EventQueue> queue;
    std::shared_ptr<BenchHandler> handler;
};

// The bare counterpart: one worker thread taking items from a deque under a
// mutex and a condition variable, answering through a second one.
class BareWorker {
  public:
    BareWorker() : mThread([this] { run(); }) {}
    ~BareWorker() {
        {
            // The flag is set under the lock the worker holds between its check and its wait, so
            // the wake-up cannot fall in between and leave join() hanging. Items still queued at
            // that point are dropped.
            std::lock_guard<std::mutex> l(mLock);
            mStop = true;
        }
        mCond.notify_one();
        mThread.join();
    }
    void post(bool reply) {
        {
            std::lock_guard<std::mutex> l(mLock);
            mItems.push_back(reply);
        }
        mCond.notify_one();
    }
    // Each call takes a ticket: the first waits for mReplied to reach 1, the second for 2. Ticket
    // and item are taken under one lock, so ticket order is queue order. A reply that arrives
    // before the wait starts is not lost, because the predicate is checked first.
    void postAndWait() {
        uint64_t target;
        {
            std::lock_guard<std::mutex> l(mLock);
            mItems.push_back(true);
            target = mRequested + 1;
            mRequested = target;
        }
        mCond.notify_one();
        std::unique_lock<std::mutex> l(mReplyLock);
        mReplyCond.wait(l, [&] { return mReplied >= target; });
    }
    Signal signal;

  private:
    void run() {
        std::unique_lock<std::mutex> l(mLock);
        while (!mStop) {
            if (mItems.empty()) {
                // A plain wait is enough: the loop checks mStop and mItems again after every
                // wake-up, spurious ones included.
                mCond.wait(l);
                continue;
            }
            bool reply = mItems.front();
            mItems.pop_front();
            // The item is handled without the queue lock, so posters can go on adding and the two
            // locks are never held together.
            l.unlock();
            if (reply) {
                {
                    std::lock_guard<std::mutex> r(mReplyLock);
                    ++mReplied;
                }
                // Several posters may be waiting for different tickets, so all of them are woken
                // to check their own.
                mReplyCond.notify_all();
            } else {
                signal.bump(Clock::now());
            }
            l.lock();
        }
    }

    std::mutex mLock;
    std::condition_variable mCond;
    std::deque<bool> mItems;
    bool mStop = false;
    uint64_t mRequested = 0;
    std::mutex mReplyLock;
    std::condition_variable mReplyCond;
    uint64_t mReplied = 0;
    // Declared last, so the locks, conditions and counters are constructed before the thread
    // starts to use them.
    std::thread mThread;
};

void BM_AsyncPostToRun_EventQueue(benchmark::State& state) {
    QueueRig rig;
    uint64_t n = 0;
    for (auto _ : state) {
        Clock::time_point posted = Clock::now();
        rig.handler->postAsync(std::make_shared<kx2::Event>(BenchHandler::kSignal));
        Clock::time_point ran = rig.handler->signal.waitFor(++n);
        // Only the span from before the post to the handler's start counts; waking this thread
        // again is left out. Creating the event falls inside the span.
        state.SetIterationTime(std::chrono::duration<double>(ran - posted).count());
    }
}
BENCHMARK(BM_AsyncPostToRun_EventQueue)->UseManualTime();

void BM_AsyncPostToRun_Bare(benchmark::State& state) {
    BareWorker worker;
    uint64_t n = 0;
    for (auto _ : state) {
        Clock::time_point posted = Clock::now();
        worker.post(false);
        Clock::time_point ran = worker.signal.waitFor(++n);
        state.SetIterationTime(std::chrono::duration<double>(ran - posted).count());
    }
}
BENCHMARK(BM_AsyncPostToRun_Bare)->UseManualTime();

void BM_SyncRoundTrip_EventQueue(benchmark::State& state) {
    QueueRig rig;
    for (auto _ : state) {
        auto event = std::make_shared<kx2::Event>(BenchHandler::kReply);
        rig.handler->postSyncAndWait(event);
        benchmark::DoNotOptimize(event->reply().lookup("status").i32());
    }
}
// The bench thread sleeps during most of a round trip, so its CPU time would understate the cost;
// wall time is used instead.
BENCHMARK(BM_SyncRoundTrip_EventQueue)->UseRealTime();

void BM_SyncRoundTrip_Bare(benchmark::State& state) {
    BareWorker worker;
    for (auto _ : state) worker.postAndWait();
}
BENCHMARK(BM_SyncRoundTrip_Bare)->UseRealTime();

constexpr int kBurst = 256;

void BM_PostsPerSecond_EventQueue(benchmark::State& state) {
    QueueRig rig;
    uint64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) {
            rig.handler->postAsync(std::make_shared<kx2::Event>(BenchHandler::kSignal));
        }
        // The target grows by 256 per iteration: 256, 512, 768. Each burst is drained before the
        // next begins, so at most 256 posts are outstanding.
        n += kBurst;
        rig.handler->signal.waitFor(n);
    }
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_PostsPerSecond_EventQueue)->UseRealTime();

void BM_PostsPerSecond_Bare(benchmark::State& state) {
    BareWorker worker;
    uint64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) worker.post(false);
        n += kBurst;
        worker.signal.waitFor(n);
    }
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_PostsPerSecond_Bare)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
