// The library's C2Component: one object per component a client creates.
//
// A component owns its interface, its event queue with the state machine
// attached, the codec it drives, the works handed to the codec and those held
// back from it, and the buffer dumps the dump mask selects. Client calls never
// touch the codec: each posts an event to the component's queue, and every
// state change and every codec call runs on that queue's thread.
//
// States (the state machine's; changes take effect after the handler):
//
//            start ok                      codec refused inputs (12)
//   STOPPED ----------> RUNNING ----------------------------> TRIPPED
//     |  ^                 |  |  codec error, config error,
//     |  +-- stop, reset --+  +-- failed flush -------------> ERROR
//     |                         (also from STOPPED: codec error, failed flush)
//     +-- release --> RELEASED
//
// TRIPPED, ERROR and RELEASED ignore every event: a synchronous call posted
// there gets no reply status and returns C2_BAD_STATE. Entering ERROR tells
// the listener once (onError_nb); a stop or reset there stops the codec and
// hands back every work still held, and the component stays in ERROR.
#pragma once

#include <C2Component.h>
#include <C2Config.h>
#include <C2Work.h>
#include <wyMetaData.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "codec/KX2Codec.h"
#include "params/KX2CodecCapabilities.h"
#include "runtime/KX2Bundle.h"
#include "runtime/KX2EventQueue.h"
#include "runtime/KX2FileDump.h"
#include "runtime/KX2Types.h"

namespace kx2 {

class KX2Buffer;
class KX2ColorConverter;
class KX2ComponentInterface;
class KX2ComponentStats;
class KX2PendingWorkQueue;
class KX2GraphicBufferPool;
class KX2LinearBufferPool;

class KX2Component : public C2Component, public std::enable_shared_from_this<KX2Component> {
  public:
    // Component events; the codec's come from its poll thread.
    enum EventId : uint32_t {
        EVT_SET_LISTENER = 1,
        EVT_START = 2,
        EVT_STOP = 3,
        QUEUE = 4,
        FLUSH = 5,
        DRAIN = 6,
        RESET = 7,
        RELEASE = 8,
        EVT_CONFIG = 32,
        EVT_QUERY = 33,
        EVT_FLUSH_DONE = 64,
        EVT_STATS = 65,
        EVT_CODEC_OUTPUTS_DONE = 256,
        EVT_CODEC_INPUTS_DONE = 257,
        EVT_CODEC_RECONFIG = 259,
        EVT_CODEC_ERROR = 260,
    };
    // "EVT_START" ...; "???" for EVT_STATS and ids without a name.
    static const char* EventName(uint32_t id);

    // Delay between two statistics ticks.
    static constexpr uint32_t kStatsPeriodMs = 5000;

    class State;
    class StoppedState;
    class RunningState;
    class TrippedState;
    class ErrorState;
    class ReleasedState;
    class StateMachine;
    using PendingQueue = KX2PendingWorkQueue;
    using Stats = KX2ComponentStats;

    // Event payloads.
    struct ListenerInfo : public Bundle::Storable {
        std::shared_ptr<C2Component::Listener> listener;
    };
    struct WorkInfo : public Bundle::Storable {
        // Destroying the record destroys the works it still holds.
        std::list<std::unique_ptr<C2Work>> works;
    };
    struct ConfigQueryInfo : public Bundle::Storable {
        // The caller's list; not owned.
        std::vector<C2Param*>* params = nullptr;
    };

    // Makes a component for a registry name, with its interface over `caps`
    // (which may be null), and starts its event queue. `deleter` destroys it
    // once the last reference is gone.
    static KX2Status Create(const std::string& name, uint32_t id,
                            std::shared_ptr<KX2CodecCapabilities> caps,
                            std::function<void(C2Component*)> deleter,
                            std::shared_ptr<KX2Component>* out);
    // The capabilities of a registry name, from a temporary codec.
    static KX2Status GetCapabilities(const std::string& name,
                                     std::shared_ptr<KX2CodecCapabilities>* caps);

    KX2Component(const std::string& name, const std::string& mime, uint32_t id);
    ~KX2Component() override;
    KX2Component(const KX2Component&) = delete;
    KX2Component& operator=(const KX2Component&) = delete;

    // C2Component.
    c2_status_t setListener_vb(const std::shared_ptr<Listener>& listener,
                               c2_blocking_t mayBlock) override;
    c2_status_t queue_nb(std::list<std::unique_ptr<C2Work>>* const items) override;
    c2_status_t announce_nb(const std::vector<C2WorkOutline>& items) override;
    c2_status_t flush_sm(flush_mode_t mode,
                         std::list<std::unique_ptr<C2Work>>* const flushedWork) override;
    c2_status_t drain_nb(drain_mode_t mode) override;
    c2_status_t start() override;
    c2_status_t stop() override;
    c2_status_t reset() override;
    c2_status_t release() override;
    std::shared_ptr<C2ComponentInterface> intf() override;

    // Post events that no state handles (kept for codecs with per-call
    // settings).
    KX2Status configure(const std::vector<C2Param*>& params);
    KX2Status query(const std::vector<C2Param*>& params);

    void setInterface(std::shared_ptr<KX2ComponentInterface> intf);

    // The status a client sees for a library status: Codec2 values as they
    // are, anything else (a generic failure) C2_CORRUPTED.
    static c2_status_t ClientStatus(KX2Status status);

    // The state machine's current state (RELEASED when there is none).
    uint32_t currentStateId() const;
    // The state machine: the handler of the component's events, attached to
    // its event queue (the codec posts to it too).
    std::shared_ptr<EventHandler> eventHandler() const;
    const std::string& instanceName() const { return mInstanceName; }
    const std::string& name() const { return mName; }

  private:
    friend class State;
    friend class StoppedState;
    friend class RunningState;
    friend class ErrorState;
    friend class StateMachine;

    void init();
    // Requests a transition; it happens after the running handler returns.
    void changeState(uint32_t id);
    // Posts `event` synchronously and reads its reply status, as a client
    // sees it; C2_BAD_STATE when the reply has none (a dead state ignored
    // the event).
    c2_status_t postSync(const std::shared_ptr<Event>& event);
    // A synchronous call made on the queue's own thread (a listener
    // callback) would wait for itself: logs and answers true; the call then
    // returns KX2_CANNOT_DO.
    bool refusedOnQueueThread(const char* call) const;
    bool onQueueThread() const;
    void assertOnQueueThread(const char* handler) const;

    // Handlers, run on the event-queue thread.
    KX2Status handleStartCodec();
    KX2Status configureCodec() const;
    KX2Status startCodec();
    KX2Status handleQueue(std::shared_ptr<WorkInfo> workInfo);
    std::shared_ptr<KX2Codec::InputBufferPack> prepareInputPack(
        const std::unique_ptr<C2Work>& work);
    // An encoder's first frame: its size, pixel format and color aspects go
    // into the interface and the codec.
    KX2Status detectFormatAndConfigEncoder(std::shared_ptr<KX2Buffer> buffer);
    // Makes the converter and the conversion pool for `targetFormat`.
    KX2Status initConversion(uint32_t unused, uint32_t targetFormat);
    // Converts a raw picture into a new buffer of `targetFormat` from the
    // conversion pool; the source's infos travel along.
    KX2Status convertPicture(const std::shared_ptr<KX2Buffer>& source, uint32_t targetFormat,
                             std::shared_ptr<KX2Buffer>* target);
    // A secure component's pictures are never mapped for a conversion.
    bool conversionRefused();
    // Gives works back to the listener with `result`, without an output.
    void returnWorks(std::list<std::unique_ptr<C2Work>> works, c2_status_t result);
    void returnWork(std::unique_ptr<C2Work> work, c2_status_t result);
    // C2_OK when the work's input is a buffer this component can take: a
    // linear block for a decoder, a graphic block with a non-empty crop for
    // an encoder; C2_BAD_VALUE otherwise.
    c2_status_t checkInput(const std::unique_ptr<C2Work>& work) const;
    // The codec failed: ERROR, and the listener told once.
    void enterError(c2_status_t code);
    // Stop or reset in ERROR: the codec is stopped and destroyed, and every
    // work the component still holds goes back with C2_CORRUPTED.
    void handleStopInError();
    KX2Status handleDrain();
    KX2Status handleFlush();
    KX2Status handleFlushDone();
    KX2Status handleStopCodec();
    KX2Status handleReleaseCodec();
    KX2Status handleReset();
    KX2Status handleStats();
    KX2Status handleCodecInputsDone(std::shared_ptr<KX2Codec::InputBuffersDoneInfo> info);
    // While running: the held-back works are offered to the codec again, or
    // else, with `topUpOutputs` (the codec has returned buffers), its outputs
    // are topped up.
    void refillCodec(bool topUpOutputs);
    KX2Status handleCodecOutputsDone(std::shared_ptr<KX2Codec::OutputBuffersDoneInfo> info);
    KX2Status handleCodecUpdatedInfos(std::shared_ptr<KX2Buffer> buffer);
    KX2Status extractInfoSetMetaData(std::shared_ptr<KX2Buffer> buffer);
    // The client's output format, when it asked for a planar one the codec
    // does not deliver: the output converted to it; `buffer` otherwise.
    std::shared_ptr<KX2Buffer> convertOutput(const std::shared_ptr<KX2Buffer>& buffer);
    void restartStatsSequence();
    // A debug line about a work ("Queued", "Done").
    void logWork(const std::unique_ptr<C2Work>& work, const char* tag) const;
    void signalWorkDone(std::list<std::unique_ptr<C2Work>> works);
    void signalTripped(std::vector<std::shared_ptr<C2SettingResult>> failures);
    void signalError(uint32_t code);
    std::unique_ptr<KX2LinearBufferPool> createLinearPool();
    std::unique_ptr<KX2GraphicBufferPool> createGraphicPool();

    const std::string mName;
    const std::string mMime;
    std::string mInstanceName;
    const uint32_t mId;
    std::weak_ptr<KX2Component> mSelf;
    std::shared_ptr<C2Component::Listener> mListener;
    std::shared_ptr<KX2ComponentInterface> mIntf;
    std::unique_ptr<KX2Codec> mCodec;
    bool mIsEncoder;
    bool mSecure = false;
    bool mCodecStarted;
    // Mirrors whether mCodec is set, for client threads (configure, query),
    // which must not read the codec slot the event thread writes.
    std::atomic<bool> mCodecPresent;
    // Works handed to the codec until it returns them.
    std::unique_ptr<KX2PendingWorkQueue> mPending;
    // Works taken from the client that the codec has not accepted yet.
    std::list<std::unique_ptr<C2Work>> mHeldBackWorks;
    // A client's drain asked for while works were held back waits for the
    // first mDrainAfterHeld of them to reach the codec: its end of stream
    // must come after them.
    bool mDrainWaiting = false;
    size_t mDrainAfterHeld = 0;
    std::unique_ptr<KX2ComponentStats> mStats;
    std::shared_ptr<StateMachine> mStateMachine;
    std::shared_ptr<EventQueue> mEventQueue;
    std::atomic<bool> mStartPending;
    std::atomic<bool> mStopPending;
    std::atomic<bool> mResetPending;
    std::atomic<bool> mReleasePending;
    // Made on the first raw-frame conversion.
    std::unique_ptr<KX2ColorConverter> mConverter;
    std::unique_ptr<KX2GraphicBufferPool> mConversionPool;
    bool mConversionRefusalLogged = false;
    // The buffer dumps the dump mask selected at init.
    KX2ComponentDumps mDumps;

    // What the last output's color came to: from the same stream and client
    // values the next output gets the same final values, the same infos and
    // the same display metadata, so they are not worked out again.
    struct OutputColor {
        bool valid = false;
        C2ColorAspectsStruct stream;
        C2ColorAspectsStruct client;
        C2HdrStaticMetadataStruct streamHdr;
        C2HdrStaticMetadataStruct clientHdr;
        std::shared_ptr<C2StreamColorAspectsInfo::output> finalAspects;
        std::shared_ptr<C2StreamHdrStaticInfo::output> finalHdr;
        wy::ColorMetaData aspectsMetadata;  // before the HDR values went in
        wy::ColorMetaData metadata;
        // The interface's generation over which `client` and `clientHdr`
        // were read and nothing changed: while it holds, they are read again
        // from here (not while the interface logs its calls).
        bool clientRead = false;
        uint64_t clientGeneration = 0;
    };
    OutputColor mLastOutputColor;
    // The same for the pixel format the client wants its pictures in.
    bool mWantedFormatRead = false;
    uint64_t mWantedFormatGeneration = 0;
    uint32_t mWantedFormat = 0;
};

}  // namespace kx2
