// memfd-backed memory of the host blocks.
#include "C2HostMemory.h"

#include <kx2host/host_memory.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace c2host {

namespace {

// The counters are bumped before the create, truncate and map calls, so failed attempts count too.
// Relaxed order is enough because no other data is published through them.
std::atomic<uint64_t> gMemfdCreates{0};
std::atomic<uint64_t> gTruncates{0};
std::atomic<uint64_t> gMaps{0};
std::atomic<uint64_t> gUnmaps{0};

// The live regions by descriptor. Never destroyed: blocks may go after the
// static destructors have run.
struct Registry {
    // Also guards the mMapping of each Region, so finding a region and mapping it is one step.
    std::mutex lock;
    // The pointers are not owned: a Region enters itself on construction and leaves in its
    // destructor.
    std::unordered_map<int, Region*> regions;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry();
    return *registry;
}

}  // namespace

// mmap refuses a zero length, so that is turned away before it is counted. MAP_SHARED makes writes
// visible to whoever else maps the same descriptor.
std::shared_ptr<Mapping> Mapping::Create(int fd, size_t length, bool writable) {
    if (fd < 0 || length == 0) return nullptr;
    gMaps.fetch_add(1, std::memory_order_relaxed);
    void* base =
        mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return nullptr;
    return std::shared_ptr<Mapping>(new Mapping(static_cast<uint8_t*>(base), length));
}

// Runs when the last holder lets go, which can be a view that outlived its Region.
Mapping::~Mapping() {
    if (mBase) {
        gUnmaps.fetch_add(1, std::memory_order_relaxed);
        munmap(mBase, mLength);
    }
}

// The caller owns the returned descriptor. A new memfd is empty, so ftruncate gives it its length,
// and the added bytes read as zero.
int CreateSharedMemory(const char* name, size_t size) {
    gMemfdCreates.fetch_add(1, std::memory_order_relaxed);
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return -1;
    gTruncates.fetch_add(1, std::memory_order_relaxed);
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // Without this close a failed resize would leak the descriptor, since the caller sees only
        // -1.
        close(fd);
        return -1;
    }
    return fd;
}

// Takes over the descriptor. The registry stores this object's address, so a Region must stay
// where it was built.
Region::Region(int fd, size_t size) : mFd(fd), mSize(size) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> l(r.lock);
    r.regions[fd] = this;
}

Region::~Region() {
    std::shared_ptr<Mapping> mapping;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> l(r.lock);
        auto it = r.regions.find(mFd);
        // Unregistering comes before the close: once closed, the number can be reused by a new
        // Region, whose entry must not be erased or hidden by this one.
        if (it != r.regions.end() && it->second == this) r.regions.erase(it);
        // Moved out so that a last munmap happens after the lock is released.
        mapping = std::move(mMapping);
    }
    // Whoever still holds the mapping keeps the pages; the descriptor goes.
    close(mFd);
}

std::shared_ptr<Mapping> Region::mapping() {
    std::lock_guard<std::mutex> l(TheRegistry().lock);
    if (!mMapping) mMapping = Mapping::Create(mFd, mSize, true);
    return mMapping;
}

std::shared_ptr<Mapping> Region::MappingOf(int fd, size_t* size) {
    Registry& r = TheRegistry();
    // ~Region needs this lock before it can close the descriptor, so the region found stays alive
    // until the return.
    std::lock_guard<std::mutex> l(r.lock);
    auto it = r.regions.find(fd);
    if (it == r.regions.end()) return nullptr;
    Region* region = it->second;
    // Repeats the body of mapping() because calling it here would lock the same non-recursive
    // mutex twice.
    if (!region->mMapping) region->mMapping = Mapping::Create(region->mFd, region->mSize, true);
    if (size) *size = region->mSize;
    return region->mMapping;
}

std::unique_ptr<LinearMemory> LinearMemory::Create(uint32_t capacity) {
    if (capacity == 0) return nullptr;
    const int fd = CreateSharedMemory("c2-linear", capacity);
    if (fd < 0) return nullptr;
    // The region owns the descriptor from here on, so the early return below closes it.
    auto region = std::make_unique<Region>(fd, capacity);
    native_handle_t* h = native_handle_create(1, 2);
    if (!h) return nullptr;
    h->data[0] = fd;
    h->data[1] = kMagic;
    h->data[2] = static_cast<int>(capacity);
    return std::unique_ptr<LinearMemory>(new LinearMemory(h, capacity, std::move(region)));
}

// The descriptor is the region's to close.
LinearMemory::~LinearMemory() { native_handle_delete(mHandle); }

// `status` must not be null: it is written on each path, with C2_BAD_VALUE for a layout that
// cannot be computed and C2_NO_MEMORY for a failed allocation.
std::unique_ptr<GraphicMemory> GraphicMemory::Create(uint32_t width, uint32_t height,
                                                     uint32_t format, uint64_t usage,
                                                     c2_status_t* status) {
    static std::atomic<uint64_t> sNextId{1};
    GrallocLayout layout;
    if (!GrallocComputeLayout(width, height, format, &layout)) {
        *status = C2_BAD_VALUE;
        return nullptr;
    }
    const int fd = CreateSharedMemory("c2-graphic", layout.size);
    std::unique_ptr<Region> picture = fd >= 0 ? std::make_unique<Region>(fd, layout.size) : nullptr;
    const int fdMeta = CreateSharedMemory("c2-graphic-meta", PRIV_METADATA_REGION_SIZE);
    std::unique_ptr<Region> meta =
        fdMeta >= 0 ? std::make_unique<Region>(fdMeta, PRIV_METADATA_REGION_SIZE) : nullptr;
    native_handle_t* h =
        native_handle_create(PRIV_HANDLE_NUM_FDS, PRIV_HANDLE_NUM_INTS + kWrapperInts);
    // The three allocations are checked together. The regions close their own descriptors on
    // return, but the handle is a raw pointer and must be deleted by hand.
    if (!picture || !meta || !h) {
        if (h) native_handle_delete(h);
        *status = C2_NO_MEMORY;
        return nullptr;
    }
    const uint64_t id = sNextId.fetch_add(1);
    // The private handle's fields lie over the words of `h`, so these writes fill the native
    // handle itself.
    auto* ph = static_cast<private_handle_t*>(h);
    ph->fd = fd;
    ph->fdMeta = fdMeta;
    ph->magic = PRIV_HANDLE_MAGIC;
    ph->flags = static_cast<int>(layout.flags);
    ph->alignedWidth = static_cast<int>(layout.stride);
    ph->alignedHeight = static_cast<int>(layout.sliceHeight);
    ph->width = static_cast<int>(width);
    ph->height = static_cast<int>(height);
    ph->format = static_cast<int>(layout.format);
    ph->layerCount = 1;
    // 64-bit values are split over two ints: usage 0x100000003 is stored as low 3 and high 1.
    ph->usageLo = static_cast<int>(usage & 0xFFFFFFFFu);
    ph->usageHi = static_cast<int>(usage >> 32);
    ph->idLo = static_cast<int>(id & 0xFFFFFFFFu);
    ph->idHi = static_cast<int>(id >> 32);
    ph->reserved = 0;
    ph->size = layout.size;
    ph->offset = 0;
    // The wrapper keeps the format as requested, while ph->format holds the one the layout settled
    // on. The magic goes last, where UnwrapNativeCodec2GrallocHandle looks for it.
    int* wrapper = &h->data[PRIV_HANDLE_NUM_WORDS];
    wrapper[0] = static_cast<int>(width);
    wrapper[1] = static_cast<int>(height);
    wrapper[2] = static_cast<int>(format);
    wrapper[3] = kWrapperMagic;
    *status = C2_OK;
    return std::unique_ptr<GraphicMemory>(
        new GraphicMemory(h, width, height, format, usage, std::move(picture), std::move(meta)));
}

// The descriptors are the regions' to close.
GraphicMemory::~GraphicMemory() { native_handle_delete(mHandle); }

}  // namespace c2host

namespace kx2host {

// The four loads are separate, so counts taken while other threads work may not belong to one
// instant.
HostMemoryCalls HostMemoryCallCounts() {
    HostMemoryCalls c;
    c.memfdCreates = c2host::gMemfdCreates.load(std::memory_order_relaxed);
    c.truncates = c2host::gTruncates.load(std::memory_order_relaxed);
    c.maps = c2host::gMaps.load(std::memory_order_relaxed);
    c.unmaps = c2host::gUnmaps.load(std::memory_order_relaxed);
    return c;
}

std::shared_ptr<uint8_t> FindHostMapping(int fd, size_t offset, size_t length) {
    size_t size = 0;
    std::shared_ptr<c2host::Mapping> mapping = c2host::Region::MappingOf(fd, &size);
    // Checking offset first keeps the subtraction from wrapping, and offset + length is never
    // formed. With size 4096 and offset 4000, length 96 fits and 100 gives null.
    if (!mapping || offset > size || length > size - offset) return nullptr;
    // The result points into the mapping but shares its ownership, so holding it keeps the pages
    // mapped.
    return std::shared_ptr<uint8_t>(mapping, mapping->base() + offset);
}

}  // namespace kx2host
