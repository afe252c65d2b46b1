// Host stand-in for the GPU 2D blit library libGBL2.so: the entry points and
// the records exchanged with them. Written for this project from what the
// library passes; the library opens the real thing with dlopen and resolves
// every entry point by name, so nothing here is linked into it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Surface bits.
#define GBL_SURFACE_SOURCE 1u
#define GBL_SURFACE_TARGET 2u

// Surface types: creation takes the "create" kinds, updates the "update" kinds.
#define GBL_SURFACE_TYPE_RGB_UPDATE 9u
#define GBL_SURFACE_TYPE_YUV_UPDATE 11u
#define GBL_SURFACE_TYPE_RGB_CREATE 25u
#define GBL_SURFACE_TYPE_YUV_CREATE 27u

// Color formats.
#define GBL_COLOR_NV12 152u
#define GBL_COLOR_YV12 172u
#define GBL_COLOR_I420 173u
#define GBL_COLOR_RGBA8888 0xA14u
#define GBL_COLOR_COMPRESSED 0x800000u  // bandwidth-compressed layout of a format
#define GBL_COLOR_NV12_COMPRESSED 0x800098u
#define GBL_COLOR_TP10_COMPRESSED 0x8000BFu
#define GBL_COLOR_RGBA8888_COMPRESSED 0x800A14u

// Draw flags the library passes (source and target rectangles, scaling).
#define GBL_DRAW_FLAGS 0x0200C010u

// Map flags: GPU read and write.
#define GBL_MAP_READ_WRITE 3u

// An RGB surface: one plane (40 bytes).
typedef struct gbl_rgb_surface_def {
    uint32_t format;
    uint32_t width;
    uint32_t height;
    uint32_t reserved0;
    uint64_t hostAddr;
    uint64_t gpuAddr;
    uint32_t stride;  // bytes
    uint32_t reserved1;
} gbl_rgb_surface_def;

typedef struct gbl_plane_def {
    uint64_t hostAddr;
    uint64_t gpuAddr;
    uint32_t stride;  // bytes
    uint32_t reserved;
} gbl_plane_def;

// A YUV surface: up to three planes (88 bytes).
typedef struct gbl_yuv_surface_def {
    uint32_t format;
    uint32_t width;
    uint32_t height;
    uint32_t reserved0;
    gbl_plane_def planes[3];
} gbl_yuv_surface_def;

typedef struct gbl_rect {
    uint32_t left;
    uint32_t top;
    uint32_t width;   // 16.16 fixed point
    uint32_t height;  // 16.16 fixed point
} gbl_rect;

// One blit (104 bytes).
typedef struct gbl_draw_record {
    uint32_t srcSurfaceId;
    uint32_t reserved0[3];
    uint32_t flags;
    gbl_rect srcRect;
    gbl_rect dstRect;
    uint32_t reserved1[13];
} gbl_draw_record;

#ifdef __cplusplus
static_assert(sizeof(gbl_rgb_surface_def) == 40, "RGB surface definition layout");
static_assert(sizeof(gbl_yuv_surface_def) == 88, "YUV surface definition layout");
static_assert(offsetof(gbl_yuv_surface_def, planes[1].hostAddr) == 40, "YUV plane 1 layout");
static_assert(offsetof(gbl_yuv_surface_def, planes[2].stride) == 80, "YUV plane 2 layout");
static_assert(sizeof(gbl_draw_record) == 104, "draw record layout");
static_assert(offsetof(gbl_draw_record, flags) == 16, "draw record layout");
static_assert(offsetof(gbl_draw_record, srcRect.width) == 28, "draw record layout");
static_assert(offsetof(gbl_draw_record, dstRect.width) == 44, "draw record layout");
#endif

// Every entry point returns 0 on success.
int gblCreateSurface(uint32_t* surfaceId, uint32_t surfaceBits, uint32_t surfaceType,
                     void* surfaceDef);
int gblUpdateSurface(uint32_t surfaceId, uint32_t surfaceBits, uint32_t surfaceType,
                     void* surfaceDef);
int gblReadSurface(uint32_t surfaceId, uint32_t surfaceType, void* surfaceDef);
int gblDraw(uint32_t targetId, uint32_t flags, uint32_t fenceIn, uint32_t fenceOut,
            uint32_t reserved, void* drawRecords, uint32_t drawCount);
int gblFlush(uint32_t targetId);
int gblFinish(uint32_t targetId);
int gblWaitTimestamp(uint32_t targetId, uint64_t timestamp);
int gblDestroySurface(uint32_t surfaceId);
int gblMapAddr(int fd, void* hostPtr, uint32_t length, uint32_t gpuAddrHint, uint32_t flags,
               uint64_t* gpuAddr);
int gblUnMapAddr(uint64_t gpuAddr);

typedef int (*gblCreateSurface_fn)(uint32_t*, uint32_t, uint32_t, void*);
typedef int (*gblUpdateSurface_fn)(uint32_t, uint32_t, uint32_t, void*);
typedef int (*gblReadSurface_fn)(uint32_t, uint32_t, void*);
typedef int (*gblDraw_fn)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void*, uint32_t);
typedef int (*gblFlush_fn)(uint32_t);
typedef int (*gblFinish_fn)(uint32_t);
typedef int (*gblWaitTimestamp_fn)(uint32_t, uint64_t);
typedef int (*gblDestroySurface_fn)(uint32_t);
typedef int (*gblMapAddr_fn)(int, void*, uint32_t, uint32_t, uint32_t, uint64_t*);
typedef int (*gblUnMapAddr_fn)(uint64_t);

#ifdef __cplusplus
}
#endif
