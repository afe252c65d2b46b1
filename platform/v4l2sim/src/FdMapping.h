// The memory of a USERPTR buffer, the way the driver reaches it: through the
// descriptor in the reserved plane words. Host block memory is reached
// through the mapping the memory keeps, as a kernel driver reaches a shared
// buffer without mapping it anew; any other descriptor is mapped for one
// access and unmapped at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kx2sim {

class FdMapping {
  public:
    // Read-write where the descriptor allows it, else read-only. `populate`
    // maps every page at once, for a caller about to write them all.
    FdMapping(int fd, uint32_t offset, uint32_t length, bool populate = false);
    ~FdMapping();
    FdMapping(const FdMapping&) = delete;
    FdMapping& operator=(const FdMapping&) = delete;

    // The bytes at the offset, or null when the mapping failed.
    uint8_t* data() const { return mData; }
    uint32_t length() const { return mLength; }
    bool writable() const { return mWritable; }

  private:
    std::shared_ptr<uint8_t> mKept;  // host memory's own mapping, when it is that
    uint8_t* mBase = nullptr;        // a mapping of our own, else
    size_t mSize = 0;
    uint8_t* mData = nullptr;
    uint32_t mLength = 0;
    bool mWritable = false;
};

// Whether the memory behind `fd` holds at least `needed` bytes.
bool FdLargeEnough(int fd, uint64_t needed);

}  // namespace kx2sim
