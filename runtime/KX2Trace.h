// Trace sections and counters, gated by the trace mask and the platform's
// video trace tag.
//
// Each unit traces in one group. A section is emitted when any bit of its
// group is set in the trace mask, a counter only when all bits are set:
//   kComponent    0x11  the component, its pending-work queue and handlers
//   kV4l2Buffers  0x22  V4L2 input/output buffer queueing, the dequeue loop
//   kV4l2Stream   0x21  V4L2 output allocation, stream on/off; pending counters
#pragma once

#include <cstdint>

#include "runtime/KX2Log.h"

namespace kx2 {
namespace trace {

constexpr uint32_t kComponent = 0x11;
constexpr uint32_t kV4l2Buffers = 0x22;
constexpr uint32_t kV4l2Stream = 0x21;

// True when the platform's video tag is on; the platform trace set-up runs
// once, at the first call.
bool VideoTagOn();

inline bool SectionOn(uint32_t group) {
    return (gC2TraceLevel.load(std::memory_order_relaxed) & group) != 0 && VideoTagOn();
}
inline bool CounterOn(uint32_t group) {
    return (gC2TraceLevel.load(std::memory_order_relaxed) & group) == group && VideoTagOn();
}

// A trace section over a scope.
class Section {
  public:
    // Inline: a section that is off costs the mask test alone.
    Section(uint32_t group, const char* name) : mOn(SectionOn(group)) {
        if (mOn) Begin(name);
    }
    ~Section() {
        if (mOn) End();
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

  private:
    static void Begin(const char* name);
    static void End();

    bool mOn;
};

void Counter(uint32_t group, const char* name, int64_t value);

}  // namespace trace
}  // namespace kx2
