#include "KX2SoakRunner.h"

#include <C2Buffer.h>
#include <C2Component.h>
#include <C2Config.h>
#include <C2Work.h>
#include <gralloc_priv.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "KX2SoakLedger.h"
#include "KX2SoakRandom.h"
#include "KX2SoakResources.h"
#include "KX2SoakStreams.h"
#include "KX2SoakWorks.h"
#include "component/KX2Component.h"
#include "component/KX2ComponentStateMachine.h"
#include "component/KX2ComponentStore.h"
#include "driver/KX2V4l2Vendor.h"
#include "kx2sim/V4l2Sim.h"

namespace kx2soak {

namespace {

using Clock = std::chrono::steady_clock;
using State = kx2::KX2Component::State;

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Gives up on the process when a call does not return: prints what was
// running and aborts, so that a hang shows as a failure with its scenario.
class Watchdog {
  public:
    static Watchdog& Get() {
        static Watchdog* sWatchdog = new Watchdog();  // lives as long as the process
        return *sWatchdog;
    }
    void setScenario(const std::string& text) {
        std::lock_guard<std::mutex> lock(mLock);
        mScenario = text;
    }
    void enter(const char* call) {
        std::lock_guard<std::mutex> lock(mLock);
        mCall = call;
        mSince = Clock::now();
        mActive = true;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(mLock);
        mActive = false;
    }

  private:
    Watchdog() {
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                std::lock_guard<std::mutex> lock(mLock);
                if (mActive && MsSince(mSince) > KX2SoakRunner::kHangMs) {
                    fprintf(stderr, "kx2_soak: %s did not return in %u ms; scenario:\n%s\n",
                            mCall.c_str(), KX2SoakRunner::kHangMs, mScenario.c_str());
                    fflush(stderr);
                    abort();
                }
            }
        }).detach();
    }
    std::mutex mLock;
    std::string mScenario;
    std::string mCall;
    Clock::time_point mSince;
    bool mActive = false;
};

// Steps the scenario's sessions while the driver answers, in step mode.
class Stepper {
  public:
    Stepper(size_t firstSession, uint64_t seed) : mFirst(firstSession), mRandom(seed) {}
    ~Stepper() { stop(); }

    void start() {
        mThread = std::thread([this] { loop(); });
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mStop = true;
        }
        mCond.notify_all();
        if (mThread.joinable()) mThread.join();
    }
    void pause(bool paused) {
        std::lock_guard<std::mutex> lock(mLock);
        mPaused = paused;
        mCond.notify_all();
    }

  private:
    void loop() {
        std::unique_lock<std::mutex> lock(mLock);
        while (!mStop) {
            if (mPaused) {
                mCond.wait(lock, [&] { return mStop || !mPaused; });
                continue;
            }
            const uint32_t units = mRandom.range(1, 4);
            const uint32_t pauseUs = mRandom.range(50, 600);
            lock.unlock();
            std::vector<std::shared_ptr<kx2sim::Session>> all = kx2sim::Simulator::Get().sessions();
            for (size_t i = mFirst; i < all.size(); ++i) {
                if (!all[i]->closed()) all[i]->step(units);
            }
            lock.lock();
            mCond.wait_for(lock, std::chrono::microseconds(pauseUs), [&] { return mStop; });
        }
    }

    const size_t mFirst;
    KX2SoakRandom mRandom;
    std::mutex mLock;
    std::condition_variable mCond;
    bool mStop = false;
    bool mPaused = false;
    std::thread mThread;
};

// The tag the simulated driver marks an output with: its input's frame
// index + 1. -1 when the output cannot be read.
int64_t PictureTag(const C2Buffer& buffer) {
    const auto blocks = buffer.data().graphicBlocks();
    if (blocks.empty()) return -1;
    const auto* h = reinterpret_cast<const private_handle_t*>(blocks.front().handle());
    if (!h || h->fd < 0 || h->size < 4) return -1;
    const size_t length = size_t(h->offset) + h->size;
    void* p = mmap(nullptr, length, PROT_READ, MAP_SHARED, h->fd, 0);
    if (p == MAP_FAILED) return -1;
    uint32_t tag = 0;
    memcpy(&tag, static_cast<const uint8_t*>(p) + h->offset, sizeof(tag));
    munmap(p, length);
    return tag;
}

int64_t BitstreamTag(const C2Buffer& buffer) {
    const auto blocks = buffer.data().linearBlocks();
    if (blocks.empty()) return -1;
    C2ReadView view = blocks.front().map().get();
    const uint8_t* d = view.data();
    const size_t n = view.capacity();
    if (!d) return -1;
    // H264 and HEVC: a start code and two header bytes before the tag;
    // VP8: one frame-tag byte.
    const size_t at = (n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1) ? 6 : 1;
    if (n < at + 4) return -1;
    uint32_t tag = 0;
    memcpy(&tag, d + at, sizeof(tag));
    return tag;
}

// Whether a work's output is the one its input makes: 1 it is, 0 it is not,
// -1 it cannot be told.
using OutputCheck = std::function<int(uint64_t index, const C2Buffer& output)>;

class Listener : public C2Component::Listener {
  public:
    Listener(KX2SoakLedger& ledger, bool encoder, bool readTags, OutputCheck check = nullptr)
        : mLedger(ledger), mEncoder(encoder), mReadTags(readTags), mCheck(std::move(check)) {}

    void onWorkDone_nb(std::weak_ptr<C2Component>,
                       std::list<std::unique_ptr<C2Work>> works) override {
        for (const auto& work : works) {
            if (work) mLedger.returned(Inspect(*work, SoakVia::kListener));
        }
    }
    void onTripped_nb(std::weak_ptr<C2Component>,
                      std::vector<std::shared_ptr<C2SettingResult>>) override {
        mTripped = true;
    }
    void onError_nb(std::weak_ptr<C2Component>, uint32_t code) override { mLedger.error(code); }

    SoakReturned Inspect(const C2Work& work, SoakVia via) const {
        SoakReturned r;
        r.index = work.input.ordinal.frameIndex.peeku();
        r.result = work.result;
        r.via = via;
        const C2Worklet* worklet = work.worklets.empty() ? nullptr : work.worklets.front().get();
        r.hasWorklet = worklet != nullptr;
        if (!worklet) return r;
        r.outputFlags = worklet->output.flags;
        r.hasOutput = !worklet->output.buffers.empty() && worklet->output.buffers.front();
        if (!r.hasOutput) return r;
        r.outputOrdinalMatches = worklet->output.ordinal.frameIndex.peeku() == r.index;
        if (mCheck) {
            r.outputTagMatches = mCheck(r.index, *worklet->output.buffers.front());
        } else if (mReadTags) {
            const C2Buffer& out = *worklet->output.buffers.front();
            const int64_t tag = mEncoder ? BitstreamTag(out) : PictureTag(out);
            if (tag >= 0) r.outputTagMatches = uint64_t(tag) == ((r.index + 1) & 0xFFFFFFFFull);
        }
        return r;
    }

    bool tripped() const { return mTripped; }

  private:
    KX2SoakLedger& mLedger;
    const bool mEncoder;
    const bool mReadTags;
    const OutputCheck mCheck;
    std::atomic<bool> mTripped{false};
};

const char* StateName(uint32_t s) { return State::Name(s); }

// The client's view of the component's state, from what its calls answered
// and whether the listener heard of an error.
class Model {
  public:
    explicit Model(std::vector<std::string>& failures) : mFailures(failures) {}

    uint32_t state() const { return mState; }

    // Checks `status` against what `call` may answer in the state the
    // component was in (or in ERROR, when an error came meanwhile), and
    // moves the model on.
    void answer(SoakCall call, c2_status_t status, bool errorHeard, bool flushFailed = false) {
        const uint32_t before = mState;
        // The listener hears of an error from the handler that puts the
        // component in ERROR, before the change takes effect: a call that
        // does not wait for the event thread may still find it running.
        const bool raced =
            errorHeard && status == C2_OK && (call == SoakCall::kQueue || call == SoakCall::kDrain);
        const bool allowed = allowedIn(call, before, status) || raced ||
                             ((errorHeard || flushFailed) && allowedIn(call, State::ERROR, status));
        if (!allowed) {
            char text[160];
            snprintf(text, sizeof(text), "%s answered %d in %s", CallName(call), int(status),
                     StateName(before));
            mFailures.push_back(text);
        }
        if (before == State::ERROR) return;
        if (errorHeard) {
            mState = State::ERROR;
            return;
        }
        switch (call) {
            case SoakCall::kStart:
                if (before == State::STOPPED && status == C2_OK) mState = State::RUNNING;
                break;
            case SoakCall::kStop:
            case SoakCall::kReset:
                if (status == C2_OK && before == State::RUNNING) mState = State::STOPPED;
                break;
            case SoakCall::kRelease:
                if (status == C2_OK && before == State::STOPPED) mState = State::RELEASED;
                break;
            case SoakCall::kFlush:
                if (status != C2_OK && before == State::RUNNING) mState = State::ERROR;
                break;
            default:
                break;
        }
    }
    void errorHeard() {
        if (mState == State::RUNNING || mState == State::STOPPED) mState = State::ERROR;
    }

  private:
    static bool allowedIn(SoakCall call, uint32_t state, c2_status_t status) {
        switch (call) {
            case SoakCall::kStart:
                return state == State::STOPPED || status == C2_BAD_STATE;
            case SoakCall::kStop:
                return state == State::RUNNING ? status == C2_OK : status == C2_BAD_STATE;
            case SoakCall::kReset:
                if (state == State::RUNNING || state == State::STOPPED) return status == C2_OK;
                return status == C2_BAD_STATE;
            case SoakCall::kRelease:
                if (state == State::STOPPED) return status == C2_OK;
                if (state == State::RELEASED) return status == C2_DUPLICATE;
                return status == C2_BAD_STATE;
            case SoakCall::kFlush:
                // A flush the codec failed puts the component in ERROR.
                if (state == State::RUNNING) return status == C2_OK || status == C2_CORRUPTED;
                return status == C2_BAD_STATE;
            case SoakCall::kQueue:
            case SoakCall::kDrain:
                return state == State::RUNNING ? status == C2_OK : status == C2_BAD_STATE;
            default:
                return true;
        }
    }

    std::vector<std::string>& mFailures;
    uint32_t mState = State::STOPPED;
};

// How far over its budget a call may run with a silent driver before it
// counts as waiting on it. Under a sanitizer the event thread's own work
// ahead of a call (converting a backlog of large pictures) runs several
// times slower: a reset behind a burst of 32 HEVC 1080p pictures converted
// to YV12, the driver silent, takes 103 ms without one, 0.9 s under ASan and
// 3.1 to 3.7 s under ThreadSanitizer (seed 0x013ad04db69ef001).
#if defined(__SANITIZE_THREAD__)
constexpr double kSilentMarginMs = 6000;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kSilentMarginMs = 1500;
#else
constexpr double kSilentMarginMs = 250;
#endif
// How long what a scenario held may take to go once its component is gone.
constexpr uint32_t kSettleMs = 2000;

class Run {
  public:
    Run(const KX2SoakScenario& sc, const std::vector<bool>* keep, KX2SoakRunner::Outcome& out)
        : mSc(sc),
          mKeep(keep),
          mOut(out),
          mModel(out.failures),
          mNode(sc.encoder ? kx2sim::Node::kEncoder : kx2sim::Node::kDecoder),
          mSim(kx2sim::Simulator::Get()) {}

    void go();

  private:
    template <typename F>
    c2_status_t timed(SoakCall call, F f, bool inCall = false) {
        Watchdog::Get().enter(CallName(call));
        if (inCall) mLedger.setInCall(true);
        const Clock::time_point t = Clock::now();
        const c2_status_t status = f();
        const double ms = MsSince(t);
        if (inCall) mLedger.setInCall(false);
        Watchdog::Get().leave();
        // Slow answers make every call that issues requests slow, whether
        // or not the engine answers too.
        const SoakDriverState driver = mSc.driver.slowUs != 0 ? SoakDriverState::kSlow
                                       : mStalled             ? SoakDriverState::kSilent
                                                              : SoakDriverState::kAnswering;
        mOut.report.add(call, ms, mSc.seed, driver);
        mLedger.call(CallName(call), status);
        // A call that waits on a driver that does not answer is the fault
        // the budgets guard against; the margin keeps a busy machine (and a
        // sanitizer's slowness) from counting as one.
        const double budget = CallBudgetMs(call);
        if (driver == SoakDriverState::kSilent && budget > 0 &&
            ms > std::max(2 * budget, kSilentMarginMs)) {
            char text[160];
            snprintf(text, sizeof(text), "%s took %.0f ms while the driver did not answer",
                     CallName(call), ms);
            fail(text);
        }
        return status;
    }
    void fail(const std::string& text) { mOut.failures.push_back(text); }
    void newSegment() {
        mLedger.newSegment();
        mEnded = false;
        mNeedKey = true;
    }
    // A real stream: the unit a work queued now carries, and whether its
    // picture can be compared with the reference.
    size_t nextUnit();
    int checkPicture(uint64_t index, const C2Buffer& output);
    bool errorHeard() const { return mLedger.errors() > 0; }
    void checkState(const char* when);

    void doStart();
    void doStop(bool reset);
    void doRelease();
    void doQueue(const SoakAction& a);
    void doFlush();
    void doDrain();
    void doConfig(uint32_t what, size_t actionIndex);
    void doQuery();
    void doAwait();
    void doStall(bool stall);
    void doDriverEvent(uint32_t what);
    void doSessionSize(const SoakAction& a);
    std::shared_ptr<kx2sim::Session> lastOpenSession() const;

    const KX2SoakScenario& mSc;
    const std::vector<bool>* mKeep;
    KX2SoakRunner::Outcome& mOut;
    KX2SoakLedger mLedger;
    Model mModel;
    const kx2sim::Node mNode;
    kx2sim::Simulator& mSim;
    std::shared_ptr<C2Component> mComp;
    std::shared_ptr<Listener> mListener;
    std::unique_ptr<Stepper> mStepper;
    size_t mFirstSession = 0;
    uint64_t mNextIndex = 0;
    // The client's last end of stream or drain in this sequence, and the
    // last work queued before it: everything up to it must come back.
    bool mEnded = false;
    uint64_t mEndedAfter = 0;
    bool mStalled = false;
    bool mStateReported = false;
    // A real stream: its units, where the client is in it, and the unit
    // whose picture each work should come back with.
    const KX2SoakStreams::Loaded* mStream = nullptr;
    size_t mUnit = 0;
    bool mNeedKey = true;
    std::mutex mExpectLock;
    std::map<uint64_t, size_t> mExpect;
};

size_t Run::nextUnit() {
    if (mNeedKey) {
        mUnit = mStream->nextKey(mUnit);
        mNeedKey = false;
    }
    const size_t unit = mUnit;
    // At its end the stream starts over from its first unit, a key frame.
    mUnit = (mUnit + 1) % mStream->units.size();
    return unit;
}

int Run::checkPicture(uint64_t index, const C2Buffer& output) {
    size_t unit = 0;
    {
        std::lock_guard<std::mutex> lock(mExpectLock);
        auto it = mExpect.find(index);
        if (it == mExpect.end()) return -1;
        unit = it->second;
    }
    const kx2streams::Picture& want = mStream->refs[unit].shown;
    kx2streams::Picture got;
    std::string error;
    if (!kx2streams::ReadPicture(output, &got, &error)) return 0;
    const auto blocks = output.data().graphicBlocks();
    const auto* handle = blocks.empty()
                             ? nullptr
                             : reinterpret_cast<const private_handle_t*>(blocks.front().handle());
    const bool converted = handle && uint32_t(handle->format) == GRALLOC_FMT_YV12;
    return got.width == want.width && got.height == want.height &&
                   got.planes == (converted ? want.planes8 : want.planes)
               ? 1
               : 0;
}

std::shared_ptr<kx2sim::Session> Run::lastOpenSession() const {
    std::vector<std::shared_ptr<kx2sim::Session>> all = mSim.sessions();
    for (size_t i = all.size(); i > mFirstSession; --i) {
        if (!all[i - 1]->closed()) return all[i - 1];
    }
    return nullptr;
}

void Run::checkState(const char* when) {
    if (mStateReported) return;
    auto kx2 = std::static_pointer_cast<kx2::KX2Component>(mComp);
    uint32_t real = kx2->currentStateId();
    // The listener hears of an error from inside the handler that puts the
    // component in ERROR, which takes effect once that handler returns.
    if (errorHeard() && real != State::ERROR) {
        const Clock::time_point until = Clock::now() + std::chrono::seconds(2);
        while (real != State::ERROR && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            real = kx2->currentStateId();
        }
    }
    if (real == State::ERROR && !errorHeard()) {
        fail(std::string("the component entered ERROR without telling the listener (") + when +
             ")");
        mStateReported = true;
        mModel.errorHeard();
        return;
    }
    if (errorHeard()) mModel.errorHeard();
    if (real != mModel.state() && real != State::ERROR) {
        fail(std::string("the component is in ") + StateName(real) + ", its calls imply " +
             StateName(mModel.state()) + " (" + when + ")");
        mStateReported = true;
    }
    if (mListener->tripped()) {
        fail("the listener was told the component tripped");
        mStateReported = true;
    }
}

void Run::doStart() {
    newSegment();
    const uint32_t before = mModel.state();
    const c2_status_t s = timed(SoakCall::kStart, [&] { return mComp->start(); });
    mModel.answer(SoakCall::kStart, s, errorHeard());
    (void)before;
    checkState("after start");
}

void Run::doStop(bool reset) {
    newSegment();
    const SoakCall call = reset ? SoakCall::kReset : SoakCall::kStop;
    const c2_status_t s = timed(
        call, [&] { return reset ? mComp->reset() : mComp->stop(); }, true);
    mModel.answer(call, s, errorHeard());
    checkState(reset ? "after reset" : "after stop");
}

void Run::doRelease() {
    const c2_status_t s = timed(
        SoakCall::kRelease, [&] { return mComp->release(); }, true);
    mModel.answer(SoakCall::kRelease, s, errorHeard());
    checkState("after release");
}

void Run::doQueue(const SoakAction& a) {
    std::list<std::unique_ptr<C2Work>> works;
    std::vector<uint64_t> indices;
    for (const SoakWork& w : a.works) {
        const uint64_t index = mNextIndex++;
        if (mStream && !w.empty) {
            const size_t unit = nextUnit();
            works.push_back(KX2SoakWorks::MakeUnit(index, mStream->units[unit].bytes, w.eos));
            const kx2streams::Reference& ref = mStream->refs[unit];
            // Pictures are compared while the stream goes through unchanged
            // from a key frame: an injected failure may cost a unit.
            if (ref.picture && !ref.damaged && mSc.driver.failRequest == 0) {
                std::lock_guard<std::mutex> lock(mExpectLock);
                mExpect[index] = unit;
            }
        } else {
            works.push_back(KX2SoakWorks::Make(index, w, mSc.encoder, mSc.component));
        }
        // After an end of stream, with data or alone, the decoder has let go
        // of its references: the stream goes on from a key frame.
        if (mStream && w.eos) mNeedKey = true;
        const bool hasInput = !works.back()->input.buffers.empty();
        // Taken before the call: the listener may have it back before
        // queue_nb returns.
        mLedger.queued(index, w.eos, hasInput);
        indices.push_back(index);
    }
    const size_t given = works.size();
    const c2_status_t s = timed(SoakCall::kQueue, [&] { return mComp->queue_nb(&works); });
    if (s == C2_OK) {
        if (!works.empty()) fail("queue_nb took the works but left them in the caller's list");
        for (size_t k = 0; k < a.works.size(); ++k) {
            if (!a.works[k].eos) continue;
            mEnded = true;
            mEndedAfter = indices[k];
        }
    } else {
        if (works.size() != given) {
            fail("queue_nb answered " + std::to_string(int(s)) + " but took works");
        }
        mLedger.withdraw(indices);
    }
    mModel.answer(SoakCall::kQueue, s, errorHeard());
}

void Run::doFlush() {
    newSegment();
    std::list<std::unique_ptr<C2Work>> flushed;
    const c2_status_t s = timed(
        SoakCall::kFlush, [&] { return mComp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed); },
        true);
    for (const auto& work : flushed) {
        if (work) mLedger.returned(mListener->Inspect(*work, SoakVia::kFlushList));
    }
    flushed.clear();
    mModel.answer(SoakCall::kFlush, s, errorHeard(), s != C2_OK);
    checkState("after flush");
}

void Run::doDrain() {
    const c2_status_t s = timed(
        SoakCall::kDrain, [&] { return mComp->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS); });
    if (s == C2_OK && mNextIndex > 0) {
        mEnded = true;
        mEndedAfter = mNextIndex - 1;
    }
    mNeedKey = true;  // a real decoder starts again after its drain
    mModel.answer(SoakCall::kDrain, s, errorHeard());
}

void Run::doConfig(uint32_t what, size_t actionIndex) {
    KX2SoakRandom r(mSc.seed ^ (0x9E37ull * (actionIndex + 1)));
    C2StreamBitrateInfo::output bitrate(0u, r.range(64000, 20000000));
    C2StreamRequestSyncFrameTuning::output sync(0u, C2_TRUE);
    C2StreamFrameRateInfo::output rate(0u, float(r.range(5, 120)));
    C2OperatingRateTuning operating(float(r.range(0, 240)));
    C2RealTimePriorityTuning priority(r.chance(50) ? 0 : -1);
    C2StreamPixelFormatInfo::output yv12(0u, GRALLOC_FMT_YV12);
    C2Param* param = nullptr;
    switch (what) {
        case kConfigBitrate:
            param = &bitrate;
            break;
        case kConfigSyncFrame:
            param = &sync;
            break;
        case kConfigFrameRate:
            param = &rate;
            break;
        case kConfigOperatingRate:
            param = &operating;
            break;
        case kConfigPriority:
            param = &priority;
            break;
        default:
            param = &yv12;
            break;
    }
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    std::shared_ptr<C2ComponentInterface> intf = mComp->intf();
    if (!intf) {
        fail("intf() gave no interface");
        return;
    }
    timed(SoakCall::kConfig, [&] { return intf->config_vb({param}, C2_MAY_BLOCK, &failures); });
}

void Run::doQuery() {
    std::shared_ptr<C2ComponentInterface> intf = mComp->intf();
    if (!intf) return;
    C2StreamPictureSizeInfo::output size(0u, 0u, 0u);
    C2StreamBitrateInfo::output bitrate(0u, 0u);
    std::vector<std::unique_ptr<C2Param>> heap;
    timed(SoakCall::kQuery, [&] {
        return intf->query_vb({&size, &bitrate}, {}, C2_MAY_BLOCK, &heap);
    });
}

void Run::doAwait() {
    // Once an end of stream or a drain is in, everything queued before it
    // comes back, unless the component failed (and said so) or the driver
    // is not answering.
    if (mModel.state() != State::RUNNING || mStalled || !mEnded) return;
        // With nothing coming back. Under ThreadSanitizer a backlog of large
        // pictures to convert (a second or more apiece there) keeps every work
        // waiting that long while the component makes progress.
#if defined(__SANITIZE_THREAD__)
    const uint32_t timeoutMs = 20000;
#else
    const uint32_t timeoutMs = 5000;
#endif
    if (mLedger.waitSettled(timeoutMs, mEndedAfter)) return;
    if (mStalled || errorHeard() || mLedger.failedInSegment()) return;
    checkState("while waiting");
    if (mModel.state() != State::RUNNING) return;
    fail("stalled: after an end of stream, works " + mLedger.outstandingList(12, mEndedAfter) +
         " did not come back (nothing came for " + std::to_string(timeoutMs) +
         " ms) and no error was reported");
}

void Run::doStall(bool stall) {
    if (stall == mStalled) return;
    mStalled = stall;
    if (mStepper) {
        mStepper->pause(stall);
        return;
    }
    // An answering driver in auto mode stops answering: its sessions switch
    // to step mode, and back.
    mSim.updateKnobs(mNode, [&](kx2sim::Knobs& k) { k.stepMode = stall; });
    std::vector<std::shared_ptr<kx2sim::Session>> all = mSim.sessions();
    for (size_t i = mFirstSession; i < all.size(); ++i) {
        if (all[i]->closed()) continue;
        all[i]->updateKnobs([&](kx2sim::Knobs& k) { k.stepMode = stall; });
        // What it was asked meanwhile (a flush included) runs now.
        if (!stall) all[i]->step(1u << 20);
    }
}

void Run::doDriverEvent(uint32_t what) {
    std::shared_ptr<kx2sim::Session> s = lastOpenSession();
    if (!s) return;
    switch (what) {
        case kEventError:
            s->injectEvent(mSc.driver.errorEvent);
            break;
        case kEventZeroSize:
        case kEventHugeSize: {
            const uint32_t side = what == kEventZeroSize ? 0 : 65535;
            kx2::v4l2::InsufficientPayload payload{side, side, 0};
            s->injectEvent(kx2::v4l2::kEventInsufficient, &payload, sizeof(payload));
            break;
        }
        case kEventUnknown:
            s->injectEvent(kx2::v4l2::kEventUnused4);
            break;
        default: {
            kx2::v4l2::ReleaseRefPayload payload{999, 0, 0xFFFF};
            s->injectEvent(kx2::v4l2::kEventReleaseRef, &payload, sizeof(payload));
            break;
        }
    }
}

void Run::doSessionSize(const SoakAction& a) {
    doStop(false);
    C2StreamPictureSizeInfo::input size(0u, a.width, a.height);
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    if (std::shared_ptr<C2ComponentInterface> intf = mComp->intf()) {
        timed(SoakCall::kConfig, [&] { return intf->config_vb({&size}, C2_MAY_BLOCK, &failures); });
    }
    doStart();
}

void Run::go() {
    Watchdog::Get().setScenario(mSc.describe(mKeep));
    std::shared_ptr<kx2::KX2ComponentStore> store = kx2::KX2ComponentStore::Get();
    if (!store) {
        fail("no component store");
        return;
    }
    const kx2sim::Knobs defaults = mSim.knobs(mNode);
    kx2sim::Knobs knobs = defaults;
    const SoakDriver& d = mSc.driver;
    knobs.stepMode = d.stepMode;
    knobs.returnInputFirst = d.returnInputFirst;
    knobs.sufficientMode = d.sufficientMode;
    knobs.eosOnLastPicture = d.eosOnLastPicture;
    knobs.encoderSeparateHeaders = d.separateHeaders;
    knobs.minCaptureBuffers = d.minCaptureBuffers;
    knobs.holdReleaseAfter = d.holdReleaseAfter;
    knobs.errorEvent = d.errorEvent;
    knobs.engine = mSc.realEncode ? kx2sim::EngineChoice::kReal : kx2sim::EngineChoice::kSynthetic;
    if (!mSc.stream.empty()) {
        const SoakStream* stream = KX2SoakStreams::Find(mSc.stream);
        if (stream) mStream = &KX2SoakStreams::Load(*stream);
        if (!mStream || mStream->units.empty()) {
            fail("the stream " + mSc.stream + " cannot be read");
            return;
        }
        knobs.engine = kx2sim::EngineChoice::kReal;
        if (stream->reorders) mLedger.setOrderChecked(false);
    }
    if (d.failRequest) {
        knobs.failRequests[d.failRequest] = d.failNth;
        knobs.failErrno = d.failErrno;
    }
    if (d.slowUs) knobs.delayRequestsUs[d.slowRequest] = d.slowUs;
    mSim.setKnobs(mNode, knobs);

    const KX2SoakResources before = KX2SoakResources::Sample();
    const size_t openBefore = mSim.openSessions();
    mFirstSession = mSim.sessions().size();

    if (store->createComponent(mSc.component, &mComp) != C2_OK || !mComp) {
        fail("the store could not make " + mSc.component);
        mSim.setKnobs(mNode, defaults);
        return;
    }
    // The synthetic engine's marks can be read back unless the pictures are
    // protected (the driver writes nothing into them); a real stream's
    // pictures are compared with the reference; a real encoder's bitstream
    // carries no mark.
    OutputCheck check;
    if (mStream && !mSc.secure) {
        check = [this](uint64_t index, const C2Buffer& out) { return checkPicture(index, out); };
    }
    const bool marks = !mSc.secure && !mStream && !mSc.realEncode;
    mListener = std::make_shared<Listener>(mLedger, mSc.encoder, marks, std::move(check));
    const c2_status_t listening = mComp->setListener_vb(mListener, C2_MAY_BLOCK);
    mLedger.call("setListener_vb", listening);
    if (listening != C2_OK) fail("setListener_vb answered " + std::to_string(int(listening)));
    if (d.stepMode) {
        mStepper = std::make_unique<Stepper>(mFirstSession, mSc.seed);
        mStepper->start();
    }

    doStart();
    for (size_t i = 0; i < mSc.actions.size(); ++i) {
        if (mKeep && !(*mKeep)[i]) continue;
        const SoakAction& a = mSc.actions[i];
        switch (a.kind) {
            case SoakActionKind::kQueue:
            case SoakActionKind::kBurst:
                doQueue(a);
                break;
            case SoakActionKind::kFlush:
                doFlush();
                break;
            case SoakActionKind::kDrain:
                doDrain();
                break;
            case SoakActionKind::kStop:
                doStop(false);
                break;
            case SoakActionKind::kStart:
                doStart();
                break;
            case SoakActionKind::kReset:
                doStop(true);
                break;
            case SoakActionKind::kRelease:
                doRelease();
                break;
            case SoakActionKind::kConfig:
                doConfig(a.arg, i);
                break;
            case SoakActionKind::kQuery:
                doQuery();
                break;
            case SoakActionKind::kWait:
                std::this_thread::sleep_for(std::chrono::milliseconds(a.arg));
                break;
            case SoakActionKind::kAwait:
                doAwait();
                break;
            case SoakActionKind::kStall:
                doStall(true);
                break;
            case SoakActionKind::kResume:
                doStall(false);
                break;
            case SoakActionKind::kDriverEvent:
                doDriverEvent(a.arg);
                break;
            case SoakActionKind::kSessionSize:
                doSessionSize(a);
                break;
        }
    }

    // The end: a last stop or reset (perhaps with the driver not answering)
    // hands back every work still held.
    if (mSc.endStalled) doStall(true);
    if (mModel.state() != State::RELEASED) {
        doStop(mSc.endWithReset);
        if (mLedger.outstanding() != 0) {
            fail("once the last " + std::string(mSc.endWithReset ? "reset" : "stop") +
                 " returned, works " + mLedger.outstandingList() + " had not come back");
        }
        doRelease();
    }
    doStall(false);
    checkState("at the end");
    std::weak_ptr<C2Component> weak = mComp;
    mListener.reset();
    timed(SoakCall::kDestroy, [&] {
        mComp.reset();
        return C2_OK;
    });
    if (!weak.expired()) fail("the component outlived its last reference");
    if (mStepper) mStepper->stop();
    mSim.setKnobs(mNode, defaults);

    // Nothing the scenario opened is left behind.
    std::vector<std::shared_ptr<kx2sim::Session>> all = mSim.sessions();
    for (size_t i = mFirstSession; i < all.size(); ++i) {
        if (!all[i]->closed()) fail("session " + std::to_string(i) + " is still open");
    }
    if (mSim.openSessions() != openBefore) fail("a session is still open");
    const KX2SoakResources after = KX2SoakResources::SampleSettled(before, kSettleMs);
    if (!after.heldNoMoreThan(before)) {
        fail("left behind: before " + before.describe() + "; after " + after.describe() +
             " (threads: " + KX2SoakResources::ThreadNames() + ")");
    }
    for (const std::string& f : mLedger.check()) fail(f);
    // The simulator keeps every session it opened, with its trace, for tests
    // to look at; a long soak lets go of them once nothing is open.
    if (mSim.openSessions() == 0) mSim.reset();
}

}  // namespace

KX2SoakRunner::Outcome KX2SoakRunner::run(const KX2SoakScenario& scenario,
                                          const std::vector<bool>* keep) {
    Outcome out;
    Run(scenario, keep, out).go();
    return out;
}

}  // namespace kx2soak
