/*
 * Takes one Codec2 component through its life: create() gets it from the catalog's store and
 * attaches the listener, configure() and start() ready it, and queue() hands it works. Finished
 * works come back through the listener, where wait() picks them up and prints new errors. The
 * queued and returned counts give the works in flight. create() must succeed before the calls that
 * use the component, while finish() and the destructor cope with having none.
 */
#include "KX2CliSession.h"

#include <C2PlatformSupport.h>

#include <cstdio>

#include "KX2CliCatalog.h"
#include "KX2CliText.h"
#include "component/KX2ComponentStore.h"

namespace kx2 {
namespace cli {
namespace {

// How long a run waits for a component that hands nothing back before it
// calls the run stalled; far above any work's time on the host.
constexpr uint32_t kStallMs = 20000;

}  // namespace

KX2CliSession::KX2CliSession(const KX2CliCatalog& catalog, std::string name)
    : mCatalog(catalog), mName(std::move(name)), mStart(std::chrono::steady_clock::now()) {}

KX2CliSession::~KX2CliSession() {
    if (mComponent) {
        // Covers a session dropped without finish(). finish() resets mComponent, so stop and
        // release are not repeated here.
        if (mStarted) mComponent->stop();
        mComponent->release();
    }
}

bool KX2CliSession::check(c2_status_t err, const char* call) {
    if (err == C2_OK) return true;
    fprintf(stderr, "kx2codec: %s: %s: %s\n", mName.c_str(), call, StatusName(err).c_str());
    return false;
}

bool KX2CliSession::create() {
    if (!check(mCatalog.store()->createComponent(mName, &mComponent), "createComponent")) {
        return false;
    }
    // C2_OK without a component is turned into a failure, so a true return means that mComponent
    // is set.
    if (!mComponent) return check(C2_CORRUPTED, "createComponent");
    return check(mComponent->setListener_vb(mListener, C2_MAY_BLOCK), "setListener_vb");
}

bool KX2CliSession::configure(const std::vector<C2Param*>& params, const char* what) {
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    const c2_status_t err = mComponent->intf()->config_vb(params, C2_MAY_BLOCK, &failures);
    if (err == C2_OK) return true;
    fprintf(stderr, "kx2codec: %s: config_vb(%s): %s\n", mName.c_str(), what,
            StatusName(err).c_str());
    return false;
}

void KX2CliSession::query(const std::vector<C2Param*>& params,
                          std::vector<std::unique_ptr<C2Param>>* heap) {
    mComponent->intf()->query_vb(params, {}, C2_MAY_BLOCK, heap);
}

bool KX2CliSession::start() {
    if (!check(mComponent->start(), "start")) return false;
    mStarted = true;
    // The clock restarts here, so seconds() leaves out creation and configuration.
    mStart = std::chrono::steady_clock::now();
    return true;
}

std::shared_ptr<C2BlockPool> KX2CliSession::pool(C2BlockPool::local_id_t id) {
    std::shared_ptr<C2BlockPool> pool;
    if (!check(android::GetCodec2BlockPool(id, mComponent, &pool), "GetCodec2BlockPool")) {
        return nullptr;
    }
    return pool;
}

bool KX2CliSession::queue(std::unique_ptr<C2Work> work) {
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(std::move(work));
    // A work counts as queued only once the component has accepted it; a refused one must not
    // raise inFlight().
    if (!check(mComponent->queue_nb(&works), "queue_nb")) return false;
    ++mQueued;
    return true;
}

bool KX2CliSession::queueEndOfStream(uint64_t frameIndex, uint64_t timestampUs) {
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = frameIndex;
    work->input.ordinal.timestamp = timestampUs;
    work->input.flags = C2FrameData::FLAG_END_OF_STREAM;
    // The work carries no input buffers, but it still has a worklet, the place where a component
    // reports its output.
    work->worklets.emplace_back(new C2Worklet());
    return queue(std::move(work));
}

bool KX2CliSession::collect(std::list<std::unique_ptr<C2Work>>* out, bool eosBack) {
    // mReportedErrors is a running total, so after one error this returns true even when `out`
    // gained nothing. Callers have to look at reportedErrors() as well.
    if (wait(out, kStallMs) || mReportedErrors > 0) return true;
    fprintf(stderr, "kx2codec: %s handed no work back for %u s (%zu in flight%s)\n", mName.c_str(),
            kStallMs / 1000, inFlight(), eosBack ? " after the end of the stream" : "");
    return false;
}

bool KX2CliSession::wait(std::list<std::unique_ptr<C2Work>>* out, uint32_t timeoutMs) {
    // `out` may already hold works, so only its growth counts: 2 before and 5 after adds 3 to
    // mReturned.
    const size_t before = out->size();
    mListener->take(out, timeoutMs);
    mReturned += out->size() - before;
    const std::vector<uint32_t> errors = mListener->errors();
    // The listener's list is read as cumulative and mReportedErrors marks how much of it was
    // printed: with 1 printed and 3 listed, entries 1 and 2 are printed now.
    for (size_t i = mReportedErrors; i < errors.size(); ++i) {
        fprintf(stderr, "kx2codec: %s reported an error: %s\n", mName.c_str(),
                StatusName(c2_status_t(errors[i])).c_str());
    }
    mReportedErrors = errors.size();
    return out->size() > before;
}

bool KX2CliSession::finish() {
    if (!mComponent) return true;
    bool ok = true;
    if (mStarted) ok = check(mComponent->stop(), "stop") && ok;
    mStarted = false;
    // check() stands before `&& ok` so that release still runs when stop failed.
    ok = check(mComponent->release(), "release") && ok;
    mComponent.reset();
    return ok;
}

double KX2CliSession::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
}

}  // namespace cli
}  // namespace kx2
