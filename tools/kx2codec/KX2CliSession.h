// One component driven as the media service drives it: created by the
// store, given a listener, configured through its interface, started, fed
// works and stopped and released at the end. Failed calls are printed with
// their Codec2 status names.
#pragma once

#include <C2Buffer.h>
#include <C2Component.h>
#include <C2Work.h>

#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "KX2CliListener.h"

namespace kx2 {
namespace cli {

class KX2CliCatalog;

class KX2CliSession {
  public:
    KX2CliSession(const KX2CliCatalog& catalog, std::string name);
    ~KX2CliSession();
    KX2CliSession(const KX2CliSession&) = delete;
    KX2CliSession& operator=(const KX2CliSession&) = delete;

    const std::string& name() const { return mName; }
    // Each false return has printed its reason.
    bool create();
    bool configure(const std::vector<C2Param*>& params, const char* what);
    // query_vb on the component's interface; parameters it does not answer
    // keep their values.
    void query(const std::vector<C2Param*>& params, std::vector<std::unique_ptr<C2Param>>* heap);
    bool start();
    bool queue(std::unique_ptr<C2Work> work);
    // The end of the stream on a work of its own, as the media service
    // sends it.
    bool queueEndOfStream(uint64_t frameIndex, uint64_t timestampUs);
    // Moves the works that came back within `timeoutMs` into `out`; false
    // when none did.
    bool wait(std::list<std::unique_ptr<C2Work>>* out, uint32_t timeoutMs);
    // wait() with the stall budget of a run: false, with its reason printed,
    // when nothing came back in time and the component reported no error.
    bool collect(std::list<std::unique_ptr<C2Work>>* out, bool eosBack);
    // Stops and releases the component.
    bool finish();

    std::shared_ptr<C2BlockPool> pool(C2BlockPool::local_id_t id);
    size_t queued() const { return mQueued; }
    size_t returned() const { return mReturned; }
    size_t inFlight() const { return mQueued - mReturned; }
    // Errors the component reported through its listener, printed as they came.
    size_t reportedErrors() const { return mReportedErrors; }
    double seconds() const;

  private:
    bool check(c2_status_t err, const char* call);

    const KX2CliCatalog& mCatalog;
    const std::string mName;
    std::shared_ptr<C2Component> mComponent;
    std::shared_ptr<KX2CliListener> mListener = std::make_shared<KX2CliListener>();
    bool mStarted = false;
    size_t mQueued = 0;
    size_t mReturned = 0;
    size_t mReportedErrors = 0;
    std::chrono::steady_clock::time_point mStart;
};

}  // namespace cli
}  // namespace kx2
