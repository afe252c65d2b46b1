// The metadata lives in the buffer's metadata region (the handle's second
// descriptor), so every handle of the same buffer, in any process, sees it.
// A region of this process's host memory is reached through the mapping the
// memory keeps; any other is mapped for the call and unmapped again.
#include <kx2host/host_memory.h>
#include <kx2host/wy_host.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <wyMetaData.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

namespace {

// Reads and writes single metadata items in a shared Region that starts at offset 0 of the
// descriptor fdMeta. Both exported entry points go through Access, which validates the arguments,
// finds the item's place with ItemFor, obtains the region's memory and copies one item in or out.
// The magic tells an initialised region from a fresh one, and the valid bits tell which items have
// been stored. The failure switch is the only state kept in the process.
constexpr uint32_t kRegionMagic = 0x57594D44;  // 'WYMD'

struct Region {
    uint32_t magic;
    uint32_t valid;  // bit (1 << type) per item set
    int64_t timestamp;
    wy::ColorMetaData color;
};
static_assert(sizeof(Region) <= PRIV_METADATA_REGION_SIZE, "the region holds every item");

std::atomic<int> gFail{0};

// Place of one item inside Region, in bytes from its start.
struct Item {
    size_t offset;
    size_t size;
};

// An unknown type returns false and leaves `item` unset, so the result must be checked before it
// is used.
bool ItemFor(uint32_t type, Item* item) {
    switch (type) {
        case WY_METADATA_TIMESTAMP:
            *item = {offsetof(Region, timestamp), sizeof(int64_t)};
            return true;
        case WY_METADATA_COLOR:
            *item = {offsetof(Region, color), sizeof(wy::ColorMetaData)};
            return true;
        default:
            return false;
    }
}

int Access(private_handle_t* handle, uint32_t type, void* data, bool write) {
    Item item;
    // ItemFor accepts only types 1 and 2, which also keeps the later shift of 1u by the type in
    // range.
    if (!handle || !data || !ItemFor(type, &item)) return -EINVAL;
    if (handle->version != static_cast<int>(sizeof(native_handle_t)) ||
        handle->numFds < PRIV_HANDLE_NUM_FDS ||
        handle->numFds + handle->numInts < PRIV_HANDLE_NUM_WORDS ||
        handle->magic != static_cast<int>(PRIV_HANDLE_MAGIC) || handle->fdMeta < 0) {
        return -EINVAL;
    }
    // The switch is tested after validation, so a bad handle still gives -EINVAL while failures
    // are on.
    if (gFail.load()) return -EIO;
    std::shared_ptr<uint8_t> kept = kx2host::FindHostMapping(handle->fdMeta, 0, sizeof(Region));
    void* base = kept.get();
    if (!kept) {
        struct stat st {};
        if (fstat(handle->fdMeta, &st) != 0) return -errno;
        // Touching mapped pages beyond the end of a file raises SIGBUS, so a short region is
        // refused before it is mapped.
        if (st.st_size < static_cast<off_t>(sizeof(Region))) return -EINVAL;
        base = mmap(nullptr, sizeof(Region), write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                    handle->fdMeta, 0);
        if (base == MAP_FAILED) return -errno;
    }
    auto* bytes = static_cast<uint8_t*>(base);
    Region header;
    memcpy(&header, bytes, offsetof(Region, timestamp));
    // A region without the magic holds no items: a read gives -ENOENT, and a write first clears
    // the valid bits.
    const bool fresh = header.magic != kRegionMagic;
    int result = 0;
    if (write) {
        if (fresh) {
            header.magic = kRegionMagic;
            header.valid = 0;
        }
        // Storing type 1 and then type 2 takes valid from 0 to 2 and then to 6.
        header.valid |= 1u << type;
        memcpy(bytes + item.offset, data, item.size);
        memcpy(bytes, &header, offsetof(Region, timestamp));
    } else if (fresh || !(header.valid & (1u << type))) {
        result = -ENOENT;
    } else {
        memcpy(data, bytes + item.offset, item.size);
    }
    if (!kept) munmap(base, sizeof(Region));
    return result;
}

}  // namespace

extern "C" int getMetaDataAndUnmap(private_handle_t* handle, uint32_t type, void* out) {
    return Access(handle, type, out, false);
}

extern "C" int setMetaDataAndUnmap(private_handle_t* handle, uint32_t type, void* in) {
    return Access(handle, type, in, true);
}

extern "C" void wyHostSetFailure(int fail) { gFail.store(fail); }
