/*
 * Decodes a session's bitstream with libavcodec on a thread of its own and writes the pictures,
 * with their metadata, into the capture buffers. Host calls such as flush, drain and streamOff
 * only change shared state and wake the thread; loop then picks the next piece of work from that
 * state. An input goes through consumeInput and decode into mPictures, and outputPicture moves
 * each picture from there into a capture buffer. The session lock guards the shared state and is
 * let go only while waiting, inside the codec and while a picture is written. mGeneration ties
 * this together: a flush or stream-off raises it, and work begun under an older value is dropped.
 */
#include "AvDecodeEngine.h"

#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include "FdMapping.h"
#include "MetadataWriter.h"
#include "kx2host/capture_layout.h"

namespace kx2sim {

using namespace kx2::v4l2;

namespace {

// Access units the decoder took without a picture yet; older ones than this
// many behind the newest are given up on (their works end with the stream).
constexpr size_t kMaxOrigins = 256;

// Gives the libavcodec decoder name for a driver fourcc. Null makes Create return null, so no
// engine comes up for that format.
const char* DecoderFor(uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_H264:
            return "h264";
        case V4L2_PIX_FMT_HEVC:
            return "hevc";
        case V4L2_PIX_FMT_VP8:
            return "vp8";
        case V4L2_PIX_FMT_VP9:
            return "vp9";
        default:
            return nullptr;
    }
}

// Bit depth of the 4:2:0 layouts the capture port can take; 0 for others.
uint32_t BitDepthOf(int format) {
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        // Same sample layout as YUV420P; the full range it implies reaches the client through the
        // color record, not the pixels.
        case AV_PIX_FMT_YUVJ420P:
            return 8;
        case AV_PIX_FMT_YUV420P10LE:
            return 10;
        default:
            return 0;
    }
}

// The log level belongs to the whole process, so the first engine created sets it and later ones
// leave it alone.
void QuietLibavcodecOnce() {
    static std::once_flag sOnce;
    std::call_once(sOnce, [] {
        // Damaged streams make libavcodec talk; the tests' quiet mode hushes
        // it, as does a program that set a quieter level itself.
        if (getenv("KX2_LOG_QUIET")) {
            av_log_set_level(AV_LOG_QUIET);
        } else if (av_log_get_level() > AV_LOG_ERROR) {
            av_log_set_level(AV_LOG_ERROR);
        }
    });
}

// Copies the planar 8-bit frame row by row, since its line size and the layout's stride may
// differ. Odd sizes round up in chroma: a picture 5 samples wide has 3 Cb, Cr pairs, so 6 chroma
// bytes in a row.
void WriteRows8(const AVFrame& frame, uint32_t width, uint32_t height,
                const kx2host::CaptureLayout& layout, uint8_t* picture) {
    uint8_t* luma = picture + layout.luma.offset;
    for (uint32_t r = 0; r < height; ++r) {
        memcpy(luma + size_t(r) * layout.luma.stride, frame.data[0] + size_t(r) * frame.linesize[0],
               width);
    }
    const uint32_t pairs = (width + 1) / 2;
    uint8_t* chroma = picture + layout.chroma.offset;
    for (uint32_t r = 0; r < layout.chroma.rows; ++r) {
        const uint8_t* cb = frame.data[1] + size_t(r) * frame.linesize[1];
        const uint8_t* cr = frame.data[2] + size_t(r) * frame.linesize[2];
        uint8_t* row = chroma + size_t(r) * layout.chroma.stride;
        for (uint32_t c = 0; c < pairs; ++c) {
            row[2 * c] = cb[c];
            row[2 * c + 1] = cr[c];
        }
    }
}

// The frame holds each 10-bit sample in a 16-bit word, and Tp10PackRow squeezes three of them into
// 4 bytes. A row of 1920 samples becomes 640 words, 2560 bytes, which is also the stride for that
// width.
void WriteRows10(const AVFrame& frame, uint32_t width, uint32_t height,
                 const kx2host::CaptureLayout& layout, uint8_t* picture) {
    uint8_t* luma = picture + layout.luma.offset;
    for (uint32_t r = 0; r < height; ++r) {
        const auto* samples =
            reinterpret_cast<const uint16_t*>(frame.data[0] + size_t(r) * frame.linesize[0]);
        kx2host::Tp10PackRow(samples, width, luma + size_t(r) * layout.luma.stride);
    }
    const uint32_t pairs = (width + 1) / 2;
    // Cb and Cr are joined in one scratch row before packing, because a packed word holds three
    // samples and so splits a pair: the first word takes Cb0, Cr0, Cb1 and the second starts with
    // Cr1.
    std::vector<uint16_t> interleaved(2 * size_t(pairs));
    uint8_t* chroma = picture + layout.chroma.offset;
    for (uint32_t r = 0; r < layout.chroma.rows; ++r) {
        const auto* cb =
            reinterpret_cast<const uint16_t*>(frame.data[1] + size_t(r) * frame.linesize[1]);
        const auto* cr =
            reinterpret_cast<const uint16_t*>(frame.data[2] + size_t(r) * frame.linesize[2]);
        for (uint32_t c = 0; c < pairs; ++c) {
            interleaved[2 * c] = cb[c];
            interleaved[2 * c + 1] = cr[c];
        }
        kx2host::Tp10PackRow(interleaved.data(), 2 * pairs,
                             chroma + size_t(r) * layout.chroma.stride);
    }
}

}  // namespace

// Returns null for an encoder node, a format without a decoder in this libavcodec, or a failed
// allocation. The new engine owns the context and frees it in its destructor.
std::unique_ptr<Engine> AvDecodeEngine::Create(EngineHost& host) {
    if (host.node() != Node::kDecoder) return nullptr;
    const char* name = DecoderFor(host.format(kOutput).pixelFormat);
    const AVCodec* codec = name ? avcodec_find_decoder_by_name(name) : nullptr;
    if (!codec) return nullptr;
    QuietLibavcodecOnce();
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) return nullptr;
    // At least 1, because libavcodec reads 0 as leave to choose the thread count itself.
    context->thread_count = static_cast<int>(std::max<uint32_t>(1, host.knobs().decoderThreads));
    // Pictures are written whole, at their coded size; the crop goes into the
    // metadata as the hardware reports it.
    context->apply_cropping = 0;
    return std::unique_ptr<Engine>(new AvDecodeEngine(host, context));
}

AvDecodeEngine::AvDecodeEngine(EngineHost& host, AVCodecContext* context)
    : mHost(host), mContext(context) {
    // Allocated before the thread starts, as consumeInput fills this one packet again for each
    // access unit.
    mPacket = av_packet_alloc();
    // Started under the session lock, the thread begins once QBUF returns.
    mThread = std::thread([this] { loop(); });
}

// The thread has to be joined first: it uses the frames, the packet and the context. Entries of
// refused access units hold a null frame, which av_frame_free accepts.
AvDecodeEngine::~AvDecodeEngine() {
    shutdown();
    for (const Pending& p : mPictures) {
        AVFrame* frame = p.frame;
        av_frame_free(&frame);
    }
    av_packet_free(&mPacket);
    avcodec_free_context(&mContext);
}

// Takes the session lock itself and then joins a thread that needs that lock, so the caller must
// not hold it. A second call finds nothing left to join.
void AvDecodeEngine::shutdown() {
    {
        // Setting mStop under the lock keeps the thread from missing it between checking its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(mHost.lock());
        mStop = true;
    }
    mWake.notify_all();
    if (mThread.joinable()) mThread.join();
}

void AvDecodeEngine::kick() { mWake.notify_all(); }

// Expects the caller to hold the session lock, as flush, streamOff and eosAfter do too. The mark
// is an absolute input count: with 7 consumed and 3 queued, the stream ends after input 10, and
// inputs queued later belong to the next stream.
void AvDecodeEngine::drain() {
    // Once the inputs queued before the command are consumed.
    eosAfter(mConsumed + mHost.queued(kOutput).size());
    mWake.notify_all();
}

// Keeps the marks in ascending order, so loop needs to look only at the front. Equal marks are
// kept as well, and each gives an end-of-stream buffer of its own.
void AvDecodeEngine::eosAfter(uint64_t inputs) {
    mEosDue.insert(std::upper_bound(mEosDue.begin(), mEosDue.end(), inputs), inputs);
}

// Returns the queued buffers unused, but leaves the codec alone: the thread may be inside it
// without the lock, so raising mGeneration makes forget reset it there. Flags other than
// kFlushFlagsBoth touch the capture port only.
void AvDecodeEngine::flush(uint32_t flags) {
    std::deque<SimBuffer>& in = mHost.queued(kOutput);
    std::deque<SimBuffer>& out = mHost.queued(kCapture);
    if (flags == kFlushFlagsBoth) {
        while (!in.empty()) {
            SimBuffer buf = std::move(in.front());
            in.pop_front();
            mHost.returnUnused(kOutput, std::move(buf));
        }
        // What the decoder holds came from before the flush: the thread
        // forgets it before it takes the next input.
        ++mGeneration;
        mEosDue.clear();
        mHost.cancelCaptureFormat();
    }
    // A flush of the capture port alone (a reconfiguration) keeps the decoded
    // pictures: they go into the new buffers.
    while (!out.empty()) {
        SimBuffer buf = std::move(out.front());
        out.pop_front();
        mHost.returnUnused(kCapture, std::move(buf));
    }
    // The buffer being written is in neither queue, so the loops above missed it. The mark makes
    // finishCapture return it unused instead of completing it as a picture.
    if (mInFlight == InFlight::kWriting) mInFlight = InFlight::kFlushed;
    mHost.queueEvent(V4L2_EVENT_ZUL_TROM_FLUSH_DONE, nullptr, 0);
    mWake.notify_all();
}

void AvDecodeEngine::formatAccepted() { mWake.notify_all(); }

void AvDecodeEngine::streamOff(uint32_t port) {
    if (port == kOutput) {
        ++mGeneration;
        mEosDue.clear();
    } else if (mInFlight == InFlight::kWriting) {
        // The thread is still writing into this buffer outside the lock; the mark makes
        // finishCapture drop it rather than hand it to a port that no longer expects it.
        mInFlight = InFlight::kDiscarded;
    }
    mWake.notify_all();
}

void AvDecodeEngine::buffersFreed(uint32_t port) { streamOff(port); }

// Call it with the lock held, passing the generation read before the work began. True means that
// the work must be abandoned, not retried.
bool AvDecodeEngine::interrupted(uint64_t generation) const {
    return mStop || mHost.closed() || mGeneration != generation;
}

void AvDecodeEngine::loop() {
    pthread_setname_np(pthread_self(), "kx2sim_avdec");
    // Opened here, so that libavcodec's own threads, when it has any, are
    // this thread's (and carry its name).
    if (avcodec_open2(mContext, mContext->codec, nullptr) < 0) {
        // The thread carries on without a decoder: inputs still go back, and each non-empty one
        // yields an empty picture marked corrupt, so the client is not left waiting.
        fprintf(stderr, "kx2sim: libavcodec's %s decoder did not open\n", mContext->codec->name);
        mOpened = false;
    }
    std::unique_lock<std::mutex> lock(mHost.lock());
    for (;;) {
        if (mStop || mHost.closed()) break;
        // The order of these branches matters. Stale state goes first, then decoded pictures go
        // out before more input is taken, and a due end of stream is served before inputs queued
        // behind it. Each pass looks at the state afresh, so a spurious wake does no harm.
        if (mSeenGeneration != mGeneration) {
            forget();
        } else if (!mPictures.empty()) {
            outputPicture(lock);
        } else if (mDecoderDrained) {
            endOfStream(lock);
        } else if (!mHost.streaming(kOutput)) {
            mWake.wait(lock);
        } else if (!mEosDue.empty() && mEosDue.front() <= mConsumed) {
            decode(lock, nullptr);
            // If a flush came while decode had the lock released, this flag is stale, but the next
            // pass sees the new generation and forget clears it before endOfStream could run.
            mDecoderDrained = true;
        } else if (!mHost.queued(kOutput).empty()) {
            consumeInput(lock);
        } else {
            mWake.wait(lock);
        }
    }
}

// Runs on the engine thread, so the codec is not in use while it is reset. mAccepted is kept: a
// stream of the same size after a flush needs no new capture format.
void AvDecodeEngine::forget() {
    mSeenGeneration = mGeneration;
    for (const Pending& p : mPictures) {
        AVFrame* frame = p.frame;
        av_frame_free(&frame);
    }
    mPictures.clear();
    mOrigins.clear();
    mDecoderDrained = false;
    if (mOpened) avcodec_flush_buffers(mContext);
}

// Takes one input, copies its bytes out and returns the buffer before decoding, so the client can
// refill it at once. An empty or unmappable input still counts as consumed but gives no picture.
void AvDecodeEngine::consumeInput(std::unique_lock<std::mutex>& lock) {
    std::deque<SimBuffer>& in = mHost.queued(kOutput);
    SimBuffer input = std::move(in.front());
    in.pop_front();
    const v4l2_plane& p = input.planes[0];
    size_t size = 0;
    {
        FdMapping map(static_cast<int>(p.reserved[kResFd]), p.reserved[kResOffset],
                      std::min(p.bytesused, p.length));
        const uint32_t used = map.length();
        if (map.data() && used > 0) {
            // libavcodec's readers may run past the end of the data, so it requires this zeroed
            // padding. The mapping ends with the enclosing block, before the buffer goes back.
            mBitstream.resize(size_t(used) + AV_INPUT_BUFFER_PADDING_SIZE);
            memcpy(mBitstream.data(), map.data(), used);
            memset(mBitstream.data() + used, 0, AV_INPUT_BUFFER_PADDING_SIZE);
            size = used;
        }
    }
    // Read before the input is moved away below, since p refers into it.
    const Origin origin{p.reserved[kResInputTag], input.b.timestamp};
    ++mConsumed;
    // Comes after the increment, so the mark is due right after this access unit: if it is the
    // fifth input, both the mark and mConsumed are 5. An empty input with the flag ends the stream
    // too.
    if (input.b.flags & kBufFlagEos) eosAfter(mConsumed);
    // Consumed: the input goes back before its pictures.
    mHost.complete(kOutput, std::move(input));
    if (size == 0) return;
    const int64_t pts = mNextPts++;
    // The pts is a private counter that libavcodec carries through to the picture, so reordered
    // pictures find their own tag and timestamp even if client timestamps repeat. The map is
    // sorted by it, so trimming from the beginning drops the oldest entry.
    mOrigins[pts] = origin;
    while (mOrigins.size() > kMaxOrigins) mOrigins.erase(mOrigins.begin());
    // The packet only points into mBitstream, which must stay unchanged until decode returns.
    mPacket->data = mBitstream.data();
    mPacket->size = static_cast<int>(size);
    mPacket->pts = pts;
    decode(lock, mPacket);
}

// A null packet tells the codec to drain and give up the pictures it still holds. The lock is
// released for the codec calls, so results gather in a local list and join mPictures only if the
// generation is unchanged.
void AvDecodeEngine::decode(std::unique_lock<std::mutex>& lock, const AVPacket* packet) {
    const uint64_t generation = mGeneration;
    lock.unlock();
    std::vector<Pending> decoded;
    // Collects frames until the codec has none ready and tells whether it got any. That answer
    // keeps the send loop from spinning on a codec that neither takes the packet nor gives a
    // frame.
    auto receive = [&] {
        size_t before = decoded.size();
        for (;;) {
            AVFrame* frame = av_frame_alloc();
            if (!frame || avcodec_receive_frame(mContext, frame) < 0) {
                av_frame_free(&frame);
                break;
            }
            decoded.push_back({frame, frame->pts, false});
        }
        return decoded.size() > before;
    };
    // Starts as an error so that a decoder that did not open counts as refusing the access unit.
    int result = AVERROR(EINVAL);
    for (; mOpened;) {
        result = avcodec_send_packet(mContext, packet);
        // Full: take what is decoded and offer the packet again.
        if (result == AVERROR(EAGAIN) && receive()) continue;
        break;
    }
    if (mOpened) receive();
    // The access unit was refused: it gives no picture, and says so.
    if (packet && result < 0) decoded.push_back({nullptr, packet->pts, true});
    lock.lock();
    if (mGeneration != generation) {
        for (const Pending& p : decoded) {
            AVFrame* frame = p.frame;
            av_frame_free(&frame);
        }
        return;
    }
    mPictures.insert(mPictures.end(), decoded.begin(), decoded.end());
}

// Returns with the lock held either way; on false, buf is untouched. On true the buffer has left
// the queue and the caller must hand it back to the host.
bool AvDecodeEngine::takeCaptureBuffer(std::unique_lock<std::mutex>& lock, uint64_t generation,
                                       SimBuffer* buf) {
    mWake.wait(lock, [&] {
        return interrupted(generation) ||
               (mHost.streaming(kCapture) && !mHost.awaitingCaptureFormat() &&
                !mHost.queued(kCapture).empty());
    });
    // Checked again because the wait also ends on an interruption, which wins even when a buffer
    // is available.
    if (interrupted(generation)) return false;
    std::deque<SimBuffer>& out = mHost.queued(kCapture);
    *buf = std::move(out.front());
    out.pop_front();
    return true;
}

// Call it with the lock held again. mInFlight tells what happened to the port while the picture
// was being written, and is reset for the next one.
void AvDecodeEngine::finishCapture(SimBuffer&& buf) {
    const InFlight state = mInFlight;
    mInFlight = InFlight::kNone;
    if (state == InFlight::kDiscarded) return;  // streamed off: the port forgot it
    if (state == InFlight::kFlushed) {
        mHost.returnUnused(kCapture, std::move(buf));
        return;
    }
    mHost.complete(kCapture, std::move(buf));
}

void AvDecodeEngine::outputPicture(std::unique_lock<std::mutex>& lock) {
    const uint64_t generation = mGeneration;
    // The reference stays good across the waits below, as only this thread changes mPictures. The
    // entry is removed once a buffer is in hand; an interrupted return leaves it for forget to
    // free.
    Pending& pending = mPictures.front();
    // The first picture with a given pts uses up its origin, so a second frame with the same pts
    // ends here, as does one whose origin was trimmed.
    auto origin = mOrigins.find(pending.pts);
    if (origin == mOrigins.end()) {
        // No access unit the codec queued made it: never handed out.
        AVFrame* frame = pending.frame;
        av_frame_free(&frame);
        mPictures.pop_front();
        return;
    }
    Geometry geometry;
    bool failed = pending.failed;
    if (!failed) {
        geometry = {uint32_t(pending.frame->width), uint32_t(pending.frame->height),
                    BitDepthOf(pending.frame->format)};
        // A layout the capture port cannot take, such as 4:2:2, is treated like a refused access
        // unit: its input still gets an answer, without a format change.
        failed = geometry.bitDepth == 0 || geometry.width == 0 || geometry.height == 0;
    }
    if (!failed && geometry != mAccepted) {
        mHost.requestCaptureFormat(geometry.width, geometry.height, geometry.bitDepth);
        mWake.wait(lock, [&] { return interrupted(generation) || !mHost.awaitingCaptureFormat(); });
        if (interrupted(generation)) return;
        // Set only after the wait succeeds, so a request cut short by a flush is made again for
        // the next picture.
        mAccepted = geometry;
    }
    SimBuffer buf;
    if (!takeCaptureBuffer(lock, generation, &buf)) return;
    const Origin from = origin->second;
    mOrigins.erase(origin);
    // Copied under the lock, because writePicture runs without it while the host may change the
    // port.
    const Target target{mHost.format(kCapture), mHost.secure(), mHost.cropRecords(),
                        mHost.colorRecords()};
    AVFrame* frame = pending.frame;
    mPictures.pop_front();
    mInFlight = InFlight::kWriting;
    lock.unlock();

    v4l2_plane& p0 = buf.planes[0];
    p0.reserved[kResInputTag] = from.tag;
    p0.data_offset = 0;
    buf.b.timestamp = from.timestamp;
    uint32_t flags = 0;
    if (!failed && writePicture(*frame, geometry, target, buf)) {
        if (frame->key_frame) flags |= kBufFlagKeyframe | kBufFlagSyncFrame;
        // A damaged picture is still delivered with its pixels; the flag only warns the client.
        if ((frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags) {
            flags |= kBufFlagDataCorrupt;
        }
    } else {
        // Nothing to show for this access unit: an empty picture marked corrupt.
        for (uint32_t i = 0; i < buf.b.length; ++i) buf.planes[i].bytesused = 0;
        flags |= kBufFlagDataCorrupt;
    }
    buf.b.flags = flags;
    av_frame_free(&frame);

    lock.lock();
    finishCapture(std::move(buf));
}

// Runs without the lock and works from the target copy. False means the picture does not fit the
// port or the buffer, and outputPicture then sends an empty one.
bool AvDecodeEngine::writePicture(const AVFrame& frame, const Geometry& geometry,
                                  const Target& target, SimBuffer& buf) {
    const PortFormat& port = target.capture;
    const bool tenBit = geometry.bitDepth > 8;
    // The codec reconfigures to what was asked; a port it left otherwise
    // cannot take the picture.
    if (port.pixelFormat != (tenBit ? kFmtTp10Rakz : kFmtNv12Rakz) ||
        port.width != geometry.width || port.height != geometry.height) {
        return false;
    }
    kx2host::CaptureLayout layout;
    if (!kx2host::CaptureLayoutFor(
            tenBit ? kx2host::CaptureFormat::kTp10Rakz : kx2host::CaptureFormat::kNv12Rakz,
            geometry.width, geometry.height, &layout)) {
        return false;
    }
    v4l2_plane& p0 = buf.planes[0];
    // Checked before writing, so rows cannot run past the plane. An 8-bit 1920x1088 picture has
    // 2088960 luma bytes, 12288 header bytes and 1044480 chroma bytes, so the plane needs at least
    // 3145728.
    if (layout.extent > p0.length) return false;
    // For a secure session no pixels are written, yet the buffer still reports its size and gets
    // its metadata.
    if (!target.secure) {
        // Only the picture's rows are mapped, every page at once.
        FdMapping map(static_cast<int>(p0.reserved[kResFd]), p0.reserved[kResOffset],
                      uint32_t(layout.extent), true);
        if (!map.data() || !map.writable()) return false;
        if (tenBit)
            WriteRows10(frame, geometry.width, geometry.height, layout, map.data());
        else
            WriteRows8(frame, geometry.width, geometry.height, layout, map.data());
    }
    // Reports the port's full image size, not the smaller span the rows may cover.
    p0.bytesused = port.sizeimage[0];
    ++mPictureCount;
    if (buf.b.length >= 2 && port.numPlanes >= 2) writeMetadata(frame, geometry, target, buf);
    return true;
}

void AvDecodeEngine::writeMetadata(const AVFrame& frame, const Geometry& geometry,
                                   const Target& target, SimBuffer& buf) {
    v4l2_plane& plane = buf.planes[1];
    // Zero until the records are complete: if the plane cannot be mapped, the picture still goes
    // out, just without metadata.
    plane.bytesused = 0;
    plane.data_offset = 0;
    FdMapping map(static_cast<int>(plane.reserved[kResFd]), plane.reserved[kResOffset],
                  plane.length);
    if (!map.data() || !map.writable()) return;
    MetadataWriter meta(map.data(), map.length());
    if (target.cropRecords) {
        const uint32_t left = uint32_t(frame.crop_left), top = uint32_t(frame.crop_top);
        // Picture sizes are coded sizes, so the visible part is worked out here: 1088 rows with
        // crop_bottom 8 show 1080. A crop as large as the picture gives 0 instead of wrapping
        // around.
        const uint64_t cropW = uint64_t(frame.crop_left) + frame.crop_right;
        const uint64_t cropH = uint64_t(frame.crop_top) + frame.crop_bottom;
        const uint32_t shownW = cropW < geometry.width ? uint32_t(geometry.width - cropW) : 0;
        const uint32_t shownH = cropH < geometry.height ? uint32_t(geometry.height - cropH) : 0;
        const uint32_t depth = geometry.bitDepth;
        // The hardware's picture signature (MISR) is not modelled: zeros.
        meta.record(kMetaTypeIndex, kMetaIndexRecordSize,
                    {kMetaIndexOutputCrop,
                     0,
                     0,
                     0,
                     left,
                     top,
                     shownW,
                     shownH,
                     geometry.width,
                     geometry.height,
                     mPictureCount,
                     depth,
                     depth,
                     0,
                     0,
                     0,
                     0,
                     0,
                     0,
                     0,
                     0});
    }
    if (target.colorRecords) {
        // libavcodec keeps the bitstream's own H.273 codes, which the driver takes.
        meta.record(kMetaTypeVideoSignal, kMetaVideoSignalRecordSize,
                    {1, 0, 0, 0, frame.color_range == AVCOL_RANGE_JPEG ? 1u : 0u, 1,
                     uint32_t(frame.color_primaries), uint32_t(frame.color_trc),
                     uint32_t(frame.colorspace)});
    }
    // libavcodec uses a zero numerator for an unknown aspect ratio; no record is written then.
    if (frame.sample_aspect_ratio.num > 0 && frame.sample_aspect_ratio.den > 0) {
        meta.record(kMetaTypeSar, kMetaSarRecordSize,
                    {20, 1, 10, uint32_t(frame.sample_aspect_ratio.num),
                     uint32_t(frame.sample_aspect_ratio.den)});
    }
    meta.record(kMetaTypeEnd, kMetaEndRecordSize, {});
    // Taken after the end record, so the reported size includes it.
    plane.bytesused = meta.written();
}

// Sends one empty buffer with the end-of-stream flag. The lock stays held from taking the buffer
// to completing it, so mInFlight is not needed. If interrupted, it returns with the state as it
// was, for loop to sort out.
void AvDecodeEngine::endOfStream(std::unique_lock<std::mutex>& lock) {
    SimBuffer buf;
    if (!takeCaptureBuffer(lock, mGeneration, &buf)) return;
    buf.b.flags = kBufFlagEos;
    buf.b.timestamp = {};
    for (uint32_t i = 0; i < buf.b.length; ++i) buf.planes[i].bytesused = 0;
    buf.planes[0].reserved[kResInputTag] = 0;
    mHost.complete(kCapture, std::move(buf));
    // A drained decoder takes a new stream only after a flush; what never
    // made a picture ended with this one.
    if (mOpened) avcodec_flush_buffers(mContext);
    mOrigins.clear();
    mDecoderDrained = false;
    // The mark goes only once its buffer is out; a later mark stays for its own end of stream.
    if (!mEosDue.empty()) mEosDue.pop_front();
}

}  // namespace kx2sim
