// libGBL2.so stand-in: surfaces, GPU mappings and blits done on the CPU.
//
// A "GPU address" is a token handed out by gblMapAddr for a host range; a
// surface plane is usable only when its host and GPU addresses name the same
// bytes of one live mapping and the whole plane fits in it, so a caller that
// points a plane past what it mapped gets an error instead of a stray write.
// Bandwidth-compressed formats are laid out as their plain form, with the
// strides and plane positions the caller gives; their rows are those of the
// device's capture layouts (kx2host/capture_layout.h), which the video driver
// writes.
#include "gbl2.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "call_recorder.h"
#include "kx2host/capture_layout.h"

namespace {

using kx2host::CallRecorder;
using kx2host::Tp10RowBytes;
using kx2host::Tp10Sample;

// Emulates GPU blits by keeping surface definitions and address mappings in tables and copying
// pixels on the CPU. A caller maps host memory, creates or updates surfaces that name those
// addresses, and draws; the planes are checked against the live mappings only at the draw. A draw
// turns both surfaces into views, reads the source into a Picture, converts it to YUV and writes
// the target. One process-wide State holds the tables under its own lock, and the recorder has a
// separate lock; the two are not held together. Each entry point consults the recorder first and
// logs its outcome last.
struct Surface {
    uint32_t bits;
    bool yuv;
    gbl_rgb_surface_def rgb;
    gbl_yuv_surface_def yuvDef;
};

// One live range: `length` bytes at host address `host`, known to callers as `gpu`. The map is
// keyed by the same `gpu` value.
struct Mapping {
    uint64_t gpu;
    uint64_t host;
    uint32_t length;
};

struct State {
    std::mutex lock;
    std::map<uint32_t, Surface> surfaces;
    std::map<uint64_t, Mapping> mappings;
    // Ids start at 1 and go up by one, so a logged id of 0 marks a create call that made no
    // surface.
    uint32_t nextSurfaceId = 1;
    // The first address lies above the 32-bit range, so one cut down to 32 bits falls below every
    // mapping and is rejected.
    uint64_t nextGpuAddr = 0x4000000000ull;
    CallRecorder recorder;
};

State& S() {
    static State* state = new State();  // never destroyed: calls may come at exit
    return *state;
}

// Goes through uintptr_t so that a 32-bit pointer is widened with zeros.
uint64_t Ptr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Gives the number of record bytes to log: 40 for RGB types, 88 for YUV types. An unknown type
// gives 0, so nothing is read through the caller's pointer.
size_t RecordSizeFor(uint32_t type) {
    switch (type) {
        case GBL_SURFACE_TYPE_RGB_CREATE:
        case GBL_SURFACE_TYPE_RGB_UPDATE:
            return sizeof(gbl_rgb_surface_def);
        case GBL_SURFACE_TYPE_YUV_CREATE:
        case GBL_SURFACE_TYPE_YUV_UPDATE:
            return sizeof(gbl_yuv_surface_def);
        default:
            return 0;
    }
}

// Rows and bytes per row of each plane of a format.
struct PlaneGeom {
    // Both values count picture data only; the padding between rows comes from the surface's
    // stride.
    uint32_t rows;
    uint32_t rowBytes;
};

// Returns the number of planes filled in, or 0 for an unknown color. Chroma sizes round down: a
// 5x5 NV12 picture has five luma rows of 5 bytes and two chroma rows of 4, so the last column and
// row have no chroma of their own.
int Geometry(uint32_t color, uint32_t w, uint32_t h, PlaneGeom out[3]) {
    switch (color) {
        case GBL_COLOR_NV12:
        case GBL_COLOR_NV12_COMPRESSED:
            out[0] = {h, w};
            out[1] = {h / 2, 2 * (w / 2)};
            return 2;
        case GBL_COLOR_TP10_COMPRESSED:
            out[0] = {h, Tp10RowBytes(w)};
            out[1] = {h / 2, Tp10RowBytes(2 * (w / 2))};
            return 2;
        case GBL_COLOR_YV12:
        case GBL_COLOR_I420:
            out[0] = {h, w};
            out[1] = {h / 2, w / 2};
            out[2] = {h / 2, w / 2};
            return 3;
        case GBL_COLOR_RGBA8888:
        case GBL_COLOR_RGBA8888_COMPRESSED:
            out[0] = {h, 4 * w};
            return 1;
        default:
            return 0;
    }
}

// Must agree with Geometry: a YUV color added there but not here would be refused by ViewOf on a
// YUV surface.
bool IsYuvColor(uint32_t color) {
    return color == GBL_COLOR_NV12 || color == GBL_COLOR_NV12_COMPRESSED ||
           color == GBL_COLOR_TP10_COMPRESSED || color == GBL_COLOR_YV12 || color == GBL_COLOR_I420;
}

// A plane as the blit sees it: host bytes checked against a mapping.
struct Plane {
    uint8_t* data;
    uint32_t stride;
};

// Checks that host and GPU address name the same bytes of one mapping and
// that the plane fits; the caller holds the lock.
bool CheckPlane(const State& st, uint64_t host, uint64_t gpu, uint32_t stride, PlaneGeom g) {
    // A plane without bytes passes whatever its addresses are, as with the chroma of a picture one
    // row high. Its data pointer must then not be read.
    if (g.rows == 0 || g.rowBytes == 0) return true;
    if (stride < g.rowBytes) return false;
    // The last row needs no padding: 4 rows of 100 bytes at stride 128 take 3 * 128 + 100 = 484
    // bytes. The 64-bit product keeps large planes from wrapping.
    uint64_t extent = uint64_t(g.rows - 1) * stride + g.rowBytes;
    for (const auto& [start, m] : st.mappings) {
        // The order of the two tests matters, because the unsigned subtraction would wrap if `gpu`
        // lay below the mapping.
        if (gpu < m.gpu || gpu - m.gpu >= m.length) continue;
        uint64_t delta = gpu - m.gpu;
        // Ranges do not overlap, so the first one holding the address decides. A plane 1024 bytes
        // into a 4096-byte mapping must have its host address 1024 past the start and an extent of
        // at most 3072. Subtracting on the right avoids an overflowing sum.
        return host == m.host + delta && extent <= m.length - delta;
    }
    return false;
}

// Holds raw pointers into mapped host memory, so it is valid only while the state lock is held and
// the mappings stay live.
struct SurfaceView {
    uint32_t color, width, height;
    int planeCount;
    Plane planes[3];
    PlaneGeom geom[3];
};

// Brings both kinds of surface to one form and checks it for a blit; the caller holds the lock.
// Returns -EINVAL when the format is unknown or does not match the surface's kind, and -EFAULT
// when a plane fails CheckPlane. After an error the view may be partly filled and must not be
// used.
int ViewOf(const State& st, const Surface& s, SurfaceView* v) {
    uint64_t hosts[3] = {}, gpus[3] = {};
    uint32_t strides[3] = {};
    if (s.yuv) {
        v->color = s.yuvDef.format;
        v->width = s.yuvDef.width;
        v->height = s.yuvDef.height;
        for (int i = 0; i < 3; ++i) {
            hosts[i] = s.yuvDef.planes[i].hostAddr;
            gpus[i] = s.yuvDef.planes[i].gpuAddr;
            strides[i] = s.yuvDef.planes[i].stride;
        }
    } else {
        v->color = s.rgb.format;
        v->width = s.rgb.width;
        v->height = s.rgb.height;
        hosts[0] = s.rgb.hostAddr;
        gpus[0] = s.rgb.gpuAddr;
        strides[0] = s.rgb.stride;
    }
    v->planeCount = Geometry(v->color, v->width, v->height, v->geom);
    if (v->planeCount == 0 || IsYuvColor(v->color) != s.yuv) return -EINVAL;
    // Only the planes that the format uses are checked, so leftover values in the third plane of
    // an NV12 record do no harm.
    for (int i = 0; i < v->planeCount; ++i) {
        if (!CheckPlane(st, hosts[i], gpus[i], strides[i], v->geom[i])) return -EFAULT;
        v->planes[i] = {reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(hosts[i])), strides[i]};
    }
    return 0;
}

// A picture between reading and writing: 8-bit 4:2:0 or RGBA.
struct Picture {
    // Selects which vectors hold the picture: `rgba` when true, otherwise `y`, `u` and `v`. Rows
    // are packed without padding.
    bool rgb = false;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> y, u, v, rgba;
};

uint8_t Clamp(int x) { return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); }

// BT.601 limited range.
uint8_t LumaOf(const uint8_t* p) {
    // Adding 128 before the shift rounds to nearest. White gives (220 * 255 + 128) >> 8 = 219,
    // plus 16 is 235; black gives 16.
    return Clamp(((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16);
}
// The weights sum to zero, so grey gives 128. Pure blue gives (112 * 255 + 128) >> 8 = 112, plus
// 128 is 240. The result stays an int so that ToYuv can sum four of them before rounding.
int CbOf(const uint8_t* p) { return ((-38 * p[0] - 74 * p[1] + 112 * p[2] + 128) >> 8) + 128; }
int CrOf(const uint8_t* p) { return ((112 * p[0] - 94 * p[1] - 18 * p[2] + 128) >> 8) + 128; }

// Copies the source into packed rows, dropping the stride padding. The view must have passed
// ViewOf, since neither sizes nor pointers are checked again here.
void Read(const SurfaceView& s, Picture* pic) {
    uint32_t w = s.width, h = s.height, cw = w / 2, ch = h / 2;
    pic->w = w;
    pic->h = h;
    if (s.color == GBL_COLOR_RGBA8888 || s.color == GBL_COLOR_RGBA8888_COMPRESSED) {
        pic->rgb = true;
        pic->rgba.resize(size_t(w) * h * 4);
        for (uint32_t r = 0; r < h; ++r)
            memcpy(&pic->rgba[size_t(r) * w * 4], s.planes[0].data + size_t(r) * s.planes[0].stride,
                   size_t(w) * 4);
        return;
    }
    pic->y.resize(size_t(w) * h);
    pic->u.resize(size_t(cw) * ch);
    pic->v.resize(size_t(cw) * ch);
    // The shift by two brings samples of up to 1023 into a byte, so 940 becomes 235; the low two
    // bits are dropped without rounding.
    if (s.color == GBL_COLOR_TP10_COMPRESSED) {
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c)
                pic->y[size_t(r) * w + c] =
                    uint8_t(Tp10Sample(s.planes[0].data + size_t(r) * s.planes[0].stride, c) >> 2);
        for (uint32_t r = 0; r < ch; ++r) {
            const uint8_t* row = s.planes[1].data + size_t(r) * s.planes[1].stride;
            // Cb and Cr alternate within the row, so pixel pair c has its samples at 2c and 2c +
            // 1.
            for (uint32_t c = 0; c < cw; ++c) {
                pic->u[size_t(r) * cw + c] = uint8_t(Tp10Sample(row, 2 * c) >> 2);
                pic->v[size_t(r) * cw + c] = uint8_t(Tp10Sample(row, 2 * c + 1) >> 2);
            }
        }
        return;
    }
    for (uint32_t r = 0; r < h; ++r)
        memcpy(&pic->y[size_t(r) * w], s.planes[0].data + size_t(r) * s.planes[0].stride, w);
    if (s.color == GBL_COLOR_NV12 || s.color == GBL_COLOR_NV12_COMPRESSED) {
        for (uint32_t r = 0; r < ch; ++r) {
            const uint8_t* row = s.planes[1].data + size_t(r) * s.planes[1].stride;
            for (uint32_t c = 0; c < cw; ++c) {
                pic->u[size_t(r) * cw + c] = row[2 * c];
                pic->v[size_t(r) * cw + c] = row[2 * c + 1];
            }
        }
        return;
    }
    // YV12 carries Cr before Cb, I420 Cb before Cr.
    const Plane& cb = s.color == GBL_COLOR_YV12 ? s.planes[2] : s.planes[1];
    const Plane& cr = s.color == GBL_COLOR_YV12 ? s.planes[1] : s.planes[2];
    for (uint32_t r = 0; r < ch; ++r) {
        memcpy(&pic->u[size_t(r) * cw], cb.data + size_t(r) * cb.stride, cw);
        memcpy(&pic->v[size_t(r) * cw], cr.data + size_t(r) * cr.stride, cw);
    }
}

// Does nothing for a picture that is already YUV, so DrawLocked can call it for every source. The
// `rgba` bytes stay allocated, but clearing `rgb` marks the planes as the valid content.
void ToYuv(Picture* pic) {
    if (!pic->rgb) return;
    uint32_t w = pic->w, h = pic->h, cw = w / 2, ch = h / 2;
    pic->y.resize(size_t(w) * h);
    pic->u.resize(size_t(cw) * ch);
    pic->v.resize(size_t(cw) * ch);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c)
            pic->y[size_t(r) * w + c] = LumaOf(&pic->rgba[(size_t(r) * w + c) * 4]);
    // Chroma of a 2x2 block: the rounded mean of its four samples.
    for (uint32_t r = 0; r < ch; ++r) {
        for (uint32_t c = 0; c < cw; ++c) {
            int cbSum = 0, crSum = 0;
            for (uint32_t dy = 0; dy < 2; ++dy)
                for (uint32_t dx = 0; dx < 2; ++dx) {
                    // Both coordinates stay inside the picture because cw and ch round down: at
                    // width 5 the last block starts at column 2 and ends at column 3, leaving
                    // column 4 out of the chroma.
                    const uint8_t* p = &pic->rgba[(size_t(2 * r + dy) * w + 2 * c + dx) * 4];
                    cbSum += CbOf(p);
                    crSum += CrOf(p);
                }
            // Adding 2 before dividing by four rounds to nearest: 128, 128, 128 and 130 sum to
            // 514, and 516 >> 2 is 129.
            pic->u[size_t(r) * cw + c] = Clamp((cbSum + 2) >> 2);
            pic->v[size_t(r) * cw + c] = Clamp((crSum + 2) >> 2);
        }
    }
    pic->rgb = false;
}

// Indexes the picture by the target's size, so it relies on DrawLocked having found both sizes
// equal and on ToYuv having run. Bytes between the end of a row and the next stride are left as
// they were.
int Write(const Picture& pic, const SurfaceView& d) {
    uint32_t w = d.width, h = d.height, cw = w / 2, ch = h / 2;
    switch (d.color) {
        case GBL_COLOR_NV12:
        case GBL_COLOR_NV12_COMPRESSED:
            for (uint32_t r = 0; r < h; ++r)
                memcpy(d.planes[0].data + size_t(r) * d.planes[0].stride, &pic.y[size_t(r) * w], w);
            for (uint32_t r = 0; r < ch; ++r) {
                uint8_t* row = d.planes[1].data + size_t(r) * d.planes[1].stride;
                for (uint32_t c = 0; c < cw; ++c) {
                    row[2 * c] = pic.u[size_t(r) * cw + c];
                    row[2 * c + 1] = pic.v[size_t(r) * cw + c];
                }
            }
            return 0;
        case GBL_COLOR_YV12:
        case GBL_COLOR_I420: {
            // The same choice as in Read, so a blit from I420 to YV12 swaps the order of the
            // planes but not the colors.
            const Plane& cb = d.color == GBL_COLOR_YV12 ? d.planes[2] : d.planes[1];
            const Plane& cr = d.color == GBL_COLOR_YV12 ? d.planes[1] : d.planes[2];
            for (uint32_t r = 0; r < h; ++r)
                memcpy(d.planes[0].data + size_t(r) * d.planes[0].stride, &pic.y[size_t(r) * w], w);
            for (uint32_t r = 0; r < ch; ++r) {
                memcpy(cb.data + size_t(r) * cb.stride, &pic.u[size_t(r) * cw], cw);
                memcpy(cr.data + size_t(r) * cr.stride, &pic.v[size_t(r) * cw], cw);
            }
            return 0;
        }
        // RGBA and TP10 surfaces pass ViewOf and serve as sources, but as targets they end here
        // with nothing written.
        default:
            return -EINVAL;  // no blit into this format
    }
}

// Performs one record with the state lock held by the caller. A missing surface gives -ENOENT and
// a surface created for the other role gives -EINVAL. Rectangle sizes are compared in 16.16 fixed
// point, so a width of 1280 must arrive as 0x5000000. A refused record leaves the target's pixels
// untouched.
int DrawLocked(State& st, uint32_t targetId, const gbl_draw_record& rec) {
    auto src = st.surfaces.find(rec.srcSurfaceId);
    auto dst = st.surfaces.find(targetId);
    if (src == st.surfaces.end() || dst == st.surfaces.end()) return -ENOENT;
    if (!(src->second.bits & GBL_SURFACE_SOURCE) || !(dst->second.bits & GBL_SURFACE_TARGET))
        return -EINVAL;
    SurfaceView s{}, d{};
    int err = ViewOf(st, src->second, &s);
    if (err == 0) err = ViewOf(st, dst->second, &d);
    if (err != 0) return err;
    // No scaling or cropping: the rectangles are the whole of both surfaces.
    if (s.width != d.width || s.height != d.height || rec.srcRect.left || rec.srcRect.top ||
        rec.dstRect.left || rec.dstRect.top || rec.srcRect.width != (s.width << 16) ||
        rec.srcRect.height != (s.height << 16) || rec.dstRect.width != (d.width << 16) ||
        rec.dstRect.height != (d.height << 16))
        return -EINVAL;
    // The whole source is read before the first target byte is written, so source and target may
    // share memory.
    Picture pic;
    Read(s, &pic);
    ToYuv(&pic);
    return Write(pic, d);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int gblCreateSurface(uint32_t* surfaceId,
                                                            uint32_t surfaceBits,
                                                            uint32_t surfaceType, void* def) {
    State& st = S();
    int status = 0;
    uint32_t id = 0;
    // Computed even for a call that is going to fail, because failed calls are logged with their
    // record too.
    size_t recSize = RecordSizeFor(surfaceType);
    if (!st.recorder.shouldFail("gblCreateSurface", &status)) {
        // A surface is either source or target; both bits together are refused. The plane
        // addresses are not looked at, so a bad one shows up only at the draw.
        if (!surfaceId || !def ||
            (surfaceType != GBL_SURFACE_TYPE_RGB_CREATE &&
             surfaceType != GBL_SURFACE_TYPE_YUV_CREATE) ||
            (surfaceBits != GBL_SURFACE_SOURCE && surfaceBits != GBL_SURFACE_TARGET)) {
            status = -EINVAL;
        } else {
            Surface s{};
            s.bits = surfaceBits;
            s.yuv = surfaceType == GBL_SURFACE_TYPE_YUV_CREATE;
            // The definition is copied, so the caller may free or change its record afterwards; a
            // change takes effect only through gblUpdateSurface.
            if (s.yuv)
                memcpy(&s.yuvDef, def, sizeof(s.yuvDef));
            else
                memcpy(&s.rgb, def, sizeof(s.rgb));
            std::lock_guard<std::mutex> l(st.lock);
            id = st.nextSurfaceId++;
            st.surfaces[id] = s;
            *surfaceId = id;
        }
    }
    // The log copies the record whatever the status, so a non-null `def` must be readable for the
    // full size that its type implies.
    st.recorder.record("gblCreateSurface", {surfaceBits, surfaceType, id}, def, def ? recSize : 0,
                       status);
    return status;
}

__attribute__((visibility("default"))) int gblUpdateSurface(uint32_t surfaceId,
                                                            uint32_t surfaceBits,
                                                            uint32_t surfaceType, void* def) {
    State& st = S();
    int status = 0;
    size_t recSize = RecordSizeFor(surfaceType);
    if (!st.recorder.shouldFail("gblUpdateSurface", &status)) {
        std::lock_guard<std::mutex> l(st.lock);
        auto it = st.surfaces.find(surfaceId);
        // An update replaces the whole definition, format and addresses included, but cannot
        // change the role or turn an RGB surface into a YUV one; such a mismatch gives -EINVAL and
        // keeps the old definition.
        bool yuv = surfaceType == GBL_SURFACE_TYPE_YUV_UPDATE;
        if (it == st.surfaces.end()) {
            status = -ENOENT;
        } else if (!def || it->second.bits != surfaceBits ||
                   (surfaceType != GBL_SURFACE_TYPE_RGB_UPDATE && !yuv) || yuv != it->second.yuv) {
            status = -EINVAL;
        } else if (yuv) {
            memcpy(&it->second.yuvDef, def, sizeof(gbl_yuv_surface_def));
        } else {
            memcpy(&it->second.rgb, def, sizeof(gbl_rgb_surface_def));
        }
    }
    st.recorder.record("gblUpdateSurface", {surfaceId, surfaceBits, surfaceType}, def,
                       def ? recSize : 0, status);
    return status;
}

__attribute__((visibility("default"))) int gblReadSurface(uint32_t surfaceId, uint32_t surfaceType,
                                                          void* def) {
    State& st = S();
    int status = 0;
    if (!st.recorder.shouldFail("gblReadSurface", &status)) {
        std::lock_guard<std::mutex> l(st.lock);
        auto it = st.surfaces.find(surfaceId);
        // How many bytes are written depends on the surface's own kind and not on `surfaceType`,
        // so `def` must have room for 88 bytes when the surface is YUV. A null `def` shares
        // -ENOENT with an unknown id.
        if (it == st.surfaces.end() || !def)
            status = -ENOENT;
        else if (it->second.yuv)
            memcpy(def, &it->second.yuvDef, sizeof(gbl_yuv_surface_def));
        else
            memcpy(def, &it->second.rgb, sizeof(gbl_rgb_surface_def));
    }
    st.recorder.record("gblReadSurface", {surfaceId, surfaceType}, nullptr, 0, status);
    return status;
}

__attribute__((visibility("default"))) int gblDraw(uint32_t targetId, uint32_t flags,
                                                   uint32_t fenceIn, uint32_t fenceOut,
                                                   uint32_t reserved, void* records,
                                                   uint32_t count) {
    State& st = S();
    int status = 0;
    if (!st.recorder.shouldFail("gblDraw", &status)) {
        if (!records || count == 0 || count > 16) {
            status = -EINVAL;
        } else {
            std::lock_guard<std::mutex> l(st.lock);
            const auto* recs = static_cast<const gbl_draw_record*>(records);
            // Stops at the first record that fails; blits of earlier records stay in the target.
            // The flags tested are those inside each record, while the `flags` argument is only
            // logged.
            for (uint32_t i = 0; i < count && status == 0; ++i) {
                if (recs[i].flags != GBL_DRAW_FLAGS)
                    status = -EINVAL;
                else
                    status = DrawLocked(st, targetId, recs[i]);
            }
        }
    }
    // The same limit of 16 bounds the copy into the log, so a rejected large count does not cause
    // a long read.
    size_t recSize = records && count <= 16 ? count * sizeof(gbl_draw_record) : 0;
    st.recorder.record("gblDraw", {targetId, flags, fenceIn, fenceOut, reserved, count}, records,
                       recSize, status);
    return status;
}

__attribute__((visibility("default"))) int gblFlush(uint32_t targetId) {
    State& st = S();
    int status = 0;
    // The return value can be ignored because `status` changes only when a failure is armed. The
    // surface id is not checked, so an unknown one still gives 0.
    st.recorder.shouldFail("gblFlush", &status);
    st.recorder.record("gblFlush", {targetId}, nullptr, 0, status);
    return status;
}

// Blits finish inside gblDraw; waiting only checks the surface.
__attribute__((visibility("default"))) int gblFinish(uint32_t targetId) {
    State& st = S();
    int status = 0;
    if (!st.recorder.shouldFail("gblFinish", &status)) {
        std::lock_guard<std::mutex> l(st.lock);
        if (st.surfaces.count(targetId) == 0) status = -ENOENT;
    }
    st.recorder.record("gblFinish", {targetId}, nullptr, 0, status);
    return status;
}

__attribute__((visibility("default"))) int gblWaitTimestamp(uint32_t targetId, uint64_t timestamp) {
    State& st = S();
    int status = 0;
    // No timestamp is compared, since a blit is already complete when gblDraw returns.
    st.recorder.shouldFail("gblWaitTimestamp", &status);
    st.recorder.record("gblWaitTimestamp", {targetId, timestamp}, nullptr, 0, status);
    return status;
}

__attribute__((visibility("default"))) int gblDestroySurface(uint32_t surfaceId) {
    State& st = S();
    int status = 0;
    if (!st.recorder.shouldFail("gblDestroySurface", &status)) {
        std::lock_guard<std::mutex> l(st.lock);
        // Erasing reports whether the id existed, so a second destroy gives -ENOENT. Mappings used
        // by the surface stay until gblUnMapAddr is called.
        if (st.surfaces.erase(surfaceId) == 0) status = -ENOENT;
    }
    st.recorder.record("gblDestroySurface", {surfaceId}, nullptr, 0, status);
    return status;
}

__attribute__((visibility("default"))) int gblMapAddr(int fd, void* hostPtr, uint32_t length,
                                                      uint32_t hint, uint32_t flags,
                                                      uint64_t* gpuAddr) {
    State& st = S();
    int status = 0;
    uint64_t addr = 0;
    if (!st.recorder.shouldFail("gblMapAddr", &status)) {
        // The descriptor only has to be non-negative; the range itself is taken from `hostPtr` and
        // `length`. The address hint has no effect beyond the log.
        if (fd < 0 || !hostPtr || length == 0 || !gpuAddr || flags != GBL_MAP_READ_WRITE) {
            status = -EINVAL;
        } else {
            std::lock_guard<std::mutex> l(st.lock);
            addr = st.nextGpuAddr;
            // Keep the ranges apart so that one never reaches into the next.
            st.nextGpuAddr += (uint64_t(length) + 0xFFFFF) & ~0xFFFFFull;
            // Adds a gap of 1 MiB after the rounded length: mapping 0x1000 bytes at 0x4000000000
            // puts the next mapping at 0x4000200000. An overrun lands in the gap and matches
            // nothing.
            st.nextGpuAddr += 0x100000;
            st.mappings[addr] = {addr, Ptr(hostPtr), length};
            *gpuAddr = addr;
        }
    }
    st.recorder.record("gblMapAddr",
                       {uint64_t(int64_t(fd)), Ptr(hostPtr), length, hint, flags, addr}, nullptr, 0,
                       status);
    return status;
}

__attribute__((visibility("default"))) int gblUnMapAddr(uint64_t gpuAddr) {
    State& st = S();
    int status = 0;
    if (!st.recorder.shouldFail("gblUnMapAddr", &status)) {
        std::lock_guard<std::mutex> l(st.lock);
        // Needs the exact address that gblMapAddr returned; one inside the range gives -ENOENT.
        // Surfaces may still name the range, but their planes then fail CheckPlane at the next
        // draw.
        if (st.mappings.erase(gpuAddr) == 0) status = -ENOENT;
    }
    st.recorder.record("gblUnMapAddr", {gpuAddr}, nullptr, 0, status);
    return status;
}

}  // extern "C"

namespace kx2host {

__attribute__((visibility("default"))) std::vector<GpuCall> GblCalls() {
    return S().recorder.calls();
}

__attribute__((visibility("default"))) std::vector<std::string> GblCallNames() {
    std::vector<std::string> names;
    // Walks a copy of the log, so calls recorded meanwhile do not disturb the loop.
    for (const GpuCall& c : S().recorder.calls()) names.push_back(c.name);
    return names;
}

__attribute__((visibility("default"))) void GblFailCall(const std::string& name, int status,
                                                        int skip, int times) {
    S().recorder.fail(name, status, skip, times);
}

__attribute__((visibility("default"))) void GblResetCalls() { S().recorder.reset(); }

__attribute__((visibility("default"))) size_t GblLiveSurfaces() {
    // Takes the state lock because other threads may be creating or destroying surfaces while the
    // count is read.
    std::lock_guard<std::mutex> l(S().lock);
    return S().surfaces.size();
}

__attribute__((visibility("default"))) size_t GblLiveMappings() {
    std::lock_guard<std::mutex> l(S().lock);
    return S().mappings.size();
}

}  // namespace kx2host

extern "C" __attribute__((visibility("default"))) size_t kx2hostGblLiveSurfaces() {
    return kx2host::GblLiveSurfaces();
}

extern "C" __attribute__((visibility("default"))) size_t kx2hostGblLiveMappings() {
    return kx2host::GblLiveMappings();
}
