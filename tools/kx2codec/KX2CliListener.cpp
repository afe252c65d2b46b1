/*
 * Passes finished works and error codes from the component's callbacks to the client's thread
 * under one mutex. Each callback appends inside the lock and notifies after releasing it, so a
 * woken thread need not block on the mutex again. take() drains the works, while the errors stay
 * for errors() to report.
 */
#include "KX2CliListener.h"

#include <chrono>

namespace kx2 {
namespace cli {

void KX2CliListener::onWorkDone_nb(std::weak_ptr<C2Component>,
                                   std::list<std::unique_ptr<C2Work>> works) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mWorks.splice(mWorks.end(), works);
    }
    mCond.notify_all();
}

void KX2CliListener::onTripped_nb(std::weak_ptr<C2Component>,
                                  std::vector<std::shared_ptr<C2SettingResult>>) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mErrors.push_back(uint32_t(C2_CORRUPTED));
    }
    mCond.notify_all();
}

void KX2CliListener::onError_nb(std::weak_ptr<C2Component>, uint32_t code) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mErrors.push_back(code);
    }
    mCond.notify_all();
}

bool KX2CliListener::take(std::list<std::unique_ptr<C2Work>>* out, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mLock);
    mCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                   [this] { return !mWorks.empty() || mErrors.size() > mErrorsTaken; });
    const bool any = !mWorks.empty() || mErrors.size() > mErrorsTaken;
    // Errors are counted as taken, not removed: with two stored and two taken, a later call waits
    // until a third arrives or works do.
    mErrorsTaken = mErrors.size();
    out->splice(out->end(), mWorks);
    return any;
}

std::vector<uint32_t> KX2CliListener::errors() {
    std::lock_guard<std::mutex> lock(mLock);
    return mErrors;
}

}  // namespace cli
}  // namespace kx2
