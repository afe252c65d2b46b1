/*
 * Reduces decoded pictures to MD5 digests per plane, so that a component's output can be compared
 * with libavcodec's. ReadStream splits a file into units, DecodeReference decodes them into one
 * Reference per unit, and ReadPicture maps the gralloc memory behind a C2Buffer. The last two both
 * feed DigestPlane sample by sample, in the plane order Y, Cb, Cr, so equal samples give equal
 * digests whatever the strides, interleaving or packing. The position of a unit in its vector
 * serves as its timestamp and ties each decoded frame back to it.
 */
#include "KX2TestStreams.h"

#include <gralloc_priv.h>
#include <sys/mman.h>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/md5.h>
}

#include "kx2host/capture_layout.h"

namespace kx2streams {

namespace {

// Rounds up to a multiple of n, which must not be zero but need not be a power of two: AlignUp(88,
// 16) is 103 / 16 * 16 = 96.
uint32_t AlignUp(uint32_t x, uint32_t n) { return (x + n - 1) / n * n; }

// Digests rows of samples, one plane at a time.
class Digest {
  public:
    Digest() : mMd5(av_md5_alloc()) { av_md5_init(mMd5.get()); }
    void add(const void* data, size_t size) {
        av_md5_update(mMd5.get(), static_cast<const uint8_t*>(data), size);
    }
    // The byte order is fixed as low byte first, so the digest does not depend on the host: 0x0123
    // is hashed as 23 01.
    void add16(uint16_t sample) {
        const uint8_t bytes[2] = {uint8_t(sample & 0xFF), uint8_t(sample >> 8)};
        add(bytes, 2);
    }
    // Finishes the MD5 state, so call it once, after the last add().
    std::string hex() {
        uint8_t sum[16];
        av_md5_final(mMd5.get(), sum);
        static const char* kDigits = "0123456789abcdef";
        std::string out;
        for (uint8_t b : sum) {
            out += kDigits[b >> 4];
            out += kDigits[b & 0xF];
        }
        return out;
    }

  private:
    // The context comes from libavutil's allocator and has to go back through av_free, not delete.
    struct Free {
        void operator()(AVMD5* md5) const { av_free(md5); }
    };
    std::unique_ptr<AVMD5, Free> mMd5;
};

// A view of one plane's shown samples: `sample(r, c)` for r < rows, c < cols.
template <typename Sample>
void DigestPlane(uint32_t rows, uint32_t cols, bool tenBit, Sample sample, std::string* digest,
                 std::string* digest8) {
    // One pass fills two digests: full at the picture's own depth, top8 over the upper eight bits.
    // The second lets a 10-bit picture be compared with an 8-bit rendering of it; 514 >> 2 gives
    // 128. For 8-bit input both digests are the same.
    Digest full, top8;
    std::vector<uint8_t> row8(cols);
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            const uint16_t s = sample(r, c);
            if (tenBit) {
                full.add16(s);
                row8[c] = uint8_t(s >> 2);
            } else {
                row8[c] = uint8_t(s);
            }
        }
        // 10-bit samples went into full one by one above; 8-bit ones go in a row at a time. Only
        // cols samples are hashed, so stride padding has no effect.
        if (!tenBit) full.add(row8.data(), cols);
        top8.add(row8.data(), cols);
    }
    *digest = full.hex();
    *digest8 = top8.hex();
}

void Describe(const AVFrame& frame, Reference* ref) {
    // Any other pixel format is read as 8-bit planar 4:2:0, so the decoder must deliver one of
    // these two layouts.
    const bool tenBit = frame.format == AV_PIX_FMT_YUV420P10LE;
    ref->picture = true;
    ref->shown.width = uint32_t(frame.width);
    ref->shown.height = uint32_t(frame.height);
    ref->shown.bitDepth = tenBit ? 10 : 8;
    for (int p = 0; p < 3; ++p) {
        // Chroma sizes round up, so an odd edge keeps its last sample: 135 luma rows have 68
        // chroma rows.
        const uint32_t rows = p == 0 ? ref->shown.height : (ref->shown.height + 1) / 2;
        const uint32_t cols = p == 0 ? ref->shown.width : (ref->shown.width + 1) / 2;
        const uint8_t* base = frame.data[p];
        const int stride = frame.linesize[p];
        DigestPlane(
            rows, cols, tenBit,
            [&](uint32_t r, uint32_t c) -> uint16_t {
                // The offset is signed because libavcodec allows a negative linesize for pictures
                // stored bottom up.
                const uint8_t* row = base + ptrdiff_t(r) * stride;
                if (!tenBit) return row[c];
                uint16_t s;
                // Copied rather than read through a uint16_t pointer, which would need an aligned
                // address.
                memcpy(&s, row + 2 * size_t(c), 2);
                return s;
            },
            &ref->shown.planes[p], &ref->shown.planes8[p]);
    }
    ref->keyFrame = frame.key_frame != 0;
    // Keeps an earlier true: DecodeReference may have marked this unit when its packet was
    // refused, before any frame came out.
    ref->damaged =
        ref->damaged || (frame.flags & AV_FRAME_FLAG_CORRUPT) || frame.decode_error_flags;
    ref->primaries = frame.color_primaries;
    ref->transfer = frame.color_trc;
    ref->matrix = frame.colorspace;
    ref->fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    ref->sarNum = frame.sample_aspect_ratio.num;
    ref->sarDen = frame.sample_aspect_ratio.den;
}

}  // namespace

std::string StreamPath(const std::string& file) { return std::string(KX2_STREAM_DIR) + "/" + file; }

std::vector<StreamUnit> ReadStream(const std::string& file) {
    std::vector<StreamUnit> units;
    const std::string path = StreamPath(file);
    AVFormatContext* format = nullptr;
    // A failed open frees the context itself, so there is nothing to close. The caller sees an
    // empty list, the same as for a file without packets.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return units;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        while (packet && av_read_frame(format, packet) >= 0) {
            // The bytes are copied because the packet's data is released by the unref below. Units
            // are in the order the demuxer delivers them, which is decode order, and packets are
            // not filtered by stream.
            units.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size)});
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    return units;
}

std::vector<Reference> DecodeReference(const std::string& decoder,
                                       const std::vector<StreamUnit>& units) {
    // The result has one entry per unit, and a unit that yields no frame keeps its defaults. An
    // empty result for a non-empty input means that the decoder was not found or did not open.
    std::vector<Reference> refs(units.size());
    const AVCodec* codec = avcodec_find_decoder_by_name(decoder.c_str());
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!context) return {};
    // With frame threading, errors can surface on later calls; one thread keeps a refused packet
    // tied to the unit being sent.
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return {};
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto receive = [&] {
        while (avcodec_receive_frame(context, frame) >= 0) {
            // pts carries the unit's index, so frames that come out in display order still land on
            // their own unit. Frames without a timestamp have a negative pts and are dropped.
            if (frame->pts >= 0 && size_t(frame->pts) < refs.size()) {
                Describe(*frame, &refs[size_t(frame->pts)]);
            }
            av_frame_unref(frame);
        }
    };
    for (size_t i = 0; i < units.size(); ++i) {
        std::vector<uint8_t> bytes = units[i].bytes;
        // libavcodec's bitstream readers may read past the end of the data, so zeroed padding must
        // follow it. The packet size set below leaves the padding out.
        bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = bytes.data();
        packet->size = int(units[i].bytes.size());
        packet->pts = int64_t(i);
        // The packet has no reference-counted buffer, so libavcodec copies the data and the local
        // vector may end with this iteration. Receiving until nothing is left after each send
        // keeps the next one from being turned away with EAGAIN.
        if (avcodec_send_packet(context, packet) < 0) refs[i].damaged = true;
        receive();
    }
    // A null packet starts draining; without it, the frames still held back for reordering would
    // be missing from the last entries.
    avcodec_send_packet(context, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return refs;
}

// Fills the picture from the cropped area only. The error string should come in empty, because the
// layout message at the end is set only then. On false, the picture may be partly filled.
bool ReadPicture(const C2Buffer& buffer, Picture* picture, std::string* error) {
    auto blocks = buffer.data().graphicBlocks();
    if (blocks.size() != 1) {
        *error = "not one graphic block";
        return false;
    }
    const C2ConstGraphicBlock& block = blocks.front();
    const auto* handle = reinterpret_cast<const private_handle_t*>(block.handle());
    if (!handle || handle->fd < 0) {
        *error = "no handle";
        return false;
    }
    const C2Rect crop = block.crop();
    const uint32_t w = uint32_t(handle->width), h = uint32_t(handle->height);
    if (crop.width == 0 || crop.height == 0 || crop.left + crop.width > w ||
        crop.top + crop.height > h) {
        *error = "crop outside the picture";
        return false;
    }
    // mmap needs a page-aligned file offset, which handle->offset need not be. The mapping
    // therefore starts at 0, covers offset plus size, and the offset is added to the pointer
    // afterwards.
    const size_t mapped = size_t(handle->offset) + handle->size;
    void* map = mmap(nullptr, mapped, PROT_READ, MAP_SHARED, handle->fd, 0);
    if (map == MAP_FAILED) {
        *error = "cannot map";
        return false;
    }
    const uint8_t* base = static_cast<const uint8_t*>(map) + handle->offset;
    const uint32_t format = uint32_t(handle->format);
    bool ok = true;
    picture->width = crop.width;
    picture->height = crop.height;
    if (format == GRALLOC_FMT_ORNYX_NV12_RAKZ || format == GRALLOC_FMT_TP10_RAKZ) {
        const bool tenBit = format == GRALLOC_FMT_TP10_RAKZ;
        kx2host::CaptureLayout layout;
        // The layout's extent is compared with the allocation before any sample is read; when it
        // does not fit, ok stops the plane loop from starting.
        ok = kx2host::CaptureLayoutFor(
                 tenBit ? kx2host::CaptureFormat::kTp10Rakz : kx2host::CaptureFormat::kNv12Rakz, w,
                 h, &layout) &&
             layout.extent <= handle->size;
        picture->bitDepth = tenBit ? 10 : 8;
        for (int p = 0; ok && p < 3; ++p) {
            const kx2host::CapturePlane& plane = p == 0 ? layout.luma : layout.chroma;
            const uint32_t left = p == 0 ? crop.left : crop.left / 2;
            const uint32_t top = p == 0 ? crop.top : crop.top / 2;
            const uint32_t rows = p == 0 ? crop.height : (crop.height + 1) / 2;
            const uint32_t cols = p == 0 ? crop.width : (crop.width + 1) / 2;
            // Chroma rows interleave Cb and Cr.
            const uint32_t step = p == 0 ? 1 : 2, first = p == 2 ? 1 : 0;
            DigestPlane(
                rows, cols, tenBit,
                [&](uint32_t r, uint32_t c) -> uint16_t {
                    const uint8_t* row = base + plane.offset + uint64_t(top + r) * plane.stride;
                    // The index counts samples, not bytes, which is what Tp10Sample takes. With a
                    // crop left of 6, chroma starts at pair 3: Cb is sample 6 and Cr sample 7,
                    // while luma starts at sample 6 with step 1.
                    const uint32_t i = (left + c) * step + first;
                    return tenBit ? kx2host::Tp10Sample(row, i) : row[i];
                },
                &picture->planes[p], &picture->planes8[p]);
        }
    } else if (format == GRALLOC_FMT_YV12) {
        // Planar, Cr before Cb, rows of 16-byte multiples, as gralloc lays it out.
        const uint32_t yStride = AlignUp(w, 16), cStride = AlignUp(w / 2, 16);
        // For 176x144 the luma stride is 176 and the chroma stride 96. Cr then starts at 25344, Cb
        // at 25344 + 96 * 72 = 32256, and the picture ends at 39168, which must fit in the
        // handle's size.
        const uint64_t cr = uint64_t(yStride) * h, cb = cr + uint64_t(cStride) * (h / 2);
        ok = cb + uint64_t(cStride) * (h / 2) <= handle->size;
        picture->bitDepth = 8;
        for (int p = 0; ok && p < 3; ++p) {
            // Plane 1 is Cb although it is stored last, which matches the order of the planes in a
            // libavcodec frame.
            const uint64_t offset = p == 0 ? 0 : (p == 1 ? cb : cr);
            const uint32_t stride = p == 0 ? yStride : cStride;
            const uint32_t left = p == 0 ? crop.left : crop.left / 2;
            const uint32_t top = p == 0 ? crop.top : crop.top / 2;
            const uint32_t rows = p == 0 ? crop.height : (crop.height + 1) / 2;
            const uint32_t cols = p == 0 ? crop.width : (crop.width + 1) / 2;
            DigestPlane(
                rows, cols, false,
                [&](uint32_t r, uint32_t c) -> uint16_t {
                    return base[offset + uint64_t(top + r) * stride + left + c];
                },
                &picture->planes[p], &picture->planes8[p]);
        }
    } else {
        *error = "unexpected format " + std::to_string(format);
        ok = false;
    }
    // Every path after a successful mapping comes through here, so a new early return above would
    // leak it.
    munmap(map, mapped);
    if (!ok && error->empty()) *error = "layout outside the allocation";
    return ok;
}

}  // namespace kx2streams
