/*
 * Builds Codec2 parameters from fuzz input and reads parameters back. Read takes the index, then
 * the size, and the constructor takes the body from the same stream, so the order of these reads
 * is the input encoding.
 */
#include "fuzz/KX2FuzzParam.h"

#include <cstring>

namespace kx2fuzz {

uint32_t KX2FuzzParam::ReadIndex(KX2FuzzInput& in, const std::vector<uint32_t>& known) {
    const uint8_t mode = in.u8();
    // The empty check also keeps the modulo below from dividing by zero.
    if (mode % 4 == 0 || known.empty()) return in.u32();
    const uint32_t base = known[in.u8() % known.size()];
    switch (mode % 4) {
        case 1:
            return base;
        case 2:
            return base ^ in.u32();
        default: {
            const uint8_t stream = in.u8();
            return (base & ~uint32_t(C2Param::STREAM_ID_MASK)) |
                   ((uint32_t(stream) << C2Param::STREAM_ID_SHIFT) & C2Param::STREAM_ID_MASK);
        }
    }
}

std::unique_ptr<KX2FuzzParam> KX2FuzzParam::Read(KX2FuzzInput& in,
                                                 const std::vector<uint32_t>& known) {
    const uint32_t index = ReadIndex(in, known);
    uint32_t size = in.u16();
    if (size > kMaxSize) size = kMaxSize;
    return std::make_unique<KX2FuzzParam>(index, size, in);
}

// A size of 3 allocates 8 bytes so that both header words fit, yet the header still says 3 and no
// body is read.
KX2FuzzParam::KX2FuzzParam(uint32_t index, uint32_t size, KX2FuzzInput& body)
    : mDeclaredSize(size), mAllocated(size < sizeof(C2Param) ? sizeof(C2Param) : size) {
    mMemory.reset(new uint8_t[mAllocated]);
    memcpy(mMemory.get(), &size, 4);
    memcpy(mMemory.get() + 4, &index, 4);
    body.fill(mMemory.get() + sizeof(C2Param), mAllocated - sizeof(C2Param));
}

void Touch(const void* data, size_t size) {
    // Volatile makes the compiler keep reads whose sum nobody uses.
    const volatile uint8_t* p = static_cast<const volatile uint8_t*>(data);
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum = uint8_t(sum + p[i]);
    (void)sum;
}

void TouchParam(const C2Param* param) {
    if (!param) return;
    Touch(param, param->size() < sizeof(C2Param) ? sizeof(C2Param) : param->size());
}

}  // namespace kx2fuzz
