/*
 * Stands in for a real codec: each codec call is written to a shared log and answered with a
 * status taken from a script. ScopedTestCodecs installs a factory maker that builds these codecs
 * around one log and puts the earlier maker back on destruction. Codecs attach to the log when
 * built and detach when destroyed, so the log can also send events the other way, through a live
 * codec's handler. One mutex guards the script, the call records and the list of live codecs, and
 * recording a call wakes threads waiting for it.
 */
#include "component/KX2TestCodec.h"

#include <C2Config.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "caps/KX2V4L2DecoderCaps.h"
#include "caps/KX2V4L2EncoderCaps.h"
#include "params/KX2CodecCapabilities.h"
#include "params/KX2ConfigUtils.h"

namespace kx2test {

using kx2::KX2Status;

// --- log ----------------------------------------------------------------------

void TestCodecLog::setScript(const TestCodecScript& script) {
    // Codecs read the script on each call, so a new script also affects codecs that already exist.
    std::lock_guard<std::mutex> lock(mLock);
    mScript = script;
}

TestCodecScript TestCodecLog::script() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mScript;
}

std::vector<TestCodecLog::Call> TestCodecLog::calls() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mCalls;
}

std::vector<std::string> TestCodecLog::ops(const std::string& codec) const {
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<std::string> out;
    for (const Call& c : mCalls) {
        if (c.codec == codec) out.push_back(c.op);
    }
    return out;
}

size_t TestCodecLog::count(const std::string& op) const {
    std::lock_guard<std::mutex> lock(mLock);
    return size_t(
        std::count_if(mCalls.begin(), mCalls.end(), [&op](const Call& c) { return c.op == op; }));
}

// The predicate is tested before sleeping, so calls made earlier count too. n is a total since the
// last clear(), not a number of new calls: after one "start", waiting for the next needs n = 2.
// Returns false if the total is still below n at the timeout.
bool TestCodecLog::waitForOp(const std::string& op, size_t n, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(mLock);
    return mCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return size_t(std::count_if(mCalls.begin(), mCalls.end(),
                                    [&op](const Call& c) { return c.op == op; })) >= n;
    });
}

// The script and mLive stay as they are: codecs still alive can be reached by post() and are still
// counted by live().
void TestCodecLog::clear() {
    std::lock_guard<std::mutex> lock(mLock);
    mCalls.clear();
    mConfigured.clear();
    mQueued.clear();
    mMade.clear();
}

std::vector<std::shared_ptr<C2Param>> TestCodecLog::configured() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mConfigured;
}

std::vector<uint64_t> TestCodecLog::queuedInputs() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mQueued;
}

std::vector<TestCodecLog::Made> TestCodecLog::made() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mMade;
}

size_t TestCodecLog::live() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mLive.size();
}

void TestCodecLog::record(const std::string& codec, const std::string& op) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mCalls.push_back({codec, op});
    }
    // Notified after the lock is released, so a woken waiter does not block at once on mLock.
    mCond.notify_all();
}

// mLive holds raw pointers without ownership. They stay valid because each codec removes itself
// through detach(), under the same lock, before it is gone.
void TestCodecLog::attach(KX2TestCodec* codec, const Made& made) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mLive.push_back(codec);
        mMade.push_back(made);
        mCalls.push_back({made.name, "create"});
    }
    mCond.notify_all();
}

void TestCodecLog::detach(KX2TestCodec* codec) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mLive.erase(std::remove(mLive.begin(), mLive.end(), codec), mLive.end());
        mCalls.push_back({codec->name(), "destroy"});
    }
    mCond.notify_all();
}

KX2Status TestCodecLog::post(std::shared_ptr<kx2::Event> event, const std::string& codec) {
    std::shared_ptr<kx2::EventHandler> handler;
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Searched from the back, so an empty name picks the newest live codec, and a name shared
        // by several codecs picks the latest of them.
        for (auto it = mLive.rbegin(); it != mLive.rend(); ++it) {
            if (codec.empty() || (*it)->name() == codec) {
                handler = (*it)->handler();
                break;
            }
        }
    }
    // Reached when no live codec matches, or when the match has no handler; older codecs are not
    // tried in that second case. Posting happens after mLock is released, with the shared pointer
    // keeping the handler alive.
    if (!handler) return kx2::KX2_NO_INIT;
    return handler->postAsync(std::move(event));
}

// Only sends the event. The indices are not checked against mQueued, so a test can report inputs
// that were never queued.
KX2Status TestCodecLog::postInputsDone(std::list<uint64_t> frameIndices, const std::string& codec) {
    auto info = std::make_shared<kx2::KX2Codec::InputBuffersDoneInfo>();
    info->frameIndices.assign(frameIndices.begin(), frameIndices.end());
    auto event = std::make_shared<kx2::Event>(kx2::KX2Codec::EVT_CODEC_INPUTS_DONE);
    event->info().put(kx2::KX2Codec::kKeyBuffers, std::shared_ptr<kx2::Bundle::Storable>(info));
    return post(std::move(event), codec);
}

KX2Status TestCodecLog::postOutputsDone(std::list<std::shared_ptr<kx2::KX2Buffer>> outputs,
                                        const std::string& codec) {
    auto info = std::make_shared<kx2::KX2Codec::OutputBuffersDoneInfo>();
    info->outputs.assign(outputs.begin(), outputs.end());
    auto event = std::make_shared<kx2::Event>(kx2::KX2Codec::EVT_CODEC_OUTPUTS_DONE);
    event->info().put(kx2::KX2Codec::kKeyBuffers, std::shared_ptr<kx2::Bundle::Storable>(info));
    return post(std::move(event), codec);
}

KX2Status TestCodecLog::postReconfig(uint32_t width, uint32_t height, uint32_t bitDepth,
                                     const std::string& codec) {
    auto info = std::make_shared<kx2::KX2Codec::ReconfigParamsInfo>();
    // Both parameters are built for stream 0. Of the sampling info only bitDepth is set here; its
    // other fields keep what the constructor gave them.
    info->params.push_back(std::make_unique<C2StreamPictureSizeInfo::output>(0u, width, height));
    auto sampling = std::make_unique<kx2::C2StreamVideoColorSamplingInfo::output>(0u);
    sampling->bitDepth = bitDepth;
    info->params.push_back(std::move(sampling));
    auto event = std::make_shared<kx2::Event>(kx2::KX2Codec::EVT_CODEC_RECONFIG);
    event->info().put(kx2::KX2Codec::kKeyReconfig, std::shared_ptr<kx2::Bundle::Storable>(info));
    return post(std::move(event), codec);
}

KX2Status TestCodecLog::postError(int32_t code, const std::string& message,
                                  const std::string& codec) {
    auto event = std::make_shared<kx2::Event>(kx2::KX2Codec::EVT_CODEC_ERROR);
    event->info().put(kx2::KX2Codec::kKeyErrorCode, code);
    event->info().put(kx2::KX2Codec::kKeyErrorMsg, message);
    return post(std::move(event), codec);
}

// --- codec --------------------------------------------------------------------

KX2TestCodec::KX2TestCodec(std::shared_ptr<TestCodecLog> log, const std::string& name,
                           const std::string& mime, kx2::ComponentKind kind, bool secure,
                           std::shared_ptr<kx2::EventHandler> handler)
    : KX2Codec(name, mime, kind, secure, handler), mLog(std::move(log)) {
    mLog->attach(this, {name, mime, kind, secure, handler != nullptr});
}

// Detaching in this destructor's body matters: the base part still exists, so detach() can read
// name().
KX2TestCodec::~KX2TestCodec() { mLog->detach(this); }

KX2Status KX2TestCodec::answer(const char* op, KX2Status TestCodecScript::*status) {
    // The status is read before the call is recorded. A test that wakes on the record and changes
    // the script cannot alter the result of this call.
    KX2Status res = mLog->script().*status;
    mLog->record(name(), op);
    return res;
}

std::shared_ptr<kx2::KX2CodecCapabilities> KX2TestCodec::TableFor(const std::string& mime,
                                                                  kx2::ComponentKind kind,
                                                                  bool secure) {
    if (kind == kx2::ComponentKind::DECODER) {
        return std::make_shared<kx2::KX2V4L2DecoderCaps>(mime, secure);
    }
    return std::make_shared<kx2::KX2V4L2EncoderCaps>(mime, secure);
}

KX2Status KX2TestCodec::init() { return answer("init", &TestCodecScript::init); }

KX2Status KX2TestCodec::getCapabilities(std::shared_ptr<kx2::KX2CodecCapabilities>* caps) {
    KX2Status res = answer("getCapabilities", &TestCodecScript::getCapabilities);
    // With noCapabilities set, the call can return KX2_OK while *caps is left untouched.
    if (res != kx2::KX2_OK || caps == nullptr || mLog->script().noCapabilities) return res;
    *caps = TableFor(mime(), kind(), secure());
    return res;
}

KX2Status KX2TestCodec::configure(const C2Param& param) {
    {
        std::lock_guard<std::mutex> lock(mLog->mLock);
        // The parameter is copied because the caller keeps its own. It is stored before answer()
        // records the call, so a thread woken by "configure" already finds it in configured().
        mLog->mConfigured.push_back(std::shared_ptr<C2Param>(C2Param::Copy(param)));
    }
    return answer("configure", &TestCodecScript::configure);
}

KX2Status KX2TestCodec::query(C2Param* param) {
    (void)param;
    // param is never written, so KX2_OK here does not mean that a value was filled in.
    return answer("query", &TestCodecScript::query);
}

KX2Status KX2TestCodec::start(LinearPoolFactory linearPoolFactory,
                              GraphicPoolFactory graphicPoolFactory) {
    if (mLog->script().makePools) {
        // An empty factory counts as 0, the same as one that returns null. The pools are only
        // tested, not kept, and the "pools" record comes before "start".
        bool linear = linearPoolFactory && linearPoolFactory() != nullptr;
        bool graphic = graphicPoolFactory && graphicPoolFactory() != nullptr;
        mLog->record(name(), std::string("pools linear=") + (linear ? "1" : "0") +
                                 " graphic=" + (graphic ? "1" : "0"));
    }
    return answer("start", &TestCodecScript::start);
}

KX2Status KX2TestCodec::stop() { return answer("stop", &TestCodecScript::stop); }

KX2Status KX2TestCodec::queueInputs(const std::list<std::shared_ptr<InputBufferPack>>& inputs,
                                    ConfigErrorCallback configError, uint32_t* consumed) {
    TestCodecScript script = mLog->script();
    uint32_t taken = 0;
    bool refused = false;
    std::vector<uint64_t> configErrors;
    if (script.queueInputs == kx2::KX2_OK) {
        std::lock_guard<std::mutex> lock(mLog->mLock);
        for (const std::shared_ptr<InputBufferPack>& pack : inputs) {
            // The limit is tested before refusal. With inputs 5, 6, 7 and refuseIndex 6, a limit
            // of 1 takes 5 and stops without refusing; a limit of 3 takes 5, then refuses 6 and
            // never looks at 7. Both report 1 consumed.
            if (taken >= script.acceptInputs) break;
            // A pack without a buffer is still taken and logged as ~0. The known flag keeps that
            // placeholder from matching a script index of the same value.
            const bool known = pack && pack->buffer;
            const uint64_t index = known ? pack->buffer->inputIndex() : ~0ull;
            if (known && index == script.refuseIndex) {
                refused = true;
                break;
            }
            // An input with a config error is still queued and counted as consumed.
            if (known && index == script.configErrorIndex) configErrors.push_back(index);
            mLog->mQueued.push_back(index);
            ++taken;
        }
    }
    // Reported outside the log's lock, as a codec would from its own call.
    C2StreamPictureSizeInfo::input failed(0u, 0u, 0u);
    // The callback may call back into the log, and mLock is not recursive, so holding it here
    // could deadlock.
    for (uint64_t index : configErrors) {
        if (configError) configError(index, failed, kx2::KX2_BAD_VALUE);
    }
    if (consumed != nullptr) *consumed = taken;
    KX2Status res = answer("queueInputs", &TestCodecScript::queueInputs);
    // A refusal overrides the scripted status, though the call is still recorded as "queueInputs"
    // and *consumed holds the inputs taken before it.
    return refused ? script.refuseStatus : res;
}

KX2Status KX2TestCodec::flush() { return answer("flush", &TestCodecScript::flush); }

KX2Status KX2TestCodec::drain() { return answer("drain", &TestCodecScript::drain); }

KX2Status KX2TestCodec::reconfigure(std::list<std::unique_ptr<C2Param>> params) {
    {
        std::lock_guard<std::mutex> lock(mLog->mLock);
        for (std::unique_ptr<C2Param>& p : params) {
            // Ownership moves into the log, with no copy as in configure(). Null entries are
            // skipped, and both methods append to the same list, so configured() shows them in
            // order of arrival.
            if (p) mLog->mConfigured.push_back(std::shared_ptr<C2Param>(std::move(p)));
        }
    }
    return answer("reconfigure", &TestCodecScript::reconfigure);
}

KX2Status KX2TestCodec::release() { return answer("release", &TestCodecScript::release); }

// --- scope --------------------------------------------------------------------

ScopedTestCodecs::ScopedTestCodecs(const TestCodecScript& script)
    : mLog(std::make_shared<TestCodecLog>()) {
    mLog->setScript(script);
    // The maker captures the shared pointer rather than this, so the log outlives the scope for as
    // long as the maker or a codec still holds it.
    std::shared_ptr<TestCodecLog> log = mLog;
    mPrevious = kx2::KX2CodecFactory::SetCodecMaker(
        [log](const std::string& name, const std::string& mime, kx2::ComponentKind kind,
              bool secure,
              std::shared_ptr<kx2::EventHandler> handler) -> std::unique_ptr<kx2::KX2Codec> {
            // Checked for each creation, so a later setScript() can turn refusal on or off. A
            // refused codec leaves "refused" in the log and no "create".
            if (log->script().refuseCreate) {
                log->record(name, "refused");
                return nullptr;
            }
            return std::make_unique<KX2TestCodec>(log, name, mime, kind, secure,
                                                  std::move(handler));
        });
}

// Nested scopes must end in reverse order, since each one restores the maker it found when it was
// built.
ScopedTestCodecs::~ScopedTestCodecs() { kx2::KX2CodecFactory::SetCodecMaker(std::move(mPrevious)); }

}  // namespace kx2test
