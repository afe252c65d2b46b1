// Runs a component's events through a table of state objects: the machine hands each event to the
// object of the current state, which handles it or passes it to the base handler. Handlers do
// their work by calling back into the owning component, and most outcomes travel in the event's
// reply, since the machine drops the handler's return value. A state change asked for while a
// handler runs is only recorded and is applied after the handler returns, so one event is handled
// in one state from start to end.
#define LOG_TAG "KX2Comp"

#include "component/KX2ComponentStateMachine.h"

#include "runtime/KX2Log.h"
#include "runtime/KX2Trace.h"

namespace kx2 {

const char* KX2Component::State::Name(uint32_t id) {
    switch (id) {
        case STOPPED:
            return "STOPPED";
        case RUNNING:
            return "RUNNING";
        case TRIPPED:
            return "TRIPPED";
        case ERROR:
            return "ERROR";
        case RELEASED:
            return "RELEASED";
        default:
            return "UNKNOWN";
    }
}

// The status is stored as a signed 32-bit item, so whoever reads the reply has to ask for "status"
// with that type.
void KX2Component::State::reply(const std::shared_ptr<Event>& event, KX2Status status) {
    event->reply().put("status", int32_t(status));
}

// Failures break out of the switch rather than return, so each path past the null check ends in
// the single reply at the bottom. Derived handlers that delegate here must therefore return this
// result directly and not reply a second time. An event no case knows is answered with
// KX2_BAD_STATE; that is how, for example, a QUEUE in STOPPED or a RELEASE in RUNNING is refused.
KX2Status KX2Component::State::onEvent(std::shared_ptr<Event> event) {
    if (!event) return KX2_ERROR;
    KX2Component* c = mOwner;
    const char* inst = c->mInstanceName.c_str();
    KX2_LOGV("[%s][%s] [BASE] Handling %s", inst, name(), EventName(event->id()));
    KX2Status status = KX2_BAD_STATE;
    switch (event->id()) {
        case EVT_SET_LISTENER: {
            std::shared_ptr<ListenerInfo> info;
            // Both checks are needed: the lookup can fail, or it can succeed and yield a null
            // pointer. Only the wrapper is tested, so a null listener inside it is stored as it
            // is.
            if (event->info().get("listener", &info) != KX2_OK || !info) {
                KX2_LOGE("[%s][%s] Error retrieving listener!", inst, name());
                status = KX2_ERROR;
                break;
            }
            c->mListener = info->listener;
            KX2_LOGD("[%s][%s] Updated listener to %p", inst, name(), (void*)c->mListener.get());
            status = KX2_OK;
            break;
        }
        case FLUSH: {
            std::shared_ptr<WorkInfo> flushed;
            if (event->info().get("flushed-work-list", &flushed) != KX2_OK || !flushed) {
                KX2_LOGE("[%s][%s] Error retrieving flushed work list", inst, name());
                status = KX2_ERROR;
                break;
            }
            // The codec is flushed before the held-back works are touched. If that fails, they
            // stay in mHeldBackWorks, where the stop or reset handled in ERROR can still hand them
            // back.
            if (c->handleFlush() != KX2_OK) {
                KX2_LOGE("[%s][%s] Flushing of pending work failed", inst, name());
                // An error like any other of the codec's: the listener hears of it.
                c->enterError(C2_CORRUPTED);
                status = KX2_ERROR;
                break;
            }
            // The splice moves the works without copying them and leaves mHeldBackWorks empty, so
            // no work is owned twice. They go behind whatever the list already holds, and the
            // requester sees them because it shares this WorkInfo.
            flushed->works.splice(flushed->works.end(), c->mHeldBackWorks);
            c->mDrainWaiting = false;  // a flush cancels the drains still waiting
            // The second half of the flush is an event of its own, handled in whatever state is
            // current when it arrives; a component that has reached one of the dead-end states by
            // then ignores it.
            c->mStateMachine->postAsync(std::make_shared<Event>(EVT_FLUSH_DONE));
            status = KX2_OK;
            break;
        }
        case EVT_FLUSH_DONE:
            c->handleFlushDone();
            status = KX2_OK;
            break;
        case EVT_CODEC_OUTPUTS_DONE: {
            std::shared_ptr<KX2Codec::OutputBuffersDoneInfo> info;
            if (event->info().get("buffers", &info) != KX2_OK || !info) {
                KX2_LOGE("[%s][%s] Error retrieving OutputBuffersDoneInfo", inst, name());
                status = KX2_ERROR;
                break;
            }
            c->handleCodecOutputsDone(info);
            status = KX2_OK;
            break;
        }
        case EVT_CODEC_INPUTS_DONE: {
            std::shared_ptr<KX2Codec::InputBuffersDoneInfo> info;
            if (event->info().get("buffers", &info) != KX2_OK || !info) {
                KX2_LOGE("[%s][%s] Error retrieving InputBuffersDoneInfo", inst, name());
                status = KX2_ERROR;
                break;
            }
            c->handleCodecInputsDone(info);
            status = KX2_OK;
            break;
        }
        case EVT_CODEC_RECONFIG: {
            std::shared_ptr<KX2Codec::ReconfigParamsInfo> info;
            if (event->info().get("reconfig", &info) != KX2_OK || !info) {
                KX2_LOGE("[%s][%s] Error retrieving ReconfigParamsInfo", inst, name());
                status = KX2_ERROR;
                break;
            }
            status = KX2_OK;
            // With no codec there is nothing to reconfigure, and the event is answered with
            // KX2_OK.
            if (!c->mCodec) break;
            trace::Section section(trace::kComponent, "Reconfigure");
            const KX2Status reconfigured = c->mCodec->reconfigure(std::move(info->params));
            if (reconfigured != KX2_OK) {
                // The capture port is gone: without it nothing more comes
                // back, so the client must hear of it.
                KX2_LOGE("[%s][%s] Codec refused to reconfigure !", inst, name());
                // The refusal is passed on through enterError; the reply to this event keeps the
                // KX2_OK set above.
                c->enterError(ClientStatus(reconfigured));
            }
            break;
        }
        case EVT_CODEC_ERROR: {
            // The code is used only if the item is a 32-bit integer. A missing item or one of
            // another type becomes KX2_ERROR, so a malformed error event still puts the component
            // through enterError.
            Bundle::Item code = event->info().lookup(KX2Codec::kKeyErrorCode);
            c->enterError(ClientStatus(code.type() == Bundle::Item::kInt32 ? KX2Status(code.i32())
                                                                           : KX2_ERROR));
            status = KX2_ERROR;
            break;
        }
        default:
            status = KX2_BAD_STATE;
            break;
    }
    reply(event, status);
    return status;
}

void KX2Component::StoppedState::onStateEntered() {
    KX2_LOGD("[%s][%s] entered", mOwner->mInstanceName.c_str(), name());
}

void KX2Component::RunningState::onStateEntered() {
    KX2_LOGD("[%s][%s] entered", mOwner->mInstanceName.c_str(), name());
}

KX2Status KX2Component::StoppedState::onEvent(std::shared_ptr<Event> event) {
    if (!event) return KX2_ERROR;
    KX2Component* c = mOwner;
    const char* inst = c->mInstanceName.c_str();
    KX2_LOGD("[%s][%s] Handling %s", inst, name(), EventName(event->id()));
    KX2Status status;
    switch (event->id()) {
        case RELEASE:
            // The codec goes first, then the state: RELEASED ignores every event, so nothing could
            // ask for this cleanup afterwards.
            c->handleReleaseCodec();
            c->changeState(RELEASED);
            status = KX2_OK;
            break;
        // A stopped component has nothing to undo, so a reset succeeds without a change of state.
        case RESET:
            status = KX2_OK;
            break;
        case EVT_START:
            status = c->handleStartCodec();
            if (status == KX2_OK) {
                c->changeState(RUNNING);
            } else {
                KX2_LOGD("[%s][%s] failed to start component", inst, name());
            }
            // The sequence restarts whether or not the start worked. The time spent stopped is
            // thereby closed off and the timestamp windows begin empty.
            c->restartStatsSequence();
            break;
        case EVT_CODEC_ERROR:
            // A poll thread may post its error just before its codec is
            // stopped; once the codec is gone the error means nothing.
            if (!c->mCodec) {
                KX2_LOGD("[%s][%s] Ignoring %s without a codec", inst, name(),
                         EventName(event->id()));
                status = KX2_OK;
                break;
            }
            // An error that arrives while a codec still exists is a real one and takes the base
            // handler's path, which also writes the reply.
            return State::onEvent(event);
        default:
            return State::onEvent(event);
    }
    reply(event, status);
    return status;
}

KX2Status KX2Component::RunningState::onEvent(std::shared_ptr<Event> event) {
    if (!event) return KX2_ERROR;
    KX2Component* c = mOwner;
    const char* inst = c->mInstanceName.c_str();
    KX2_LOGD("[%s][%s] Handling %s", inst, name(), EventName(event->id()));
    KX2Status status;
    switch (event->id()) {
        case EVT_STOP:
        case RESET:
            // Stop and reset are the same here: the codec is stopped, then released, then the
            // component's own state is reset. STOPPED is requested last because, of several
            // requests made during one event, the last one wins.
            c->handleStopCodec();
            c->handleReleaseCodec();
            c->handleReset();
            c->changeState(STOPPED);
            status = KX2_OK;
            break;
        case QUEUE: {
            std::shared_ptr<WorkInfo> works;
            // An empty list is refused like a missing one, so handleQueue can count on at least
            // one work.
            if (event->info().get("work-list", &works) != KX2_OK || !works ||
                works->works.empty()) {
                KX2_LOGE("Failed to retrieve work-info from event!");
                status = KX2_ERROR;
                break;
            }
            status = c->handleQueue(works);
            break;
        }
        case DRAIN:
            status = c->handleDrain();
            break;
        case EVT_STATS:
            c->handleStats();
            status = KX2_OK;
            break;
        default:
            return State::onEvent(event);
    }
    reply(event, status);
    return status;
}

KX2Status KX2Component::ErrorState::onEvent(std::shared_ptr<Event> event) {
    if (!event) return KX2_ERROR;
    KX2Component* c = mOwner;
    KX2_LOGD("[%s][%s] Handling %s", c->mInstanceName.c_str(), name(), EventName(event->id()));
    switch (event->id()) {
        case EVT_STOP:
        case RESET:
            // The works still held come back, but the component stays in
            // ERROR: it does not work again.
            c->handleStopInError();
            reply(event, KX2_BAD_STATE);
            return KX2_BAD_STATE;
        case QUEUE: {
            // Works the client queued while the component still ran come
            // back too: they wait with the held-back works for the stop or
            // reset that hands everything back.
            std::shared_ptr<WorkInfo> works;
            if (event->info().get("work-list", &works) == KX2_OK && works) {
                // Moving the works keeps them in the order they were queued, behind those already
                // held, and leaves the client's list empty. A missing list is passed over
                // silently.
                c->mHeldBackWorks.splice(c->mHeldBackWorks.end(), works->works);
            }
            return KX2_OK;  // no reply: queue_nb does not wait for one
        }
        default:
            return KX2_OK;  // ignored, no reply
    }
}

// Each object sits at the index equal to its id, which lets onEvent use the id directly as a
// subscript. A new state needs a new id, a larger array and a new upper bound in
// initiateStateChangeTo.
KX2Component::StateMachine::StateMachine(KX2Component* owner) {
    mStates[State::STOPPED] = std::make_shared<StoppedState>(owner);
    mStates[State::RUNNING] = std::make_shared<RunningState>(owner);
    mStates[State::TRIPPED] = std::make_shared<TrippedState>(owner);
    mStates[State::ERROR] = std::make_shared<ErrorState>(owner);
    mStates[State::RELEASED] = std::make_shared<ReleasedState>(owner);
}

KX2Component::StateMachine::~StateMachine() = default;

KX2Status KX2Component::StateMachine::onEvent(std::shared_ptr<Event> event) {
    // A request made outside a handler is dropped, as the last one was.
    mRequested.store(kNoRequest, std::memory_order_relaxed);
    const uint32_t current = mCurrent.load(std::memory_order_relaxed);
    mStates[current]->onEvent(event);
    // Taking the request and clearing it are one step. Asking for the state that is already
    // current counts as no change, so onStateEntered does not run again.
    const uint32_t requested = mRequested.exchange(kNoRequest, std::memory_order_acq_rel);
    if (requested == kNoRequest || requested == current) return KX2_OK;
    // The new id is published before onStateEntered runs, so code called from there already sees
    // the new state.
    mCurrent.store(requested, std::memory_order_release);
    mStates[requested]->onStateEntered();
    return KX2_OK;
}

KX2Status KX2Component::StateMachine::initiateStateChangeTo(uint32_t id) {
    // Only the latest request is kept. With ids 0 to 4 valid, asking for 3 and then for 7 within
    // one handler leaves no request at all. This bound also keeps the subscript in onEvent within
    // the array.
    mRequested.store(id <= State::RELEASED ? id : kNoRequest, std::memory_order_release);
    return KX2_OK;
}

KX2Component::State::Id KX2Component::StateMachine::currentState() const {
    // While a handler runs this still gives the state the event arrived in, even if the handler
    // has already asked for another.
    return State::Id(mCurrent.load(std::memory_order_acquire));
}

}  // namespace kx2
