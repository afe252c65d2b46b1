// Events, their handlers and the event queue that runs them.
//
// An EventQueue owns one named thread. Callers post Events to an
// EventHandler; the queue thread takes them in order once they are due and
// calls the handler's onEvent with each. A post is asynchronous, asynchronous
// after a delay, or synchronous: it returns once the handler has run the
// event, so the poster can read the reply.
//
// Order: higher keys first, then first posted first; the due time only
// decides when an entry may run, so a delayed entry never holds back the
// entries behind it.
//
// A synchronous post never hangs: if its event cannot run any more (the
// handler is gone, the queue is stopped or destroyed) the poster is released
// with a reply that holds no status.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/KX2Bundle.h"
#include "runtime/KX2Types.h"

namespace kx2 {

class EventQueue;

// One posted event. Create it with std::make_shared; the poster fills info,
// the handler fills reply (a synchronous handler sets "status").
class Event {
  public:
    explicit Event(uint32_t id, int32_t key = 0) : mId(id), mKey(key), mDone(false) {}

    uint32_t id() const { return mId; }
    int32_t key() const { return mKey; }
    // Set by the queue once a synchronous event ran or was given up.
    bool done() const { return mDone.load(std::memory_order_acquire); }

    Bundle& info() { return mInfo; }
    const Bundle& info() const { return mInfo; }
    Bundle& reply() { return mReply; }
    const Bundle& reply() const { return mReply; }

  private:
    friend class EventQueue;

    const uint32_t mId;
    const int32_t mKey;
    std::atomic<bool> mDone;
    Bundle mInfo;
    Bundle mReply;
};

// The receiver of events. A handler must be owned by a std::shared_ptr
// before it posts: the queue keeps a weak reference to it with every entry.
class EventHandler : public virtual std::enable_shared_from_this<EventHandler> {
  public:
    virtual ~EventHandler();

    // Runs on the queue thread, one event at a time; the queue ignores the
    // result (replies go through the event's reply bundle).
    virtual KX2Status onEvent(std::shared_ptr<Event> event) = 0;

    // Binds the handler to its queue, once.
    KX2Status attach(std::shared_ptr<EventQueue> queue);

    // KX2_BAD_VALUE for a null event, KX2_CANNOT_DO without a queue,
    // KX2_BAD_STATE for a handler not owned by a shared pointer; otherwise
    // the queue's result (a synchronous post returns after its event ran).
    KX2Status post(std::shared_ptr<Event> event, bool synchronous, uint32_t delayMs);

    KX2Status postAsync(std::shared_ptr<Event> event) { return post(std::move(event), false, 0); }
    KX2Status postAsyncDelayed(std::shared_ptr<Event> event, uint32_t delayMs) {
        return post(std::move(event), false, delayMs);
    }
    KX2Status postSyncAndWait(std::shared_ptr<Event> event) {
        return post(std::move(event), true, 0);
    }

    // The queue this handler is attached to (empty before attach).
    std::shared_ptr<EventQueue> queue() const { return mQueue; }

  private:
    std::shared_ptr<EventQueue> mQueue;
};

class EventQueue {
  public:
    struct Stats {
        uint64_t startTimeUs = 0;
        int64_t eventsPosted = 0;
        int64_t wakeups = 0;
        int64_t latencySumMs = 0;
        int64_t worstLatencyMs = 0;

        // "No events posted", or the counts, the post rate since the start
        // and the dispatch latencies.
        std::string summary() const;
    };

    explicit EventQueue(const std::string& name);
    // Stops a running queue first. Destroyed on its own thread (the last
    // reference dropped inside a handler), the queue lets the loop finish
    // its pass; the thread then releases what is left and ends on its own.
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Starts the thread; KX2_BAD_STATE unless the queue is idle.
    KX2Status start();
    // Stops and joins the thread once the running handler has returned.
    // Synchronous posts still queued are released without running.
    // KX2_ERROR when called on the queue thread itself (nothing joined; the
    // thread ends after its current pass).
    KX2Status stop();

    // Queues the event for `handler`, due `delayMs` from now. Events posted
    // before start run once the thread runs. A synchronous post waits for
    // its event; one made while the queue is stopped returns at once, and
    // one made on the queue's own thread is refused with KX2_BAD_STATE
    // (it would wait for itself).
    KX2Status postEvent(std::shared_ptr<Event> event, std::shared_ptr<EventHandler> handler,
                        bool synchronous, uint32_t delayMs);

    const std::string& name() const { return mName; }
    // A copy of the statistics, taken under the queue mutex.
    Stats stats() const;
    // True on the queue's own thread (for handlers that check where they run).
    bool isQueueThread() const;

  private:
    friend class EventHandler;
    struct Core;  // the state the queue thread shares with its owner

    // postEvent with the handler held weakly; `held` (may be null) is let go
    // once the entry is queued.
    KX2Status post(std::shared_ptr<Event> event, std::weak_ptr<EventHandler> handler,
                   std::shared_ptr<EventHandler> held, bool synchronous, uint32_t delayMs);

    static void threadWrapper(std::shared_ptr<Core> core);
    static void markDone(Event& event) { event.mDone.store(true, std::memory_order_release); }

    const std::string mName;
    std::shared_ptr<Core> mCore;
};

}  // namespace kx2
