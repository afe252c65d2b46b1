// Status codes and the library-wide constant sets.
#pragma once

#include <cstdint>
#include <string>

namespace kx2 {

// The result of nearly every operation. The non-negative values are the
// Codec2 status codes, so a status reaches a Codec2 caller unchanged.
enum KX2Status : int32_t {
    KX2_OK = 0,
    KX2_BAD_STATE = 1,
    KX2_NOT_FOUND = 2,
    KX2_BAD_INDEX = 6,
    KX2_BLOCKING = 11,
    KX2_NO_MEMORY = 12,
    KX2_REFUSED = 13,
    KX2_CORRUPTED = 14,
    KX2_DUPLICATE = 17,
    KX2_NO_INIT = 19,
    KX2_BAD_VALUE = 22,
    KX2_OMITTED = 38,
    KX2_CANNOT_DO = 95,
    KX2_TIMED_OUT = 110,
    KX2_ERROR = -1,
    KX2_BAD_ARG = -2,
};

// Pixel formats used across the library.
struct PixFormat {
    static constexpr uint32_t INVALID = 0;
    static constexpr uint32_t YUV420P = 35;
    static constexpr uint32_t YV12 = 0x32315659;
    static constexpr uint32_t YUV420SP = 265;
    static constexpr uint32_t RGBA8888 = 1;
    static constexpr uint32_t RGBA8888_RAKZ = 0xC2000000;
    static constexpr uint32_t ORNYX_NV12 = 0x7FA30C04;
    static constexpr uint32_t ORNYX_NV12_RAKZ = 0x7FA30C06;
    static constexpr uint32_t TP10 = 0;
    static constexpr uint32_t TP10_RAKZ = 0x7FA30C09;
    static constexpr uint32_t P010 = 287;
    static constexpr uint32_t P010_RAKZ = 292;
    static constexpr uint32_t SURFACE = 0x7F000789;
    static constexpr uint32_t OPAQUE = 34;
    static constexpr uint32_t NV12_ENCODEABLE = 258;

    static const char* Str(uint32_t format);
};

// Buffer-usage bits handed to Codec2 block pools.
struct MemoryUsage {
    static constexpr uint64_t CPU_READ = 0x1;
    static constexpr uint64_t CPU_WRITE = 0x4;
    static constexpr uint64_t HW_CODEC_READ = 0x10000;
    static constexpr uint64_t HW_CODEC_WRITE = 0x20010000;
    static constexpr uint64_t HW_PROTECTED = 0x2;
};

// Bits of a buffer's "flags" info.
struct BufFlag {
    static constexpr uint64_t CSD = 0x1;
    static constexpr uint64_t EOS = 0x2;
    static constexpr uint64_t I = 0x4;
    static constexpr uint64_t CORRUPT = 0x8;
    static constexpr uint64_t INPUT_PENDING = 0x10;  // more outputs follow for the same input
    static constexpr uint64_t EMPTY = 0x20;          // no payload to deliver

    static std::string Str(uint64_t flags);
};

enum class ComponentKind : uint32_t {
    OTHER = 0,
    DECODER = 1,
    ENCODER = 2,
    FILTER = 7,
};

enum class CodecImplType : uint32_t {
    V4L2 = 1,
};

const char* Str(ComponentKind kind);

}  // namespace kx2
