/*
 * Encodes a Y4M file through a Codec2 encoder component. run() opens the reader and, if wanted,
 * the stream writer, then creates, configures and starts a session. Its loop copies frames into
 * graphic blocks and queues them up to a fixed window, while the handle lambda takes finished
 * works apart into parameter sets, which go to the writer as configuration, and coded frames,
 * which are counted and written. The frame count serves as the work's index and as the source of
 * its time stamp.
 */
#include "KX2CliEncoder.h"

#include <C2Config.h>
#include <C2Work.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "KX2CliCatalog.h"
#include "KX2CliGrallocMapping.h"
#include "KX2CliProgress.h"
#include "KX2CliSession.h"
#include "KX2CliStreamWriter.h"
#include "KX2CliText.h"
#include "KX2CliY4mReader.h"
#include "params/KX2ConfigUtils.h"

namespace kx2 {
namespace cli {

namespace {

// The most works in flight at once, which also limits how many full-size input blocks the client
// has handed out at a time.
constexpr size_t kWindow = 8;

// Copies a planar 4:2:0 frame into an NV12 graphic block through its gralloc
// handle (luma rows, then interleaved chroma rows at the slice height).
bool FillBlock(const C2GraphicBlock& block, const std::vector<uint8_t>& frame, uint32_t w,
               uint32_t h, std::string* error) {
    KX2CliGrallocMapping map(block.handle());
    const private_handle_t* hd = map.handle();
    if (!hd) {
        *error = map.error();
        return false;
    }
    // Held in 64 bits so that the size products below are not computed in 32 bits.
    const uint64_t stride = uint32_t(hd->alignedWidth), slice = uint32_t(hd->alignedHeight);
    // Chroma sizes round up, so a 1919x1079 frame has 960x540 chroma samples.
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    // An interleaved chroma row takes 2 * cw bytes, which for an odd width is one more than the
    // luma row: 1920 for a width of 1919. Without this check rows would run into each other or
    // past the mapping.
    if (stride < 2 * uint64_t(cw) || stride < w || slice < h) {
        *error = "the frame's stride or slice height is below its size";
        return false;
    }
    // Luma takes the full slice height and chroma only the rows in use. For 1920x1080 with a slice
    // height of 1088 that is 1920 * 1088 + 1920 * 540 = 3125760 bytes.
    if (!map.map(stride * slice + stride * ch, true)) {
        *error = map.error();
        return false;
    }
    uint8_t* y = map.data();
    uint8_t* uv = y + stride * slice;
    // The source planes are packed without padding, so the frame must hold w * h + 2 * cw * ch
    // bytes. Only the destination has a stride.
    const uint8_t* cb = frame.data() + size_t(w) * h;
    const uint8_t* cr = cb + size_t(cw) * ch;
    for (uint32_t r = 0; r < h; ++r) memcpy(y + r * stride, frame.data() + size_t(r) * w, w);
    for (uint32_t r = 0; r < ch; ++r) {
        uint8_t* row = uv + r * stride;
        for (uint32_t c = 0; c < cw; ++c) {
            row[2 * c] = cb[size_t(r) * cw + c];
            row[2 * c + 1] = cr[size_t(r) * cw + c];
        }
    }
    return true;
}

// Copies the block out, or returns an empty vector when it cannot be mapped; the caller skips
// empty results.
std::vector<uint8_t> Bytes(const C2ConstLinearBlock& block) {
    C2ReadView view = block.map().get();
    if (!view.data()) return {};
    return std::vector<uint8_t>(view.data(), view.data() + view.capacity());
}

}  // namespace

// Sends the settings one by one and stops at the first that the session refuses. It has to run
// between create() and start(), as run() does. Size and frame rate are always sent; the rest only
// when the user gave a value.
bool KX2CliEncoder::configure(KX2CliSession& session, uint32_t width, uint32_t height, int rateNum,
                              int rateDen) {
    C2StreamPictureSizeInfo::input size(0u, width, height);
    C2StreamFrameRateInfo::output rate(0u, float(double(rateNum) / rateDen));
    if (!session.configure({&size}, Printf("raw.size %ux%u", width, height).c_str()) ||
        !session.configure({&rate}, Printf("coded.frame-rate %g", double(rate.value)).c_str())) {
        return false;
    }
    // A bitrate of 0 means none was given, and the component keeps its own.
    if (mOptions.bitrate) {
        C2StreamBitrateInfo::output bitrate(0u, mOptions.bitrate);
        if (!session.configure({&bitrate}, Printf("coded.bitrate %u", mOptions.bitrate).c_str())) {
            return false;
        }
    }
    if (mOptions.gop >= 0 || mOptions.bframes >= 0) {
        // A sync frame every gop frames: it and the P and B frames after it
        // (B frames at most that many in a row). What the client leaves out
        // keeps the component's value.
        C2StreamVideoIntraPeriodTuning::output period;
        std::vector<std::unique_ptr<C2Param>> heap;
        // Fetches the present period first, so that giving only one of the two options leaves the
        // other as the component has it.
        session.query({&period}, &heap);
        const int32_t b = mOptions.bframes >= 0 ? mOptions.bframes : std::max(0, period.nBFrames);
        // Without a given length, the present one is rebuilt as the sync frame plus its P and B
        // frames. If the component has 29 P and 0 B and the user asks for 2 B frames, the length
        // stays 30 and P becomes 30 - 1 - 2 = 27.
        const int64_t gop = mOptions.gop >= 0 ? mOptions.gop
                                              : 1 + int64_t(std::max(0, period.nPFrames)) +
                                                    std::max(0, period.nBFrames);
        // Clamped because a short period may leave no room: a length of 1 with no B frames gives 0
        // P frames, and a length of 2 with 3 B frames would give -2.
        period.nPFrames = int32_t(std::max<int64_t>(0, gop - 1 - b));
        period.nBFrames = b;
        if (!session.configure({&period}, Printf("vor-ext-enc-intra-period %d P, %d B",
                                                 period.nPFrames, period.nBFrames)
                                              .c_str())) {
            return false;
        }
    }
    return true;
}

// Returns 2 for a request that cannot be met as given, 1 for a failure while running and 0 for
// success.
int KX2CliEncoder::run() {
    const std::string& in = mOptions.input;
    const C2Component::Traits* traits = mCatalog.find(mOptions.component);
    if (traits->kind != C2Component::KIND_ENCODER) {
        fprintf(stderr, "kx2codec: %s is a %s; encode needs an encoder\n", traits->name.c_str(),
                KindName(traits->kind));
        return 2;
    }
    KX2CliY4mReader reader;
    std::string error;
    if (!reader.open(in, &error)) {
        fprintf(stderr, "kx2codec: %s\n", error.c_str());
        return 1;
    }
    const uint32_t w = reader.width(), h = reader.height();
    KX2CliStreamWriter writer;
    if (mOptions.streamFile != StreamFile::kNone) {
        bool usage = false;
        // The writer tells through usage whether the options were at fault or the file, which
        // decides between exit status 2 and 1.
        if (!writer.open(mOptions.output, mOptions.streamFile, traits->mediaType, w, h,
                         reader.rateNum(), reader.rateDen(), &error, &usage)) {
            fprintf(stderr, "kx2codec: %s\n", error.c_str());
            return usage ? 2 : 1;
        }
    }

    KX2CliSession session(mCatalog, traits->name);
    // The short-circuit keeps the order create, configure, start, and a failed step stops the ones
    // after it.
    if (!session.create() || !configure(session, w, h, reader.rateNum(), reader.rateDen()) ||
        !session.start()) {
        return 1;
    }
    std::shared_ptr<C2BlockPool> pool = session.pool(C2BlockPool::BASIC_GRAPHIC);
    if (!pool) return 1;

    KX2CliProgress progress;
    bool failed = false, eosBack = false, inputDone = false, eosQueued = false;
    uint64_t frames = 0, outputs = 0, keyFrames = 0, bytesOut = 0, lastUs = 0;
    size_t failedWorks = 0;
    std::string firstFailure;
    std::vector<uint8_t> frame;

    auto handle = [&](std::unique_ptr<C2Work> work) {
        const uint64_t index = work->input.ordinal.frameIndex.peeku();
        // A failed work is noted but still searched for outputs, since it may bring the
        // end-of-stream flag that ends the main loop.
        if (work->result != C2_OK) {
            ++failedWorks;
            if (firstFailure.empty()) {
                firstFailure =
                    Printf("work %llu came back with %s", static_cast<unsigned long long>(index),
                           StatusName(work->result).c_str());
            }
        }
        for (const auto& worklet : work->worklets) {
            if (!worklet) continue;
            const C2FrameData& out = worklet->output;
            if (out.flags & C2FrameData::FLAG_END_OF_STREAM) eosBack = true;
            for (const auto& update : out.configUpdate) {
                // The mask leaves only the core index, so the match does not depend on the
                // direction or stream bits of the full index.
                if (update && (uint32_t(update->index()) & C2Param::CORE_INDEX_MASK) ==
                                  C2StreamInitDataInfo::CORE_INDEX) {
                    // The parameter sets follow the parameter's header.
                    const auto* raw = reinterpret_cast<const uint8_t*>(update.get());
                    // The size includes the header, so a parameter that is no larger carries no
                    // parameter sets. One of sizeof(C2Param) + 32 bytes passes on the last 32.
                    if (update->size() > sizeof(C2Param)) {
                        writer.setConfig(
                            std::vector<uint8_t>(raw + sizeof(C2Param), raw + update->size()));
                    }
                }
            }
            for (const auto& buffer : out.buffers) {
                if (!buffer) continue;
                bool key = false;
                for (const auto& info : buffer->info()) {
                    if (info && (uint32_t(info->index()) & C2Param::CORE_INDEX_MASK) ==
                                    C2StreamPictureTypeInfo::CORE_INDEX) {
                        // The cast relies on the core index test just above. A buffer without
                        // picture type info counts as a non-sync frame.
                        key = static_cast<const C2StreamPictureTypeInfo*>(info.get())->value ==
                              C2Config::SYNC_FRAME;
                    }
                }
                for (const C2ConstLinearBlock& block : buffer->data().linearBlocks()) {
                    const std::vector<uint8_t> bytes = Bytes(block);
                    if (bytes.empty()) continue;
                    // Parameter sets may also come as a flagged buffer instead of a configuration
                    // update. They go to the same place and are left out of the output, byte and
                    // sync frame counts.
                    if (out.flags & C2FrameData::FLAG_CODEC_CONFIG) {
                        writer.setConfig(bytes);
                        continue;
                    }
                    ++outputs;
                    keyFrames += key;
                    bytesOut += bytes.size();
                    // Counting goes on after a write failure, but writing stops, so the error is
                    // reported once.
                    if (mOptions.streamFile != StreamFile::kNone && !failed &&
                        !writer.write(bytes.data(), bytes.size(), out.ordinal.timestamp.peeku(),
                                      key, &error)) {
                        fprintf(stderr, "kx2codec: %s\n", error.c_str());
                        failed = true;
                    }
                }
            }
        }
        progress.update(outputs);
    };

    // Until the end of the stream and every work before it are back.
    while (!(eosBack && session.inFlight() == 0) && !failed) {
        // Fills the window before collecting, so the encoder has several frames to work on. The
        // frame vector is reused from pass to pass, which works because FillBlock() copies it into
        // the block.
        while (!inputDone && session.inFlight() < kWindow) {
            const KX2CliY4mReader::Read read = reader.next(&frame, &error);
            if (read == KX2CliY4mReader::Read::kError) {
                fprintf(stderr, "kx2codec: %s\n", error.c_str());
                failed = true;
                break;
            }
            if (read == KX2CliY4mReader::Read::kEnd) {
                inputDone = true;
                break;
            }
            std::shared_ptr<C2GraphicBlock> block;
            const c2_status_t err = pool->fetchGraphicBlock(
                w, h, GRALLOC_FMT_ORNYX_NV12,
                C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE), &block);
            if (err != C2_OK || !block) {
                fprintf(stderr, "kx2codec: fetchGraphicBlock(%ux%u): %s\n", w, h,
                        StatusName(err != C2_OK ? err : C2_NO_MEMORY).c_str());
                failed = true;
                break;
            }
            if (!FillBlock(*block, frame, w, h, &error)) {
                fprintf(stderr, "kx2codec: %s\n", error.c_str());
                failed = true;
                break;
            }
            // Computed from the frame number, not by adding up periods, so rounding does not
            // drift. At 30000/1001 frames per second, frame 1 gets 33366.67 us, which the added
            // half rounds to 33367.
            const uint64_t us =
                uint64_t(double(frames) * 1e6 * reader.rateDen() / reader.rateNum() + 0.5);
            auto work = std::make_unique<C2Work>();
            work->input.ordinal.frameIndex = frames;
            work->input.ordinal.timestamp = us;
            work->input.flags = C2FrameData::flags_t(0);
            work->input.buffers.push_back(
                C2Buffer::CreateGraphicBuffer(block->share(C2Rect(w, h), C2Fence())));
            work->worklets.emplace_back(new C2Worklet());
            if (!session.queue(std::move(work))) {
                failed = true;
                break;
            }
            // Only frames the session accepted are announced, in input order, and before the
            // collect() that could bring back their output.
            writer.addInputTime(us);
            lastUs = us;
            ++frames;
        }
        if (failed) break;
        // Sent once, with the index after the last frame and that frame's time.
        if (inputDone && !eosQueued) {
            if (!session.queueEndOfStream(frames, lastUs)) {
                failed = true;
                break;
            }
            eosQueued = true;
        }
        std::list<std::unique_ptr<C2Work>> done;
        if (!session.collect(&done, eosBack)) {
            failed = true;
            break;
        }
        for (auto& work : done) handle(std::move(work));
        // The reported errors enter the error total below, so the exit status becomes 1 even
        // though failed is not set.
        if (session.reportedErrors() > 0) break;
    }
    const double seconds = session.seconds();
    progress.done();
    if (!eosBack && !failed && session.reportedErrors() == 0) failed = true;
    const size_t returned = session.returned();
    if (!session.finish()) failed = true;
    // Closing can fail too, and then the run counts as failed even if all frames were encoded.
    if (mOptions.streamFile != StreamFile::kNone && !writer.close(&error)) {
        fprintf(stderr, "kx2codec: %s\n", error.c_str());
        failed = true;
    }
    if (!firstFailure.empty()) fprintf(stderr, "kx2codec: %s\n", firstFailure.c_str());
    const size_t errors = failedWorks + session.reportedErrors();
    // Playing time of the input, used for the bit rate. 300 frames at 30 fps last 10 s, so 2500000
    // bytes print as 2000 kb/s. Without frames it is 0, and the printout avoids the division.
    const double duration = frames ? double(frames) * reader.rateDen() / reader.rateNum() : 0;
    printf(
        "encode: %s (%ux%u, %g fps) with %s: %llu frames in %.2f s (%.1f fps), %llu outputs "
        "(%llu sync frames), %llu bytes (%.0f kb/s), %zu works returned, %zu errors\n",
        in.c_str(), w, h, double(reader.rateNum()) / reader.rateDen(), traits->name.c_str(),
        static_cast<unsigned long long>(frames), seconds,
        seconds > 0 ? double(frames) / seconds : 0.0, static_cast<unsigned long long>(outputs),
        static_cast<unsigned long long>(keyFrames), static_cast<unsigned long long>(bytesOut),
        duration > 0 ? double(bytesOut) * 8 / duration / 1000 : 0.0, returned, errors);
    return (failed || errors > 0) ? 1 : 0;
}

}  // namespace cli
}  // namespace kx2
