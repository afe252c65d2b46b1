// The call log and failure switch that each GPU stand-in keeps for tests.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kx2host/gpu_host.h"

namespace kx2host {

// Keeps a log of calls and a list of armed failures behind one mutex. An entry point first asks
// shouldFail whether to refuse the call, does its work if not, and then hands arguments, record
// bytes and result to record. Tests arm failures with fail, read the log with calls and clear both
// with reset.
class CallRecorder {
  public:
    struct Failure {
        std::string name;
        int status;
        int skip;
        int times;
    };

    // Returns true with the status to give when an armed failure hits this call.
    bool shouldFail(const std::string& name, int* status) {
        std::lock_guard<std::mutex> l(mLock);
        // Only the first entry with this name counts, so a second one for the same name waits
        // until the first is used up. With skip 1 and times 2, call one passes, calls two and
        // three fail, and the entry is erased.
        for (auto it = mFailures.begin(); it != mFailures.end(); ++it) {
            if (it->name != name) continue;
            if (it->skip > 0) {
                --it->skip;
                return false;
            }
            *status = it->status;
            if (--it->times <= 0) mFailures.erase(it);
            return true;
        }
        return false;
    }

    void record(const std::string& name, std::vector<uint64_t> args, const void* rec,
                size_t recSize, int result) {
        // The bytes are copied here because the caller may reuse its record after the call; this
        // happens before the lock is taken.
        GpuCall call{name, std::move(args), {}, result};
        if (rec && recSize) {
            call.record.resize(recSize);
            memcpy(call.record.data(), rec, recSize);
        }
        std::lock_guard<std::mutex> l(mLock);
        mCalls.push_back(std::move(call));
    }

    std::vector<GpuCall> calls() const {
        std::lock_guard<std::mutex> l(mLock);
        // Returns a copy, so the caller can walk it while other threads go on recording.
        return mCalls;
    }

    void fail(const std::string& name, int status, int skip, int times) {
        std::lock_guard<std::mutex> l(mLock);
        mFailures.push_back({name, status, skip, times});
    }

    void reset() {
        std::lock_guard<std::mutex> l(mLock);
        mCalls.clear();
        mFailures.clear();
    }

  private:
    mutable std::mutex mLock;
    std::vector<GpuCall> mCalls;
    std::vector<Failure> mFailures;
};

}  // namespace kx2host
