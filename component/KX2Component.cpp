// Creates components by name and turns the Codec2 client calls into events for a state machine
// that runs on the component's own event queue. A call checks its arguments and the current state
// on the caller's thread, packs its data into a Bundle record and posts it; postSync then waits
// for the "status" in the reply, while queue_nb and drain_nb return at once. Blocking calls are
// refused on the event thread, which would wait for itself. init must run once a shared_ptr owns
// the object and before a client gets it. Teardown stops the queue first and the codec after it.
#define LOG_TAG "KX2Comp"

#include "component/KX2Component.h"

#include <C2PlatformSupport.h>

#include <cassert>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "codec/KX2CodecFactory.h"
#include "component/KX2ComponentInterface.h"
#include "component/KX2ComponentRegistry.h"
#include "component/KX2ComponentStateMachine.h"
#include "component/KX2ComponentStats.h"
#include "component/KX2PendingWorkQueue.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2BufferPool.h"
#include "runtime/KX2ColorConverter.h"
#include "runtime/KX2FileDump.h"
#include "runtime/KX2Log.h"
#include "runtime/KX2Platform.h"
#include "runtime/KX2Recycler.h"
#include "runtime/KX2Trace.h"

namespace kx2 {

const char* KX2Component::EventName(uint32_t id) {
    switch (id) {
        case EVT_SET_LISTENER:
            return "EVT_SET_LISTENER";
        case EVT_START:
            return "EVT_START";
        case EVT_STOP:
            return "EVT_STOP";
        case QUEUE:
            return "QUEUE";
        case FLUSH:
            return "FLUSH";
        case DRAIN:
            return "DRAIN";
        case RESET:
            return "RESET";
        case RELEASE:
            return "RELEASE";
        case EVT_CONFIG:
            return "EVT_CONFIG";
        case EVT_QUERY:
            return "EVT_QUERY";
        case EVT_FLUSH_DONE:
            return "EVT_FLUSH_DONE";
        case EVT_CODEC_OUTPUTS_DONE:
            return "EVT_CODEC_OUTPUTS_DONE";
        case EVT_CODEC_INPUTS_DONE:
            return "EVT_CODEC_INPUTS_DONE";
        case EVT_CODEC_RECONFIG:
            return "EVT_CODEC_RECONFIG";
        case EVT_CODEC_ERROR:
            return "EVT_CODEC_ERROR";
        default:
            return "???";
    }
}

namespace {

// Destroys components whose last reference went away on their own event
// thread, which cannot join itself. One named thread, started on first use,
// owned by this process-wide object and joined when the library unloads
// after it has run every destruction handed to it.
class DeferredRelease {
  public:
    // A function-local static is built on the first call, even when several threads race for it,
    // and destroyed at unload, where the destructor drains and joins.
    static DeferredRelease& Get() {
        static DeferredRelease sRelease;
        return sRelease;
    }

    // May be called from any component's event thread. It only queues the task and never waits for
    // it, so the caller can finish its own callback.
    void post(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mLock);
        mTasks.push_back(std::move(task));
        // Started under the lock, so two first callers cannot both create a thread.
        if (!mThread.joinable()) mThread = std::thread([this] { loop(); });
        mCond.notify_one();
    }

    // The flag is set under the lock so that the loop cannot miss it between testing its condition
    // and going to sleep.
    ~DeferredRelease() {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mStop = true;
            mCond.notify_one();
        }
        // Without a single post there is no thread, and joining a non-joinable one would throw.
        if (mThread.joinable()) mThread.join();
    }

  private:
    // Runs tasks in the order they were posted. After a stop request it goes on until the list is
    // empty, so a component already handed over is still destroyed.
    void loop() {
        Platform::SetThreadName("KX2CompRelease");
        std::unique_lock<std::mutex> lock(mLock);
        for (;;) {
            mCond.wait(lock, [this] { return mStop || !mTasks.empty(); });
            if (mTasks.empty()) return;  // stopping, nothing left to destroy
            std::function<void()> task = std::move(mTasks.front());
            mTasks.pop_front();
            // The task runs unlocked: destroying a component can take long, and it may lead to
            // another post, which would deadlock on mLock.
            lock.unlock();
            task();
            // Drops the task's captures, the client's deleter among them, while the lock is still
            // free; their destructors may run foreign code too.
            task = nullptr;
            lock.lock();
        }
    }

    // Guards mTasks, mStop and the starting of mThread.
    std::mutex mLock;
    std::condition_variable mCond;
    std::deque<std::function<void()>> mTasks;
    bool mStop = false;
    // Not joinable until the first post.
    std::thread mThread;
};

}  // namespace

// ---------------------------------------------------------------------------
// Creation and destruction.
// ---------------------------------------------------------------------------

KX2Status KX2Component::Create(const std::string& name, uint32_t id,
                               std::shared_ptr<KX2CodecCapabilities> caps,
                               std::function<void(C2Component*)> deleter,
                               std::shared_ptr<KX2Component>* out) {
    // Order matters below: registry look-up, allocation, shared ownership, interface, init, and
    // only then the hand-over through `out`.
    if (!out) {
        KX2_LOGE("Create: component handle is invalid");
        return KX2_BAD_ARG;
    }
    // From here on each failure leaves the caller with a null handle instead of an older
    // component.
    out->reset();
    KX2ComponentEntry entry;
    if (KX2ComponentRegistry::GetEntryForName(name, &entry) != KX2_OK) {
        KX2_LOGE("Failed to locate a component with name %s", name.c_str());
        return KX2_NOT_FOUND;
    }
    KX2Component* raw = new (std::nothrow) KX2Component(name, entry.mime, id);
    if (!raw) {
        KX2_LOGE("Create: failed to allocate component for name %s", name.c_str());
        return KX2_ERROR;
    }
    // The last reference may go inside a listener callback on the
    // component's own event thread, which cannot join itself: the
    // destruction then moves to a thread of its own.
    auto destroy = [deleter = std::move(deleter)](C2Component* c) {
        auto* component = static_cast<KX2Component*>(c);
        // Copies the deleter and the raw pointer, because the task may run after the shared_ptr
        // has already discarded `destroy`.
        auto run = [deleter, c] {
            if (deleter) {
                deleter(c);
            } else {
                delete c;
            }
        };
        // Asked while the object is still whole, since the answer comes from its mEventQueue. If
        // Create fails before init there is no queue yet, the answer is false and the object is
        // destroyed on the spot.
        if (component && component->onQueueThread()) {
            DeferredRelease::Get().post(run);
        } else {
            run();
        }
    };
    std::shared_ptr<KX2Component> component(raw, destroy);

    std::shared_ptr<KX2ComponentInterface> intf(
        new (std::nothrow) KX2ComponentInterface(name, id, std::move(caps), component));
    if (!intf) {
        KX2_LOGE("Create: failed to allocate interface for component %s", name.c_str());
        return KX2_ERROR;
    }
    // Cannot be part of the constructor: init calls shared_from_this, which needs the shared_ptr
    // made above.
    component->init();
    component->setInterface(std::move(intf));
    KX2_LOGI("Create: Allocated component[%u] for name %s", id, name.c_str());
    *out = std::move(component);
    return KX2_OK;
}

KX2Component::KX2Component(const std::string& name, const std::string& mime, uint32_t id)
    : mName(name),
      mMime(mime),
      mInstanceName(name),
      mId(id),
      mIsEncoder(false),
      mCodecStarted(false),
      mCodecPresent(false),
      mStartPending(false),
      mStopPending(false),
      mResetPending(false),
      mReleasePending(false) {
    updateLogLevel();
    KX2_LOGD("[%s] Created Component (%s)", mInstanceName.c_str(), mName.c_str());
}

// Second half of construction: state machine, event queue, then the identity taken from the
// registry. The machine is attached before the queue starts, so no event can arrive without a
// handler.
void KX2Component::init() {
    mStateMachine = std::make_shared<StateMachine>(this);
    mStartPending = false;
    mStopPending = false;
    mResetPending = false;
    mReleasePending = false;

    mEventQueue = std::make_shared<EventQueue>("EvtQ_" + mName);
    mStateMachine->attach(mEventQueue);
    mEventQueue->start();

    mSelf = shared_from_this();

    KX2ComponentEntry entry;
    // For an unknown name the defaults stay: the instance name equals the component name, the kind
    // is decoder and no dumps are created.
    const bool known = KX2ComponentRegistry::GetEntryForName(mName, &entry) == KX2_OK;
    if (known) {
        char instance[32];
        // Builds the log prefix, for example "dec_7" from tag "dec" and id 7. The 32 bytes hold a
        // tag of up to 20 characters with any id (20 + 1 + 10 digits + the terminator); a longer
        // result is cut, not overrun.
        snprintf(instance, sizeof(instance), "%s_%u", entry.tag.c_str(), mId);
        mInstanceName = instance;
        mIsEncoder = entry.kind == ComponentKind::ENCODER;
        mSecure = entry.secure;
        KX2ComponentDumps::Create(gC2LogBuffers.load(), entry.kind, mMime, mId, entry.secure,
                                  &mDumps);
    }
    mPending = std::make_unique<KX2PendingWorkQueue>(mInstanceName);
    mStats = std::make_unique<KX2ComponentStats>();
}

void KX2Component::setInterface(std::shared_ptr<KX2ComponentInterface> intf) {
    mIntf = std::move(intf);
}

// Must not run on the event thread, which is why Create installs a deleter that moves the
// destruction elsewhere in that case.
KX2Component::~KX2Component() {
    KX2_LOGD("[%s] ~KX2Component()", mInstanceName.c_str());
    // The queue goes first so that no handler can run while the state machine and the codec are
    // taken down. Resetting the pointer also lets the codec handlers below pass
    // assertOnQueueThread.
    if (mEventQueue) {
        mEventQueue->stop();
        mEventQueue.reset();
    }
    mStateMachine.reset();
    if (mCodec) {
        KX2_LOGD("[%s] ~KX2Component(): stopping codec", mInstanceName.c_str());
        // A codec still present is stopped before it is released, here on the destroying thread.
        handleStopCodec();
        handleReleaseCodec();
    }
    KX2_LOGI("[%s] Deallocated component %s [id=%u]", mInstanceName.c_str(), mName.c_str(), mId);
}

// Answers without a component: it builds a temporary codec from the registry entry, initialises it
// and asks it. The unique_ptr destroys that codec on every way out.
KX2Status KX2Component::GetCapabilities(const std::string& name,
                                        std::shared_ptr<KX2CodecCapabilities>* caps) {
    if (!caps) {
        KX2_LOGE("caps pointer is null");
        return KX2_BAD_ARG;
    }
    KX2ComponentEntry entry;
    if (KX2ComponentRegistry::GetEntryForName(name, &entry) != KX2_OK) {
        KX2_LOGE("Failed to locate by name : %s", name.c_str());
        return KX2_NOT_FOUND;
    }
    std::unique_ptr<KX2Codec> codec;
    KX2Status status = KX2CodecFactory::CreateCodec(entry.implementation, name, entry.mime,
                                                    entry.kind, entry.secure, nullptr, &codec);
    if (status != KX2_OK || !codec) {
        KX2_LOGE("Failed to create codec (%s)", name.c_str());
        return KX2_ERROR;
    }
    status = codec->init();
    if (status != KX2_OK) {
        KX2_LOGE("failed to init codec !");
        return status;
    }
    status = codec->getCapabilities(caps);
    if (status == KX2_OK && *caps) {
        KX2_LOGI("codec capability queried!");
        return KX2_OK;
    }
    KX2_LOGE("failed to get codec capability!");
    // Success with an empty result also ends here and is turned into KX2_ERROR, so KX2_OK
    // guarantees that `*caps` is set.
    return status == KX2_OK ? KX2_ERROR : status;
}

// ---------------------------------------------------------------------------
// Client calls.
// ---------------------------------------------------------------------------

uint32_t KX2Component::currentStateId() const {
    // Without a state machine, that is before init or during destruction, the component counts as
    // RELEASED and the calls that check the state are refused.
    return mStateMachine ? uint32_t(mStateMachine->currentState()) : uint32_t(State::RELEASED);
}

std::shared_ptr<EventHandler> KX2Component::eventHandler() const { return mStateMachine; }

bool KX2Component::onQueueThread() const { return mEventQueue && mEventQueue->isQueueThread(); }

// A check for debug builds; with NDEBUG it does nothing, so handlers must not depend on it to keep
// other threads out.
void KX2Component::assertOnQueueThread(const char* handler) const {
#ifndef NDEBUG
    // The destructor runs the codec handlers after the queue is gone.
    if (mEventQueue && !mEventQueue->isQueueThread()) {
        KX2_LOGE("[%s] %s must run on the event thread", mInstanceName.c_str(), handler);
        assert(false);
    }
#else
    (void)handler;
#endif
}

// Only forwards the request. Callers need an initialised component, as the pointer is not tested
// here.
void KX2Component::changeState(uint32_t id) {
    KX2_LOGD("[%s] Requesting state change to %s", mInstanceName.c_str(), State::Name(id));
    mStateMachine->initiateStateChangeTo(id);
}

// Guards each call that ends in postSync. A listener callback runs on the event thread, and
// waiting there for a reply that the same thread has to produce would never end.
bool KX2Component::refusedOnQueueThread(const char* call) const {
    if (!onQueueThread()) return false;
    KX2_LOGE("[%s] %s: refused on the component's own event thread", mInstanceName.c_str(), call);
    return true;
}

// Blocks until the event has been dealt with, then translates the handler's KX2Status for the
// client. Data that the event only points to can therefore live on the caller's side for the
// duration of the call.
c2_status_t KX2Component::postSync(const std::shared_ptr<Event>& event) {
    mStateMachine->postSyncAndWait(event);
    Bundle::Item status = event->reply().lookup("status");
    // No reply: a dead state ignored the event; the call was not done.
    if (status.type() != Bundle::Item::kInt32) return C2_BAD_STATE;
    return ClientStatus(KX2Status(status.i32()));
}

// A null listener is accepted in every state but RELEASED, a non-null one only in STOPPED.
c2_status_t KX2Component::setListener_vb(const std::shared_ptr<Listener>& listener,
                                         c2_blocking_t mayBlock) {
    const char* inst = mInstanceName.c_str();
    KX2_LOGD("[%s] API: setListener_vb()", inst);
    if (refusedOnQueueThread("setListener_vb")) return C2_CANNOT_DO;
    uint32_t state = currentStateId();
    if (state == State::RELEASED) {
        KX2_LOGE("setListener in disallowed in RELEASED state");
        return C2_BAD_STATE;
    }
    if (listener && state != State::STOPPED) {
        KX2_LOGE("Cannot set (non-null) listener in %s state", State::Name(state));
        return C2_BAD_STATE;
    }
    auto event = std::make_shared<Event>(EVT_SET_LISTENER);
    auto info = std::make_shared<ListenerInfo>();
    info->listener = listener;
    event->info().put("listener", std::shared_ptr<Bundle::Storable>(info));
    // While running or tripped the wait may be long, so a caller that did not allow blocking gets
    // C2_BLOCKING and nothing is posted.
    if (mayBlock != C2_MAY_BLOCK && (state == State::RUNNING || state == State::TRIPPED)) {
        KX2_LOGE("setListener is expected to be blocking in %s state", State::Name(state));
        return C2_BLOCKING;
    }
    return postSync(event);
}

// Does not wait: C2_OK means that the works were queued, not that they were processed. On any
// refusal the list stays as the caller passed it.
c2_status_t KX2Component::queue_nb(std::list<std::unique_ptr<C2Work>>* const items) {
    KX2_LOGV("[%s] API: queue_nb()", mInstanceName.c_str());
    uint32_t state = currentStateId();
    if (state != State::RUNNING) {
        // TRIPPED handles nothing: works queued there would be destroyed
        // unreturned, so they stay with the caller.
        KX2_LOGE("queue_nb disallowed in %s state", State::Name(state));
        return C2_BAD_STATE;
    }
    if (!items || items->empty()) {
        KX2_LOGE("queue_nb called with no work");
        return C2_CORRUPTED;
    }
    // The whole list is checked before anything moves, so one null entry rejects all works and
    // none is half taken.
    for (const auto& work : *items) {
        if (!work) {
            KX2_LOGE("[%s] queue_nb: null work in the list", mInstanceName.c_str());
            return C2_BAD_VALUE;
        }
    }
    auto info = MakeRecycled<WorkInfo>();
    // Moves the list nodes without copying a work. The caller's list is empty afterwards and the
    // event's record owns the works.
    info->works.splice(info->works.end(), *items);
    auto event = MakeRecycled<Event>(QUEUE);
    event->info().put("work-list", std::shared_ptr<Bundle::Storable>(info));
    mStateMachine->postAsync(event);
    return C2_OK;
}

c2_status_t KX2Component::announce_nb(const std::vector<C2WorkOutline>& /*items*/) {
    return C2_OMITTED;
}

// The mode is ignored. An early refusal leaves `flushedWork` as it was; once the event has been
// posted the list is replaced by what the handler collected, even if the status is an error.
c2_status_t KX2Component::flush_sm(flush_mode_t /*mode*/,
                                   std::list<std::unique_ptr<C2Work>>* const flushedWork) {
    KX2_LOGD("[%s] API: flush_sm()", mInstanceName.c_str());
    if (refusedOnQueueThread("flush_sm")) return C2_CANNOT_DO;
    if (!flushedWork) {
        KX2_LOGE("flush_sm: invalid list of flushed-work provided");
        return C2_CORRUPTED;
    }
    uint32_t state = currentStateId();
    if (state == State::STOPPED || state == State::RELEASED) {
        KX2_LOGE("flush not allowed in %s state", State::Name(state));
        return C2_BAD_STATE;
    }
    // Shared by this call and the event: the handler puts the returned works into it, and they are
    // picked up after the wait.
    auto info = std::make_shared<WorkInfo>();
    auto event = std::make_shared<Event>(FLUSH);
    event->info().put("flushed-work-list", std::shared_ptr<Bundle::Storable>(info));
    c2_status_t status = postSync(event);
    // Only the queue thread fills the record, and it is done with it.
    flushedWork->clear();
    flushedWork->splice(flushedWork->end(), info->works);
    return status;
}

// Needs the RUNNING state and posts without waiting, so the result tells only that the request was
// accepted. The mode is ignored.
c2_status_t KX2Component::drain_nb(drain_mode_t /*mode*/) {
    KX2_LOGD("[%s] API: drain_nb()", mInstanceName.c_str());
    uint32_t state = currentStateId();
    if (state != State::RUNNING) {
        KX2_LOGE("Drain not allowed in %s state", State::Name(state));
        return C2_BAD_STATE;
    }
    mStateMachine->postAsync(std::make_shared<Event>(DRAIN));
    return C2_OK;
}

// Makes no state check of its own; whether a start is possible is decided by the state machine
// through the reply.
c2_status_t KX2Component::start() {
    KX2_LOGD("[%s] API: start()", mInstanceName.c_str());
    if (refusedOnQueueThread("start")) return C2_CANNOT_DO;
    bool expected = false;
    // Lets one caller through at a time. If two threads call start together, one swaps false for
    // true and goes on, the other finds true and gets C2_DUPLICATE.
    if (!mStartPending.compare_exchange_strong(expected, true)) {
        KX2_LOGE("Duplicate request to start().. while start is pending");
        return C2_DUPLICATE;
    }
    c2_status_t status = postSync(std::make_shared<Event>(EVT_START));
    // Cleared on failure too, so that a later start can be tried.
    mStartPending = false;
    if (status == C2_OK) {
        // Posted only after a successful start; the first statistics event comes one period later.
        mStateMachine->postAsyncDelayed(std::make_shared<Event>(EVT_STATS), kStatsPeriodMs);
    }
    return status;
}

// Same single-caller scheme as start, but with a flag of its own, so a stop is not turned away
// because a start is still waiting.
c2_status_t KX2Component::stop() {
    KX2_LOGD("[%s] API: stop()", mInstanceName.c_str());
    if (refusedOnQueueThread("stop")) return C2_CANNOT_DO;
    bool expected = false;
    if (!mStopPending.compare_exchange_strong(expected, true)) {
        KX2_LOGE("Duplicate request to stop().. while stop is pending");
        return C2_DUPLICATE;
    }
    c2_status_t status = postSync(std::make_shared<Event>(EVT_STOP));
    mStopPending = false;
    return status;
}

// Allowed in each state but RELEASED, including the error state TRIPPED.
c2_status_t KX2Component::reset() {
    KX2_LOGD("[%s] API: reset()", mInstanceName.c_str());
    if (refusedOnQueueThread("reset")) return C2_CANNOT_DO;
    uint32_t state = currentStateId();
    if (state == State::RELEASED) {
        KX2_LOGE("reset is not allowed in RELEASED state");
        return C2_BAD_STATE;
    }
    bool expected = false;
    if (!mResetPending.compare_exchange_strong(expected, true)) {
        KX2_LOGE("Duplicate request to reset().. while a reset is pending");
        return C2_DUPLICATE;
    }
    c2_status_t status = C2_OK;
    // A stopped component has nothing to reset, so the call succeeds without posting an event.
    if (state != State::STOPPED) status = postSync(std::make_shared<Event>(RESET));
    mResetPending = false;
    return status;
}

// A repeated release gets C2_DUPLICATE, whether the first is finished (state RELEASED) or still
// waiting (flag set).
c2_status_t KX2Component::release() {
    KX2_LOGD("[%s] API: release()", mInstanceName.c_str());
    if (refusedOnQueueThread("release")) return C2_CANNOT_DO;
    if (currentStateId() == State::RELEASED) {
        KX2_LOGW("release called is in RELEASED state");
        return C2_DUPLICATE;
    }
    bool expected = false;
    if (!mReleasePending.compare_exchange_strong(expected, true)) {
        KX2_LOGE("Duplicate request to elease().. while a release is already pending");
        return C2_DUPLICATE;
    }
    c2_status_t status = postSync(std::make_shared<Event>(RELEASE));
    mReleasePending = false;
    return status;
}

// Null until Create has called setInterface.
std::shared_ptr<C2ComponentInterface> KX2Component::intf() {
    KX2_LOGD("[%s] API: intf()", mInstanceName.c_str());
    return mIntf;
}

// Applies parameters through the event thread, so they do not race with the codec's other
// handlers. The list must be non-empty and free of nulls; it is checked in full before anything is
// posted.
KX2Status KX2Component::configure(const std::vector<C2Param*>& params) {
    if (refusedOnQueueThread("configure")) return KX2_CANNOT_DO;
    // Without a codec there is nobody to take the parameters, and the caller gets KX2_NO_INIT
    // instead of waiting for the queue.
    if (!mCodecPresent) return KX2_NO_INIT;
    if (params.empty()) {
        KX2_LOGE("configure: parameter list is empty");
        return KX2_BAD_INDEX;
    }
    for (C2Param* p : params) {
        if (!p) {
            KX2_LOGE("configure: invalid(null) parameter queued");
            return KX2_BAD_INDEX;
        }
    }
    auto info = std::make_shared<ConfigQueryInfo>();
    // The record borrows the caller's vector instead of copying it, which holds only because
    // postSync keeps this frame waiting until the handler has finished. Posting this event
    // asynchronously would leave a dangling pointer.
    info->params = const_cast<std::vector<C2Param*>*>(&params);
    auto event = std::make_shared<Event>(EVT_CONFIG);
    event->info().put("params", std::shared_ptr<Bundle::Storable>(info));
    return KX2Status(postSync(event));
}

// Same checks and hand-over as configure.
KX2Status KX2Component::query(const std::vector<C2Param*>& params) {
    if (refusedOnQueueThread("query")) return KX2_CANNOT_DO;
    if (!mCodecPresent) return KX2_NO_INIT;
    if (params.empty()) {
        KX2_LOGE("query: parameter list is empty");
        return KX2_BAD_INDEX;
    }
    for (C2Param* p : params) {
        if (!p) {
            KX2_LOGE("query: invalid(null) parameter queued");
            return KX2_BAD_INDEX;
        }
    }
    auto info = std::make_shared<ConfigQueryInfo>();
    // The handler works on the caller's own C2Param objects through this pointer, so the caller
    // must not touch them from another thread during the call.
    info->params = const_cast<std::vector<C2Param*>*>(&params);
    auto event = std::make_shared<Event>(EVT_QUERY);
    event->info().put("params", std::shared_ptr<Bundle::Storable>(info));
    return KX2Status(postSync(event));
}

}  // namespace kx2
