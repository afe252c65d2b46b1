/*
 * Records trace events in memory for captures to inspect. A TraceCapture registers its Impl in a
 * shared list for its lifetime; the atrace body functions append a record to each registered one
 * under a single lock, and records() hands back a copy. The enabled tags come from a property at
 * atrace_setup or from SetTraceEnabledTags and live in atomics outside that lock.
 */
#include <cutils/properties.h>
#include <cutils/trace.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "kx2host/android_host.h"

namespace kx2host {

struct TraceCapture::Impl {
    std::vector<TraceRecord> records;
};

namespace {

struct TraceState {
    std::mutex lock;
    std::vector<TraceCapture::Impl*> captures;
    std::atomic<uint64_t> tags{0};
    std::atomic<bool> setByTest{false};  // a test's tags win over the property
};

TraceState& State() {
    static TraceState* state = new TraceState();
    return *state;
}

// The enabled tags are not consulted, so a direct call of a body function records even when they
// are 0.
void Record(char type, const char* name, int64_t value) {
    auto& s = State();
    std::lock_guard<std::mutex> l(s.lock);
    for (TraceCapture::Impl* c : s.captures) {
        c->records.push_back({type, name ? name : "", value});
    }
}

}  // namespace

TraceCapture::TraceCapture() : mImpl(new Impl) {
    std::lock_guard<std::mutex> l(State().lock);
    State().captures.push_back(mImpl);
}

TraceCapture::~TraceCapture() {
    {
        // Unregistering under the lock before the delete keeps Record from reaching a freed Impl.
        std::lock_guard<std::mutex> l(State().lock);
        auto& c = State().captures;
        c.erase(std::remove(c.begin(), c.end(), mImpl), c.end());
    }
    delete mImpl;
}

std::vector<TraceRecord> TraceCapture::records() const {
    std::lock_guard<std::mutex> l(State().lock);
    return mImpl->records;
}

void TraceCapture::clear() {
    std::lock_guard<std::mutex> l(State().lock);
    mImpl->records.clear();
}

void SetTraceEnabledTags(uint64_t tags) {
    // Nothing resets this flag, so even tags of 0 keep later atrace_setup calls from reading the
    // property.
    State().setByTest.store(true);
    State().tags.store(tags);
}

}  // namespace kx2host

extern "C" void atrace_setup(void) {
    if (kx2host::State().setByTest.load()) return;
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("debug.atrace.tags.enableflags", value, "0");
    // Read as hexadecimal, with or without 0x: "10" gives 16, which is bit 4.
    kx2host::State().tags.store(strtoull(value, nullptr, 16));
}

extern "C" uint64_t atrace_get_enabled_tags(void) { return kx2host::State().tags.load(); }

extern "C" void atrace_begin_body(const char* name) { kx2host::Record('B', name, 0); }

extern "C" void atrace_end_body(void) { kx2host::Record('E', "", 0); }

extern "C" void atrace_int64_body(const char* name, int64_t value) {
    kx2host::Record('C', name, value);
}
