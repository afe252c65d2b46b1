// What the process holds: open descriptors (/proc/self/fd), mappings
// (/proc/self/maps, in all and those of shared-memory buffers), threads
// (/proc/self/task) and resident memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx2soak {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

struct KX2SoakResources {
    size_t descriptors = 0;
    size_t mappings = 0;
    size_t bufferMappings = 0;  // of memfd buffers
    size_t threads = 0;
    uint64_t residentKb = 0;
    // What the allocator has handed out and not got back (a sanitizer's own
    // count under one): resident memory that grows while this does not is
    // the allocator's caching, not the program's.
    uint64_t heapKb = 0;

    static KX2SoakResources Sample();
    // Samples until the holdings are back to those of `expected`
    // (heldNoMoreThan) or `waitMs` has passed, and gives the last sample: a
    // thread a component let go of on itself ends just after its owner is
    // gone.
    static KX2SoakResources SampleSettled(const KX2SoakResources& expected, uint32_t waitMs);
    // The same descriptors and buffer mappings as `o`, and no more threads.
    // Fewer threads is no leak: a thread of what ran before `o` was sampled
    // may still have been ending then. Fewer descriptors would be one closed
    // that was not ours.
    bool heldNoMoreThan(const KX2SoakResources& o) const {
        return descriptors == o.descriptors && threads <= o.threads &&
               bufferMappings == o.bufferMappings;
    }
    // The names of the process's threads, for a failure message.
    static std::string ThreadNames();
    // "fds 12, maps 340 (buffers 0), threads 5, rss 81234 kB, heap 5120 kB"
    std::string describe() const;
};

}  // namespace kx2soak
