// Scanners of AVC and HEVC Annex B byte streams that find how many leading
// bytes of an encoder's first output the parameter-set units occupy (the
// codec-specific data a client receives separately).
//
// Units start with the four-byte start code 00 00 00 01 (a three-byte start
// code is not recognised), followed by a two-byte NAL header. Nothing is read
// beyond the given length.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/KX2Types.h"

namespace kx2 {

// Type value that stands for "no next unit".
constexpr uint16_t kNalTypeNone = 0xFFFF;

// Measures the unit at the start of `data`: its size (up to the next start
// code, or the end), its type and the type of the unit after it (kNalTypeNone
// when none follows). KX2_BAD_ARG for a null pointer or fewer than 6 bytes,
// KX2_CORRUPTED when `data` does not start with a start code.
KX2Status _FindNAL(const uint8_t* data, uint32_t length, uint32_t* size, uint16_t* type,
                   uint16_t* next, const std::function<uint16_t(uint16_t)>& extractType);

// Sums the sizes of the leading units while parameter sets follow. KX2_OK when
// a parameter set was among them, else KX2_NOT_FOUND; KX2_BAD_ARG for null
// pointers. On failure `headerSize` holds what was counted so far.
KX2Status _FindHeaders(const uint8_t* data, uint32_t length, uint32_t* headerSize,
                       const std::function<bool(uint32_t)>& isHeader,
                       const std::function<uint16_t(uint16_t)>& extractType,
                       const std::function<const char*(uint16_t)>& typeName);

namespace detail {
// The start-code search has one form per instruction set the processor runs
// (0 is the portable one); they must agree. The offset of the first start code
// in [from, limit) of `data`, or `limit`; limit + 4 bytes must be readable.
uint32_t StartCodeScanCount();
uint32_t FindStartCodeWith(uint32_t scan, const uint8_t* data, uint32_t from, uint32_t limit);
}  // namespace detail

class KX2AVCStreamParser {
  public:
    static KX2Status FindNAL(const uint8_t* data, uint32_t length, uint32_t* size, uint16_t* type,
                             uint16_t* next);
    static KX2Status FindHeaders(const uint8_t* data, uint32_t length, uint32_t* headerSize);
    static uint16_t ExtractNalType(uint16_t header) { return (header >> 8) & 0x1F; }
    static const char* NalTypeStr(uint16_t type);
};

class KX2HEVCStreamParser {
  public:
    static KX2Status FindNAL(const uint8_t* data, uint32_t length, uint32_t* size, uint16_t* type,
                             uint16_t* next);
    static KX2Status FindHeaders(const uint8_t* data, uint32_t length, uint32_t* headerSize);
    static uint16_t ExtractNalType(uint16_t header) { return (header >> 9) & 0x3F; }
    static const char* NalTypeStr(uint16_t type);
};

}  // namespace kx2
