// The CPU's view of a graphic block's picture memory: the gralloc handle
// unwrapped from the block's handle, checked, and [offset, offset + extent)
// of its memory mapped, as a client of gralloc reads or fills a picture.
#pragma once

#include <C2Buffer.h>
#include <gralloc_priv.h>

#include <cstdint>
#include <string>

namespace kx2 {
namespace cli {

class KX2CliGrallocMapping {
  public:
    explicit KX2CliGrallocMapping(const C2Handle* handle);
    ~KX2CliGrallocMapping();
    KX2CliGrallocMapping(const KX2CliGrallocMapping&) = delete;
    KX2CliGrallocMapping& operator=(const KX2CliGrallocMapping&) = delete;

    // The gralloc handle's words, or null (see error()).
    const private_handle_t* handle() const { return mHandle; }
    // Maps the first `extent` bytes of the picture; false when the handle's
    // size or its memory is smaller, or the mapping fails.
    bool map(uint64_t extent, bool writable);
    uint8_t* data() const { return mData ? mData + mHandle->offset : nullptr; }
    const std::string& error() const { return mError; }

  private:
    native_handle_t* mNative = nullptr;
    const private_handle_t* mHandle = nullptr;
    uint8_t* mData = nullptr;
    uint64_t mLength = 0;
    std::string mError;
};

}  // namespace cli
}  // namespace kx2
