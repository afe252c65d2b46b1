// Runs the direction-specific half of a decoding session: start prepares both ports and turns
// streaming on, and reconfigure rebuilds the capture port for a new picture size or bit depth
// while the input port keeps streaming. Both follow one order: split mode and DPB format, output
// format, port resolution, pool format, buffer counts, then streamon. mOpbFormat ties the steps
// together, because the driver's port format and the graphic pool's format are both derived from
// it and must agree. Start returns without queueing pictures, whereas reconfigure ends by
// allocating and queueing a new set.
#define LOG_TAG "KX2V4l2Decoder"

#include "codec/v4l2/KX2V4l2Decoder.h"

#include <cstring>

#include "runtime/KX2Buffer.h"
#include "runtime/KX2Log.h"

namespace kx2 {

using namespace v4l2;

namespace {
// Upper bound that setupOutputBuffers puts on the driver's minimum plus the extra buffers.
constexpr int32_t kMaxDecoderOutputs = 18;
// Number of buffer slots requested from the driver on either port. It is deliberately separate
// from the actual count, which for outputs stops at 18.
constexpr int32_t kVb2MaxBuffers = 64;
// Full parameter indices that reconfigure accepts. Their low 16 bits (0x1800 and 0x8004) choose
// the branch there, and the upper bits must match as well.
constexpr uint32_t kIndexPictureSize = 0xD2001800;
constexpr uint32_t kIndexColorSampling = 0xD2008004;
}  // namespace

// The reference map is made in the initializer list, so it exists when the body builds the driver.
// The driver gets shares of the base class's lists and of this map, which means codec and driver
// work on the same objects, not on copies.
KX2V4l2Decoder::KX2V4l2Decoder(const std::string& name, const std::string& mime, bool secure,
                               std::shared_ptr<EventHandler> handler)
    : KX2V4l2Codec(name, mime, ComponentKind::DECODER, secure, std::move(handler)),
      mReferenceMap(std::make_shared<KX2V4l2Driver::ReferenceMap>()) {
    mDriver = std::make_shared<KX2V4l2Driver>(this->name(), this->handler(), mInputList,
                                              mOutputList, mOutputMetadataList, mReferenceMap);
    mDevicePath = "/dev/video32";
    // The compressed side of a decoder is its input port.
    mDefaultPortProps.port = INPUT_PORT;
}

// closeDevice has to run here, while the members of this class still exist, because it ends the
// poll thread that reads the driver. The reset afterwards gives up this object's share of the map;
// the driver holds a share of its own.
KX2V4l2Decoder::~KX2V4l2Decoder() {
    closeDevice();
    mReferenceMap.reset();
}

// Selects unsplit output, for which the driver wrapper writes 0 to both the split-mode and the
// DPB-format control. It must run before setSplitModeAndDpbFormat, which takes the two members set
// here.
KX2Status KX2V4l2Decoder::decideDpbFormats() {
    mSplitMode = false;
    mDpbFormat = DPB_NONE;
    return KX2_OK;
}

// BIT_DEPTH_8 gives NV12 and any other depth gives TP10. In split mode the format is left as it
// was.
KX2Status KX2V4l2Decoder::decideOpbFormats(BitDepth bitDepth) {
    if (!mSplitMode) mOpbFormat = bitDepth != BIT_DEPTH_8 ? V4L2_TP10_RAKZ : V4L2_NV12_RAKZ;
    return KX2_OK;
}

KX2Status KX2V4l2Decoder::decideDownscaler() { return KX2_OK; }

// Searches the pixel-format map by its V4L2 value to find the HAL format the pool needs.
// mOpbFormat must be chosen and mGraphicPool created before the call. Width and height are used
// for the log alone; the callers set the pool's resolution themselves. An output format without a
// HAL counterpart returns KX2_BAD_VALUE and leaves the pool's format unchanged.
KX2Status KX2V4l2Decoder::setPoolFormat(uint32_t width, uint32_t height) {
    uint32_t halFormat = 0;
    if (!ReverseLookup(KX2PixFmtMapper::kMap, static_cast<uint32_t>(mOpbFormat), &halFormat)) {
        KX2_LOGE("[%s] Could not find v4l2 equivalent pixel format for hal pixel format",
                 name().c_str());
        return KX2_BAD_VALUE;
    }
    mGraphicPool->setFormat(halFormat);
    KX2_LOGD("[%s] Graphic pool initialized for %u x %u and format:%s", name().c_str(), width,
             height, PixFormat::Str(halFormat));
    return KX2_OK;
}

// Asks the driver for its minimum, settles the actual count, requests the buffer slots and finally
// sizes the metadata pool. It runs after setResolution on the output port, since that call
// replaces the cached record these steps fill in, and before streamon, which needs the slots to
// exist.
KX2Status KX2V4l2Decoder::setupOutputBuffers() {
    const char* n = name().c_str();
    int32_t minimum = 0;
    KX2Status status = mDriver->getMinNumBuffers(OUTPUT_PORT, minimum);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to get minimum number of buffers for output port", n);
        return status;
    }
    // With 4 extra buffers, a driver minimum of 6 gives 10, while a minimum of 16 gives 20 and is
    // cut to 18.
    int32_t actual = static_cast<int32_t>(mExtraOutputBuffers) + minimum;
    if (actual > kMaxDecoderOutputs) actual = kMaxDecoderOutputs;
    // Changes the wrapper's cached record; no ioctl is issued for the actual count.
    status = mDriver->setActualNumBuffers(OUTPUT_PORT, actual);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to set actual number of buffers for output port", n);
        return status;
    }
    status = mDriver->setMinNumBuffers(OUTPUT_PORT, actual);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to set min number of buffers for output port", n);
        return status;
    }
    KX2_LOGD("Decoder: Min Output buffers = %d, KX2 extra buffers = %d", minimum,
             static_cast<int32_t>(mExtraOutputBuffers));
    status = mDriver->setNumBuffersVb2QSetup(OUTPUT_PORT, kVb2MaxBuffers);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to set max number of buffers for output port", n);
        return status;
    }
    // Stays 0 when the driver reports fewer than two planes, because the metadata plane is the
    // last one of at least two. The pool then gets a buffer size of 0.
    int32_t metadataSize = 0;
    status = mDriver->getNumPlanesAndMetdataSize(OUTPUT_PORT, &metadataSize);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to get metadata buffer size for output port", n);
        return status;
    }
    if (mMetadataPool) mMetadataPool->setBufferSize(static_cast<uint32_t>(metadataSize));
    return KX2_OK;
}

// Takes the picture size already set on the input port, applies it to the output port and the
// graphic pool, settles the buffer counts of both ports and then starts both streams. A step that
// returns an error does not undo the steps before it.
KX2Status KX2V4l2Decoder::start(LinearPoolFactory linearPoolFactory,
                                GraphicPoolFactory graphicPoolFactory) {
    const char* n = name().c_str();
    KX2_LOGD("[%s] Decoder starting...", n);
    if (!canStream()) return KX2_NO_INIT;
    // Both factories are called further down, so an empty one is refused before any setting
    // reaches the driver.
    if (!linearPoolFactory || !graphicPoolFactory) {
        KX2_LOGE("[%s] Decoder start: missing pool factory", n);
        return KX2_BAD_VALUE;
    }
    decideDpbFormats();
    KX2Status status = mDriver->setSplitModeAndDpbFormat(mSplitMode, mDpbFormat);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Setting Split mode and dpb color format on driver failed", n);
        return status;
    }
    // Decoding starts with the 8-bit format. If the stream turns out to need another depth,
    // reconfigure replaces it.
    mOpbFormat = V4L2_NV12_RAKZ;

    // The linear factory is called twice because the metadata buffers need a pool of their own:
    // setupOutputBuffers gives that pool the driver's metadata size as its buffer size.
    mGraphicPool = graphicPoolFactory();
    mLinearPool = linearPoolFactory();
    mMetadataPool = linearPoolFactory();
    if (!mGraphicPool || !mMetadataPool) {
        KX2_LOGE("[%s] Decoder start: a pool factory made no pool", n);
        return KX2_NO_MEMORY;
    }

    // The port has to be filled in first, as it tells getResolutionAndBufSize which queue to ask.
    // The call fills in size, pixel format and buffer size.
    KX2V4l2Driver::KX2PortProps input;
    input.port = INPUT_PORT;
    status = mDriver->getResolutionAndBufSize(input);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to get resolution and buffer size for input port", n);
        return status;
    }
    // Copying carries the input's picture size over; the port and pixel format are then replaced,
    // since the copy still names the compressed format.
    KX2V4l2Driver::KX2PortProps output = input;
    output.port = OUTPUT_PORT;
    output.pixelFormat = mOpbFormat;
    status = mDriver->setResolution(output);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to set resolution and buffer size for output port", n);
        return status;
    }

    // The secure flag is the one cached by the last successful setSecureMode, so that call must
    // come before start for the pictures to be allocated as protected memory.
    uint64_t usage = MemoryUsage::HW_CODEC_WRITE;
    if (mDriver->getConfigsCached().secure) usage |= MemoryUsage::HW_PROTECTED;
    mGraphicPool->setUsage(usage);
    mGraphicPool->setResolution(input.width, input.height);
    status = setPoolFormat(input.width, input.height);
    if (status != KX2_OK) return status;

    (void)mDriver->enableMetaDataInfos({});
    status = mDriver->setOutputOrder(V4L2_DISPLAY_ORDER);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to set output order", n);
        return status;
    }

    // Same scheme as for the outputs, but without a cap: a minimum of 4 and 2 extra buffers give
    // 6, and a larger sum is passed on as it is.
    int32_t minimum = 0;
    status = mDriver->getMinNumBuffers(INPUT_PORT, minimum);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to get minimum number of buffers for input port", n);
        return status;
    }
    status = mDriver->setNumBuffersVb2QSetup(INPUT_PORT, kVb2MaxBuffers);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to set max number of buffers for input port", n);
        return status;
    }
    const int32_t actual = static_cast<int32_t>(mExtraInputBuffers) + minimum;
    status = mDriver->setActualNumBuffers(INPUT_PORT, actual);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to set actual number of buffers for input port", n);
        return status;
    }
    status = mDriver->setMinNumBuffers(INPUT_PORT, actual);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to set min number of buffers for input port", n);
        return status;
    }
    KX2_LOGD("Decoder: Min Input buffers = %d, KX2 extra buffers = %d", minimum,
             static_cast<int32_t>(mExtraInputBuffers));
    // Called for its side effect of storing the input port's plane count in the cached record. A
    // failure is logged and start goes on with the record as it stands.
    if (mDriver->getNumPlanesAndMetdataSize(INPUT_PORT) != KX2_OK) {
        KX2_LOGE("[%s] Failed to get number of planes for input port", n);
    }

    status = setupOutputBuffers();
    if (status != KX2_OK) return status;

    // Both ports have their slots requested by now, which STREAMON requires. Neither has a buffer
    // queued by this method.
    status = mDriver->streamon(INPUT_PORT);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to streamon the input port", n);
        return status;
    }
    status = mDriver->streamon(OUTPUT_PORT);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to streamon the output port", n);
        return status;
    }
    return KX2_OK;
}

// Reads the new size and depth from the parameters, then takes the capture port down and builds it
// up again. Checks that need no driver change come first, so a refused size leaves the running
// port alone. If a kind of parameter occurs twice, the later one wins.
KX2Status KX2V4l2Decoder::reconfigure(std::list<std::unique_ptr<C2Param>> params) {
    const char* n = name().c_str();
    KX2_LOGD("[%s] Start reconfigure", n);
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitDepth = 0;
    for (const auto& param : params) {
        if (!param) continue;
        const uint32_t index = param->index();
        KX2_LOGD("[%s] configure: type-index=%x baseIndex=%x", n, index & 0xFFFF, index);
        // The values follow directly after the C2Param header. They are copied with memcpy, which
        // makes no demand on the alignment of the payload.
        const uint8_t* payload = reinterpret_cast<const uint8_t*>(param.get()) + sizeof(C2Param);
        // The low 16 bits choose the branch, and the full index is compared afterwards, so the
        // same kind of parameter with other upper bits is skipped without an error. The size
        // checks keep memcpy inside the parameter: one 32-bit value behind the header here, two
        // for the picture size.
        if ((index & 0xFFFF) == 0x8004) {
            if (index != kIndexColorSampling) continue;
            if (param->size() < sizeof(C2Param) + sizeof(uint32_t)) continue;
            memcpy(&bitDepth, payload, sizeof(bitDepth));
            KX2_LOGD("[%s] Configure o/p bit-depth = %u", n, bitDepth);
        } else if ((index & 0xFFFF) == 0x1800) {
            if (index != kIndexPictureSize) continue;
            if (param->size() < sizeof(C2Param) + 2 * sizeof(uint32_t)) continue;
            memcpy(&width, payload, sizeof(width));
            memcpy(&height, payload + sizeof(width), sizeof(height));
            KX2_LOGD("[%s] Configure o/p resolution = %u x %u", n, width, height);
        } else {
            KX2_LOGE("[%s] Unsupported reconfig parameters", n);
        }
    }

    // A size the device cannot decode (none given, 0x0, beyond its range)
    // is refused before the capture port is touched: the component then
    // reports the error instead of waiting for pictures that never come.
    const KX2V4l2Driver::FrameSizes sizes = mDriver->frameSizes();
    if (!sizes.contains(width, height)) {
        KX2_LOGE("[%s] reconfigure: %u x %u is outside the supported %u x %u to %u x %u", n, width,
                 height, sizes.minWidth, sizes.minHeight, sizes.maxWidth, sizes.maxHeight);
        return KX2_BAD_VALUE;
    }
    // Without a graphic pool start has not got as far as creating one, and there is nothing to
    // rebuild.
    if (!mGraphicPool) {
        KX2_LOGE("[%s] reconfigure before start", n);
        return KX2_NO_INIT;
    }
    mGraphicPool->setResolution(width, height);

    (void)mDriver->flush(FLUSH_OUTPUT, kReconfigureWaitMs);
    KX2_LOGV("[%s] Flush done: output use-list size:%zu", n, mOutputList->listDepth());
    // The old buffers have to be gone before the format changes: V4L2 drivers commonly refuse a
    // new format while the queue still has buffers.
    KX2Status status = releasePort(OUTPUT_PORT);
    if (status != KX2_OK) return status;
    // Outputs the flush did not bring back were discarded with the port's
    // buffers; the new set starts from empty, paired lists.
    mOutputList->clear();
    mOutputMetadataList->clear();

    decideDpbFormats();
    status = mDriver->setSplitModeAndDpbFormat(mSplitMode, mDpbFormat);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Setting Split mode and dpb color format on driver failed", n);
        return status;
    }
    // The depth is compared with 0 only. A call without a color-sampling parameter leaves it 0 and
    // so selects NV12, whatever the depth was before.
    mOpbFormat = bitDepth != 0 ? V4L2_TP10_RAKZ : V4L2_NV12_RAKZ;

    // Starts from a fresh record because setResolution stores it whole. The old counts and plane
    // data are dropped with it, and setupOutputBuffers fills them in again below.
    KX2V4l2Driver::KX2PortProps output;
    output.port = OUTPUT_PORT;
    output.width = width;
    output.height = height;
    output.pixelFormat = mOpbFormat;
    status = mDriver->setResolution(output);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to set resolution and buffer size for output port", n);
        return status;
    }
    // Starts from the cached record so that the compressed format, counts and plane data survive
    // the whole-record store in setResolution. The new size matters later too:
    // makeSufficientToInsufficient compares events with it, and a stale size would turn the next
    // sufficient event into another insufficient one.
    KX2V4l2Driver::KX2PortProps input = mDriver->getPortPropsCached(INPUT_PORT);
    input.port = INPUT_PORT;
    input.width = width;
    input.height = height;
    status = mDriver->setResolution(input);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to set resolution and buffer size for input port", n);
        return status;
    }
    status = setPoolFormat(width, height);
    if (status != KX2_OK) return status;
    status = setupOutputBuffers();
    if (status != KX2_OK) return status;
    // Only the capture port is restarted, as the input port was not stopped. The slots requested
    // in setupOutputBuffers must exist at this point.
    status = mDriver->streamon(OUTPUT_PORT);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to streamon the output port", n);
        return status;
    }
    // Pictures of the new size that cannot be allocated leave the port
    // without buffers: a failure, not a stream that silently stops.
    status = allocateAndQueueOutputs();
    if (status != KX2_OK) {
        KX2_LOGE("[%s] reconfigure: no output buffers of %u x %u", n, width, height);
        return status;
    }
    KX2_LOGD("[%s] End reconfigure", n);
    return KX2_OK;
}

}  // namespace kx2
