// Ties an encoder to one V4L2 device and brings its two ports up for streaming. The constructor
// builds the driver object around lists and a reference map that the codec shares with it, and the
// poll thread later looks up finished buffers in them through the driver. Starting makes a linear
// pool for the bitstream, then negotiates buffer counts for the input port and the output port in
// turn, and only then switches streaming on. Nearly all of the work goes through the driver
// object, whose status codes decide whether the start goes on. Stream parameters can't be changed
// through this class afterwards.
#define LOG_TAG "KX2V4l2Encoder"

#include "codec/v4l2/KX2V4l2Encoder.h"

#include "runtime/KX2Log.h"

namespace kx2 {

using namespace v4l2;

namespace {
constexpr int32_t kVb2MaxBuffers = 64;
}  // namespace

KX2V4l2Encoder::KX2V4l2Encoder(const std::string& name, const std::string& mime, bool secure,
                               std::shared_ptr<EventHandler> handler)
    : KX2V4l2Codec(name, mime, ComponentKind::ENCODER, secure, std::move(handler)),
      mReferenceMap(std::make_shared<KX2V4l2Driver::ReferenceMap>()) {
    // Built in the body because it needs members that are already constructed. The handler must
    // come from the accessor: the parameter of that name was moved into the base class and no
    // longer holds it.
    mDriver = std::make_shared<KX2V4l2Driver>(this->name(), this->handler(), mInputList,
                                              mOutputList, mOutputMetadataList, mReferenceMap);
    mDevicePath = "/dev/video33";
    mDefaultPortProps.port = OUTPUT_PORT;
}

KX2V4l2Encoder::~KX2V4l2Encoder() {
    // Must come first: the poll thread adds outputs that the driver still reads to the reference
    // map, so the thread has to end before this class lets go of its share.
    closeDevice();
    mReferenceMap.reset();
}

KX2Status KX2V4l2Encoder::reconfigure(std::list<std::unique_ptr<C2Param>>) {
    KX2_LOGW("[%s] Invalid reconfigure", name().c_str());
    return KX2_BAD_VALUE;
}

KX2Status KX2V4l2Encoder::start(LinearPoolFactory linearPoolFactory, GraphicPoolFactory) {
    const char* n = name().c_str();
    KX2_LOGD("[%s] Encoder starting...", n);
    if (!canStream()) return KX2_NO_INIT;
    if (!linearPoolFactory) {
        KX2_LOGE("[%s] Encoder start: missing pool factory", n);
        return KX2_BAD_VALUE;
    }
    mLinearPool = linearPoolFactory();
    if (!mLinearPool) {
        KX2_LOGE("[%s] Encoder start: the pool factory made no pool", n);
        return KX2_NO_MEMORY;
    }
    KX2V4l2Driver::KX2PortProps input;
    input.port = INPUT_PORT;
    KX2Status status = mDriver->getResolutionAndBufSize(input);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to get resolution and buffer size for input port", n);
        return status;
    }
    KX2V4l2Driver::KX2PortProps output;
    output.port = OUTPUT_PORT;
    (void)mDriver->getResolutionAndBufSize(output);
    // Each pool buffer has to hold what the driver writes for one output, so the size comes from
    // the output port and can be set only after the query above.
    mLinearPool->setBufferSize(output.bufferSize);
    mLinearPool->setUsage(MemoryUsage::HW_CODEC_READ | MemoryUsage::CPU_READ);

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
    // The driver's own minimum plus the extras this codec wants: a minimum of 4 with 2 extras
    // gives 6. The same sum is then set as both the actual and the minimum count, so the two
    // agree.
    int32_t actual = static_cast<int32_t>(mExtraInputBuffers) + minimum;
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
    KX2_LOGD("Encoder: Min Input buffers = %d, KX2 extra buffers = %d", minimum,
             static_cast<int32_t>(mExtraInputBuffers));
    if (mDriver->getNumPlanesAndMetdataSize(INPUT_PORT) != KX2_OK) {
        KX2_LOGE("[%s] Failed to get number of planes for input port", n);
    }

    // Overwrites the input port's minimum, so the sum below is built from the output port's figure
    // and its own extras.
    status = mDriver->getMinNumBuffers(OUTPUT_PORT, minimum);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to get minimum number of buffers for output port", n);
        return status;
    }
    status = mDriver->setNumBuffersVb2QSetup(OUTPUT_PORT, kVb2MaxBuffers);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to set max number of buffers for output port", n);
        return status;
    }
    actual = static_cast<int32_t>(mExtraOutputBuffers) + minimum;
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
    KX2_LOGD("Encoder: Min Output buffers = %d, KX2 extra buffers = %d", minimum,
             static_cast<int32_t>(mExtraOutputBuffers));
    status = mDriver->getNumPlanesAndMetdataSize(OUTPUT_PORT);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to get metadata buffer size for output port", n);
        return status;
    }

    // Streaming comes last, once both ports have their counts: an early return above leaves
    // neither port switched on by this call.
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

}  // namespace kx2
