// The component's state machine: the event handler on the component's event
// queue, and the codec's event handler too.
//
// Each event goes to the object of the current state, which handles it or
// leaves it to the shared base handler; a transition a handler requests takes
// effect once the handler has returned. Client threads read the current
// state under the machine's mutex; everything else runs on the queue thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "component/KX2Component.h"
#include "runtime/KX2EventQueue.h"

namespace kx2 {

class KX2Component::State {
  public:
    enum Id : uint32_t {
        STOPPED = 0,
        RUNNING = 1,
        TRIPPED = 2,
        ERROR = 3,
        RELEASED = 4,
    };
    // "STOPPED" ...; "UNKNOWN" for any other value.
    static const char* Name(uint32_t id);

    State(KX2Component* owner, Id id) : mOwner(owner), mId(id) {}
    virtual ~State() = default;
    // The shared handler: what every handling state does with the events it
    // leaves alone.
    virtual KX2Status onEvent(std::shared_ptr<Event> event);
    virtual void onStateEntered() {}

    Id id() const { return mId; }
    const char* name() const { return Name(mId); }

  protected:
    // Puts "status" into the event's reply.
    static void reply(const std::shared_ptr<Event>& event, KX2Status status);

    // Not owned: the component outlives its states.
    KX2Component* const mOwner;
    const Id mId;
};

class KX2Component::StoppedState : public State {
  public:
    explicit StoppedState(KX2Component* owner) : State(owner, STOPPED) {}
    KX2Status onEvent(std::shared_ptr<Event> event) override;
    void onStateEntered() override;
};

class KX2Component::RunningState : public State {
  public:
    explicit RunningState(KX2Component* owner) : State(owner, RUNNING) {}
    KX2Status onEvent(std::shared_ptr<Event> event) override;
    void onStateEntered() override;
};

// The three dead ends ignore every event and put no reply status, except
// that ERROR answers a stop or reset by stopping the codec and handing back
// the works it still holds (the reply is C2_BAD_STATE: it stays in ERROR),
// and keeps the works of a queue that reaches it for that hand-back.
class KX2Component::TrippedState : public State {
  public:
    explicit TrippedState(KX2Component* owner) : State(owner, TRIPPED) {}
    KX2Status onEvent(std::shared_ptr<Event>) override { return KX2_OK; }
};

class KX2Component::ErrorState : public State {
  public:
    explicit ErrorState(KX2Component* owner) : State(owner, ERROR) {}
    KX2Status onEvent(std::shared_ptr<Event> event) override;
};

class KX2Component::ReleasedState : public State {
  public:
    explicit ReleasedState(KX2Component* owner) : State(owner, RELEASED) {}
    KX2Status onEvent(std::shared_ptr<Event>) override { return KX2_OK; }
};

class KX2Component::StateMachine : public EventHandler {
  public:
    // Starts in STOPPED (without an "entered" call).
    explicit StateMachine(KX2Component* owner);
    ~StateMachine() override;

    KX2Status onEvent(std::shared_ptr<Event> event) override;
    // Requests the state `id` (an id above RELEASED clears the request).
    KX2Status initiateStateChangeTo(uint32_t id);
    // RELEASED when there is no current state.
    State::Id currentState() const;

  private:
    static constexpr uint32_t kNoRequest = 0xFFFFFFFF;
    // Made once; the states are named by their ids from then on, so that
    // asking for the state (every queue does) takes no lock.
    std::shared_ptr<State> mStates[5];
    // Changed on the queue thread only, once an event has run.
    std::atomic<uint32_t> mCurrent{State::STOPPED};
    std::atomic<uint32_t> mRequested{kNoRequest};
};

}  // namespace kx2
