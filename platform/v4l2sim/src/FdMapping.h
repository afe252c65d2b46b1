// A short-lived mapping of (fd, offset, length), the way the driver reaches
// the memory of a USERPTR buffer: through the reserved plane words, mapped
// for one access and unmapped at once.
#pragma once

#include <cstddef>
#include <cstdint>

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
    uint8_t* data() const { return mBase ? mBase + mOffset : nullptr; }
    uint32_t length() const { return mLength; }
    bool writable() const { return mWritable; }

  private:
    uint8_t* mBase = nullptr;
    size_t mSize = 0;
    uint32_t mOffset;
    uint32_t mLength = 0;
    bool mWritable = false;
};

}  // namespace kx2sim
