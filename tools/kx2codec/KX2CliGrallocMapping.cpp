/*
 * Unwraps a block's handle into a gralloc handle, validates it, and maps the picture's memory on
 * request. The constructor leaves either a usable handle or an error text, and map() refuses to
 * run without the former. The destructor gives back both the mapping and the unwrapped handle, so
 * pointers into the picture last no longer than the object.
 */
#include "KX2CliGrallocMapping.h"

#include <C2AllocatorGralloc.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "KX2CliText.h"

namespace kx2 {
namespace cli {

KX2CliGrallocMapping::KX2CliGrallocMapping(const C2Handle* handle) {
    mNative = handle ? android::UnwrapNativeCodec2GrallocHandle(handle) : nullptr;
    const auto* h = static_cast<const private_handle_t*>(mNative);
    if (!h || h->numFds != PRIV_HANDLE_NUM_FDS || h->numInts < PRIV_HANDLE_NUM_INTS ||
        h->magic != PRIV_HANDLE_MAGIC || h->fd < 0 || h->width <= 0 || h->height <= 0) {
        mError = "the picture's handle is not a gralloc handle";
        return;
    }
    mHandle = h;
}

KX2CliGrallocMapping::~KX2CliGrallocMapping() {
    if (mData) munmap(mData, mLength);
    if (mNative) native_handle_delete(mNative);
}

bool KX2CliGrallocMapping::map(uint64_t extent, bool writable) {
    if (!mHandle) return false;
    if (extent > mHandle->size) {
        mError = Printf("the picture needs %llu bytes, its buffer holds %u",
                        static_cast<unsigned long long>(extent), mHandle->size);
        return false;
    }
    struct stat st;
    const uint64_t length = uint64_t(mHandle->offset) + extent;
    if (fstat(mHandle->fd, &st) != 0 || uint64_t(st.st_size) < length) {
        mError = "the picture's memory is smaller than its handle says";
        return false;
    }
    // mmap wants a page-aligned file offset, so the mapping starts at 0 and covers the handle's
    // offset too: offset 4096 and extent 1000 map 5096 bytes, and data() skips the first 4096.
    void* p = mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                   mHandle->fd, 0);
    if (p == MAP_FAILED) {
        mError = std::string("cannot map the picture: ") + strerror(errno);
        return false;
    }
    mData = static_cast<uint8_t*>(p);
    mLength = length;
    return true;
}

}  // namespace cli
}  // namespace kx2
