// Host stand-in for the gralloc private handle of the device's display stack.
//
// A private handle is a native handle with two descriptors (the picture memory
// and a small shared region that holds the buffer's display metadata) and
// fifteen integers; together the seventeen words below. Both descriptors are
// memfds, so any holder of the handle can map them.
#pragma once

#include <cutils/native_handle.h>

#include <cstdint>

// Gralloc flag: the picture is stored in the bandwidth-compressed (RAKZ) layout.
#define PRIV_FLAGS_RAKZ 0x08000000

#define PRIV_HANDLE_MAGIC 0x47524C50  // 'GRLP'
#define PRIV_HANDLE_NUM_FDS 2
#define PRIV_HANDLE_NUM_INTS 15
#define PRIV_HANDLE_NUM_WORDS (PRIV_HANDLE_NUM_FDS + PRIV_HANDLE_NUM_INTS)

// Pixel formats gralloc allocates.
enum : uint32_t {
    GRALLOC_FMT_RGBA8888 = 1,
    GRALLOC_FMT_OPAQUE = 34,  // implementation defined: laid out as ORNYX_NV12
    GRALLOC_FMT_YUV420P = 35,
    GRALLOC_FMT_NV12_ENCODEABLE = 258,
    GRALLOC_FMT_YUV420SP = 265,
    GRALLOC_FMT_P010 = 287,
    GRALLOC_FMT_P010_RAKZ = 292,
    GRALLOC_FMT_YV12 = 0x32315659,
    GRALLOC_FMT_SURFACE = 0x7F000789,
    GRALLOC_FMT_ORNYX_NV12 = 0x7FA30C04,
    GRALLOC_FMT_ORNYX_NV12_RAKZ = 0x7FA30C06,
    GRALLOC_FMT_TP10_RAKZ = 0x7FA30C09,
    GRALLOC_FMT_RGBA8888_RAKZ = 0xC2000000u,  // stored as RGBA8888 with PRIV_FLAGS_RAKZ
};

// Size of the metadata region behind `fdMeta`.
#define PRIV_METADATA_REGION_SIZE 4096

struct private_handle_t : public native_handle_t {
    int fd;               // 0: picture memory
    int fdMeta;           // 1: display metadata region
    int magic;            // 2: PRIV_HANDLE_MAGIC
    int flags;            // 3: PRIV_FLAGS_*
    int alignedWidth;     // 4: row stride in pixels
    int alignedHeight;    // 5: slice height in rows
    int width;            // 6
    int height;           // 7
    int format;           // 8: gralloc pixel format
    int layerCount;       // 9
    int usageLo;          // 10
    int usageHi;          // 11
    int idLo;             // 12: process-unique buffer id
    int idHi;             // 13
    int reserved;         // 14
    unsigned int size;    // 15: allocation size in bytes
    unsigned int offset;  // 16: start of the picture within `fd`
};

static_assert(sizeof(private_handle_t) == sizeof(native_handle_t) + PRIV_HANDLE_NUM_WORDS * 4,
              "the private handle words follow the native handle header");

// Layout gralloc gives a picture of one pixel format.
struct GrallocLayout {
    uint32_t stride;       // in pixels (bytes for packed 10-bit formats)
    uint32_t sliceHeight;  // rows
    uint32_t size;         // bytes, a multiple of 4096
    uint32_t format;       // format stored in the handle
    uint32_t flags;        // PRIV_FLAGS_*
};

// The layout of a width x height picture of `format`; false for a format
// gralloc cannot allocate, a zero size, or a size beyond 32 bits.
bool GrallocComputeLayout(uint32_t width, uint32_t height, uint32_t format, GrallocLayout* out);
