/*
 * Reaches a descriptor's bytes through the host's kept mapping when there is one, else through an
 * mmap that the destructor undoes. A null data pointer with length 0 marks failure.
 */
#include "FdMapping.h"

#include <kx2host/host_memory.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace kx2sim {

FdMapping::FdMapping(int fd, uint32_t offset, uint32_t length, bool populate) {
    if (fd < 0 || length == 0) return;
    mKept = kx2host::FindHostMapping(fd, offset, length);
    if (mKept) {
        mData = mKept.get();
        mLength = length;
        mWritable = true;
        return;
    }
    // Maps from file offset 0, because mmap takes only page-aligned offsets. Offset 100 and length
    // 50 map 150 bytes, and data starts 100 bytes in.
    mSize = static_cast<size_t>(offset) + length;
    void* p = mmap(nullptr, mSize, PROT_READ | PROT_WRITE,
                   MAP_SHARED | (populate ? MAP_POPULATE : 0), fd, 0);
    mWritable = p != MAP_FAILED;
    if (p == MAP_FAILED) p = mmap(nullptr, mSize, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return;
    mBase = static_cast<uint8_t*>(p);
    mData = mBase + offset;
    mLength = length;
}

FdMapping::~FdMapping() {
    if (mBase) munmap(mBase, mSize);
}

bool FdLargeEnough(int fd, uint64_t needed) {
    if (fd < 0) return false;
    if (needed <= SIZE_MAX && kx2host::FindHostMapping(fd, 0, size_t(needed))) return true;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    return static_cast<uint64_t>(st.st_size) >= needed;
}

}  // namespace kx2sim
