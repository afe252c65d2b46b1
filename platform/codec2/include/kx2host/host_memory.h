// What the host block memory offers beyond the Codec2 API: the count of the
// system calls it makes, for tests and benchmarks, and the one CPU mapping it
// keeps of each of its descriptors, for whoever reaches a block's memory by
// its descriptor the way a device does (the simulated driver, the display
// metadata library).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kx2host {

// Process-wide counts since the process started.
struct HostMemoryCalls {
    uint64_t memfdCreates = 0;
    uint64_t truncates = 0;
    uint64_t maps = 0;
    uint64_t unmaps = 0;
};
HostMemoryCalls HostMemoryCallCounts();

// The bytes [offset, offset + length) of the memory behind `fd`, through the
// mapping the memory keeps for its whole life (made on first use). Null when
// `fd` is not a descriptor of live host block memory or the range does not
// lie inside it. The pointer keeps the mapping valid while it is held.
std::shared_ptr<uint8_t> FindHostMapping(int fd, size_t offset, size_t length);

}  // namespace kx2host
