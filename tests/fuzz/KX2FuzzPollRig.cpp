/*
 * Drives the poll loop on the calling thread against a scripted device. The constructor installs
 * the device, starts the queue and allocates blocks that are reused by every run; run then writes
 * the payload through mappings that stay open, loads the script, and wraps the blocks in new
 * buffers for a new driver. The loop must return before the descriptors close, and the listener is
 * drained last. Setup errors abort the process.
 */
#include "fuzz/KX2FuzzPollRig.h"

#include <C2PlatformSupport.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codec/v4l2/KX2BufferList.h"
#include "codec/v4l2/KX2V4l2Driver.h"
#include "codec/v4l2/KX2V4l2PollThread.h"
#include "codec/v4l2/KX2V4l2Types.h"
#include "fuzz/KX2FuzzListener.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2EventQueue.h"

namespace kx2fuzz {

using kx2::BufferList;
using kx2::KX2Buffer;
using kx2::KX2V4l2Driver;
namespace v4l2 = kx2::v4l2;

namespace {

// The real poll loop, run on the caller's thread instead of its own.
class InlinePollThread : public kx2::KX2V4l2PollThread {
  public:
    using KX2V4l2PollThread::KX2V4l2PollThread;
    // Calling threadLoop directly means no thread has to be started or joined, and control comes
    // back here when the loop ends.
    void runLoop() { threadLoop(); }
};

// Because this does not return, the helpers below hand back non-null results and their callers
// need no error path.
[[noreturn]] void SetupFailed(const char* what) {
    fprintf(stderr, "poll rig: %s\n", what);
    abort();
}

std::shared_ptr<C2BlockPool> Pool(C2BlockPool::local_id_t id) {
    std::shared_ptr<C2BlockPool> pool;
    if (android::GetCodec2BlockPool(id, nullptr, &pool) != C2_OK || !pool) {
        SetupFailed("no block pool");
    }
    return pool;
}

std::shared_ptr<C2LinearBlock> Linear(uint32_t capacity) {
    std::shared_ptr<C2LinearBlock> block;
    const C2MemoryUsage usage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE);
    if (Pool(C2BlockPool::BASIC_LINEAR)->fetchLinearBlock(capacity, usage, &block) != C2_OK ||
        !block) {
        SetupFailed("no linear block");
    }
    return block;
}

std::shared_ptr<C2GraphicBlock> Picture() {
    std::shared_ptr<C2GraphicBlock> block;
    const C2MemoryUsage usage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE);
    if (Pool(C2BlockPool::BASIC_GRAPHIC)
                ->fetchGraphicBlock(KX2FuzzPollRig::kWidth, KX2FuzzPollRig::kHeight,
                                    kx2::PixFormat::ORNYX_NV12_RAKZ, usage, &block) != C2_OK ||
        !block) {
        SetupFailed("no picture block");
    }
    return block;
}

// Both ports get 320 by 240, the size the picture blocks are allocated with, even where the format
// is a compressed one.
void SetFormat(KX2V4l2Driver& driver, v4l2::PortType port, uint32_t format) {
    KX2V4l2Driver::KX2PortProps props;
    props.port = port;
    props.width = KX2FuzzPollRig::kWidth;
    props.height = KX2FuzzPollRig::kHeight;
    props.pixelFormat = format;
    if (driver.setResolution(props) != kx2::KX2_OK) SetupFailed("setResolution");
}

}  // namespace

KX2FuzzPollRig::KX2FuzzPollRig()
    : mQueue(std::make_shared<kx2::EventQueue>("EvtQ_fuzz")),
      mListener(std::make_shared<KX2FuzzListener>()) {
    // The device is handed over by address, so it has to stay installed no longer than this rig
    // lives.
    kx2::v4l2::SetDeviceIoForTesting(&mDevice);
    // The short circuit fixes the order: the listener is attached before the queue starts.
    if (mListener->attach(mQueue) != kx2::KX2_OK || mQueue->start() != kx2::KX2_OK) {
        SetupFailed("event queue");
    }
    // All four sets are made whatever kind comes first, so switching between decoder and encoder
    // runs allocates no blocks.
    for (int i = 0; i < kBuffers; ++i) {
        mBlocks.inputs.push_back(Linear(4096));
        mBlocks.pictures.push_back(Picture());
        mBlocks.metadata.push_back(Linear(kMetadataSize));
        mBlocks.bitstreams.push_back(Linear(kBitstreamSize));
    }
    // Written keeps the mapped address, not a pointer to the view, because a later push_back may
    // move the elements of mViews.
    auto view = [this](const std::shared_ptr<C2LinearBlock>& block) {
        mViews.push_back(block->map().get());
        C2WriteView& v = mViews.back();
        if (!v.data()) SetupFailed("cannot map a block");
        Written w;
        w.base = v.data();
        w.capacity = v.capacity();
        return w;
    };
    for (const auto& b : mBlocks.metadata) mMetadataBytes.push_back(view(b));
    for (const auto& b : mBlocks.bitstreams) mBitstreamBytes.push_back(view(b));
}

KX2FuzzPollRig::~KX2FuzzPollRig() {
    mQueue->stop();
    // Cleared here, while mDevice still exists, so that no pointer to a destroyed device stays
    // installed.
    kx2::v4l2::SetDeviceIoForTesting(nullptr);
}

void KX2FuzzPollRig::writePayload(std::vector<Written>& targets,
                                  const std::vector<uint8_t>& payload) {
    // Clearing just what the last run wrote is enough to restore the zeros. After a payload of 100
    // bytes, one of 10 clears 100 and copies 10, so bytes 10 to 99 read as zero. A payload longer
    // than the block is cut to its capacity.
    for (Written& w : targets) {
        memset(w.base, 0, w.used);
        w.used = payload.size() < w.capacity ? uint32_t(payload.size()) : w.capacity;
        // An empty vector may return a null data pointer, which memcpy does not accept even for
        // zero bytes.
        if (w.used) memcpy(w.base, payload.data(), w.used);
    }
}

void KX2FuzzPollRig::run(Kind kind, const std::vector<uint8_t>& payload,
                         std::vector<KX2FuzzDevice::Round> script) {
    const bool decoder = kind == kDecoder;
    // The other set keeps its old bytes and its used count. An encoder run queues no metadata
    // buffers, and the next decoder run clears them first.
    writePayload(decoder ? mMetadataBytes : mBitstreamBytes, payload);

    KX2FuzzDevice::Formats formats;
    formats.capturePlanes = decoder ? 2 : 1;
    formats.captureMetadataSize = decoder ? kMetadataSize : 0;
    mDevice.load(std::move(script), formats);
    // The same range as the frame indices given to the inputs below, 100 to 103; change both
    // together.
    mListener->begin(kFirstFrame, kBuffers);

    auto inputs = std::make_shared<BufferList>("InputList", 64);
    auto outputs = std::make_shared<BufferList>("OutputList", 64);
    auto metadata = std::make_shared<BufferList>("OutputMetadataList", 64);
    auto references = std::make_shared<KX2V4l2Driver::ReferenceMap>();
    const std::string name = decoder ? "avcD_0" : (kind == kEncoderAvc ? "avcE_0" : "hevcE_0");
    std::vector<std::shared_ptr<KX2Buffer>> held;  // alive until the listener is done
    {
        // The inner scope destroys the loop and the driver before the listener is drained.
        KX2V4l2Driver driver(name, mListener, inputs, outputs, metadata, references);
        if (driver.createDriverFd(decoder ? "/dev/video32" : "/dev/video33") != kx2::KX2_OK ||
            driver.createPollFd() != kx2::KX2_OK) {
            SetupFailed("descriptors");
        }
        const uint32_t compressed = kind == kEncoderHevc ? v4l2::HEVC : v4l2::H264;
        const uint32_t raw = decoder ? v4l2::V4L2_NV12_RAKZ : v4l2::V4L2_NV12_ORNYX;
        // A decoder takes compressed data in and gives raw pictures out; an encoder has the two
        // swapped.
        SetFormat(driver, v4l2::INPUT_PORT, decoder ? compressed : raw);
        SetFormat(driver, v4l2::OUTPUT_PORT, decoder ? raw : compressed);
        driver.getNumPlanesAndMetdataSize(v4l2::INPUT_PORT);
        driver.getNumPlanesAndMetdataSize(v4l2::OUTPUT_PORT);

        for (int i = 0; i < kBuffers; ++i) {
            int32_t index = -1;
            auto input = std::make_shared<KX2Buffer>(mBlocks.inputs[i], 0);
            input->setInputIndex(kFirstFrame + i);
            inputs->store(input, index);
            held.push_back(input);

            // The list and the reference map get the same object, so a lookup by output tag i
            // reaches the buffer that was queued. For an encoder it wraps the bitstream block that
            // already holds the payload.
            std::shared_ptr<KX2Buffer> output =
                decoder ? std::make_shared<KX2Buffer>(mBlocks.pictures[i])
                        : std::make_shared<KX2Buffer>(mBlocks.bitstreams[i], 0);
            outputs->store(output, index);
            (*references)[i] = output;
            held.push_back(output);
            if (decoder) {
                auto meta = std::make_shared<KX2Buffer>(mBlocks.metadata[i], 0);
                metadata->store(meta, index);
                held.push_back(meta);
            }
        }

        // Declared after the driver it points to, so it is destroyed first.
        InlinePollThread loop(name, &driver);
        loop.runLoop();
        driver.closePollFd();
        driver.closeDriverFd();
    }
    // Without this wait, events of this run could still be pending when the next one calls begin.
    mListener->drain();
}

}  // namespace kx2fuzz
