/*
 * Drives the event queue with posts from the test thread, helper threads and the queue thread
 * itself, then checks which events ran, in what order and with which results. A Rig joins one
 * queue to one Recorder, whose per-id actions run inside onEvent and often block on a Gate so the
 * test can look at a state halfway. Before asserting, the test thread waits for a run count, a
 * posted-event count or a log line. Values shared between threads are locked, atomic, or read
 * after a join or wait that follows their last write. Locals that an action captures by reference
 * must be declared before the Rig, because its destructor stops the queue that may still be using
 * them.
 */
#include <gtest/gtest.h>
#include <log/log.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/KX2TestUtil.h"
#include "runtime/KX2EventQueue.h"
#include "runtime/KX2Platform.h"
#include "tests/runtime/KX2SyncTestUtil.h"

namespace {

using kx2::Event;
using kx2::EventHandler;
using kx2::EventQueue;
using kx2::KX2Status;
using kx2test::Gate;
using kx2test::kBound;
using kx2test::WaitUntil;

// Records every event it runs, with the time it ran; an action per event id
// (set before anything is posted) runs first.
class Recorder : public EventHandler {
  public:
    using Action = std::function<void(const std::shared_ptr<Event>&)>;

    // One entry per finished onEvent call, in running order. The time is in microseconds.
    struct Run {
        uint32_t id;
        uint64_t atUs;
    };

    explicit Recorder(std::map<uint32_t, Action> actions = {}) : mActions(std::move(actions)) {}

    KX2Status onEvent(std::shared_ptr<Event> event) override {
        // Read before the action, so time an action spends blocked at a gate does not shift the
        // recorded start.
        uint64_t at = kx2::Platform::CurrentTimeUs();
        auto action = mActions.find(event->id());
        // Runs without mLock, so the test can still call ids() while an action is blocked. The run
        // is recorded after the action returns: whoever sees the entry also sees everything the
        // action wrote.
        if (action != mActions.end()) action->second(event);
        {
            std::lock_guard<std::mutex> l(mLock);
            mRuns.push_back({event->id(), at});
        }
        // Notified after the lock is dropped, so the woken waiter can take mLock at once.
        mCond.notify_all();
        return kx2::KX2_OK;
    }

    // Hands out a copy made under the lock; the caller can walk it while the queue thread appends
    // more.
    std::vector<Run> runs() {
        std::lock_guard<std::mutex> l(mLock);
        return mRuns;
    }
    std::vector<uint32_t> ids() {
        std::vector<uint32_t> out;
        // The lock is taken inside runs() for the copy alone. Taking it here as well would
        // deadlock, since std::mutex is not recursive.
        for (const Run& r : runs()) out.push_back(r.id);
        return out;
    }
    // Returns false if kBound passes first. It is satisfied by n or more runs, so callers compare
    // ids() afterwards to rule out extra ones.
    bool waitForRuns(size_t n) {
        std::unique_lock<std::mutex> l(mLock);
        return mCond.wait_for(l, kBound, [&] { return mRuns.size() >= n; });
    }

  private:
    // Const from construction on, which is why onEvent can search it without the lock.
    const std::map<uint32_t, Action> mActions;
    std::mutex mLock;
    std::condition_variable mCond;
    std::vector<Run> mRuns;
};

std::shared_ptr<Event> MakeEvent(uint32_t id, int32_t key = 0) {
    return std::make_shared<Event>(id, key);
}

// A queue with one attached recorder; the queue is stopped (and joined) at
// the end of the test unless the test did so itself.
struct Rig {
    explicit Rig(std::map<uint32_t, Recorder::Action> actions = {},
                 const std::string& name = "EvtQ_test")
        : queue(std::make_shared<EventQueue>(name)),
          handler(std::make_shared<Recorder>(std::move(actions))) {
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and a
        // constructor does not allow that.
        EXPECT_EQ(kx2::KX2_OK, handler->attach(queue));
    }
    ~Rig() {
        // The pointer is null when the test has already let the queue go. Stopping in the
        // destructor body means the handler member is still alive while the loop finishes.
        if (queue) queue->stop();
    }
    std::shared_ptr<EventQueue> queue;
    std::shared_ptr<Recorder> handler;
};

// Tells an answered event from one that was merely released: done() is true for both, but a
// released event has no int32 "status" in its reply. The action must put one for the answer to be
// yes.
bool HasStatus(const Event& event) {
    return event.reply().lookup("status").type() == kx2::Bundle::Item::kInt32;
}

// Ordering ------------------------------------------------------------------

TEST(EventQueueTest, RunsByKeyThenPostingOrderOncePostedBeforeStart) {
    struct Post {
        uint32_t id;
        int32_t key;
    };
    // Posts are listed in posting order, expected ids in running order. In the second case key 5
    // gives 2 then 4, key 2 gives 3, and key 0 gives 1 then 5.
    struct Case {
        const char* name;
        std::vector<Post> posts;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"equal keys run in posting order", {{1, 0}, {2, 0}, {3, 0}}, {1, 2, 3}},
        {"higher keys first, first posted first among equals",
         {{1, 0}, {2, 5}, {3, 2}, {4, 5}, {5, 0}},
         {2, 4, 3, 1, 5}},
        {"negative keys after zero", {{1, -1}, {2, 0}, {3, -1}}, {2, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new queue and recorder per case, so no ids carry over from the case before.
        Rig rig;
        for (const Post& p : c.posts) {
            // Posting to a queue that is not started makes the order certain. With the loop
            // running, event 1 could be taken before an event with a higher key had been posted.
            ASSERT_EQ(kx2::KX2_OK, rig.handler->postAsync(MakeEvent(p.id, p.key)));
        }
        EXPECT_TRUE(rig.handler->ids().empty());  // nothing runs before start
        ASSERT_EQ(kx2::KX2_OK, rig.queue->start());
        ASSERT_TRUE(rig.handler->waitForRuns(c.expected.size()));
        EXPECT_EQ(c.expected, rig.handler->ids());
    }
}

TEST(EventQueueTest, DelayedEventRunsAfterLaterOnesAndNotBeforeItsDueTime) {
    Rig rig;
    ASSERT_EQ(kx2::KX2_OK, rig.queue->start());
    // Taken before the post, so the due time cannot be earlier than this plus the delay. Taken
    // afterwards, the lower bound below could be too strict.
    const uint64_t postedUs = kx2::Platform::CurrentTimeUs();
    ASSERT_EQ(kx2::KX2_OK, rig.handler->postAsyncDelayed(MakeEvent(1), 100));
    ASSERT_EQ(kx2::KX2_OK, rig.handler->postAsync(MakeEvent(2)));
    ASSERT_EQ(kx2::KX2_OK, rig.handler->postAsync(MakeEvent(3)));

    ASSERT_TRUE(rig.handler->waitForRuns(3));
    std::vector<Recorder::Run> runs = rig.handler->runs();
    // Once this order holds, runs[2] is the delayed event, which the time check below relies on.
    EXPECT_EQ((std::vector<uint32_t>{2, 3, 1}), rig.handler->ids());
    // The delay is in milliseconds and the clock in microseconds, hence 100 * 1000. There is no
    // upper bound, since a busy machine may run the event late.
    EXPECT_GE(runs[2].atUs, postedUs + 100 * 1000);
}

// Synchronous posts -----------------------------------------------------------

TEST(EventQueueTest, SyncPostReturnsAfterTheHandlerWithItsReply) {
    // The first gate reports that the handler has been reached, the second keeps it there while
    // the test checks that the poster is still waiting.
    Gate entered, release;
    std::atomic<bool> handlerReturned{false};
    Rig rig({{7, [&](const std::shared_ptr<Event>& e) {
                  entered.open();
                  release.wait();
                  e->reply().put("status", kx2::KX2_NO_MEMORY);
                  e->reply().put("echo", e->info().lookup("in").u64());
              }}});
    ASSERT_EQ(kx2::KX2_OK, rig.queue->start());

    auto event = MakeEvent(7);
    event->info().put("in", uint64_t{99});
    std::atomic<bool> posterReturned{false};
    // Starts as an error so that KX2_OK at the end must come from the post. A plain variable is
    // enough because it is read after the join.
    KX2Status result = kx2::KX2_ERROR;
    std::thread poster([&] {
        // The result tells about the post, the reply about the handler. The action answers
        // KX2_NO_MEMORY so the two cannot be mixed up: the post still returns KX2_OK.
        result = rig.handler->postSyncAndWait(event);
        // Recorder adds its entry at the end of onEvent, so a size of 1 here shows the handler had
        // got that far before the post returned.
        handlerReturned = rig.handler->ids().size() == 1;
        posterReturned = true;
    });
    ASSERT_TRUE(entered.wait());
    EXPECT_FALSE(posterReturned.load());  // the handler is still blocked
    EXPECT_FALSE(event->done());
    release.open();
    poster.join();

    EXPECT_EQ(kx2::KX2_OK, result);
    EXPECT_TRUE(handlerReturned.load());
    EXPECT_TRUE(event->done());
    EXPECT_EQ(kx2::KX2_NO_MEMORY, event->reply().lookup("status").i32());
    EXPECT_EQ(99u, event->reply().lookup("echo").u64());
}

TEST(EventQueueTest, TwoThreadsPostingSynchronouslyEachGetTheirOwnReply) {
    // Event 1 is answered with 10 and event 2 with 20, so a reply delivered to the wrong poster
    // shows up as a wrong number.
    auto answer = [](const std::shared_ptr<Event>& e) {
        e->reply().put("status", static_cast<int>(e->id()) * 10);
    };
    Rig rig({{1, answer}, {2, answer}});
    ASSERT_EQ(kx2::KX2_OK, rig.queue->start());

    constexpr int kRounds = 50;
    std::atomic<int> wrong{0};
    auto poster = [&](uint32_t id) {
        for (int i = 0; i < kRounds; ++i) {
            // A new event each round, so that done() and the status cannot be left over from an
            // earlier one.
            auto e = MakeEvent(id);
            rig.handler->postSyncAndWait(e);
            if (!e->done() || e->reply().lookup("status").i32() != static_cast<int>(id) * 10) {
                ++wrong;
            }
        }
    };
    std::thread a(poster, 1), b(poster, 2);
    a.join();
    b.join();
    EXPECT_EQ(0, wrong.load());
    // Two threads with 50 rounds each make 100 runs: none lost, none run twice.
    EXPECT_EQ(2u * kRounds, rig.handler->ids().size());
}

TEST(EventQueueTest, SyncPostBeforeStartWaitsUntilTheQueueRunsIt) {
    Rig rig({{3, [](const std::shared_ptr<Event>& e) { e->reply().put("status", 0); }}});
    auto event = MakeEvent(3);
    std::thread poster([&] { rig.handler->postSyncAndWait(event); });
    // The poster is blocked and cannot report back, so the posted count is the sign that its event
    // is in the queue. Without this wait the check that it is not done would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return rig.queue->stats().eventsPosted == 1; }));
    EXPECT_FALSE(event->done());
    ASSERT_EQ(kx2::KX2_OK, rig.queue->start());
    poster.join();
    EXPECT_TRUE(event->done());
    EXPECT_TRUE(HasStatus(*event));
}

TEST(EventQueueTest, SyncPostOnTheQueueThreadIsRefusedInsteadOfHanging) {
    // The action needs the handler that the Rig has yet to create, so it captures this variable by
    // reference. Capturing a shared pointer by value would make the handler own itself through its
    // action.
    std::shared_ptr<Recorder> handler;  // set before start
    KX2Status inner = kx2::KX2_OK;
    auto innerEvent = MakeEvent(2);
    Rig rig({{1, [&](const std::shared_ptr<Event>&) {
                  // Waiting here would block the one thread that could run the inner event.
                  inner = handler->postSyncAndWait(innerEvent);
              }}});
    handler = rig.handler;
    ASSERT_EQ(kx2::KX2_OK, rig.queue->start());
    ASSERT_EQ(kx2::KX2_OK, rig.handler->postAsync(MakeEvent(1)));
    // The run is recorded after the action, so `inner` has its final value once this returns.
    ASSERT_TRUE(rig.handler->waitForRuns(1));
    EXPECT_EQ(kx2::KX2_BAD_STATE, inner);
    EXPECT_FALSE(innerEvent->done());
    EXPECT_FALSE(rig.queue->isQueueThread());
}

// A payload that posts a follow-up event when it is released.
struct Reposter : kx2::Bundle::Storable {
    // Weak, so a queued payload does not keep the handler alive. If the handler has gone, lock()
    // gives null and nothing is posted.
    explicit Reposter(std::weak_ptr<EventHandler> h) : handler(std::move(h)) {}
    ~Reposter() override {
        if (auto h = handler.lock()) h->postAsync(std::make_shared<Event>(2));
    }
    std::weak_ptr<EventHandler> handler;
};

TEST(EventQueueTest, PayloadReleasedOnTheQueueThreadMayPostAgain) {
    Rig rig;
    ASSERT_EQ(kx2::KX2_OK, rig.queue->start());
    auto event = MakeEvent(1);
    event->info().put("payload", std::make_shared<Reposter>(rig.handler));
    // Moved, so the test keeps no reference. If it did, the payload would live to the end of the
    // test and event 2 would not be posted in time.
    ASSERT_EQ(kx2::KX2_OK, rig.handler->postAsync(std::move(event)));
    // The queue drops the last reference after running event 1.
    ASSERT_TRUE(rig.handler->waitForRuns(2));
    // Event 2 comes from the payload's destructor. A queue that dropped event 1 while holding a
    // lock that posting needs would hang before this point.
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), rig.handler->ids());
}

// A handler that posts a follow-up event to another handler when it goes.
class LastWords : public EventHandler {
  public:
    // The heir is held weakly, so this handler does not prolong its life.
    explicit LastWords(std::weak_ptr<EventHandler> h) : heir(std::move(h)) {}
    ~LastWords() override {
        if (auto h = heir.lock()) h->postAsync(std::make_shared<Event>(2));
    }
    KX2Status onEvent(std::shared_ptr<Event>) override { return kx2::KX2_OK; }
    std::weak_ptr<EventHandler> heir;
};

TEST(EventQueueTest, HandlerReleasedByItsOwnPostMayPostFromItsDestructor) {
    kx2host::LogCapture logs;
    // Leaked if the post never returns: its thread would still hold the queue.
    auto* rig = new Rig();
    std::atomic<bool> posted{false};
    std::thread poster([rig, &posted] {
        // The post holds the last reference to the handler.
        rig->queue->postEvent(MakeEvent(1), std::make_shared<LastWords>(rig->handler), false, 0);
        posted = true;
    });
    // A bounded wait comes before the join, because joining a deadlocked thread would hang the
    // whole run. The thread must be detached before returning, since destroying a joinable
    // std::thread ends the process.
    if (!WaitUntil([&] { return posted.load(); })) {
        poster.detach();
        FAIL() << "the post deadlocked on the handler's destructor";
    }
    poster.join();
    // Started only now, so event 1 is still queued when its handler has gone. Event 1 is passed
    // over with a warning, and event 2, posted by the destructor, reaches the Rig's recorder.
    ASSERT_EQ(kx2::KX2_OK, rig->queue->start());
    ASSERT_TRUE(rig->handler->waitForRuns(1));
    EXPECT_EQ(std::vector<uint32_t>{2}, rig->handler->ids());
    // The warning and the run of event 2 are separate steps on the queue thread, so the log is
    // polled too.
    EXPECT_TRUE(WaitUntil(
        [&] { return logs.count(ANDROID_LOG_WARN, "KX2EventQ", "Handler has expired !") == 1; }));
    delete rig;
}

// Handlers that are gone, and posting errors ------------------------------------

TEST(EventQueueTest, ExpiredHandlerIsSkippedAndItsSyncPosterReleased) {
    kx2host::LogCapture logs;
    Rig rig;
    auto gone = std::make_shared<Recorder>();
    ASSERT_EQ(kx2::KX2_OK, gone->attach(rig.queue));
    // Posted while the queue is not started, so it is still waiting when its handler expires.
    ASSERT_EQ(kx2::KX2_OK, gone->postAsync(MakeEvent(1)));

    // A synchronous poster that keeps no reference to the handler.
    auto syncEvent = MakeEvent(2);
    // The reference travels from here into the lambda and on into postEvent by moves, leaving no
    // copy behind. The lambda is mutable because `h` is moved out of it.
    std::shared_ptr<EventHandler> handed = gone;
    std::thread poster([&, h = std::move(handed)]() mutable {
        rig.queue->postEvent(syncEvent, std::move(h), true, 0);
    });
    // Both events must be queued before the handler is let go, and event 3 has to be posted behind
    // them.
    ASSERT_TRUE(WaitUntil([&] { return rig.queue->stats().eventsPosted == 2; }));
    std::weak_ptr<Recorder> watch = gone;
    gone.reset();
    // The poster lets go of its reference once its event is posted, and
    // keeps none while it waits.
    ASSERT_TRUE(WaitUntil([&] { return watch.expired(); }));

    // Has the same key and is posted last, so its run shows that the loop has gone past events 1
    // and 2.
    ASSERT_EQ(kx2::KX2_OK, rig.handler->postAsync(MakeEvent(3)));
    ASSERT_EQ(kx2::KX2_OK, rig.queue->start());
    // Would hang if an expired handler's event were dropped without waking its poster.
    poster.join();
    ASSERT_TRUE(rig.handler->waitForRuns(1));

    EXPECT_EQ(std::vector<uint32_t>{3}, rig.handler->ids());
    EXPECT_TRUE(syncEvent->done());
    EXPECT_FALSE(HasStatus(*syncEvent));
    // One warning for each skipped event, 1 and 2.
    EXPECT_EQ(2u, logs.count(ANDROID_LOG_WARN, "KX2EventQ", "Handler has expired !"));
}

// A handler that nobody owns through a shared pointer.
class Unowned : public EventHandler {
  public:
    KX2Status onEvent(std::shared_ptr<Event>) override { return kx2::KX2_OK; }
};

TEST(EventQueueTest, PostAndAttachRefuseWhatTheyCannotServe) {
    kx2host::LogCapture logs;
    auto queue = std::make_shared<EventQueue>("EvtQ_errors");
    auto unattached = std::make_shared<Recorder>();
    auto attached = std::make_shared<Recorder>();
    ASSERT_EQ(kx2::KX2_OK, attached->attach(queue));
    // Has no shared owner, so a post cannot take a reference to it. Attaching works all the same,
    // which lets the table reach that check.
    Unowned onStack;
    ASSERT_EQ(kx2::KX2_OK, onStack.attach(queue));

    // Each call is wrapped in a function so that it runs inside the loop, after the log has been
    // cleared.
    struct Case {
        const char* name;
        std::function<KX2Status()> call;
        KX2Status expected;
        const char* message;
    } cases[] = {
        {"null event", [&] { return attached->postAsync(nullptr); }, kx2::KX2_BAD_VALUE,
         "post: invalid event posted!"},
        {"null event, no queue", [&] { return unattached->postSyncAndWait(nullptr); },
         kx2::KX2_BAD_VALUE, "post: invalid event posted!"},
        {"no queue", [&] { return unattached->postSyncAndWait(MakeEvent(1)); }, kx2::KX2_CANNOT_DO,
         "post: handler not associated with an EventQueue!"},
        {"not owned by a shared pointer", [&] { return onStack.postSyncAndWait(MakeEvent(1)); },
         kx2::KX2_BAD_STATE, "post: handler is not owned by a shared pointer!"},
        {"attach twice", [&] { return attached->attach(std::make_shared<EventQueue>("other")); },
         kx2::KX2_REFUSED, "setEventQueue: Attempt to update EventQueue!"},
        {"attach twice, null", [&] { return attached->attach(nullptr); }, kx2::KX2_REFUSED,
         "setEventQueue: Attempt to update EventQueue!"},
        {"attach null", [&] { return unattached->attach(nullptr); }, kx2::KX2_BAD_VALUE,
         "setEventQueue: Attempt to set invalid EventQueue!"},
    };
    // Two cases fix the order of the checks. A null event without a queue gives KX2_BAD_VALUE, not
    // KX2_CANNOT_DO; a null queue on an attached handler gives KX2_REFUSED, not KX2_BAD_VALUE.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases expect the same text, so a message left from the case before would hide a
        // missing one.
        logs.clear();
        EXPECT_EQ(c.expected, c.call());
        EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2EventQ", c.message));
    }
    EXPECT_EQ(queue, attached->queue());  // the binding is unchanged
    // A refused post is not counted.
    EXPECT_EQ(0, queue->stats().eventsPosted);
}

// Stopping ----------------------------------------------------------------------

TEST(EventQueueTest, StopReturnsOnceTheRunningEventIsDoneAndRunsNothingAfter) {
    kx2test::ScopedMasks masks("3");
    kx2host::LogCapture logs;
    Gate entered, release;
    Rig rig({{1, [&](const std::shared_ptr<Event>&) {
                  entered.open();
                  release.wait();
              }}});
    ASSERT_EQ(kx2::KX2_OK, rig.queue->start());
    ASSERT_EQ(kx2::KX2_OK, rig.handler->postAsync(MakeEvent(1)));
    ASSERT_EQ(kx2::KX2_OK, rig.handler->postAsync(MakeEvent(2)));
    // Event 1 must be running before the stop is asked for. An earlier stop could end the loop
    // with nothing run.
    ASSERT_TRUE(entered.wait());

    std::atomic<bool> stopped{false};
    KX2Status result = kx2::KX2_ERROR;
    // Needs its own thread, because stop() blocks until the handler returns and the test thread
    // has to open the gate.
    std::thread stopper([&] {
        result = rig.queue->stop();
        stopped = true;
    });
    // The request must be in place before the gate opens. Otherwise the loop could go on to event
    // 2 first.
    ASSERT_TRUE(WaitUntil([&] { return logs.contains(0, "KX2EventQ", "Requesting stop"); }));
    EXPECT_FALSE(stopped.load());  // the handler is still blocked
    release.open();
    stopper.join();

    EXPECT_EQ(kx2::KX2_OK, result);
    EXPECT_EQ(std::vector<uint32_t>{1}, rig.handler->ids());
    // The total counts posts, not runs: event 2 is included although it did not run.
    EXPECT_TRUE(
        logs.contains(ANDROID_LOG_DEBUG, "KX2EventQ", "[EvtQ_test] Stats : Events(total=2 "));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_DEBUG, "KX2EventQ", "exiting threadLoop.."));

    // Stopping again, or a queue never started, does nothing.
    EXPECT_EQ(kx2::KX2_OK, rig.queue->stop());
    EXPECT_EQ(kx2::KX2_OK, EventQueue("EvtQ_idle").stop());
}

TEST(EventQueueTest, SyncPostLeftAtStopIsReleasedWithoutRunning) {
    kx2test::ScopedMasks masks("2");
    kx2host::LogCapture logs;
    Gate entered, release;
    Rig rig({{1, [&](const std::shared_ptr<Event>&) {
                  entered.open();
                  release.wait();
              }}});
    ASSERT_EQ(kx2::KX2_OK, rig.queue->start());
    ASSERT_EQ(kx2::KX2_OK, rig.handler->postAsync(MakeEvent(1)));
    ASSERT_TRUE(entered.wait());

    auto left = MakeEvent(2);
    std::thread poster([&] { rig.handler->postSyncAndWait(left); });
    // Event 1 occupies the queue thread, so event 2 stays in the list until the stop.
    ASSERT_TRUE(WaitUntil([&] { return rig.queue->stats().eventsPosted == 2; }));
    std::thread stopper([&] { rig.queue->stop(); });
    ASSERT_TRUE(WaitUntil([&] { return logs.contains(0, "KX2EventQ", "Requesting stop"); }));
    release.open();
    stopper.join();
    // Joining the poster is the real check: it would hang if the stop left a waiting event behind.
    poster.join();

    EXPECT_TRUE(left->done());
    EXPECT_FALSE(HasStatus(*left));
    EXPECT_EQ(std::vector<uint32_t>{1}, rig.handler->ids());

    // After the stop a synchronous post returns at once, and is never run.
    auto late = MakeEvent(3);
    // KX2_OK does not mean the event ran. A synchronous poster has to look at the reply to learn
    // that.
    EXPECT_EQ(kx2::KX2_OK, rig.handler->postSyncAndWait(late));
    EXPECT_TRUE(late->done());
    EXPECT_FALSE(HasStatus(*late));

    // Asynchronous leftovers wait for the next start.
    ASSERT_EQ(kx2::KX2_OK, rig.handler->postAsync(MakeEvent(4)));
    ASSERT_EQ(kx2::KX2_OK, rig.queue->start());
    // Two runs in all: event 1 from before the stop and event 4 now. Event 3 is missing from the
    // list, so it was not kept for the restart.
    ASSERT_TRUE(rig.handler->waitForRuns(2));
    EXPECT_EQ((std::vector<uint32_t>{1, 4}), rig.handler->ids());
}

TEST(EventQueueTest, SyncPosterOfAQueueDestroyedBeforeStartIsReleased) {
    auto queue = std::make_unique<EventQueue>("EvtQ_never");
    auto handler = std::make_shared<Recorder>();
    EventQueue* raw = queue.get();
    auto event = MakeEvent(1);
    // Uses the raw pointer because the test thread resets the unique_ptr while this call is still
    // waiting inside the queue.
    std::thread poster([&] { raw->postEvent(event, handler, true, 0); });
    // The poster must already be inside the queue. Destroying it earlier would have the thread
    // call a dead object.
    ASSERT_TRUE(WaitUntil([&] { return queue->stats().eventsPosted == 1; }));
    queue.reset();
    poster.join();
    EXPECT_TRUE(event->done());
    EXPECT_TRUE(handler->ids().empty());
}

TEST(EventQueueTest, StopFromInsideAHandlerIsRefusedAndTheLoopStillEnds) {
    kx2test::ScopedMasks masks("1");
    kx2host::LogCapture logs;
    // Captured by reference for the action to use. It is also one more reference to the queue,
    // which has to be dropped before the queue can go.
    std::shared_ptr<EventQueue> queue;  // set before start
    // Both start as KX2_OK, so the refusals checked below must come from the calls in the handler.
    KX2Status stopResult = kx2::KX2_OK, restartResult = kx2::KX2_OK;
    Rig rig({{1, [&](const std::shared_ptr<Event>&) {
                  stopResult = queue->stop();
                  // Not idle: this start must not clear the stop request.
                  restartResult = queue->start();
              }}});
    queue = rig.queue;
    ASSERT_EQ(kx2::KX2_OK, rig.queue->start());
    ASSERT_EQ(kx2::KX2_OK, rig.handler->postAsync(MakeEvent(1)));
    // Must not run. The stop reports KX2_ERROR because a thread cannot join itself, but the
    // request stands and the loop ends after event 1.
    ASSERT_EQ(kx2::KX2_OK, rig.handler->postAsync(MakeEvent(2)));
    ASSERT_TRUE(WaitUntil([&] { return logs.contains(0, "KX2EventQ", "exiting threadLoop.."); }));

    EXPECT_EQ(kx2::KX2_ERROR, stopResult);
    EXPECT_EQ(kx2::KX2_BAD_STATE, restartResult);
    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2EventQ",
                              "BUG: thread EvtQ_test is attempting to join itself !!"));
    EXPECT_EQ(std::vector<uint32_t>{1}, rig.handler->ids());

    // Still stopping: a synchronous post returns at once; another stop is a
    // no-op; destroying the queue joins the finished thread.
    auto late = MakeEvent(3);
    EXPECT_EQ(kx2::KX2_OK, rig.handler->postSyncAndWait(late));
    EXPECT_TRUE(late->done());
    EXPECT_EQ(kx2::KX2_OK, rig.queue->stop());
    queue.reset();
    rig.handler.reset();  // holds the last reference to the queue
    // Leaves the Rig with a null queue, so its destructor has nothing more to stop.
    rig.queue.reset();
}

// A payload whose destruction the test can see.
struct Canary : kx2::Bundle::Storable {
    // The gate is borrowed and must outlive the payload, which may be destroyed on another thread.
    explicit Canary(Gate* g) : gate(g) {}
    ~Canary() override { gate->open(); }
    Gate* gate;
};

// Owns its queue alone and remembers the thread it was destroyed on.
class LastOwner : public EventHandler {
  public:
    LastOwner(Gate* entered, Gate* release, std::thread::id* diedOn)
        : mEntered(entered), mRelease(release), mDiedOn(diedOn) {}
    // Written through a pointer because the test reads it after this object has gone.
    ~LastOwner() override { *mDiedOn = std::this_thread::get_id(); }
    KX2Status onEvent(std::shared_ptr<Event>) override {
        // Stored before the gate opens, so the test may read it once entered.wait() has returned.
        mRanOn = std::this_thread::get_id();
        mEntered->open();
        mRelease->wait();
        return kx2::KX2_OK;
    }
    std::thread::id mRanOn;

  private:
    Gate* mEntered;
    Gate* mRelease;
    std::thread::id* mDiedOn;
};

TEST(EventQueueTest, QueueReleasedInsideItsOwnHandlerFinishesAndIsFreedAfter) {
    kx2host::LogCapture logs;
    // Declared outside the block below, because the queue thread still uses the gates after the
    // block has ended.
    Gate entered, release, canaryGone;
    std::thread::id diedOn;
    std::thread::id ranOn;
    {
        auto queue = std::make_shared<EventQueue>("EvtQ_self");
        auto owner = std::make_shared<LastOwner>(&entered, &release, &diedOn);
        ASSERT_EQ(kx2::KX2_OK, owner->attach(queue));
        ASSERT_EQ(kx2::KX2_OK, queue->start());
        queue.reset();  // the handler holds the queue's last reference

        // Left behind in the list: released with the queue, never run.
        auto leftover = MakeEvent(2);
        leftover->info().put("canary", std::make_shared<Canary>(&canaryGone));
        // Due in a minute, far later than the test needs, so the event is still in the list when
        // the queue goes.
        ASSERT_EQ(kx2::KX2_OK, owner->postAsyncDelayed(leftover, 60 * 1000));
        leftover.reset();

        ASSERT_EQ(kx2::KX2_OK, owner->postAsync(MakeEvent(1)));
        // The owner must be kept until the handler has been entered. Dropped sooner, it would die
        // on the test thread and event 1 would find its handler expired.
        ASSERT_TRUE(entered.wait());
        ranOn = owner->mRanOn;
        owner.reset();  // now only the running loop holds the handler
    }
    release.open();

    // The handler, and with it the queue, go on the queue thread; the loop
    // then ends and the thread releases what was left.
    ASSERT_TRUE(canaryGone.wait());
    // The handler goes before the leftover event, so `diedOn` has been written by the time the
    // canary's gate opens.
    EXPECT_EQ(ranOn, diedOn);
    EXPECT_TRUE(logs.contains(ANDROID_LOG_WARN, "KX2EventQ",
                              "Event-thread found running. Force stopping it now.."));
    // The message about a thread joining itself starts with "BUG"; its absence shows that the
    // queue did not try that on its own thread.
    EXPECT_FALSE(logs.contains(ANDROID_LOG_ERROR, "KX2EventQ", "BUG"));
}

TEST(EventQueueTest, DestroyingARunningQueueStopsAndJoinsIt) {
    kx2host::LogCapture logs;
    auto queue = std::make_shared<EventQueue>("EvtQ_busy");
    auto handler = std::make_shared<Recorder>();
    ASSERT_EQ(kx2::KX2_OK, handler->attach(queue));
    ASSERT_EQ(kx2::KX2_OK, queue->start());
    // A synchronous post proves that the thread is up and has run an event before the queue is
    // destroyed.
    ASSERT_EQ(kx2::KX2_OK, handler->postSyncAndWait(MakeEvent(1)));
    // The attached handler still holds the queue, so it survives this reset.
    queue.reset();
    handler.reset();  // the last reference: stops and joins here
    EXPECT_TRUE(logs.contains(ANDROID_LOG_WARN, "KX2EventQ",
                              "Event-thread found running. Force stopping it now.."));
}

// Life cycle and statistics -------------------------------------------------------

TEST(EventQueueTest, StartTwiceIsRefusedAndARestartRunsAgain) {
    kx2host::LogCapture logs;
    Rig rig;
    ASSERT_EQ(kx2::KX2_OK, rig.queue->start());
    EXPECT_EQ(kx2::KX2_BAD_STATE, rig.queue->start());
    EXPECT_TRUE(
        logs.contains(ANDROID_LOG_ERROR, "KX2EventQ", "start: Thread seems to be already started"));
    ASSERT_EQ(kx2::KX2_OK, rig.handler->postSyncAndWait(MakeEvent(1)));
    ASSERT_EQ(kx2::KX2_OK, rig.queue->stop());
    ASSERT_EQ(kx2::KX2_OK, rig.queue->start());
    ASSERT_EQ(kx2::KX2_OK, rig.handler->postSyncAndWait(MakeEvent(2)));
    // The recorder keeps its list across the restart, so both runs appear.
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), rig.handler->ids());
}

TEST(EventQueueTest, ThreadIsNamedAfterTheQueue) {
    std::string threadName;
    bool onQueue = false;
    std::shared_ptr<EventQueue> queue;
    Rig rig({{1,
              [&](const std::shared_ptr<Event>&) {
                  char name[32] = {};
                  pthread_getname_np(pthread_self(), name, sizeof(name));
                  threadName = name;
                  onQueue = queue->isQueueThread();
              }}},
            "EvtQ_c2.vor.avc.decoder");
    queue = rig.queue;
    ASSERT_EQ(kx2::KX2_OK, rig.queue->start());
    // Once this returns the action has finished, so the plain variables it wrote can be read.
    ASSERT_EQ(kx2::KX2_OK, rig.handler->postSyncAndWait(MakeEvent(1)));
    // Linux limits a thread name to 15 characters plus the terminator. "EvtQ_c2.vor.avc" is
    // exactly 15, so ".decoder" is cut off.
    EXPECT_EQ("EvtQ_c2.vor.avc", threadName);
    EXPECT_TRUE(onQueue);
    queue.reset();
}

TEST(EventQueueTest, StatisticsSummary) {
    EXPECT_EQ("No events posted", EventQueue("EvtQ_empty").stats().summary());

    Rig rig;
    ASSERT_EQ(kx2::KX2_OK, rig.queue->start());
    for (uint32_t id = 1; id <= 3; ++id) rig.handler->postSyncAndWait(MakeEvent(id));
    EventQueue::Stats stats = rig.queue->stats();
    EXPECT_EQ(3, stats.eventsPosted);
    EXPECT_GT(stats.startTimeUs, 0u);
    // Latency in whole milliseconds may well be 0 on a fast machine, so zero is accepted.
    EXPECT_GE(stats.worstLatencyMs, 0);
    std::string summary = stats.summary();
    EXPECT_EQ(0u, summary.find("Events(total=3 Rate=")) << summary;
    EXPECT_NE(std::string::npos, summary.find(") Wakeups(")) << summary;
    EXPECT_NE(std::string::npos, summary.find(" Response(Avg=")) << summary;
    // find() gives the first match and "ms))" has four characters, so a match at size - 4 means
    // the text ends with it and does not hold it earlier.
    EXPECT_EQ(summary.size() - 4, summary.find("ms))")) << summary;

    // A rate over no elapsed time is reported as zero, not as infinity.
    EventQueue::Stats instant;
    instant.eventsPosted = 1;
    // One second ahead of the clock, so no time has passed when summary() works out the rate for
    // the single event.
    instant.startTimeUs = kx2::Platform::CurrentTimeUs() + 1000000;
    EXPECT_NE(std::string::npos, instant.summary().find("Rate=0.000/s")) << instant.summary();
}

}  // namespace
