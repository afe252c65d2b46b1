// The component's state machine and client calls, driven with the test codec:
// every event in every state, the life-cycle calls in every order, duplicate
// and refused requests, and the calls a dead state cannot answer.
#include <C2Component.h>
#include <C2Config.h>
#include <C2Work.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/KX2TestUtil.h"
#include "component/KX2Component.h"
#include "component/KX2ComponentInterface.h"
#include "component/KX2ComponentStateMachine.h"
#include "component/KX2ComponentTestUtil.h"
#include "component/KX2TestCodec.h"
#include "runtime/KX2Buffer.h"

namespace kx2 {
namespace {

using kx2test::DriveTo;
using kx2test::MakeWork;
using kx2test::ReplyStatus;
using kx2test::RunEvent;
using kx2test::ScopedTestCodecs;
using kx2test::TestCodecScript;
using kx2test::WaitForState;
using State = KX2Component::State;
using C = KX2Component;

// Handed to ReplyStatus as the fallback. It must differ from the real replies in the event table,
// which are -1, 0 and 1, or a missing reply would pass for one of them.
constexpr int32_t kNone = 9999;  // no reply status

const char* kDecoder = "c2.vor.avc.decoder";

// Gives each test its own codec log, capability table and recording listener, with make() to build
// components on them. mCodecs is declared first and therefore destroyed last, after the listener
// and the table.
class ComponentStateTest : public ::testing::Test {
  protected:
    // The id ends up in the instance name: 5 with the default name gives "avcD_5", the key under
    // which the codec calls are logged. Components that must be told apart in one test need
    // different ids. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value; a failed creation gives back null.
    std::shared_ptr<KX2Component> make(uint32_t id = 0, const char* name = kDecoder) {
        std::shared_ptr<KX2Component> c;
        EXPECT_EQ(KX2Component::Create(name, id, mCaps, nullptr, &c), KX2_OK);
        if (c) {
            EXPECT_EQ(c->setListener_vb(mListener, C2_MAY_BLOCK), C2_OK);
        }
        return c;
    }
    // The codec calls of one component, without the parameter pushes.
    std::vector<std::string> ops(const std::shared_ptr<KX2Component>& c) {
        // The log is read by instance name, so calls made for components with another id do not
        // show up.
        std::vector<std::string> out = mCodecs.log().ops(c->instanceName());
        // Parameter pushes are left out so that the expected lists show only the life cycle and
        // data calls. Tests that care about the pushes read configured() instead.
        out.erase(std::remove(out.begin(), out.end(), "configure"), out.end());
        return out;
    }

    ScopedTestCodecs mCodecs;
    // A plain AVC decoder table. A test that needs another one must replace it before it calls
    // make(), which passes it to Create.
    std::shared_ptr<KX2CodecCapabilities> mCaps =
        kx2test::KX2TestCodec::TableFor("video/avc", ComponentKind::DECODER, false);
    std::shared_ptr<kx2test::RecordingListener> mListener =
        std::make_shared<kx2test::RecordingListener>();
};

// An event of `id` with the payload its handler expects.
std::shared_ptr<Event> MakeEvent(uint32_t id, bool withPayload = true) {
    auto event = std::make_shared<Event>(id);
    // The bare event is what the test of absent payloads sends.
    if (!withPayload) return event;
    Bundle& info = event->info();
    switch (id) {
        case C::EVT_SET_LISTENER:
            // Payloads go in as pointers to the common Storable base; a reader asks for the
            // concrete type again, as the completion test does with "buffers".
            info.put("listener",
                     std::shared_ptr<Bundle::Storable>(std::make_shared<C::ListenerInfo>()));
            break;
        case C::QUEUE: {
            auto works = std::make_shared<C::WorkInfo>();
            works->works.push_back(MakeWork(1));
            info.put("work-list", std::shared_ptr<Bundle::Storable>(works));
            break;
        }
        case C::FLUSH:
            info.put("flushed-work-list",
                     std::shared_ptr<Bundle::Storable>(std::make_shared<C::WorkInfo>()));
            break;
        case C::EVT_CONFIG:
        case C::EVT_QUERY:
            info.put("params",
                     std::shared_ptr<Bundle::Storable>(std::make_shared<C::ConfigQueryInfo>()));
            break;
        case C::EVT_CODEC_OUTPUTS_DONE: {
            auto outputs = std::make_shared<KX2Codec::OutputBuffersDoneInfo>();
            std::shared_ptr<C2BlockPool> pool;
            android::GetCodec2BlockPool(C2BlockPool::BASIC_LINEAR, nullptr, &pool);
            std::shared_ptr<C2LinearBlock> block;
            pool->fetchLinearBlock(16, C2MemoryUsage(C2MemoryUsage::CPU_READ), &block);
            auto buffer = std::make_shared<KX2Buffer>(block, 0);
            // No work with index 77 is queued in the event table test, so this output finds
            // nothing to complete. The completion test overwrites the index with that of a real
            // work.
            buffer->setInputIndex(77);
            outputs->outputs.push_back(buffer);
            info.put("buffers", std::shared_ptr<Bundle::Storable>(outputs));
            break;
        }
        case C::EVT_CODEC_INPUTS_DONE: {
            auto inputs = std::make_shared<KX2Codec::InputBuffersDoneInfo>();
            // The same unmatched index as for the outputs, so the returned input finishes no work
            // either.
            inputs->frameIndices.push_back(77);
            info.put("buffers", std::shared_ptr<Bundle::Storable>(inputs));
            break;
        }
        case C::EVT_CODEC_RECONFIG:
            // An empty list still goes to the codec.
            info.put("reconfig", std::shared_ptr<Bundle::Storable>(
                                     std::make_shared<KX2Codec::ReconfigParamsInfo>()));
            break;
        case C::EVT_CODEC_ERROR:
            // The handler replies with this code, which is where the -1 in the RUNNING row of
            // EVT_CODEC_ERROR comes from.
            info.put("error-code", int32_t(-1));
            info.put("error-msg", std::string("gone"));
            break;
        default:
            break;
    }
    return event;
}

// What one event should lead to: the reply status, the state afterwards and the codec calls in
// order. The calls are those of the event alone, not the ones that brought the component into its
// state.
struct Handling {
    int32_t status;
    uint32_t next;
    std::vector<std::string> ops;
};

// Only the two live states need a column of their own. For the others the test derives the
// outcome, since they ignore nearly all events.
struct EventRow {
    uint32_t id;
    Handling stopped;
    Handling running;
};

using Ops = std::vector<std::string>;

// What STOPPED (no codec yet) and RUNNING do with each event.
const std::vector<EventRow>& EventTable() {
    // In these rows a status of 1 marks an event the state does not take: the state stays and no
    // codec call is made. A 0 means handled, even if there was nothing to do, as with FLUSH in
    // STOPPED. A new event needs a row here to be tested in the five states.
    static const std::vector<EventRow> kRows = {
        {C::EVT_SET_LISTENER, {0, State::STOPPED, {}}, {0, State::RUNNING, {}}},
        {C::EVT_START, {0, State::RUNNING, {"create", "init", "start"}}, {1, State::RUNNING, {}}},
        {C::EVT_STOP, {1, State::STOPPED, {}}, {0, State::STOPPED, {"stop", "destroy"}}},
        {C::QUEUE, {1, State::STOPPED, {}}, {0, State::RUNNING, {"queueInputs"}}},
        {C::FLUSH, {0, State::STOPPED, {}}, {0, State::RUNNING, {"flush"}}},
        // Nothing is pending here, so there is nothing to drain.
        {C::DRAIN, {1, State::STOPPED, {}}, {0, State::RUNNING, {}}},
        {C::RESET, {0, State::STOPPED, {}}, {0, State::STOPPED, {"stop", "destroy"}}},
        {C::RELEASE, {0, State::RELEASED, {}}, {1, State::RUNNING, {}}},
        {C::EVT_CONFIG, {1, State::STOPPED, {}}, {1, State::RUNNING, {}}},
        {C::EVT_QUERY, {1, State::STOPPED, {}}, {1, State::RUNNING, {}}},
        {C::EVT_FLUSH_DONE, {0, State::STOPPED, {}}, {0, State::RUNNING, {}}},
        {C::EVT_STATS, {1, State::STOPPED, {}}, {0, State::RUNNING, {}}},
        // Buffers the codec returned make room: its outputs are topped up.
        {C::EVT_CODEC_OUTPUTS_DONE, {0, State::STOPPED, {}}, {0, State::RUNNING, {"queueInputs"}}},
        {C::EVT_CODEC_INPUTS_DONE, {0, State::STOPPED, {}}, {0, State::RUNNING, {"queueInputs"}}},
        {C::EVT_CODEC_RECONFIG, {0, State::STOPPED, {}}, {0, State::RUNNING, {"reconfigure"}}},
        // Without a codec a late error means nothing.
        {C::EVT_CODEC_ERROR, {0, State::STOPPED, {}}, {-1, State::ERROR, {}}},
        // No such event.
        {99, {1, State::STOPPED, {}}, {1, State::RUNNING, {}}},
    };
    return kRows;
}

// One state per instance, every event of the table in it.
class ComponentEventTest : public ComponentStateTest,
                           public ::testing::WithParamInterface<uint32_t> {};

// Each row gets a fresh component, because an event such as RELEASE or EVT_STOP changes the state
// and would spoil the rows after it.
TEST_P(ComponentEventTest, EveryEvent) {
    const uint32_t state = GetParam();
    for (const EventRow& row : EventTable()) {
        SCOPED_TRACE(std::string(C::EventName(row.id)) + " (" + std::to_string(row.id) + ")");
        std::shared_ptr<KX2Component> c = make();
        ASSERT_NO_FATAL_FAILURE(DriveTo(c, mCodecs, state));
        // Counted after the component has reached its state, so that the later difference is due
        // to the event alone.
        const size_t liveBefore = mCodecs.log().live();

        std::shared_ptr<Event> event = RunEvent(c, MakeEvent(row.id));
        Handling expected;
        if (state == State::STOPPED) {
            expected = row.stopped;
        } else if (state == State::RUNNING) {
            expected = row.running;
        } else if (state == State::ERROR && (row.id == C::EVT_STOP || row.id == C::RESET)) {
            // Stays in ERROR, but its codec stops: what it held goes back.
            expected = {1, state, {"stop", "destroy"}};
        } else {
            // Dead ends: ignored, no reply, nothing done.
            expected = {kNone, state, {}};
        }
        // The reply, the state and the codec calls are checked together: an event that is refused
        // but still moves the state, or reaches the codec, fails the row.
        EXPECT_EQ(ReplyStatus(event, kNone), expected.status);
        EXPECT_EQ(c->currentStateId(), expected.next);
        EXPECT_EQ(ops(c), expected.ops);
        // In these states a codec goes away only where calls are expected, and those end in
        // "destroy". With one live codec in ERROR, EVT_STOP takes the count from 1 to 0, while
        // EVT_START leaves it at 1.
        if (state >= State::TRIPPED) {
            EXPECT_EQ(mCodecs.log().live(), liveBefore - (expected.ops.empty() ? 0 : 1));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(States, ComponentEventTest,
                         ::testing::Values(uint32_t(State::STOPPED), uint32_t(State::RUNNING),
                                           uint32_t(State::TRIPPED), uint32_t(State::ERROR),
                                           uint32_t(State::RELEASED)),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             // The state's name becomes the suffix of the test name. GoogleTest
                             // wants such suffixes unique and made of letters, digits and
                             // underscores.
                             return std::string(State::Name(info.param));
                         });

// A handler that finds its payload absent must reply -1 and leave both state and codec alone.
// EVT_CONFIG and EVT_QUERY are not listed, because neither of these two states takes them even
// with a payload.
TEST_F(ComponentStateTest, MissingPayloadsAreAnsweredWithMinusOne) {
    const uint32_t ids[] = {C::EVT_SET_LISTENER,       C::FLUSH,
                            C::EVT_CODEC_OUTPUTS_DONE, C::EVT_CODEC_INPUTS_DONE,
                            C::EVT_CODEC_RECONFIG,     C::QUEUE};
    for (uint32_t state : {uint32_t(State::STOPPED), uint32_t(State::RUNNING)}) {
        for (uint32_t id : ids) {
            SCOPED_TRACE(std::string(State::Name(state)) + " " + C::EventName(id));
            std::shared_ptr<KX2Component> c = make();
            ASSERT_NO_FATAL_FAILURE(DriveTo(c, mCodecs, state));
            // The second argument leaves the payload out, so only the event id reaches the
            // handler.
            std::shared_ptr<Event> event = RunEvent(c, MakeEvent(id, false));
            // STOPPED does not take works at all.
            int32_t expected = (state == State::STOPPED && id == C::QUEUE) ? 1 : -1;
            EXPECT_EQ(ReplyStatus(event), expected);
            EXPECT_EQ(c->currentStateId(), state);
            EXPECT_TRUE(ops(c).empty());
        }
    }
    // A work list that holds no work is as good as none.
    std::shared_ptr<KX2Component> c = make();
    // This part runs in RUNNING, since STOPPED refuses QUEUE with 1 before the list could matter.
    ASSERT_NO_FATAL_FAILURE(DriveTo(c, mCodecs, State::RUNNING));
    auto event = std::make_shared<Event>(C::QUEUE);
    event->info().put("work-list",
                      std::shared_ptr<Bundle::Storable>(std::make_shared<C::WorkInfo>()));
    EXPECT_EQ(ReplyStatus(RunEvent(c, event)), -1);
}

// Runs the four calls in all 24 orders and keeps a small model of the state beside the component.
// In order 0312 the start succeeds, the release is refused while running, the stop leads back to
// STOPPED and the reset succeeds there. In order 3012 the release comes first, and the three calls
// after it answer C2_BAD_STATE.
TEST_F(ComponentStateTest, LifeCycleCallsInEveryOrder) {
    enum Call { kStart, kStop, kReset, kRelease };
    // Must start in ascending order: next_permutation returns false after the last ordering, so a
    // different start would skip the ones before it.
    std::array<int, 4> order = {kStart, kStop, kReset, kRelease};
    uint32_t id = 0;
    do {
        std::string trace;
        for (int call : order) trace += std::to_string(call);
        SCOPED_TRACE("order " + trace);
        // A new id for each order gives each component its own instance name in the codec log.
        std::shared_ptr<KX2Component> c = make(id++);
        uint32_t model = State::STOPPED;
        for (int call : order) {
            c2_status_t expected = C2_OK;
            c2_status_t got = C2_OK;
            switch (call) {
                case kStart:
                    // RELEASED too: not handled, so not done.
                    expected = model == State::STOPPED ? C2_OK : C2_BAD_STATE;
                    got = c->start();
                    // The model moves only when the call is expected to succeed; a refused call
                    // must leave the component where it was.
                    if (model == State::STOPPED) model = State::RUNNING;
                    break;
                case kStop:
                    expected = model == State::RUNNING ? C2_OK : C2_BAD_STATE;
                    got = c->stop();
                    if (model == State::RUNNING) model = State::STOPPED;
                    break;
                case kReset:
                    // A reset also succeeds in STOPPED, where a stop is refused. Only a released
                    // component turns it down.
                    expected = model == State::RELEASED ? C2_BAD_STATE : C2_OK;
                    got = c->reset();
                    if (model == State::RUNNING) model = State::STOPPED;
                    break;
                case kRelease:
                    expected = model == State::STOPPED   ? C2_OK
                               : model == State::RUNNING ? C2_BAD_STATE
                                                         : C2_DUPLICATE;
                    got = c->release();
                    if (model == State::STOPPED) model = State::RELEASED;
                    break;
            }
            EXPECT_EQ(got, expected) << "call " << call;
            EXPECT_EQ(c->currentStateId(), model) << "call " << call;
            // A codec exists exactly while the component runs.
            EXPECT_EQ(mCodecs.log().live(), model == State::RUNNING ? 1u : 0u) << "call " << call;
        }
        // This drops the shared pointer and is not the client's reset call. In order 1203 the
        // release is refused and the component is still running here, so its destructor has to
        // stop the codec to bring the count to 0.
        c.reset();
        EXPECT_EQ(mCodecs.log().live(), 0u);
    } while (std::next_permutation(order.begin(), order.end()));
}

// Holds a component's event queue busy until released, so that client calls
// pile up behind it.
class QueueBlocker : public EventHandler {
  public:
    // Runs on the component's event thread and keeps it there until release(), so events posted in
    // the meantime wait in the queue. The wait ends after five seconds at the latest, so a failing
    // test cannot hang on it.
    KX2Status onEvent(std::shared_ptr<Event>) override {
        std::unique_lock<std::mutex> lock(mLock);
        // Tells block() that the event thread is now occupied.
        mEntered = true;
        mCond.notify_all();
        mCond.wait_for(lock, std::chrono::seconds(5), [this] { return mReleased; });
        return KX2_OK;
    }
    void block(const std::shared_ptr<KX2Component>& c) {
        // Attaching to the component's own queue is what makes onEvent run on that thread and hold
        // up the component's events.
        attach(c->eventHandler()->queue());
        // The id has no meaning here, since onEvent ignores its argument.
        postAsync(std::make_shared<Event>(1));
        std::unique_lock<std::mutex> lock(mLock);
        // Returning before the handler has been entered would let the caller go on while the
        // thread is still free. The predicate covers the case where the handler was quicker and
        // has notified already.
        mCond.wait_for(lock, std::chrono::seconds(5), [this] { return mEntered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mLock);
        // The flags are never cleared, so a blocker holds a queue once; each use needs a new one.
        mReleased = true;
        mCond.notify_all();
    }

  private:
    std::mutex mLock;
    std::condition_variable mCond;
    bool mEntered = false;
    bool mReleased = false;
};

// Two threads make the same call while the event queue is held. One request is pending and the
// other must be refused without waiting, whichever thread came first.
TEST_F(ComponentStateTest, DuplicateRequestsAreRefusedWhileOneIsPending) {
    struct Case {
        const char* name;
        uint32_t from;
        std::function<c2_status_t(KX2Component&)> call;
        c2_status_t winner;
    };
    const std::vector<Case> cases = {
        {"start", State::STOPPED, [](KX2Component& c) { return c.start(); }, C2_OK},
        {"stop", State::RUNNING, [](KX2Component& c) { return c.stop(); }, C2_OK},
        {"reset", State::RUNNING, [](KX2Component& c) { return c.reset(); }, C2_OK},
        {"release", State::STOPPED, [](KX2Component& c) { return c.release(); }, C2_OK},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::shared_ptr<KX2Component> c = make();
        ASSERT_NO_FATAL_FAILURE(DriveTo(c, mCodecs, tc.from));
        auto blocker = std::make_shared<QueueBlocker>();
        // Has to come before the two calls. With a free queue the first could finish before the
        // second begins, and then neither would be a duplicate.
        blocker->block(c);
        // Both calls are made; while the queue is held, the one that came
        // second is refused at once, the first waits for its handler.
        auto first = std::async(std::launch::async, [&] { return tc.call(*c); });
        auto second = std::async(std::launch::async, [&] { return tc.call(*c); });
        std::future<c2_status_t>* refused = nullptr;
        std::future<c2_status_t>* waiting = nullptr;
        // It is not known which thread loses, so both futures are polled without waiting. The one
        // that is ready while the queue is held must be the refused call, as the other needs the
        // event thread.
        for (int i = 0; i < 5000 && !refused; ++i) {
            if (first.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
                refused = &first;
                waiting = &second;
            } else if (second.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
                refused = &second;
                waiting = &first;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // Comes before the assertion on purpose. If that ends the test, the futures are destroyed,
        // and a future from std::async blocks in its destructor until its call has returned, which
        // needs the queue to run again.
        blocker->release();
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->get(), C2_DUPLICATE);
        EXPECT_EQ(waiting->get(), tc.winner);
    }
}

// A flush the codec fails is a codec error: ERROR, the listener told once,
// and the stop hands back what the component held.
TEST_F(ComponentStateTest, AFailedFlushIsAnErrorTheListenerHearsOfOnce) {
    TestCodecScript script;
    script.flush = KX2_ERROR;
    mCodecs.log().setScript(script);
    std::shared_ptr<KX2Component> c = make();
    ASSERT_EQ(c->start(), C2_OK);
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(MakeWork(1));
    ASSERT_EQ(c->queue_nb(&works), C2_OK);
    // Makes sure the codec has been given the work before the flush, so that there is something
    // for the later stop to hand back.
    ASSERT_TRUE(mCodecs.log().waitForOp("queueInputs", 1));
    std::list<std::unique_ptr<C2Work>> flushed;
    // The codec's KX2_ERROR reaches the client as C2_CORRUPTED, the same value the listener gets.
    EXPECT_EQ(c->flush_sm(C2Component::FLUSH_COMPONENT, &flushed), C2_CORRUPTED);
    EXPECT_EQ(c->currentStateId(), State::ERROR);
    EXPECT_EQ(mListener->errors(), std::vector<uint32_t>{C2_CORRUPTED});
    // The stop answers C2_BAD_STATE because the component stays in ERROR, but it still returns the
    // one work and adds no second error.
    EXPECT_EQ(c->stop(), C2_BAD_STATE);
    ASSERT_EQ(mListener->count(), 1u);
    EXPECT_EQ(mListener->errors().size(), 1u);
}

// A drain the codec fails, asked for by the client or by an empty end of
// stream: the end of stream the works wait for will never come, so it is an
// error the listener hears of once, and the stop hands every work back.
TEST_F(ComponentStateTest, AFailedDrainIsAnErrorTheListenerHearsOfOnce) {
    for (const bool emptyEndOfStream : {false, true}) {
        SCOPED_TRACE(emptyEndOfStream ? "empty end of stream" : "drain_nb");
        TestCodecScript script;
        script.drain = KX2_ERROR;
        mCodecs.log().setScript(script);
        // A listener of its own for each round lets the counts start from zero; it replaces the
        // one make() has set.
        auto listener = std::make_shared<kx2test::RecordingListener>();
        std::shared_ptr<KX2Component> c = make(emptyEndOfStream ? 1 : 0);
        ASSERT_EQ(c->setListener_vb(listener, C2_MAY_BLOCK), C2_OK);
        ASSERT_EQ(c->start(), C2_OK);
        std::list<std::unique_ptr<C2Work>> works;
        works.push_back(MakeWork(1));
        if (emptyEndOfStream) {
            // A work with neither input nor a later frame behind it: its end of stream flag is
            // what makes the component drain the codec.
            works.push_back(MakeWork(2, false, C2FrameData::FLAG_END_OF_STREAM));
        }
        ASSERT_EQ(c->queue_nb(&works), C2_OK);
        if (!emptyEndOfStream) {
            // The drain should fail with the work already at the codec, so the test waits for the
            // input first.
            ASSERT_TRUE(mCodecs.log().waitForOp("queueInputs", 1));
            ASSERT_EQ(c->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS), C2_OK);
        }
        // Both queue_nb and drain_nb have returned C2_OK by now. The failure shows up later on the
        // event thread, so the test has to wait for the state.
        ASSERT_TRUE(WaitForState(c, State::ERROR));
        EXPECT_EQ(listener->errors(), std::vector<uint32_t>{C2_CORRUPTED});
        EXPECT_EQ(c->stop(), C2_BAD_STATE);
        // With the empty end of stream two works come back, frame 1 and the end of stream itself;
        // with drain_nb there is only frame 1.
        EXPECT_EQ(listener->count(), emptyEndOfStream ? 2u : 1u);
        EXPECT_EQ(listener->errors().size(), 1u);
    }
}

// The client queues while the component still runs, but the codec's error
// is handled first: those works come back with the others on the stop.
TEST_F(ComponentStateTest, WorksQueuedJustBeforeAnErrorComeBackOnTheStop) {
    std::shared_ptr<KX2Component> c = make();
    ASSERT_EQ(c->start(), C2_OK);
    auto blocker = std::make_shared<QueueBlocker>();
    blocker->block(c);
    // Posted before the works, so it stands ahead of them in the held queue. The component still
    // reads as RUNNING at this point, which is why queue_nb accepts the works.
    ASSERT_EQ(mCodecs.log().postError(-1, "device gone"), KX2_OK);
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(MakeWork(1));
    works.push_back(MakeWork(2));
    ASSERT_EQ(c->queue_nb(&works), C2_OK);
    blocker->release();
    ASSERT_TRUE(WaitForState(c, State::ERROR));
    // The error alone returns no works. They are kept until the client stops the component.
    EXPECT_EQ(mListener->count(), 0u);

    EXPECT_EQ(c->stop(), C2_BAD_STATE);
    std::vector<uint64_t> back;
    // The works come back in the order they were queued and marked C2_CORRUPTED, unlike those of
    // an ordinary stop, which carry C2_NOT_FOUND.
    for (const auto& w : mListener->take()) {
        back.push_back(w->input.ordinal.frameIndex.peeku());
        EXPECT_EQ(w->result, C2_CORRUPTED);
    }
    EXPECT_EQ(back, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(c->reset(), C2_BAD_STATE);
    // take() has emptied the listener's list, so this shows that the reset does not return the
    // same works a second time.
    EXPECT_EQ(mListener->count(), 0u);
}

// TRIPPED and ERROR refuse the same calls and differ in what a stop does with the codec. The
// listener, flush and drain calls are tried first, while the codec is still held.
TEST_F(ComponentStateTest, DeadStatesReportWhatTheyCouldNotDo) {
    for (uint32_t state : {uint32_t(State::TRIPPED), uint32_t(State::ERROR)}) {
        SCOPED_TRACE(State::Name(state));
        std::shared_ptr<KX2Component> c = make();
        ASSERT_NO_FATAL_FAILURE(DriveTo(c, mCodecs, state));
        std::list<std::unique_ptr<C2Work>> flushed;
        // Every call the state does not do answers C2_BAD_STATE.
        EXPECT_EQ(c->start(), C2_BAD_STATE);
        EXPECT_EQ(c->flush_sm(C2Component::FLUSH_COMPONENT, &flushed), C2_BAD_STATE);
        EXPECT_TRUE(flushed.empty());
        EXPECT_EQ(c->setListener_vb(nullptr, C2_MAY_BLOCK), C2_BAD_STATE);
        EXPECT_EQ(c->release(), C2_BAD_STATE);
        // Works stay with the caller instead of vanishing unreturned.
        std::list<std::unique_ptr<C2Work>> works;
        works.push_back(MakeWork(5));
        EXPECT_EQ(c->queue_nb(&works), C2_BAD_STATE);
        EXPECT_EQ(works.size(), 1u);
        EXPECT_EQ(c->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS), C2_BAD_STATE);
        // None of the refused calls above may have released the codec.
        EXPECT_EQ(mCodecs.log().live(), 1u);
        // Stop and reset do not bring it back either; in ERROR they stop the
        // codec, while TRIPPED keeps it until the component goes.
        EXPECT_EQ(c->stop(), C2_BAD_STATE);
        EXPECT_EQ(c->reset(), C2_BAD_STATE);
        EXPECT_EQ(c->currentStateId(), state);
        EXPECT_EQ(mCodecs.log().live(), state == State::ERROR ? 0u : 1u);
        c.reset();
        EXPECT_EQ(mCodecs.log().live(), 0u);
        // One stop in either case: in ERROR it came from the client's stop, in TRIPPED from the
        // destructor. A destructor that stopped an already stopped codec would make it two.
        EXPECT_EQ(mCodecs.log().count("stop"), 1u);
    }
}

// Follows one component through STOPPED, RUNNING and RELEASED and tries the calls with arguments
// or at times they do not allow. The order matters, since the work refused at the start is reused
// later on.
TEST_F(ComponentStateTest, ClientCallsCheckTheirArguments) {
    std::shared_ptr<KX2Component> c = make();
    std::list<std::unique_ptr<C2Work>> works;

    // STOPPED.
    works.push_back(MakeWork(1));
    EXPECT_EQ(c->queue_nb(&works), C2_BAD_STATE);
    // A refused queue call leaves the work in the caller's list.
    EXPECT_EQ(works.size(), 1u);
    EXPECT_EQ(c->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS), C2_BAD_STATE);
    std::list<std::unique_ptr<C2Work>> flushed;
    EXPECT_EQ(c->flush_sm(C2Component::FLUSH_COMPONENT, &flushed), C2_BAD_STATE);
    // The null output is noticed before the state: the same call with a list answers C2_BAD_STATE
    // here.
    EXPECT_EQ(c->flush_sm(C2Component::FLUSH_COMPONENT, nullptr), C2_CORRUPTED);
    EXPECT_EQ(c->stop(), C2_BAD_STATE);
    EXPECT_EQ(c->reset(), C2_OK);
    EXPECT_EQ(c->reset(), C2_OK);
    EXPECT_EQ(c->announce_nb({}), C2_OMITTED);

    // RUNNING.
    ASSERT_EQ(c->start(), C2_OK);
    EXPECT_EQ(c->start(), C2_BAD_STATE);
    EXPECT_EQ(c->release(), C2_BAD_STATE);
    // A null list and an empty one get the same answer, while a null entry within a list is
    // reported as C2_BAD_VALUE below.
    EXPECT_EQ(c->queue_nb(nullptr), C2_CORRUPTED);
    std::list<std::unique_ptr<C2Work>> none;
    EXPECT_EQ(c->queue_nb(&none), C2_CORRUPTED);
    // The list now holds the valid work refused earlier and a null one. The call must refuse both
    // together: taking the valid one first would leave a single entry, or a null at the front.
    works.push_back(nullptr);
    EXPECT_EQ(c->queue_nb(&works), C2_BAD_VALUE);
    ASSERT_EQ(works.size(), 2u);
    EXPECT_NE(works.front(), nullptr);
    // Removes the null entry, so that the remaining work can be queued further down.
    works.pop_back();

    auto other = std::make_shared<kx2test::RecordingListener>();
    // While running, a listener cannot be swapped for another. It can only be taken away, and only
    // by a caller that allows blocking.
    EXPECT_EQ(c->setListener_vb(other, C2_MAY_BLOCK), C2_BAD_STATE);
    EXPECT_EQ(c->setListener_vb(nullptr, C2_DONT_BLOCK), C2_BLOCKING);
    EXPECT_EQ(c->setListener_vb(nullptr, C2_MAY_BLOCK), C2_OK);
    // No listener now: the stop's returned works are dropped, not delivered.
    EXPECT_EQ(c->queue_nb(&works), C2_OK);
    // After a successful call the component owns the works and the caller's list is empty.
    EXPECT_TRUE(works.empty());
    EXPECT_EQ(c->stop(), C2_OK);
    EXPECT_EQ(mListener->count(), 0u);

    ASSERT_EQ(c->release(), C2_OK);
    EXPECT_EQ(c->release(), C2_DUPLICATE);
    EXPECT_EQ(c->reset(), C2_BAD_STATE);
    EXPECT_EQ(c->setListener_vb(nullptr, C2_MAY_BLOCK), C2_BAD_STATE);
    // The interface object can still be fetched after the release.
    EXPECT_NE(c->intf(), nullptr);
}

// Shows the checks in turn: without a codec the answer is KX2_NO_INIT, with one an empty list or a
// null entry gives KX2_BAD_INDEX, and a proper list gets as far as the state machine, where
// RUNNING does not take the event and KX2_BAD_STATE comes back.
TEST_F(ComponentStateTest, ConfigureAndQueryNeedACodecAndNoStateTakesThem) {
    std::shared_ptr<KX2Component> c = make();
    C2StreamPictureSizeInfo::output size(0u, 640, 480);
    std::vector<C2Param*> params = {&size};
    std::vector<C2Param*> withNull = {&size, nullptr};
    EXPECT_EQ(c->configure(params), KX2_NO_INIT);
    EXPECT_EQ(c->query(params), KX2_NO_INIT);
    ASSERT_EQ(c->start(), C2_OK);
    EXPECT_EQ(c->configure({}), KX2_BAD_INDEX);
    EXPECT_EQ(c->query(withNull), KX2_BAD_INDEX);
    EXPECT_EQ(c->configure(params), KX2_BAD_STATE);
    EXPECT_EQ(c->query(params), KX2_BAD_STATE);
    // The refused query has not touched the caller's structure.
    EXPECT_EQ(size.width, 640u);
    ASSERT_EQ(c->stop(), C2_OK);
    // The stop has destroyed the codec, so the first check applies again.
    EXPECT_EQ(c->configure(params), KX2_NO_INIT);
}

TEST_F(ComponentStateTest, WorksAreLoggedWhenQueuedAndDone) {
    kx2test::ScopedMasks masks("1");
    std::shared_ptr<KX2Component> c = make(5);
    ASSERT_EQ(c->start(), C2_OK);
    kx2host::LogCapture logs;
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(MakeWork(9));
    auto corrupt = MakeWork(10);
    // A work without a worklet cannot be logged in the usual way. It must produce an error line
    // instead, and queue_nb still accepts the list that contains it.
    corrupt->worklets.clear();
    works.push_back(std::move(corrupt));
    ASSERT_EQ(c->queue_nb(&works), C2_OK);
    ASSERT_EQ(c->stop(), C2_OK);
    // The prefix is the instance name for id 5, and 299997 is the timestamp of frame 9, that is 9
    // times 33333.
    EXPECT_TRUE(logs.contains(ANDROID_LOG_DEBUG, "KX2Comp",
                              "[avcD_5] Queued: work [OK]  [In: id=9  299997 flags= "));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2Comp",
                              "[avcD_5] Queued: Skip logging corrupted work"));
    // Returned by the stop without an output.
    EXPECT_TRUE(
        logs.contains(ANDROID_LOG_DEBUG, "KX2Comp", "[avcD_5] Done: work [FLUSH]  [In: id=9 "));
}

// The reply shows whether the tick was taken: 1 in STOPPED, where nothing is logged, and 0 in
// RUNNING, where the line appears. The capture is open from before the first tick, so the absence
// of the line can be checked as well.
TEST_F(ComponentStateTest, StatisticsTicksLogOnlyWhileRunning) {
    std::shared_ptr<KX2Component> c = make(2);
    kx2host::LogCapture logs;
    EXPECT_EQ(ReplyStatus(RunEvent(c, std::make_shared<Event>(C::EVT_STATS))), 1);
    EXPECT_FALSE(logs.contains(ANDROID_LOG_INFO, "KX2Comp", "[avcD_2] Stats: "));
    ASSERT_EQ(c->start(), C2_OK);
    EXPECT_EQ(ReplyStatus(RunEvent(c, std::make_shared<Event>(C::EVT_STATS))), 0);
    EXPECT_TRUE(logs.contains(ANDROID_LOG_INFO, "KX2Comp", "[avcD_2] Stats: "));
}

// What counts is whether there is a codec, not the state: both halves send the same error to a
// STOPPED component, and only the second one, which still holds a codec, goes to ERROR.
TEST_F(ComponentStateTest, ACodecErrorCountsOnlyWhileACodecIsPresent) {
    // Posted by a poll thread just before its codec went: ignored.
    std::shared_ptr<KX2Component> c = make();
    ASSERT_EQ(c->start(), C2_OK);
    ASSERT_EQ(c->stop(), C2_OK);
    EXPECT_EQ(ReplyStatus(RunEvent(c, MakeEvent(C::EVT_CODEC_ERROR))), 0);
    EXPECT_EQ(c->currentStateId(), State::STOPPED);
    // The ignored error has left nothing behind that would keep the component from starting again.
    EXPECT_EQ(c->start(), C2_OK);

    // A codec kept after a failed start is present: its error counts.
    TestCodecScript script;
    script.start = KX2_ERROR;
    mCodecs.log().setScript(script);
    std::shared_ptr<KX2Component> failed = make(1);
    EXPECT_EQ(failed->start(), C2_CORRUPTED);
    EXPECT_EQ(failed->currentStateId(), State::STOPPED);
    EXPECT_EQ(ReplyStatus(RunEvent(failed, MakeEvent(C::EVT_CODEC_ERROR))), -1);
    EXPECT_EQ(failed->currentStateId(), State::ERROR);
}

// A start can fail at three points, and the component is STOPPED after each. They differ in what
// is left: nothing was created, the codec was destroyed after a failed init, or it was kept after
// a failed start. Each case then starts again with a codec that works.
TEST_F(ComponentStateTest, FailedStartsStayStopped) {
    struct Case {
        const char* name;
        TestCodecScript script;
        c2_status_t status;
        Ops ops;
        // The number of codecs left after the failure: 1 only where the start itself failed.
        size_t live;
    };
    TestCodecScript refuse;
    refuse.refuseCreate = true;
    TestCodecScript initFails;
    initFails.init = KX2_NO_MEMORY;
    TestCodecScript startFails;
    startFails.start = KX2_CORRUPTED;
    const std::vector<Case> cases = {
        {"no codec", refuse, C2_CORRUPTED, {"refused"}, 0},
        {"init fails", initFails, C2_NO_MEMORY, {"create", "init", "destroy"}, 0},
        {"start fails", startFails, C2_CORRUPTED, {"create", "init", "start"}, 1},
    };
    uint32_t id = 0;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        mCodecs.log().setScript(tc.script);
        std::shared_ptr<KX2Component> c = make(id++);
        EXPECT_EQ(c->start(), tc.status);
        EXPECT_EQ(c->currentStateId(), State::STOPPED);
        EXPECT_EQ(ops(c), tc.ops);
        EXPECT_EQ(mCodecs.log().live(), tc.live);
        // Can be started again; a kept codec is replaced.
        mCodecs.log().setScript(TestCodecScript());
        // Empties the log after the failed attempt, before the second start.
        mCodecs.log().clear();
        kx2host::LogCapture logs;
        EXPECT_EQ(c->start(), C2_OK);
        // The warning must appear exactly in the case where a codec was kept, and not in the other
        // two.
        EXPECT_EQ(logs.contains(ANDROID_LOG_WARN, "KX2Comp", "Codec already present !"),
                  tc.live == 1);
        // One codec and not two: the kept one is destroyed when the new one takes its place.
        EXPECT_EQ(mCodecs.log().live(), 1u);
        c.reset();
        EXPECT_EQ(mCodecs.log().live(), 0u);
    }
}

TEST_F(ComponentStateTest, StartPushesChangedAndExplicitDefaultsQueuePushesChanges) {
    std::shared_ptr<KX2Component> c = make();
    auto intf = std::static_pointer_cast<KX2ComponentInterface>(c->intf());
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    C2StreamPictureSizeInfo::output size(0u, 1280, 720);
    // Set through the interface while no codec exists, so the value has to wait for the start to
    // be pushed.
    ASSERT_EQ(intf->config_vb({&size}, C2_MAY_BLOCK, &failures), C2_OK);

    ASSERT_EQ(c->start(), C2_OK);
    std::vector<uint32_t> pushed;
    for (const auto& p : mCodecs.log().configured()) pushed.push_back(p->index().index());
    // Sorting makes the comparison independent of the order of the pushes. The priority tuning is
    // expected although this test never sets it, whereas the picture size is there because it was
    // changed.
    std::sort(pushed.begin(), pushed.end());
    EXPECT_EQ(pushed, (std::vector<uint32_t>{C2RealTimePriorityTuning::PARAM_TYPE,
                                             C2StreamPictureSizeInfo::output::PARAM_TYPE}));
    EXPECT_EQ(ops(c), (Ops{"create", "init", "start"}));

    // Running: only what changed since, with the next queue.
    mCodecs.log().clear();
    C2StreamPixelFormatInfo::output format(0u, 515);
    // Changing the interface does not reach the codec by itself; the queue call below carries it
    // along.
    ASSERT_EQ(intf->config_vb({&format}, C2_MAY_BLOCK, &failures), C2_OK);
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(MakeWork(1));
    ASSERT_EQ(c->queue_nb(&works), C2_OK);
    // The parameters are read right after the input has reached the codec, so they have to be
    // pushed before it. The frame is then handled with the new settings.
    ASSERT_TRUE(mCodecs.log().waitForOp("queueInputs", 1));
    // Just the pixel format: the picture size from before the start is not sent a second time.
    ASSERT_EQ(mCodecs.log().configured().size(), 1u);
    auto* got =
        static_cast<const C2StreamPixelFormatInfo::output*>(mCodecs.log().configured()[0].get());
    EXPECT_EQ(got->index().index(), C2StreamPixelFormatInfo::output::PARAM_TYPE);
    EXPECT_EQ(got->value, 515u);
    EXPECT_EQ(mCodecs.log().queuedInputs(), (std::vector<uint64_t>{1}));
}

// For an encoder the component goes to RUNNING with its codec created and initialised, but the
// codec's own start is put off until a frame arrives.
TEST_F(ComponentStateTest, AnEncoderStartsItsCodecWithTheFirstFrame) {
    // Has to be replaced before make(), or the encoder would be created with the decoder's table.
    mCaps = kx2test::KX2TestCodec::TableFor("video/avc", ComponentKind::ENCODER, false);
    std::shared_ptr<KX2Component> c = make(6, "c2.vor.avc.encoder");
    ASSERT_EQ(c->start(), C2_OK);
    EXPECT_EQ(c->currentStateId(), State::RUNNING);
    EXPECT_EQ(ops(c), (Ops{"create", "init"}));

    // An empty end of stream before the first frame comes straight back.
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(MakeWork(1, false, C2FrameData::FLAG_END_OF_STREAM));
    ASSERT_EQ(c->queue_nb(&works), C2_OK);
    ASSERT_TRUE(mListener->waitForWorks(1));
    auto done = mListener->take();
    // The component answers this work itself. It counts as processed and its output carries the
    // end of stream flag, just as if the codec had drained.
    EXPECT_EQ(done.front()->result, C2_OK);
    EXPECT_EQ(done.front()->workletsProcessed, 1u);
    EXPECT_EQ(done.front()->worklets.front()->output.flags, C2FrameData::FLAG_END_OF_STREAM);
    // The codec has neither been started nor drained for it.
    EXPECT_EQ(ops(c), (Ops{"create", "init"}));

    works.push_back(kx2test::MakeFrameWork(2, 320, 240));
    ASSERT_EQ(c->queue_nb(&works), C2_OK);
    ASSERT_TRUE(mCodecs.log().waitForOp("queueInputs", 1));
    // The first real frame brings the delayed start, and the start must come before the input.
    EXPECT_EQ(ops(c), (Ops{"create", "init", "start", "queueInputs"}));
    ASSERT_EQ(c->stop(), C2_OK);
    EXPECT_EQ(ops(c), (Ops{"create", "init", "start", "queueInputs", "stop", "destroy"}));
}

// Four works in one list take four paths: 1 goes to the codec, 2 comes back at once, 3 starts the
// drain, and 4 is held until the drain is over.
TEST_F(ComponentStateTest, AnEmptyEndOfStreamDrainsAndHoldsBackWhatFollows) {
    std::shared_ptr<KX2Component> c = make();
    ASSERT_EQ(c->start(), C2_OK);
    mCodecs.log().clear();
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(MakeWork(1));
    works.push_back(MakeWork(2, false));  // neither input nor end of stream
    works.push_back(MakeWork(3, false, C2FrameData::FLAG_END_OF_STREAM));
    works.push_back(MakeWork(4));
    ASSERT_EQ(c->queue_nb(&works), C2_OK);
    // The drain is the last codec call expected here. Once it is logged, the calls before it can
    // be checked.
    ASSERT_TRUE(mCodecs.log().waitForOp("drain", 1));
    EXPECT_EQ(ops(c), (Ops{"queueInputs", "drain"}));
    // Frame 4 must not be here, as it would otherwise be queued into the codec while it drains.
    EXPECT_EQ(mCodecs.log().queuedInputs(), (std::vector<uint64_t>{1}));
    ASSERT_TRUE(mListener->waitForWorks(1));
    auto back = mListener->take();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.front()->input.ordinal.frameIndex.peeku(), 2u);
    // C2_NOT_FOUND marks a work that is returned without any output.
    EXPECT_EQ(back.front()->result, C2_NOT_FOUND);

    std::list<std::unique_ptr<C2Work>> flushed;
    ASSERT_EQ(c->flush_sm(C2Component::FLUSH_COMPONENT, &flushed), C2_OK);
    // Only the held work 4 comes back this way. It never reached the codec, unlike work 1.
    ASSERT_EQ(flushed.size(), 1u);
    EXPECT_EQ(flushed.front()->input.ordinal.frameIndex.peeku(), 4u);
}

TEST_F(ComponentStateTest, WorksTheCodecDidNotTakeAreHeldBack) {
    TestCodecScript script;
    // The codec takes one work per call, so of three queued works the first goes in and the
    // component keeps the other two.
    script.acceptInputs = 1;
    mCodecs.log().setScript(script);
    std::shared_ptr<KX2Component> c = make();
    ASSERT_EQ(c->start(), C2_OK);
    std::list<std::unique_ptr<C2Work>> works;
    for (uint64_t i = 1; i <= 3; ++i) works.push_back(MakeWork(i));
    ASSERT_EQ(c->queue_nb(&works), C2_OK);
    ASSERT_TRUE(mCodecs.log().waitForOp("queueInputs", 1));

    // A flush hands back what the codec did not take...
    std::list<std::unique_ptr<C2Work>> flushed;
    // Work 1 is with the codec and stays pending, so it is not in this list but comes back with
    // the stop below.
    ASSERT_EQ(c->flush_sm(C2Component::FLUSH_COMPONENT, &flushed), C2_OK);
    std::vector<uint64_t> back;
    for (const auto& w : flushed) back.push_back(w->input.ordinal.frameIndex.peeku());
    EXPECT_EQ(back, (std::vector<uint64_t>{2, 3}));

    // ...and so does a stop, with the pending work, all without output: none
    // is left for the next session.
    works.push_back(MakeWork(4));
    works.push_back(MakeWork(5));
    ASSERT_EQ(c->queue_nb(&works), C2_OK);
    // The second call overall: it takes work 4 and leaves work 5 with the component.
    ASSERT_TRUE(mCodecs.log().waitForOp("queueInputs", 2));
    ASSERT_EQ(c->stop(), C2_OK);
    back.clear();
    for (const auto& w : mListener->take()) {
        back.push_back(w->input.ordinal.frameIndex.peeku());
        EXPECT_EQ(w->result, C2_NOT_FOUND);
    }
    // Works at the codec (1 and 4) and the one held back (5) are returned together in frame order.
    EXPECT_EQ(back, (std::vector<uint64_t>{1, 4, 5}));
    ASSERT_EQ(c->start(), C2_OK);
    // The new start has sent nothing more: the codec has seen 1 and 4, and 5 was not carried over.
    EXPECT_EQ(mCodecs.log().queuedInputs(), (std::vector<uint64_t>{1, 4}));
}

// The works the codec had no room for were queued before the client's drain:
// the drain reaches the codec only once they have, so that its end of stream
// comes after them.
TEST_F(ComponentStateTest, ADrainWaitsForTheWorksHeldBackBeforeIt) {
    TestCodecScript script;
    script.acceptInputs = 1;
    mCodecs.log().setScript(script);
    std::shared_ptr<KX2Component> c = make();
    ASSERT_EQ(c->start(), C2_OK);
    mCodecs.log().clear();
    std::list<std::unique_ptr<C2Work>> works;
    for (uint64_t i = 1; i <= 3; ++i) works.push_back(MakeWork(i));
    ASSERT_EQ(c->queue_nb(&works), C2_OK);
    ASSERT_EQ(c->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS), C2_OK);
    // Used as a marker. RUNNING does nothing with EVT_CONFIG, but by the time it has been
    // answered, the events posted before it have been handled, so the calls can be checked without
    // a delay.
    RunEvent(c, std::make_shared<Event>(C::EVT_CONFIG));
    // Works 2 and 3 are still held, so the drain must not have reached the codec.
    EXPECT_EQ(ops(c), (Ops{"queueInputs"}));
    // Each returned input makes room for one more work: after 1 is back, 2 goes in, and after 2 is
    // back, 3 goes in. Nothing is held then, and the drain follows.
    for (uint64_t i = 1; i <= 2; ++i) {
        ASSERT_EQ(mCodecs.log().postInputsDone({i}), KX2_OK);
        RunEvent(c, std::make_shared<Event>(C::EVT_CONFIG));
    }
    EXPECT_EQ(ops(c), (Ops{"queueInputs", "queueInputs", "queueInputs", "drain"}));
    EXPECT_EQ(mCodecs.log().queuedInputs(), (std::vector<uint64_t>{1, 2, 3}));
    ASSERT_EQ(c->stop(), C2_OK);
}

// Sends the output and the returned input separately to show that a work needs both before the
// listener gets it.
TEST_F(ComponentStateTest, AWorkCompletesWithItsInputAndOutput) {
    std::shared_ptr<KX2Component> c = make();
    ASSERT_EQ(c->start(), C2_OK);
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(MakeWork(7));
    ASSERT_EQ(c->queue_nb(&works), C2_OK);
    ASSERT_TRUE(mCodecs.log().waitForOp("queueInputs", 1));

    std::shared_ptr<Event> event = MakeEvent(C::EVT_CODEC_OUTPUTS_DONE);
    std::shared_ptr<KX2Codec::OutputBuffersDoneInfo> outputs;
    // Fetches the payload in its concrete type, so that the ready-made output can be matched to
    // the queued work.
    ASSERT_EQ(event->info().get("buffers", &outputs), KX2_OK);
    outputs->outputs.front()->setInputIndex(7);
    // The timestamp of frame 7 is 7 times 33333, or 233331; the finished work must carry it.
    outputs->outputs.front()->setTimestamp(7 * 33333);
    ASSERT_EQ(mCodecs.log().post(event), KX2_OK);
    // The work completes once its input is back too.
    RunEvent(c, std::make_shared<Event>(C::EVT_CONFIG));
    // The marker event has been answered, so the output has been handled by now and was not enough
    // on its own.
    EXPECT_EQ(mListener->count(), 0u);
    ASSERT_EQ(mCodecs.log().postInputsDone({7}), KX2_OK);
    ASSERT_TRUE(mListener->waitForWorks(1));
    auto done = mListener->take();
    ASSERT_EQ(done.size(), 1u);
    const C2Work& work = *done.front();
    EXPECT_EQ(work.result, C2_OK);
    EXPECT_EQ(work.workletsProcessed, 1u);
    ASSERT_EQ(work.worklets.front()->output.buffers.size(), 1u);
    EXPECT_EQ(work.worklets.front()->output.ordinal.timestamp.peeku(), 7u * 33333);
}

// These calls wait for the event thread to do their work. Made from that very thread they would
// wait for themselves, so they must be refused at once instead.
TEST_F(ComponentStateTest, SynchronousCallsFromTheEventThreadAreRefused) {
    std::shared_ptr<KX2Component> c = make();
    ASSERT_EQ(c->start(), C2_OK);
    std::vector<c2_status_t> results;
    // The callback gets a weak pointer and has to lock it for the calls. It runs on the event
    // thread, which is the situation under test.
    mListener->onDone = [&](std::weak_ptr<C2Component> weak) {
        std::shared_ptr<C2Component> self = weak.lock();
        ASSERT_NE(self, nullptr);
        std::list<std::unique_ptr<C2Work>> flushed;
        // Six calls, evaluated from left to right as in any braced list; the comparison below
        // expects six times C2_CANNOT_DO.
        results = {self->start(),
                   self->stop(),
                   self->reset(),
                   self->release(),
                   self->flush_sm(C2Component::FLUSH_COMPONENT, &flushed),
                   self->setListener_vb(nullptr, C2_MAY_BLOCK)};
    };
    // A work without input and end of stream comes back at once, on the
    // event thread.
    kx2host::LogCapture logs;
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(MakeWork(3, false));
    ASSERT_EQ(c->queue_nb(&works), C2_OK);
    ASSERT_TRUE(mListener->waitForWorks(1));
    // The callback refers to variables of this test, so it is taken off once it has served.
    mListener->onDone = nullptr;
    EXPECT_EQ(results, std::vector<c2_status_t>(6, C2_CANNOT_DO));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2Comp", "own event thread"));
    EXPECT_EQ(c->currentStateId(), State::RUNNING);
    // The refused calls must not have left a request pending, or this one would be turned away as
    // a duplicate.
    EXPECT_EQ(c->stop(), C2_OK);
}

// Arranges for the callback to hold the only reference left. The destructor then runs on the
// component's own event thread, where waiting for that thread would never end.
TEST_F(ComponentStateTest, TheLastReferenceMayGoOnTheEventThread) {
    std::shared_ptr<KX2Component> c = make(4);
    ASSERT_EQ(c->start(), C2_OK);
    std::mutex lock;
    std::condition_variable cond;
    bool held = false;
    bool dropped = false;
    std::shared_ptr<C2Component> inCallback;
    mListener->onDone = [&](std::weak_ptr<C2Component> weak) {
        std::unique_lock<std::mutex> l(lock);
        // A strong reference, taken while the test still holds its own. After the signal the test
        // drops its reference and the callback is left with the last one.
        inCallback = weak.lock();
        held = true;
        cond.notify_all();
        cond.wait_for(l, std::chrono::seconds(5), [&] { return dropped; });
        // The last reference goes here, on the component's own thread.
        inCallback.reset();
    };
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(MakeWork(3, false));
    ASSERT_EQ(c->queue_nb(&works), C2_OK);
    {
        std::unique_lock<std::mutex> l(lock);
        // The wait gives up the lock, so that the callback can enter and report that it holds its
        // reference.
        ASSERT_TRUE(cond.wait_for(l, std::chrono::seconds(5), [&] { return held; }));
        // No longer the last reference, so the component survives this line; it goes when the
        // callback resets its pointer.
        c.reset();
        dropped = true;
        cond.notify_all();
    }
    // The destructor still stops and releases the codec, in its order.
    ASSERT_TRUE(mCodecs.log().waitForOp("destroy", 1));
    // The log is read by name, as the component is gone. Read directly, without ops(), it also
    // shows the "configure" call.
    EXPECT_EQ(mCodecs.log().ops("avcD_4"),
              (Ops{"create", "init", "configure", "start", "queueInputs", "stop", "destroy"}));
    mListener->onDone = nullptr;
}

TEST_F(ComponentStateTest, CreationNamesAndCapabilities) {
    std::shared_ptr<KX2Component> c = make(3);
    // A short tag for the component followed by the id given to Create; the codec made at the
    // start gets the same name.
    EXPECT_EQ(c->instanceName(), "avcD_3");
    EXPECT_EQ(c->eventHandler()->queue()->name(), "EvtQ_c2.vor.avc.decoder");
    EXPECT_EQ(c->currentStateId(), State::STOPPED);
    EXPECT_EQ(c->intf()->getName(), kDecoder);
    EXPECT_EQ(c->intf()->getId(), 3u);
    ASSERT_EQ(c->start(), C2_OK);
    // The codec is named after the instance and posts to the state machine.
    ASSERT_EQ(mCodecs.log().made().size(), 1u);
    EXPECT_EQ(mCodecs.log().made()[0].name, "avcD_3");
    EXPECT_EQ(mCodecs.log().made()[0].mime, "video/avc");
    EXPECT_TRUE(mCodecs.log().made()[0].hasHandler);

    std::shared_ptr<KX2Component> out;
    EXPECT_EQ(KX2Component::Create(kDecoder, 1, mCaps, nullptr, nullptr), KX2_BAD_ARG);
    // Names are matched with their case, and a failed creation leaves the output null.
    EXPECT_EQ(KX2Component::Create("c2.vor.AVC.decoder", 1, mCaps, nullptr, &out), KX2_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
    // A given deleter destroys the component.
    bool deleted = false;
    // The capability table may be null. The id 9 shows up in the name as "hevcE_9".
    ASSERT_EQ(KX2Component::Create(
                  "c2.vor.hevc.encoder", 9, nullptr,
                  [&](C2Component* p) {
                      deleted = true;
                      delete p;
                  },
                  &out),
              KX2_OK);
    EXPECT_EQ(out->instanceName(), "hevcE_9");
    // Drops the only reference, which runs the given deleter.
    out.reset();
    EXPECT_TRUE(deleted);

    std::shared_ptr<KX2CodecCapabilities> caps;
    EXPECT_EQ(KX2Component::GetCapabilities(kDecoder, nullptr), KX2_BAD_ARG);
    EXPECT_EQ(KX2Component::GetCapabilities("nope", &caps), KX2_NOT_FOUND);
    mCodecs.log().clear();
    // The query makes a codec for the occasion: it is created, initialised, asked and destroyed,
    // without ever being started. It is logged under the component's name, since there is no
    // instance, and it has no handler to post events to.
    ASSERT_EQ(KX2Component::GetCapabilities(kDecoder, &caps), KX2_OK);
    ASSERT_NE(caps, nullptr);
    EXPECT_FALSE(caps->mSupportedC2Params.empty());
    EXPECT_EQ(mCodecs.log().ops(kDecoder), (Ops{"create", "init", "getCapabilities", "destroy"}));
    EXPECT_FALSE(mCodecs.log().made().back().hasHandler);

    TestCodecScript script;
    script.init = KX2_NO_INIT;
    mCodecs.log().setScript(script);
    // An init failure is passed on with its own status.
    EXPECT_EQ(KX2Component::GetCapabilities(kDecoder, &caps), KX2_NO_INIT);
    script = TestCodecScript();
    script.noCapabilities = true;
    mCodecs.log().setScript(script);
    // Clears the table from the successful query before the codec offers none.
    caps.reset();
    EXPECT_NE(KX2Component::GetCapabilities(kDecoder, &caps), KX2_OK);
    script = TestCodecScript();
    script.refuseCreate = true;
    mCodecs.log().setScript(script);
    EXPECT_EQ(KX2Component::GetCapabilities(kDecoder, &caps), KX2_ERROR);
    EXPECT_EQ(mCodecs.log().live(), 1u);  // only the started component's codec
}

}  // namespace
}  // namespace kx2
