#define LOG_TAG "KX2EventQ"

#include "runtime/KX2EventQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#if defined(__cpp_exceptions)
#include <system_error>
#endif

#include "runtime/KX2Log.h"
#include "runtime/KX2Platform.h"

namespace kx2 {

namespace {
// An idle queue wakes once a second.
constexpr uint64_t kMaxWaitUs = 1000000;
}  // namespace

// Everything the queue thread touches lives here, shared between the owner
// (EventQueue) and the thread. The thread keeps its own reference, so a
// queue whose owner lets go on the queue thread itself (inside a handler)
// stays alive until the loop has left.
struct EventQueue::Core {
    enum State : uint32_t { kIdle = 0, kRunning = 1, kStopping = 2 };

    struct Entry {
        std::shared_ptr<Event> event;
        std::weak_ptr<EventHandler> handler;
        int32_t key;
        bool synchronous;
        uint64_t dueUs;
        uint64_t seq;  // posting order
    };
    // Whether `a` runs before `b` when both are due: higher keys first, then
    // first posted first.
    static bool Before(const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key > b.key : a.seq < b.seq;
    }
    // Inserts in that order, searching from the end.
    template <typename List>
    static void Insert(List& list, Entry&& entry) {
        auto pos = list.end();
        while (pos != list.begin() && std::prev(pos)->key < entry.key) --pos;
        list.insert(pos, std::move(entry));
    }

    explicit Core(const std::string& name) : mName(name) {}

    void threadLoop();
    void dispatch(Entry& entry);
    // Unlinks the synchronous entries; call with mLock held.
    std::vector<Entry> takeSynchronousLocked();
    // Marks the events done and wakes their posters; call without mLock.
    void releaseSynchronous(const std::vector<Entry>& entries);
    bool onQueueThreadLocked() const {
        return mThread != nullptr && std::this_thread::get_id() == mThreadId;
    }

    const std::string mName;
    mutable std::mutex mLock;
    // Both by key, highest first, then posting order. Entries posted without
    // a delay are due from the start and are taken from the front; delayed
    // ones (a handful: the statistics tick) wait apart, so that taking an
    // entry never shifts the others.
    std::deque<Entry> mReady;
    std::vector<Entry> mDelayed;
    uint64_t mNextSeq = 0;
    std::condition_variable mCond;
    // Whether the thread waits on mCond and no post has woken it yet: a post
    // wakes it only then (a thread at work takes the new entry on its next
    // pass).
    bool mWaiting = false;
    std::mutex mSyncLock;
    std::condition_variable mSyncCond;
    std::unique_ptr<std::thread> mThread;
    State mState = kIdle;
    std::thread::id mThreadId;
    Stats mStats;
    // Set under mLock. While set, no synchronous post is queued: whoever
    // sets it releases what is already queued.
    std::atomic<bool> mStop{false};
};

void EventQueue::Core::threadLoop() {
    KX2_LOGV("entering threadLoop");
    Platform::SetThreadName(mName);

    std::unique_lock<std::mutex> lock(mLock);
    // Tested under the mutex before every wait: a stop cannot slip in
    // between the test and the wait.
    while (!mStop.load(std::memory_order_relaxed)) {
        uint64_t waitUs = kMaxWaitUs;
        uint64_t now = 0;
        // The first delayed entry that is due, and how long until the next.
        auto due = mDelayed.end();
        if (!mDelayed.empty() || !mReady.empty()) now = Platform::CurrentTimeUs();
        for (auto it = mDelayed.begin(); it != mDelayed.end(); ++it) {
            if (it->dueUs <= now) {
                due = it;
                break;
            }
            waitUs = std::min(waitUs, it->dueUs - now);
        }
        const bool fromReady =
            !mReady.empty() && (due == mDelayed.end() || Before(mReady.front(), *due));
        if (!fromReady && due == mDelayed.end()) {
            if (waitUs >= 1) {
                mWaiting = true;
                mCond.wait_for(lock, std::chrono::microseconds(waitUs));
                mWaiting = false;
            }
            ++mStats.wakeups;
            continue;
        }

        {
            Entry entry;
            if (fromReady) {
                entry = std::move(mReady.front());
                mReady.pop_front();
            } else {
                entry = std::move(*due);
                mDelayed.erase(due);
            }
            int64_t latencyMs =
                static_cast<int64_t>((now > entry.dueUs ? now - entry.dueUs : 0) / 1000);
            mStats.latencySumMs += latencyMs;
            mStats.worstLatencyMs = std::max(mStats.worstLatencyMs, latencyMs);
            lock.unlock();
            dispatch(entry);
            // The entry (and maybe the last reference to its event and
            // payloads) goes here, without the mutex: their destructors may
            // post to this queue.
        }
        lock.lock();
    }

    std::vector<Entry> abandoned = takeSynchronousLocked();
    lock.unlock();
    releaseSynchronous(abandoned);
    KX2_LOGD("exiting threadLoop..");
}

void EventQueue::Core::dispatch(Entry& entry) {
    {
        std::shared_ptr<EventHandler> handler = entry.handler.lock();
        if (!handler) {
            KX2_LOGW("Handler has expired !");
        } else if (!entry.event) {
            KX2_LOGE("invalid event !");
        } else {
            handler->onEvent(entry.event);
        }
        // Dropping the handler may destroy it here, and with it the owner's
        // reference to this queue; the loop's own reference keeps us alive.
    }
    if (entry.synchronous && entry.event) {
        {
            std::lock_guard<std::mutex> sync(mSyncLock);
            markDone(*entry.event);
        }
        mSyncCond.notify_all();  // every poster re-checks its own event
    }
}

std::vector<EventQueue::Core::Entry> EventQueue::Core::takeSynchronousLocked() {
    std::vector<Entry> taken;
    auto take = [&taken](auto& list) {
        auto kept = std::stable_partition(list.begin(), list.end(),
                                          [](const Entry& e) { return !e.synchronous; });
        std::move(kept, list.end(), std::back_inserter(taken));
        list.erase(kept, list.end());
    };
    take(mReady);
    take(mDelayed);
    return taken;
}

void EventQueue::Core::releaseSynchronous(const std::vector<Entry>& entries) {
    if (entries.empty()) return;
    {
        std::lock_guard<std::mutex> sync(mSyncLock);
        for (const Entry& entry : entries) {
            if (entry.event) markDone(*entry.event);
        }
    }
    mSyncCond.notify_all();
}

// EventQueue ----------------------------------------------------------------

EventQueue::EventQueue(const std::string& name)
    : mName(name), mCore(std::make_shared<Core>(name)) {}

EventQueue::~EventQueue() {
    Core& core = *mCore;
    std::unique_lock<std::mutex> lock(core.mLock);
    bool self = core.onQueueThreadLocked();
    if (core.mState == Core::kRunning) {
        KX2_LOGW("Event-thread found running. Force stopping it now..");
        if (!self) {
            lock.unlock();
            stop();
            lock.lock();
        } else {
            // The handler running now is on our stack: the loop stops after
            // it returns and the thread releases the rest.
            core.mState = Core::kStopping;
            KX2_LOGD("[%s] released on its own thread; the loop ends after this event",
                     mName.c_str());
        }
    }
    core.mStop.store(true);
    std::unique_ptr<std::thread> thread = std::move(core.mThread);
    std::vector<Core::Entry> abandoned = core.takeSynchronousLocked();
    lock.unlock();

    if (thread) {
        if (self) {
            thread->detach();
        } else if (thread->joinable()) {
            // Left stopping by a refused self-join: it ends after its pass.
            thread->join();
        }
    }
    core.releaseSynchronous(abandoned);
}

KX2Status EventQueue::start() {
    std::lock_guard<std::mutex> lock(mCore->mLock);
    if (mCore->mState != Core::kIdle) {
        KX2_LOGE("start: Thread seems to be already started");
        return KX2_BAD_STATE;
    }
    KX2_LOGV("start: Creating thread");
#if defined(__cpp_exceptions)
    try {
        mCore->mThread.reset(new std::thread(&EventQueue::threadWrapper, mCore));
    } catch (const std::system_error& e) {
        KX2_LOGE("start: Failed to create thread for %s: %s", mName.c_str(), e.what());
        return KX2_ERROR;
    }
#else
    mCore->mThread.reset(new std::thread(&EventQueue::threadWrapper, mCore));
#endif
    // The new thread waits for the mutex before it looks at the flag.
    mCore->mStop.store(false);
    mCore->mStats.startTimeUs = Platform::CurrentTimeUs();
    mCore->mThreadId = mCore->mThread->get_id();
    mCore->mState = Core::kRunning;
    return KX2_OK;
}

KX2Status EventQueue::stop() {
    Core& core = *mCore;
    std::unique_lock<std::mutex> lock(core.mLock);
    if (core.mState != Core::kRunning) {
        KX2_LOGV("stop: thread is already being stopped");
        return KX2_OK;
    }
    if (!core.mThread) {
        KX2_LOGE("stop: Thread seems to have gone already !");
        return KX2_BAD_STATE;
    }
    core.mState = Core::kStopping;
    core.mStop.store(true);
    Stats stats = core.mStats;
    bool self = core.onQueueThreadLocked();
    lock.unlock();

    KX2_LOGD("[%s] Stats : %s", mName.c_str(), stats.summary().c_str());
    KX2_LOGV("Requesting stop and waking up !");
    core.mCond.notify_all();

    if (self) {
        KX2_LOGE("BUG: thread %s is attempting to join itself !!", mName.c_str());
        return KX2_ERROR;
    }
    core.mThread->join();

    lock.lock();
    core.mThread.reset();
    core.mThreadId = std::thread::id();
    core.mState = Core::kIdle;
    std::vector<Core::Entry> abandoned = core.takeSynchronousLocked();
    lock.unlock();
    core.releaseSynchronous(abandoned);
    return KX2_OK;
}

KX2Status EventQueue::postEvent(std::shared_ptr<Event> event, std::shared_ptr<EventHandler> handler,
                                bool synchronous, uint32_t delayMs) {
    std::weak_ptr<EventHandler> weak = handler;
    return post(std::move(event), std::move(weak), std::move(handler), synchronous, delayMs);
}

KX2Status EventQueue::post(std::shared_ptr<Event> event, std::weak_ptr<EventHandler> handler,
                           std::shared_ptr<EventHandler> held, bool synchronous, uint32_t delayMs) {
    const bool waits = synchronous && event != nullptr;
    // A waiting poster keeps its own reference: it waits on the core,
    // whatever happens to us meanwhile. Any other poster is done with the
    // core before it returns.
    std::shared_ptr<Core> kept = waits ? mCore : nullptr;
    Core* const core = mCore.get();
    const std::shared_ptr<Event> waitFor = waits ? event : nullptr;
    bool stopped = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(core->mLock);
        ++core->mStats.eventsPosted;
        if (waits && core->onQueueThreadLocked()) {
            KX2_LOGE("postEvent: synchronous event %u posted on %s's own thread: refused",
                     event->id(), mName.c_str());
            return KX2_BAD_STATE;
        }
        if (waits && core->mStop.load(std::memory_order_relaxed)) {
            stopped = true;
        } else {
            const uint64_t now = Platform::CurrentTimeUs();
            const uint64_t dueUs =
                delayMs == 0 ? now
                             : static_cast<uint64_t>(static_cast<double>(now) +
                                                     static_cast<double>(delayMs) * 1000.0);
            int32_t key = event ? event->key() : 0;
            Core::Entry entry{std::move(event), std::move(handler), key, synchronous, dueUs,
                              core->mNextSeq++};
            if (delayMs == 0) {
                Core::Insert(core->mReady, std::move(entry));
            } else {
                Core::Insert(core->mDelayed, std::move(entry));
            }
            // One post wakes a waiting thread; the posts after it find it
            // awake.
            wake = core->mWaiting;
            core->mWaiting = false;
        }
    }
    // The entry holds the handler weakly; so does a waiting poster. A
    // reference the poster handed us may be the last one, so it goes without
    // the mutex: the handler's destructor may post to this queue.
    held.reset();
    if (stopped) {
        KX2_LOGW("postEvent: %s is stopped; synchronous event %u is not run", mName.c_str(),
                 waitFor->id());
        std::lock_guard<std::mutex> sync(core->mSyncLock);
        markDone(*waitFor);
        return KX2_OK;
    }
    if (wake) core->mCond.notify_one();
    if (!waits) return KX2_OK;

    std::unique_lock<std::mutex> sync(core->mSyncLock);
    core->mSyncCond.wait(sync, [&waitFor] { return waitFor->done(); });
    return KX2_OK;
}

EventQueue::Stats EventQueue::stats() const {
    std::lock_guard<std::mutex> lock(mCore->mLock);
    return mCore->mStats;
}

bool EventQueue::isQueueThread() const {
    std::lock_guard<std::mutex> lock(mCore->mLock);
    return mCore->onQueueThreadLocked();
}

void EventQueue::threadWrapper(std::shared_ptr<Core> core) { core->threadLoop(); }

std::string EventQueue::Stats::summary() const {
    if (eventsPosted == 0) return "No events posted";
    uint64_t now = Platform::CurrentTimeUs();
    uint64_t elapsedUs = now > startTimeUs ? now - startTimeUs : 0;
    double rate = elapsedUs ? static_cast<double>(eventsPosted) * 1000000.0 / elapsedUs : 0.0;
    char text[512];
    snprintf(text, sizeof(text),
             "Events(total=%lld Rate=%0.3f/s) Wakeups(%lld) Response(Avg=%0.3fms Worst=%0.3fms))",
             static_cast<long long>(eventsPosted), rate, static_cast<long long>(wakeups),
             static_cast<double>(latencySumMs) / static_cast<double>(eventsPosted),
             static_cast<double>(worstLatencyMs));
    return text;
}

// EventHandler --------------------------------------------------------------

EventHandler::~EventHandler() {}

KX2Status EventHandler::attach(std::shared_ptr<EventQueue> queue) {
    if (mQueue) {
        KX2_LOGE("setEventQueue: Attempt to update EventQueue!");
        return KX2_REFUSED;
    }
    if (!queue) {
        KX2_LOGE("setEventQueue: Attempt to set invalid EventQueue!");
        return KX2_BAD_VALUE;
    }
    mQueue = std::move(queue);
    return KX2_OK;
}

KX2Status EventHandler::post(std::shared_ptr<Event> event, bool synchronous, uint32_t delayMs) {
    if (!event) {
        KX2_LOGE("post: invalid event posted!");
        return KX2_BAD_VALUE;
    }
    // The queue is set once and the handler is alive while it posts: neither
    // needs a reference of its own here.
    EventQueue* const queue = mQueue.get();
    if (!queue) {
        KX2_LOGE("post: handler not associated with an EventQueue!");
        return KX2_CANNOT_DO;
    }
    std::weak_ptr<EventHandler> self = weak_from_this();
    if (self.expired()) {
        KX2_LOGE("post: handler is not owned by a shared pointer!");
        return KX2_BAD_STATE;
    }
    return queue->post(std::move(event), std::move(self), nullptr, synchronous, delayMs);
}

}  // namespace kx2
