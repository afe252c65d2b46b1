// A client's Codec2 parameter made of fuzz bytes. Its memory is a heap block
// of exactly the size its header declares (never less than the 8-byte header
// itself), so the sanitizers see any read or write past the end of what the
// client handed in.
//
// Encoding of one parameter in an input:
//   index (see ReadIndex), u16 declared size (at most kMaxSize), then the
//   declared size less 8 bytes of body (zeros where the input ends).
// Encoding of one index:
//   u8 mode; mode % 4 = 0: a raw u32 follows; 1: u8 k, the k-th known index;
//   2: u8 k and u32 x, the k-th known index XOR x (other directions, kinds,
//   streams); 3: u8 k and u8 s, the k-th known index on stream s.
#pragma once

#include <C2Param.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/KX2FuzzInput.h"

namespace kx2fuzz {

class KX2FuzzParam {
  public:
    static constexpr uint32_t kMaxSize = 4096;

    // The next parameter of `in`; `known` are the indices worth aiming at.
    static std::unique_ptr<KX2FuzzParam> Read(KX2FuzzInput& in, const std::vector<uint32_t>& known);
    static uint32_t ReadIndex(KX2FuzzInput& in, const std::vector<uint32_t>& known);

    KX2FuzzParam(uint32_t index, uint32_t size, KX2FuzzInput& body);

    C2Param* get() { return reinterpret_cast<C2Param*>(mMemory.get()); }
    uint32_t declaredSize() const { return mDeclaredSize; }
    uint32_t allocated() const { return mAllocated; }

  private:
    std::unique_ptr<uint8_t[]> mMemory;
    uint32_t mDeclaredSize;
    uint32_t mAllocated;
};

// Reads every byte of a parameter the library handed out, as far as its
// header says: one that claims more than it holds shows in the sanitizers.
void TouchParam(const C2Param* param);
// Reads `size` bytes at `data` (for the same purpose).
void Touch(const void* data, size_t size);

}  // namespace kx2fuzz
