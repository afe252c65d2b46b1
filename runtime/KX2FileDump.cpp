#define LOG_TAG "FileDump"

#include "runtime/KX2FileDump.h"

#include <C2Buffer.h>
#include <C2Param.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "runtime/KX2Log.h"

#ifndef KX2_DUMP_DIR
#define KX2_DUMP_DIR "/data/vendor/media/kx2/"
#endif

namespace kx2 {

namespace {

constexpr const char* kDumpDir = KX2_DUMP_DIR;

// Core index of the codec-specific-data parameter; its payload follows the
// 8-byte parameter header.
constexpr uint32_t kCsdCoreIndex = 0x10809;
constexpr size_t kParamHeaderSize = 8;

struct MimeExt {
    const char* mime;
    const char* ext;
};

constexpr MimeExt kMimeExts[] = {
    {"video/avc", "264"},           {"video/hevc", "265"}, {"video/x-vnd.on2.vp8", "ivf"},
    {"video/x-vnd.on2.vp9", "ivf"}, {"video/mpeg2", "ps"}, {"video/mp4v-es", "m4v"},
    {"video/raw", "yuv"},
};

constexpr uint64_t AlignUp(uint64_t x, uint64_t n) { return (x + n - 1) / n * n; }
constexpr uint64_t CeilDiv(uint64_t x, uint64_t n) { return (x + n - 1) / n; }

bool IsCompressedLayout(uint32_t format) {
    return format == PixFormat::ORNYX_NV12_RAKZ || format == PixFormat::TP10_RAKZ ||
           format == PixFormat::RGBA8888_RAKZ;
}

bool IsRgb(uint32_t format) {
    return format == PixFormat::RGBA8888 || format == PixFormat::RGBA8888_RAKZ;
}

// One run of rows read from a picture mapping.
struct Plane {
    uint64_t start;  // from the start of the picture
    uint64_t rows;
    uint64_t rowBytes;
    uint64_t pitch;
};

// The visible rows of a picture, plane by plane; an empty list means "the
// whole mapping in one piece".
std::vector<Plane> VisiblePlanes(uint32_t format, uint64_t w, uint64_t h, uint64_t s) {
    switch (format) {
        case PixFormat::RGBA8888:
            return {{0, h, 4 * w, 4 * s}};
        case PixFormat::YV12: {
            uint64_t pitch = AlignUp(w, 16);
            return {{0, h, w, pitch}, {h * pitch, h, w / 2, AlignUp(w / 2, 16)}};
        }
        case PixFormat::ORNYX_NV12: {
            uint64_t pitch = AlignUp(w, 128);
            std::vector<Plane> planes{{0, h, w, pitch}};
            if (h > 1) planes.push_back({AlignUp(h, 32) * pitch, h / 2, w, pitch});
            return planes;
        }
        case PixFormat::YUV420SP:
        case PixFormat::YUV420P: {
            std::vector<Plane> planes{{0, h, w, w}};
            if (h > 1) planes.push_back({h * w, h / 2, w, w});
            return planes;
        }
        default:
            return {};
    }
}

// Formats a path into a name field, cut to its 127 characters.
template <size_t N>
void FormatName(char (&out)[N], const char* fmt, ...) __attribute__((format(printf, 2, 3)));
template <size_t N>
void FormatName(char (&out)[N], const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vsnprintf(out, N, fmt, args);
    va_end(args);
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

KX2Status KX2FileDump::Create(const std::string& mime, uint32_t id, const std::string& name,
                              std::unique_ptr<KX2FileDump>* out) {
    if (!out) return KX2_BAD_ARG;
    out->reset(new KX2FileDump(mime, id, true, name, ""));
    return KX2_OK;
}

KX2Status KX2FileDump::Create(const std::string& mime, const std::string& fileName,
                              std::unique_ptr<KX2FileDump>* out) {
    if (!out) return KX2_BAD_ARG;
    out->reset(new KX2FileDump(mime, 0, false, "", fileName));
    return KX2_OK;
}

KX2FileDump::KX2FileDump(const std::string& mime, uint32_t id, bool generated,
                         const std::string& name, const std::string& fileName)
    : mName(name), mId(id), mGenerated(generated), mExtension(ExtForMime(mime)) {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    snprintf(mTimeStamp, sizeof(mTimeStamp), "%02d%02d%02d_%02d%02d%02d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    FormatName(mFileName, "%s", fileName.c_str());
    if (mGenerated) {
        KX2_LOGI("Created File dump(%s_%s) for mime(%s)", mName.c_str(), mTimeStamp, mime.c_str());
    } else {
        KX2_LOGI("Created File dump: %s", mFileName);
    }
}

KX2FileDump::~KX2FileDump() { closeFile(); }

const char* KX2FileDump::ExtForMime(const std::string& mime) {
    for (const MimeExt& m : kMimeExts) {
        if (mime == m.mime) return m.ext;
    }
    return "bin";
}

// ---------------------------------------------------------------------------
// Files

KX2Status KX2FileDump::openFile() {
    if (mFile) {
        KX2_LOGW("File already open !");
        return KX2_REFUSED;
    }
    mFile = fopen(mFileName, "wb");
    if (!mFile) {
        KX2_LOGE("Failed to open %s for writing", mFileName);
        return KX2_ERROR;
    }
    KX2_LOGI("Opened file %s for writing", mFileName);
    return KX2_OK;
}

KX2Status KX2FileDump::closeFile() {
    if (mFile) {
        fclose(mFile);
        mFile = nullptr;
    }
    return KX2_OK;
}

void KX2FileDump::generateFileName() {
    if (!mGenerated) return;
    if (!mGraphic) {
        FormatName(mFileName, "%s/%s_%d_%s.%s", kDumpDir, mTimeStamp, mId, mName.c_str(),
                   mExtension.c_str());
        return;
    }
    mExtension = IsRgb(mFormat) ? "rgb" : "yuv";
    FormatName(mFileName, "%s/%s_%d_%s_%u_x_%u_%s_%u.%s", kDumpDir, mTimeStamp, mId, mName.c_str(),
               mWidth, mHeight, PixFormat::Str(mFormat), mDumped, mExtension.c_str());
}

// ---------------------------------------------------------------------------
// Writing

KX2Status KX2FileDump::write(const std::shared_ptr<C2Buffer>& buffer) {
    if (!buffer) return KX2_BAD_ARG;
    std::shared_ptr<KX2Buffer> wrapped = KX2Buffer::CreateFromC2Buffer(buffer);
    if (wrapped->type() == KX2Buffer::kTypeGraphic) {
        KX2Buffer::Graphic* g = wrapped->graphic();
        g->setCompressedSize(CompressedSizeFor(g->format(), g->width(), g->height()));
    }
    return write(wrapped);
}

KX2Status KX2FileDump::write(const std::shared_ptr<KX2Buffer>& buffer) {
    if (!buffer) {
        KX2_LOGW("Invalid buffer");
        return KX2_ERROR;
    }
    bool graphic = buffer->type() == KX2Buffer::kTypeGraphic;
    if (mDumped == 0) mGraphic = graphic;
    if (graphic != mGraphic) {
        KX2_LOGW("Incompatible buffer");
        return KX2_ERROR;
    }

    if (!mGraphic) {
        if (!mFile) {
            generateFileName();
            if (openFile() != KX2_OK) return KX2_ERROR;
        }
        for (const auto& info : buffer->infos()) {
            if (!info || info->coreIndex().coreIndex() != kCsdCoreIndex) continue;
            size_t size = info->size();
            if (size <= kParamHeaderSize) continue;
            size_t payload = size - kParamHeaderSize;
            KX2_LOGD("Dumping CSD of %zu bytes", payload);
            fwrite(reinterpret_cast<const uint8_t*>(info.get()) + kParamHeaderSize, 1, payload,
                   mFile);
        }
        return dumpLinear(buffer);
    }

    const KX2Buffer::Graphic* g = buffer->graphic();
    uint32_t w = g->width(), h = g->height(), format = g->format();
    if (!mFile || w != mWidth || h != mHeight || format != mFormat) {
        mWidth = w;
        mHeight = h;
        mFormat = format;
        closeFile();
        generateFileName();
        if (openFile() != KX2_OK) return KX2_ERROR;
    }
    if (IsCompressedLayout(format)) return dumpGraphicCompressed(buffer);
    return dumpGraphicUnCompressed(buffer);
}

KX2Status KX2FileDump::dumpLinear(const std::shared_ptr<KX2Buffer>& buffer) {
    const KX2Buffer::Linear* view = buffer->linear();
    std::unique_ptr<KX2Buffer::Mapping> mapping = view->mapReadOnly();
    if (!mapping || !mapping->base()) return KX2_ERROR;
    uint64_t offset = view->offset(), size = view->size();
    if (offset + size > mapping->size()) {
        KX2_LOGE("dumpLinear: Avoiding unsafe read.. buffer range exceeds it's capacity !!");
        return KX2_ERROR;
    }
    fwrite(mapping->base() + offset, 1, size, mFile);
    KX2_LOGD("Dump linear buffer: %u bytes", static_cast<uint32_t>(size));
    ++mDumped;
    return KX2_OK;
}

KX2Status KX2FileDump::dumpGraphicCompressed(const std::shared_ptr<KX2Buffer>& buffer) {
    const KX2Buffer::Graphic* view = buffer->graphic();
    std::unique_ptr<KX2Buffer::Mapping> mapping = view->mapReadOnly();
    if (!mapping || !mapping->base()) return KX2_ERROR;
    // The picture starts at the handle's offset within the mapping.
    uint64_t offset = view->offset();
    if (offset > mapping->size()) {
        KX2_LOGE("dumpGraphicCompressed: Avoiding unsafe read.. offset %u exceeds the buffer !!",
                 view->offset());
        return KX2_ERROR;
    }
    uint64_t available = mapping->size() - offset;
    uint64_t compressed = view->compressedSize();
    uint64_t size = (compressed >= 1 && compressed <= available) ? compressed : available;
    fwrite(mapping->base() + offset, 1, size, mFile);
    KX2_LOGD("Dump graphic buffer: format = %s : %u bytes", PixFormat::Str(view->format()),
             static_cast<uint32_t>(size));
    ++mDumped;
    return KX2_OK;
}

KX2Status KX2FileDump::dumpGraphicUnCompressed(const std::shared_ptr<KX2Buffer>& buffer) {
    const KX2Buffer::Graphic* view = buffer->graphic();
    std::unique_ptr<KX2Buffer::Mapping> mapping = view->mapReadOnly();
    if (!mapping || !mapping->base()) return KX2_ERROR;
    const uint8_t* base = mapping->base();
    const uint64_t mapped = mapping->size();
    const uint32_t format = view->format();

    std::vector<Plane> planes =
        VisiblePlanes(format, view->width(), view->height(), view->stride());
    if (planes.empty()) {
        fwrite(base, 1, mapped, mFile);
    } else {
        // The picture starts at the handle's offset within the mapping.
        for (Plane& p : planes) p.start += view->offset();
        // Every row of every plane must lie inside the mapping before
        // anything is written, so a bad handle leaves the file as it was.
        for (const Plane& p : planes) {
            if (p.rows == 0 || p.rowBytes == 0) continue;
            uint64_t end = p.start + (p.rows - 1) * p.pitch + p.rowBytes;
            if (p.pitch < p.rowBytes || end > mapped) {
                KX2_LOGE(
                    "dumpGraphicUnCompressed: Avoiding unsafe read.. plane exceeds the "
                    "buffer !!");
                return KX2_ERROR;
            }
        }
        for (const Plane& p : planes) {
            for (uint64_t r = 0; r < p.rows; ++r) {
                fwrite(base + p.start + r * p.pitch, 1, p.rowBytes, mFile);
            }
        }
    }
    ++mDumped;
    KX2_LOGD("Dump Graphic buf of fmt ; %s", PixFormat::Str(format));
    return KX2_OK;
}

uint32_t KX2FileDump::CompressedSizeFor(uint32_t format, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return 0;
    const uint64_t w = width, h = height;
    // Each layout takes more than a byte per pixel: a picture of more pixels
    // than 32 bits count never fits, and below that the sums stay in 64 bits.
    // A size that does not fit is reported as the largest, not wrapped into
    // a small one (the dump then writes the whole mapping).
    if (w * h > UINT32_MAX) return UINT32_MAX;
    const uint64_t stride = AlignUp(w, 128);
    uint64_t size;
    if (format == PixFormat::ORNYX_NV12_RAKZ) {
        uint64_t f = (h + 1) / 2;
        uint64_t y = AlignUp(f, 32) * stride;
        uint64_t uv = AlignUp((f + 1) / 2, 32) * stride;
        uint64_t ym = AlignUp(AlignUp(CeilDiv(w, 32), 64) * AlignUp(CeilDiv(f, 8), 16), 4096);
        uint64_t uvm = AlignUp(
            AlignUp(CeilDiv((w + 1) / 2, 16), 64) * AlignUp(CeilDiv((f + 1) / 2, 8), 16), 4096);
        size = AlignUp(std::max<uint64_t>(48 * stride, 24576) + 2 * (y + uv + ym + uvm), 4096);
    } else {
        size = AlignUp(AlignUp(h, 32) * stride + AlignUp((h + 1) / 2, 16) * stride +
                           std::max<uint64_t>(8 * stride, 16384) + 4096,
                       4096);
    }
    if (w >= 2400 && h >= 2400) size += AlignUp(w * 512, 262144);
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

// ---------------------------------------------------------------------------
// A component's dumps

void KX2ComponentDumps::Create(uint32_t mask, ComponentKind kind, const std::string& mime,
                               uint32_t id, bool secure, KX2ComponentDumps* out) {
    if (!out) return;
    *out = KX2ComponentDumps();
    constexpr uint32_t kDecoderBits = 0x7, kEncoderBits = 0x70;
    bool encoder = kind == ComponentKind::ENCODER;
    if ((mask & (encoder ? kEncoderBits : kDecoderBits)) == 0) return;
    if (secure) {
        KX2_LOGI("Buffer dumps are off for component %u: its buffers hold protected content", id);
        return;
    }
    const std::string raw = "video/raw";
    const std::string& inMime = kind == ComponentKind::DECODER ? mime : raw;
    const std::string& outMime = kind == ComponentKind::DECODER ? raw : mime;
    if (encoder) {
        if (mask & 0x40) KX2FileDump::Create(outMime, id, "pre_converted", &out->preConverted);
        if (mask & 0x10) KX2FileDump::Create(inMime, id, "input", &out->input);
        if (mask & 0x20) KX2FileDump::Create(outMime, id, "output", &out->output);
    } else {
        if (mask & 0x1) KX2FileDump::Create(inMime, id, "input", &out->input);
        if (mask & 0x2) KX2FileDump::Create(outMime, id, "output", &out->output);
        if (mask & 0x4) KX2FileDump::Create(outMime, id, "post_converted", &out->postConverted);
    }
}

}  // namespace kx2
