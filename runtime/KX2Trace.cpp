/*
 * Forwards trace sections and counters to the platform's atrace calls.
 */
#include "runtime/KX2Trace.h"

#include <cutils/trace.h>

#include <mutex>

namespace kx2 {
namespace trace {

bool VideoTagOn() {
    static std::once_flag sSetup;
    std::call_once(sSetup, [] { atrace_setup(); });
    return (atrace_get_enabled_tags() & ATRACE_TAG_VIDEO) != 0;
}

// The body calls do not test the tag themselves; Section's constructor has already done so.
void Section::Begin(const char* name) { atrace_begin_body(name); }

void Section::End() { atrace_end_body(); }

void Counter(uint32_t group, const char* name, int64_t value) {
    if (CounterOn(group)) atrace_int64_body(name, value);
}

}  // namespace trace
}  // namespace kx2
