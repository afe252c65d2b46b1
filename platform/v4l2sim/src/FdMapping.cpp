#include "FdMapping.h"

#include <sys/mman.h>

namespace kx2sim {

FdMapping::FdMapping(int fd, uint32_t offset, uint32_t length, bool populate) : mOffset(offset) {
    if (fd < 0 || length == 0) return;
    mSize = static_cast<size_t>(offset) + length;
    void* p = mmap(nullptr, mSize, PROT_READ | PROT_WRITE,
                   MAP_SHARED | (populate ? MAP_POPULATE : 0), fd, 0);
    mWritable = p != MAP_FAILED;
    if (p == MAP_FAILED) p = mmap(nullptr, mSize, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return;
    mBase = static_cast<uint8_t*>(p);
    mLength = length;
}

FdMapping::~FdMapping() {
    if (mBase) munmap(mBase, mSize);
}

}  // namespace kx2sim
