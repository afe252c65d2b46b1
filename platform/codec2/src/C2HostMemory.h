// Memory behind the host blocks: memfd shared memory and its handles.
//
// Each descriptor of host memory is registered with its size while the
// memory lives, so that its one CPU mapping (made on first use, kept until
// the memory goes) serves every view of its blocks and every reach by
// descriptor (kx2host::FindHostMapping): mapping a block costs no system
// call after the first.
#pragma once

#include <C2Buffer.h>
#include <gralloc_priv.h>

#include <cstdint>
#include <memory>

namespace c2host {

// One CPU mapping of a descriptor, from its start; unmapped when it goes.
class Mapping {
  public:
    static std::shared_ptr<Mapping> Create(int fd, size_t length, bool writable);
    ~Mapping();
    uint8_t* base() const { return mBase; }
    size_t length() const { return mLength; }

  private:
    Mapping(uint8_t* base, size_t length) : mBase(base), mLength(length) {}
    uint8_t* mBase;
    size_t mLength;
};

// A new memfd of `size` bytes, or -1.
int CreateSharedMemory(const char* name, size_t size);

// A descriptor of host memory, registered from creation until it is closed.
class Region {
  public:
    Region(int fd, size_t size);
    ~Region();  // unregisters, then closes the descriptor
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    int fd() const { return mFd; }
    size_t size() const { return mSize; }
    // The region's mapping, made on the first call; null when it cannot be
    // mapped.
    std::shared_ptr<Mapping> mapping();
    // The registered region of a descriptor's mapping, or null.
    static std::shared_ptr<Mapping> MappingOf(int fd, size_t* size);

  private:
    const int mFd;
    const size_t mSize;
    std::shared_ptr<Mapping> mMapping;  // guarded by the registry's lock
};

// Linear memory: a native handle with one descriptor and two integers (magic,
// capacity). The memory owns and closes its descriptor.
class LinearMemory {
  public:
    static constexpr int kMagic = 0x4C494E31;  // 'LIN1'
    static std::unique_ptr<LinearMemory> Create(uint32_t capacity);
    ~LinearMemory();
    const C2Handle* handle() const { return mHandle; }
    int fd() const { return mHandle->data[0]; }
    uint32_t capacity() const { return mCapacity; }
    std::shared_ptr<Mapping> mapping() { return mRegion->mapping(); }

  private:
    LinearMemory(native_handle_t* handle, uint32_t capacity, std::unique_ptr<Region> region)
        : mHandle(handle), mCapacity(capacity), mRegion(std::move(region)) {}
    native_handle_t* mHandle;
    uint32_t mCapacity;
    std::unique_ptr<Region> mRegion;
};

// Graphic memory: the gralloc private handle words followed by the wrapper
// words (width, height, format, magic) of a Codec2 graphic block handle.
class GraphicMemory {
  public:
    static constexpr int kWrapperInts = 4;
    static constexpr int kWrapperMagic = 0x47524157;  // 'GRAW'
    static std::unique_ptr<GraphicMemory> Create(uint32_t width, uint32_t height, uint32_t format,
                                                 uint64_t usage, c2_status_t* status);
    ~GraphicMemory();
    const C2Handle* handle() const { return mHandle; }
    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    uint32_t format() const { return mFormat; }
    uint64_t usage() const { return mUsage; }

  private:
    GraphicMemory(native_handle_t* handle, uint32_t width, uint32_t height, uint32_t format,
                  uint64_t usage, std::unique_ptr<Region> picture, std::unique_ptr<Region> meta)
        : mHandle(handle),
          mWidth(width),
          mHeight(height),
          mFormat(format),
          mUsage(usage),
          mPicture(std::move(picture)),
          mMeta(std::move(meta)) {}
    native_handle_t* mHandle;
    uint32_t mWidth;
    uint32_t mHeight;
    uint32_t mFormat;
    uint64_t mUsage;
    std::unique_ptr<Region> mPicture;
    std::unique_ptr<Region> mMeta;
};

}  // namespace c2host
