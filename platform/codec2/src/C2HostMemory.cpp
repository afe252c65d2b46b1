// memfd-backed memory of the host blocks.
#include "C2HostMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace c2host {

std::shared_ptr<Mapping> Mapping::Create(int fd, size_t length, bool writable) {
    if (fd < 0 || length == 0) return nullptr;
    void* base =
        mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return nullptr;
    return std::shared_ptr<Mapping>(new Mapping(static_cast<uint8_t*>(base), length));
}

Mapping::~Mapping() {
    if (mBase) munmap(mBase, mLength);
}

int CreateSharedMemory(const char* name, size_t size) {
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::shared_ptr<LinearMemory> LinearMemory::Create(uint32_t capacity) {
    if (capacity == 0) return nullptr;
    native_handle_t* h = native_handle_create(1, 2);
    if (!h) return nullptr;
    h->data[0] = CreateSharedMemory("c2-linear", capacity);
    if (h->data[0] < 0) {
        native_handle_delete(h);
        return nullptr;
    }
    h->data[1] = kMagic;
    h->data[2] = static_cast<int>(capacity);
    return std::shared_ptr<LinearMemory>(new LinearMemory(h, capacity));
}

LinearMemory::~LinearMemory() {
    native_handle_close(mHandle);
    native_handle_delete(mHandle);
}

std::shared_ptr<GraphicMemory> GraphicMemory::Create(uint32_t width, uint32_t height,
                                                     uint32_t format, uint64_t usage,
                                                     c2_status_t* status) {
    static std::atomic<uint64_t> sNextId{1};
    GrallocLayout layout;
    if (!GrallocComputeLayout(width, height, format, &layout)) {
        *status = C2_BAD_VALUE;
        return nullptr;
    }
    native_handle_t* h =
        native_handle_create(PRIV_HANDLE_NUM_FDS, PRIV_HANDLE_NUM_INTS + kWrapperInts);
    if (!h) {
        *status = C2_NO_MEMORY;
        return nullptr;
    }
    auto* ph = static_cast<private_handle_t*>(h);
    ph->fd = CreateSharedMemory("c2-graphic", layout.size);
    ph->fdMeta = CreateSharedMemory("c2-graphic-meta", PRIV_METADATA_REGION_SIZE);
    if (ph->fd < 0 || ph->fdMeta < 0) {
        if (ph->fd >= 0) close(ph->fd);
        if (ph->fdMeta >= 0) close(ph->fdMeta);
        native_handle_delete(h);
        *status = C2_NO_MEMORY;
        return nullptr;
    }
    const uint64_t id = sNextId.fetch_add(1);
    ph->magic = PRIV_HANDLE_MAGIC;
    ph->flags = static_cast<int>(layout.flags);
    ph->alignedWidth = static_cast<int>(layout.stride);
    ph->alignedHeight = static_cast<int>(layout.sliceHeight);
    ph->width = static_cast<int>(width);
    ph->height = static_cast<int>(height);
    ph->format = static_cast<int>(layout.format);
    ph->layerCount = 1;
    ph->usageLo = static_cast<int>(usage & 0xFFFFFFFFu);
    ph->usageHi = static_cast<int>(usage >> 32);
    ph->idLo = static_cast<int>(id & 0xFFFFFFFFu);
    ph->idHi = static_cast<int>(id >> 32);
    ph->reserved = 0;
    ph->size = layout.size;
    ph->offset = 0;
    int* wrapper = &h->data[PRIV_HANDLE_NUM_WORDS];
    wrapper[0] = static_cast<int>(width);
    wrapper[1] = static_cast<int>(height);
    wrapper[2] = static_cast<int>(format);
    wrapper[3] = kWrapperMagic;
    *status = C2_OK;
    return std::shared_ptr<GraphicMemory>(new GraphicMemory(h, width, height, format));
}

GraphicMemory::~GraphicMemory() {
    native_handle_close(mHandle);
    native_handle_delete(mHandle);
}

}  // namespace c2host
