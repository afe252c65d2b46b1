// Reads a fuzz input front to back, little-endian. Past the end every read
// gives zeros, so any byte string is a whole input: a target never has to
// reject one, and a seed file can stop where the rest would be zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kx2fuzz {

class KX2FuzzInput {
  public:
    KX2FuzzInput(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    bool empty() const { return mPos >= mSize; }
    size_t left() const { return mSize - mPos; }

    uint8_t u8() {
        uint8_t v = 0;
        fill(&v, 1);
        return v;
    }
    uint16_t u16() { return uint16_t(u8() | (uint16_t(u8()) << 8)); }
    uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }
    uint64_t u64() { return uint64_t(u32()) | (uint64_t(u32()) << 32); }

    // Copies the next `n` bytes into `out`; what the input lacks is zero.
    void fill(void* out, size_t n) {
        const size_t take = n < left() ? n : left();
        if (take) memcpy(out, mData + mPos, take);
        if (take < n) memset(static_cast<uint8_t*>(out) + take, 0, n - take);
        mPos += take;
    }

    // The next `n` bytes, or fewer at the end.
    std::vector<uint8_t> bytes(size_t n) {
        const size_t take = n < left() ? n : left();
        std::vector<uint8_t> out(mData + mPos, mData + mPos + take);
        mPos += take;
        return out;
    }

    std::vector<uint8_t> rest() { return bytes(left()); }

  private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

}  // namespace kx2fuzz
