// Memory behind the host blocks: memfd shared memory and its handles.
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

// Linear memory: a native handle with one descriptor and two integers (magic,
// capacity). The memory owns and closes its descriptor.
class LinearMemory {
  public:
    static constexpr int kMagic = 0x4C494E31;  // 'LIN1'
    static std::shared_ptr<LinearMemory> Create(uint32_t capacity);
    ~LinearMemory();
    const C2Handle* handle() const { return mHandle; }
    int fd() const { return mHandle->data[0]; }
    uint32_t capacity() const { return mCapacity; }

  private:
    LinearMemory(native_handle_t* handle, uint32_t capacity)
        : mHandle(handle), mCapacity(capacity) {}
    native_handle_t* mHandle;
    uint32_t mCapacity;
};

// Graphic memory: the gralloc private handle words followed by the wrapper
// words (width, height, format, magic) of a Codec2 graphic block handle.
class GraphicMemory {
  public:
    static constexpr int kWrapperInts = 4;
    static constexpr int kWrapperMagic = 0x47524157;  // 'GRAW'
    static std::shared_ptr<GraphicMemory> Create(uint32_t width, uint32_t height, uint32_t format,
                                                 uint64_t usage, c2_status_t* status);
    ~GraphicMemory();
    const C2Handle* handle() const { return mHandle; }
    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    uint32_t format() const { return mFormat; }

  private:
    GraphicMemory(native_handle_t* handle, uint32_t width, uint32_t height, uint32_t format)
        : mHandle(handle), mWidth(width), mHeight(height), mFormat(format) {}
    native_handle_t* mHandle;
    uint32_t mWidth;
    uint32_t mHeight;
    uint32_t mFormat;
};

}  // namespace c2host
