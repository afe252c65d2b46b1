// Buffers a codec is done with for now and queues again later, so that they
// keep their blocks and their mappings for the whole session: the metadata
// buffers a decoder hands the driver with every picture. The poll thread puts
// them back, the event-queue thread takes them, so the stack locks itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/KX2SpinLock.h"

namespace kx2 {

class KX2Buffer;

class KX2SpareBuffers {
  public:
    // At most this many wait; more are let go.
    static constexpr size_t kMaxKept = 64;

    // Keeps a linear buffer for later; null and other kinds are ignored.
    void put(std::shared_ptr<KX2Buffer> buffer);
    // A kept buffer of `capacity` bytes, or null. Buffers of another
    // capacity (a size the codec no longer asks for) are let go.
    std::shared_ptr<KX2Buffer> take(uint32_t capacity);
    // Lets every kept buffer go.
    void clear();
    size_t size() const;

  private:
    mutable KX2SpinLock mLock;
    std::vector<std::shared_ptr<KX2Buffer>> mKept;
};

}  // namespace kx2
