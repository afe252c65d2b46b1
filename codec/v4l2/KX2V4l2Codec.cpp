// Runs a V4L2 video device as a decoder or an encoder. init opens and prepares the device,
// configure turns Codec2 parameters into driver controls, and queueInputs hands over client
// buffers and then tops up the output port from the pools. A buffer enters a BufferList before it
// is queued, and its index there serves as its V4L2 index; when the driver refuses it, it leaves
// the list again. The output list and the metadata list have to hand out equal indices, which
// shapes the order of steps in the output path. stop flushes, releases both ports and empties the
// lists.
#define LOG_TAG "KX2V4l2Codec"

#include "codec/v4l2/KX2V4l2Codec.h"

#include <C2Config.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "caps/KX2V4L2DecoderCaps.h"
#include "caps/KX2V4L2EncoderCaps.h"
#include "codec/v4l2/KX2V4L2MetadataTranslator.h"
#include "codec/v4l2/KX2V4l2Types.h"
#include "params/KX2ConfigUtils.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2Log.h"
#include "runtime/KX2Str.h"
#include "runtime/KX2Trace.h"

namespace kx2 {

using namespace v4l2;

namespace {

// Bounds how many buffers of each kind can be with the driver at once, since a buffer without a
// list index is not queued.
constexpr int32_t kListSlots = 64;
constexpr uint32_t kOutputPlanes = VIDEO_MAX_PLANES;

// Reads the fixed part of a parameter's payload. A parameter smaller than
// the struct its index names comes from outside and is never read past its
// end.
template <typename T>
bool ReadPayload(const C2Param& param, T* out) {
    // param.size() includes the header, so an 8-byte payload needs sizeof(C2Param) + 8 bytes. A
    // longer parameter is accepted and its tail ignored. On false, `out` is left as it was.
    if (param.size() < sizeof(C2Param) + sizeof(T)) return false;
    memcpy(out, reinterpret_cast<const uint8_t*>(&param) + sizeof(C2Param), sizeof(T));
    return true;
}

}  // namespace

// Each mime gives the compressed pixel format and the least number of buffers, both of which init
// passes to the driver. A mime that is not listed makes init fail.
const std::map<std::string, KX2V4l2Codec::CompressedPortProps>
    KX2V4l2Codec::kindToCompressedFormatMap = {
        {"video/mpeg2", {MPEG2, 6}},        {"video/avc", {H264, 8}},
        {"video/hevc", {HEVC, 8}},          {"video/x-vnd.on2.vp8", {VP8, 6}},
        {"video/x-vnd.on2.vp9", {VP9, 11}},
};

KX2V4l2Codec::KX2V4l2Codec(const std::string& name, const std::string& mime, ComponentKind kind,
                           bool secure, std::shared_ptr<EventHandler> handler)
    : KX2Codec(name, mime, kind, secure, std::move(handler)),
      mInputList(std::make_shared<BufferList>("InputList", kListSlots)),
      mOutputList(std::make_shared<BufferList>("OutputList", kListSlots)),
      mOutputMetadataList(std::make_shared<BufferList>("OutputMetadataList", kListSlots)) {
    // Starting values for init, which sets this 320 x 240 on the driver after replacing the pixel
    // format with the one that belongs to the mime.
    mDefaultPortProps.width = 320;
    mDefaultPortProps.height = 240;
    mDefaultPortProps.pixelFormat = H264;
    mDefaultPortProps.planes = 1;
}

KX2V4l2Codec::~KX2V4l2Codec() = default;

// The order matters: the poll thread ends first, so that no thread is still using the descriptors
// when they are closed. Events are unsubscribed while the driver descriptor is still open, because
// that request goes through it.
void KX2V4l2Codec::closeDevice() {
    mDriver->stopPollThread();
    mDriver->unsubscribeEvents();
    mDriver->closePollFd();
    mDriver->closeDriverFd();
}

std::shared_ptr<KX2MetadataTranslator> KX2V4l2Codec::getMetadataTranslator() {
    return std::make_shared<KX2V4L2MetadataTranslator>();
}

// `out` may be null, which turns the call into a plain test of whether the mime is supported. On
// failure it is left untouched.
KX2Status KX2V4l2Codec::getCodecProperties(CompressedPortProps* out) const {
    auto it = kindToCompressedFormatMap.find(mime());
    if (it == kindToCompressedFormatMap.end()) {
        KX2_LOGE("[%s] No mime to compressed format mapping found in the map", name().c_str());
        return KX2_ERROR;
    }
    if (out) *out = it->second;
    return KX2_OK;
}

// Brings the device up in dependent steps: descriptors first, then events and the poll thread,
// then the queries, and last the default format, size and buffer count. It stops at the first step
// that fails and returns that step's status; taking the device down again is the work of
// closeDevice.
KX2Status KX2V4l2Codec::init() {
    const char* n = name().c_str();
    KX2_LOGD("[%s] %s", n, "init");
    KX2Status status = mDriver->createDriverFd(mDevicePath);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to create mDriverFd", n);
        return status;
    }
    status = mDriver->createPollFd();
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to create mPollFd", n);
        return status;
    }
    // A device whose events were refused can still be opened, queried and configured. canStream is
    // what later reports that such a codec cannot run a stream.
    if (mDriver->subscribeEvents() != KX2_OK) {
        // Go on without driver events unless the partial set cannot be undone.
        status = mDriver->unsubscribeEvents();
        if (status != KX2_OK) {
            KX2_LOGE("[%s] Failed to subscribe all events", n);
            return status;
        }
    }
    status = mDriver->createPollThread();
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to create Poll thread", n);
        return status;
    }
    status = mDriver->startPollThread();
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed starting Poll thread", n);
        return status;
    }
    status = mDriver->queryCapabilities();
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Could not query Capabilities", n);
        return status;
    }
    status = mDriver->enumerateFormats(OUTPUT_PORT);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to enumerate formats for output port", n);
        return status;
    }
    status = mDriver->enumerateFormats(INPUT_PORT);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to enumerate formats for input port", n);
        return status;
    }
    CompressedPortProps props;
    if (getCodecProperties(&props) != KX2_OK) {
        KX2_LOGE("[%s] Failed to get default codec properties", n);
        return KX2_ERROR;
    }
    // Frame sizes are asked for per format, so the mime has to be resolved before this step.
    status = mDriver->enumerateFrameSizes(static_cast<CompressedFmt>(props.compressedFormat));
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to enumerate frame-sizes", n);
        return status;
    }
    (void)mDriver->setBufferSizeLimit(4);
    // Must precede setResolution, which would otherwise set the constructor's H264 for every mime.
    // configure reads this format later to choose the profile controls and to decide on the IDR
    // period.
    mDefaultPortProps.pixelFormat = props.compressedFormat;
    status = mDriver->setResolution(mDefaultPortProps);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] INIT : Failed to set default resolution on input port", n);
        return status;
    }
    status = mDriver->setMinNumBuffers(static_cast<PortType>(mDefaultPortProps.port),
                                       static_cast<int32_t>(props.minBuffers));
    if (status != KX2_OK) {
        KX2_LOGE("[%s] INIT Failed to set default resolution on output port", n);
        return status;
    }
    return KX2_OK;
}

// Compares the number of subscribed events with the full set. After init has fallen back to no
// events the count is 0, so the answer is false and the reason is logged.
bool KX2V4l2Codec::canStream() const {
    if (mDriver->subscribedEvents().size() == KX2V4l2Driver::v4l2Events.size()) return true;
    KX2_LOGE("[%s] start: the driver's events are not subscribed; the codec cannot follow a stream",
             name().c_str());
    return false;
}

// Makes a new capabilities object on each successful call, for the codec's own mime and secure
// mode. On an error `*caps` keeps its old value.
KX2Status KX2V4l2Codec::getCapabilities(std::shared_ptr<KX2CodecCapabilities>* caps) {
    if (caps == nullptr) {
        KX2_LOGE("[%s] null ptr for caps", name().c_str());
        return KX2_BAD_ARG;
    }
    if (kind() == ComponentKind::ENCODER) {
        *caps = std::make_shared<KX2V4L2EncoderCaps>(mime(), secure());
    } else if (kind() == ComponentKind::DECODER) {
        *caps = std::make_shared<KX2V4L2DecoderCaps>(mime(), secure());
    } else {
        KX2_LOGE("[%s] Invalid kind", name().c_str());
        return KX2_BAD_ARG;
    }
    KX2_LOGD("[%s] codec capability queried!", name().c_str());
    return KX2_OK;
}

KX2Status KX2V4l2Codec::query(C2Param*) { return KX2_OK; }

KX2Status KX2V4l2Codec::release() { return KX2_OK; }

// Applies one parameter to the driver. The usual path checks the full index, copies the payload
// out, translates the value into a driver code and calls one setter, whose status is returned.
// KX2_BAD_VALUE stands for a payload that is too short or a value with no driver code; an index
// that does not apply here gives KX2_OK and changes nothing.
KX2Status KX2V4l2Codec::configure(const C2Param& param) {
    const char* n = name().c_str();
    const uint32_t index = param.index();
    KX2_LOGV("[%s] configure: core-index=%x baseIndex=%x", n, index & 0x1FFFF, index);
    const bool encoder = kind() == ComponentKind::ENCODER;
    const bool decoder = kind() == ComponentKind::DECODER;

    // A known case with another full index (or for the other direction) is
    // accepted and changes nothing.
    auto only = [index](uint32_t full) { return index == full; };
    auto tooSmall = [n, index]() {
        KX2_LOGE("[%s] configure: param 0x%X is smaller than its struct", n, index);
        return KX2_BAD_VALUE;
    };

    KX2Status status = KX2_OK;
    // The low 16 bits name the parameter and the upper bits say, among other things, which
    // direction it is for. Thus 0xC2002000 and 0xD2002000 share the frame rate case, and most
    // cases then compare the whole index.
    switch (index & 0xFFFF) {
        case 0x8001: {  // intra period
            if (!only(0x52008001)) return KX2_OK;
            C2VideoIntraPeriodStruct v;
            if (!ReadPayload(param, &v)) return tooSmall();
            KX2_LOGD("[%s] Configuring intra period, nPframes=%d, nBframes=%d, nIDRPeriod=%d", n,
                     v.nPFrames, v.nBFrames, v.nIdrPeriod);
            // Two controls are set one after the other. If the first fails, the IDR period is not
            // sent; if the second fails, the new frame counts stay in force although an error is
            // returned.
            status = mDriver->setIntraPeriod(static_cast<uint32_t>(v.nPFrames),
                                             static_cast<uint32_t>(v.nBFrames));
            if (status != KX2_OK) {
                KX2_LOGE("[%s] Failed to set intra period", n);
                return status;
            }
            status = mDriver->setIdrPeriod(static_cast<uint32_t>(v.nIdrPeriod));
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to set idr period", n);
            return status;
        }
        case 0x8002: {  // intra refresh
            if (!only(0xC2008002)) return KX2_OK;
            C2VideoIntraRefreshStruct v;
            if (!ReadPayload(param, &v)) return tooSmall();
            uint32_t mode = 0;
            // The table is keyed by the driver's code, so the Codec2 value is searched for among
            // the entries and the key comes back in `mode`. The other mappers used with
            // ReverseLookup in this method work the same way.
            if (!ReverseLookup(KX2IntraRefreshMapper::kMap,
                               static_cast<IntraRefreshType>(v.strategy), &mode)) {
                KX2_LOGE("[%s] Could not find v4l2 equivalent IR mode for C2 IR mode", n);
                return KX2_BAD_VALUE;
            }
            KX2_LOGD("[%s] Configuring Intra Refresh: Mode = %d Frames = %d", n, mode, v.frames);
            status = mDriver->setIntraRefresh(
                static_cast<v4l2_mpeg_trom_video_intra_refresh_mode>(mode), v.frames);
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to set Intra Refresh", n);
            return status;
        }
        case 0x8003: {  // picture quantization
            if (!only(0x52008003)) return KX2_OK;
            C2VideoPictureQuantizationStruct v;
            if (!ReadPayload(param, &v)) return tooSmall();
            KX2_LOGD("[%s] Configuring QP : I QP = %d P QP = %d B QP = %d", n, v.IFrameQP,
                     v.PFrameQP, v.BFrameQP);
            status = mDriver->setQP(v.IFrameQP, v.PFrameQP, v.BFrameQP);
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to set QP", n);
            return status;
        }
        case 0x8007: {  // rotation
            if (!only(0x42008007)) return KX2_OK;
            C2VideoRotationStruct v;
            if (!ReadPayload(param, &v)) return tooSmall();
            RotationType rotation = ROTATION_NONE;
            // Any angle other than 90, 180 or 270 counts as no rotation. That value is sent to the
            // driver like the others, so an angle of 0 can undo an earlier rotation.
            switch (v.angle) {
                case 90:
                    rotation = ROTATION_90;
                    break;
                case 180:
                    rotation = ROTATION_180;
                    break;
                case 270:
                    rotation = ROTATION_270;
                    break;
                default:
                    break;
            }
            uint32_t driverRotation = 0;
            if (!ReverseLookup(KX2VideoRotationMapper::kMap, rotation, &driverRotation)) {
                KX2_LOGE("[%s] Could not find v4l2 equivalent Level for Rotation", n);
                return KX2_BAD_VALUE;
            }
            auto r = static_cast<v4l2_mpeg_trom_video_rotation>(driverRotation);
            KX2_LOGD("[%s] Configuring Rotation : rotation = %s", n, Str(r));
            status = mDriver->setRotation(r);
            if (status != KX2_OK) {
                KX2_LOGE("[%s] Failed to set Rotation input port", n);
                return status;
            }
            // A quarter turn exchanges the sides: an input port at 1920 x 1080 is set to 1080 x
            // 1920. The port's properties are read back first, so that the fields other than width
            // and height are set again as the driver reported them.
            if (rotation == ROTATION_90 || rotation == ROTATION_270) {
                KX2V4l2Driver::KX2PortProps props;
                props.port = INPUT_PORT;
                status = mDriver->getResolutionAndBufSize(props);
                if (status != KX2_OK) {
                    KX2_LOGE("[%s] Failed to get resolution", n);
                    return status;
                }
                std::swap(props.width, props.height);
                status = mDriver->setResolution(props);
                if (status != KX2_OK) KX2_LOGE("[%s] Failed to set resolution", n);
            }
            return status;
        }
        case 0x8008: {  // decoder picture order
            if (!only(0x52008008) || !decoder) return KX2_OK;
            C2VideoPictureOrderEnableStruct v;
            if (!ReadPayload(param, &v)) return tooSmall();
            // Only the value 1 selects decode order; any other number means display order.
            const PictureOrder order = v.enable == 1 ? DECODE_ORDER : DISPLAY_ORDER;
            KX2_LOGD("[%s] Configuring decoder picture order : %s", n,
                     v.enable == 1 ? "Enabled" : "Disabled");
            uint32_t driverOrder = 0;
            if (!ReverseLookup(KX2VideoOutputOrderMapper::kMap, order, &driverOrder)) {
                KX2_LOGE("[%s] Could not find v4l2 equivalent picture order for C2 Picture Order",
                         n);
                return KX2_BAD_VALUE;
            }
            status = mDriver->setDecorderPictureOrder(
                static_cast<v4l2_mpeg_trom_video_output_order>(driverOrder));
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to set Picture Order configs", n);
            return status;
        }
        case 0x800B: {  // AV-timer time stamps
            if (!only(0x4200800B) || !encoder) return KX2_OK;
            C2VideoTimerEnableStruct v;
            if (!ReadPayload(param, &v)) return tooSmall();
            // Nothing goes to the driver here. prepareAndQueueInputBuffer reads the flag for each
            // graphic input, so a change takes effect with the next buffer queued.
            mAVTimerTimestamps = v.enable == 1;
            KX2_LOGI("[%s] Configuring AVTimerTimestamps : %s", n,
                     mAVTimerTimestamps ? "enabled" : "disabled");
            return KX2_OK;
        }
        case 0x800C: {  // slice spacing
            if (!only(0x5200800C)) return KX2_OK;
            C2VideoSliceSizeStruct v;
            if (!ReadPayload(param, &v)) return tooSmall();
            // A negative spacing has no byte count; it is treated as none
            // rather than sent to the driver as a huge unsigned size.
            const int64_t bytes = (static_cast<int64_t>(v.resyncMarkerSpacingBits) + 7) / 8;
            // The bit count was rounded up to whole bytes: 1000 bits give 125 and 1001 give 126.
            // It was widened to 64 bits first, so adding 7 cannot overflow near the largest int32.
            // A result of 0 leaves the driver's slice setting as it is.
            if (bytes <= 0) return KX2_OK;
            uint32_t mode = 0;
            if (!ReverseLookup(KX2SliceModeMapper::kMap, SLICEMODE_BYTE_COUNT, &mode)) {
                KX2_LOGE("[%s] Could not find v4l2 equivalent slice mode for C2 Slice Mode", n);
                return KX2_BAD_VALUE;
            }
            KX2_LOGD("[%s] Configuring SliceSpacing", n);
            status = mDriver->setMultiSliceConfig(
                static_cast<v4l2_mpeg_video_multi_slice_mode>(mode), static_cast<uint32_t>(bytes));
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to set Slice Spacing configs", n);
            return status;
        }
        case 0x800D: {  // vendor bitrate mode
            KX2_LOGD("[%s] setting kx-ext bitrate mode", n);
            if (!only(0x5200800D)) {
                KX2_LOGD("[%s] incoming bitrate mode is set for input, ignoring", n);
                return KX2_OK;
            }
            int32_t value = 0;
            // The value is read as a signed number and looked up in the extended mode table,
            // separate from the table of the standard bitrate mode case, though both end in
            // setBitRateMode. Of the two parameters, the one configured last decides.
            if (!ReadPayload(param, &value)) return tooSmall();
            uint32_t mode = 0;
            if (!ReverseLookup(KX2ExtendedRCModeMapper::kMap, static_cast<KXBitRateMode>(value),
                               &mode)) {
                KX2_LOGE("[%s] Could not find v4l2 equivalent bitrate mode for KX2 Bitrate Mode",
                         n);
                return KX2_BAD_VALUE;
            }
            auto m = static_cast<v4l2_mpeg_trom_video_rate_control>(mode);
            KX2_LOGD("[%s] Configuring kx-ext bitrate mode to %s", n, Str(m));
            status = mDriver->setBitRateMode(m);
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to set kx-ext bitrate mode", n);
            return status;
        }
        case 0x2000: {  // frame rate
            // Both directions are accepted and lead to the same driver call, so the later of an
            // input rate and an output rate wins. Only the log line tells them apart.
            if (!only(0xC2002000) && !only(0xD2002000)) return KX2_OK;
            float rate = 0;
            if (!ReadPayload(param, &rate)) return tooSmall();
            if (index == 0xC2002000) {
                KX2_LOGD("[%s] Configuring input framerate : %ld", n, static_cast<long>(rate));
            } else {
                KX2_LOGD("[%s] Configuring output framerate : %ld", n, static_cast<long>(rate));
            }
            status = mDriver->setFrameRate(rate);
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to set framerate", n);
            return status;
        }
        case 0x2004: {  // sync-frame interval
            // There is no early return for other indices here. The payload is checked for each of
            // them, but only 0x52002004 sets the interval, while the IDR period further down is
            // set in either case.
            C2VideoIFramePeriodStruct v;
            if (!ReadPayload(param, &v)) return tooSmall();
            KX2_LOGD("[%s] Configuring C2VideoIFramePeriod", n);
            if (index == 0x52002004) {
                uint32_t pFrames = 0;
                // The period counts the I-frame itself and the driver wants the P-frames between:
                // 30 becomes 29, and 1 becomes 0, as does a period of 0. The value -1 stands for
                // no further I-frames and is sent as the largest positive int32. Anything below -1
                // is refused before the driver is touched.
                if (v.intraPeriod >= 1) {
                    pFrames = static_cast<uint32_t>(v.intraPeriod - 1);
                } else if (v.intraPeriod == 0) {
                    pFrames = 0;
                } else if (v.intraPeriod == -1) {
                    pFrames = 0x7FFFFFFF;
                } else {
                    KX2_LOGE("[%s] Failed to set Iframe period. Incorrect param value", n);
                    return KX2_BAD_VALUE;
                }
                KX2_LOGD("[%s] Configuring nPframes=%d", n, static_cast<int32_t>(pFrames));
                status = mDriver->setIFrameInterval(pFrames);
                if (status != KX2_OK) {
                    KX2_LOGE("[%s] Failed to set Iframe period", n);
                    return status;
                }
            }
            // After init this is the format of the codec's mime, so for the other three formats in
            // the map the control is left alone.
            if (mDefaultPortProps.pixelFormat == H264 || mDefaultPortProps.pixelFormat == HEVC) {
                KX2_LOGD("[%s] Configuring default IDR-period=1", n);
                status = mDriver->setIdrPeriod(1);
                if (status != KX2_OK) KX2_LOGE("[%s] Failed to set idr period", n);
            }
            return status;
        }
        case 0x2006: {  // request sync frame
            if (!only(0x52002006)) return KX2_OK;
            uint32_t value = 0;
            if (!ReadPayload(param, &value)) return tooSmall();
            KX2_LOGD("[%s] Configuring sync frame request = %u", n, value == 1 ? 1u : 0u);
            // Only the value 1 is a request; other numbers reach the driver as false.
            status = mDriver->setSyncFrameRequest(value == 1);
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to set sync frame request", n);
            return status;
        }
        case 0x2007: {  // temporal layering
            if (!only(0x52012007) || !encoder) return KX2_OK;
            uint32_t counts[2] = {0, 0};
            if (!ReadPayload(param, &counts)) return tooSmall();
            const uint32_t layers = counts[0];
            const uint32_t bLayers = counts[1];
            // The subtraction is guarded because the counts are unsigned: 3 layers with 1 B layer
            // are logged as 1 P layer, while 1 layer with 1 B layer would wrap and is logged as 0.
            // This is for the log only; the driver gets the two counts as they came.
            KX2_LOGD("[%s] Configuring temporal layers PLayers = %u, BLayers = %u", n,
                     layers > bLayers ? layers - 1 - bLayers : 0u, bLayers);
            // The layer counts are set; the bitrate ratios are not, since no
            // target bitrate comes with them.
            std::vector<uint32_t> ratios;
            status = mDriver->setTemporalLayers(layers, bLayers, ratios, 0);
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to set temporal layering", n);
            return status;
        }
        case 0x2800: {  // tile layout
            if (!only(0xD2002800)) return KX2_OK;
            C2TileLayoutStruct v;
            if (!ReadPayload(param, &v)) return tooSmall();
            KX2_LOGD("[%s] Configuring TileLayout : W=%u H=%u nCol=%u nRow=%u O=%u", n,
                     v.tile.width, v.tile.height, v.columnCount, v.rowCount,
                     static_cast<uint32_t>(v.order));
            status = mDriver->setTileLayout(v.tile.width, v.tile.height, v.columnCount, v.rowCount,
                                            static_cast<uint32_t>(v.order));
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to configure tile layout", n);
            return status;
        }
        case 0x0808: {  // profile and level
            if (!only(0xD2000808)) return KX2_OK;
            uint32_t v[2] = {0, 0};
            // Both words must be present, even when the level is 0 and only the profile will be
            // set.
            if (!ReadPayload(param, &v)) return tooSmall();
            return configureProfileLevel(v[0], v[1]);
        }
        case 0x0823: {  // operating rate
            float rate = 0;
            if (!ReadPayload(param, &rate)) return tooSmall();
            KX2_LOGD("[%s] Configuring operating rate : %g", n, static_cast<double>(rate));
            status = mDriver->setOperatingRate(rate);
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to set operating rate", n);
            return status;
        }
        case 0x0824: {  // real-time priority
            int32_t value = 0;
            if (!ReadPayload(param, &value)) return tooSmall();
            // Negative numbers mean non-real-time; 0 and everything above it mean real-time.
            const Priority priority = value < 0 ? NON_REALTIME : REALTIME;
            KX2_LOGD("[%s] Configuring Priority = %s", n, Str(priority));
            status = mDriver->setPriority(priority);
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to set priority", n);
            return status;
        }
        case 0x0825: {  // secure mode
            uint32_t value = 0;
            if (!ReadPayload(param, &value)) return tooSmall();
            KX2_LOGD("[%s] Configuring secure mode : %s", n, value == 1 ? "SECURE" : "NON-SECURE");
            // Refused before the driver is asked: a codec created as non-secure cannot be switched
            // by a parameter. Turning secure mode off is passed on for either kind of codec.
            if (value == 1 && !secure()) {
                KX2_LOGE("[%s] Codec does not accept secure mode setting !", n);
                return KX2_CANNOT_DO;
            }
            status = mDriver->setSecureMode(value == 1);
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to set secure mode on driver", n);
            return status;
        }
        // Picture size and pixel format share one method, because both read the port's properties,
        // change a part of them and set them all again.
        case 0x1800:
        case 0x1802:
            return configurePictureSizeOrFormat(param);
        case 0x1809:
            // Color aspects are taken for an encoder's input only; a decoder accepts the parameter
            // and ignores it.
            if (!only(0xC2001809) || !encoder) return KX2_OK;
            return configureColorAspects(param);
        case 0x1000: {  // bitrate
            if (!only(0xD2001000)) return KX2_OK;
            uint32_t value = 0;
            if (!ReadPayload(param, &value)) return tooSmall();
            KX2_LOGD("[%s] Configuring BitRate : bitrate = %ld", n, static_cast<long>(value));
            status = mDriver->setBitrate(value);
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to set Bitrate in output port", n);
            return status;
        }
        case 0x1001: {  // bitrate mode
            if (!only(0x52001001)) {
                KX2_LOGD("[%s] incoming bitrate mode is set for input, ignoring", n);
                return KX2_OK;
            }
            uint32_t value = 0;
            if (!ReadPayload(param, &value)) return tooSmall();
            uint32_t mode = 0;
            if (!ReverseLookup(KX2RCModeMapper::kMap, static_cast<BitRateMode>(value), &mode)) {
                KX2_LOGE("[%s] Could not find v4l2 equivalent bitrate mode for C2 Bitrate Mode", n);
                return KX2_BAD_VALUE;
            }
            auto m = static_cast<v4l2_mpeg_trom_video_rate_control>(mode);
            KX2_LOGD("[%s] Configuring bitrate mode to %s", n, Str(m));
            status = mDriver->setBitRateMode(m);
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to set bitrate mode", n);
            return status;
        }
        case 0x1002: {  // quality
            if (!only(0x52001002)) return KX2_OK;
            uint32_t value = 0;
            if (!ReadPayload(param, &value)) return tooSmall();
            KX2_LOGD("[%s] Configuring Quality = %ld", n, static_cast<long>(value));
            status = mDriver->setQuality(value);
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to set Quality in output port", n);
            return status;
        }
        case 0x1004: {  // prepend-header mode
            if (!only(0xA0001004)) return KX2_OK;
            uint32_t value = 0;
            if (!ReadPayload(param, &value)) return tooSmall();
            KX2_LOGD("[%s] Configuring %s CSD mode", n, value != 0 ? "prefixed" : "separate");
            // Any nonzero value joins the headers to the first frame; 0 delivers them on their
            // own.
            status =
                mDriver->setCSDMode(value != 0 ? V4L2_MPEG_VIDEO_HEADER_MODE_JOINED_WITH_1ST_FRAME
                                               : V4L2_MPEG_VIDEO_HEADER_MODE_SEPARATE);
            if (status != KX2_OK) KX2_LOGE("[%s] Failed to set header mode on output port", n);
            return status;
        }
        case 0x180A:  // HDR static information
            // The component hands back, as a changed parameter, what it read
            // from its own decoded pictures; no driver control takes it, and
            // a warning on every stream that carries it would cry wolf.
            KX2_LOGV("[%s] HDR static info 0x%X: nothing to configure", n, index);
            return KX2_OK;
        // An unknown parameter is not an error to the caller: the warning is the only sign that it
        // had no effect.
        default:
            KX2_LOGW("[%s] unknown/unsupported param index = 0x%X", n, index);
            return KX2_OK;
    }
}

// Sets the profile, then the H.264 entropy mode that goes with it, then the level. The entropy
// call's result is dropped, so a driver that refuses it does not stop the level from being set.
// The steps are not undone: when the level has no driver code, KX2_BAD_VALUE is returned with the
// new profile already in force.
KX2Status KX2V4l2Codec::configureProfileLevel(uint32_t profile, uint32_t level) {
    const char* n = name().c_str();
    KX2_LOGD("[%s] Configuring Profile and level", n);
    auto p = KX2V4L2ProfileMapper::kMap.find(profile);
    if (p == KX2V4L2ProfileMapper::kMap.end()) {
        KX2_LOGE("[%s] Could not find v4l2 equivalent for C2 Profile: %s", n,
                 Str(static_cast<VideoProfileType>(profile)));
        return KX2_BAD_VALUE;
    }
    // Profile and level have separate control ids per compressed format, so the format set by init
    // chooses them. A control id of 0 means that the format has no such control.
    const ProfileLevelControls* controls = ProfileLevelControlsFor(mDefaultPortProps.pixelFormat);
    if (controls == nullptr || controls->profile == 0) {
        KX2_LOGE("[%s] Could not find v4l2 equivalent Profile ID for C2 Profile", n);
        return KX2_BAD_VALUE;
    }
    KX2_LOGD("[%s] Configuring Profile : %s", n, Str(static_cast<VideoProfileType>(profile)));
    KX2Status status = mDriver->setProfileLevel(controls->profile, p->second);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to set Profile on output port", n);
        return status;
    }
    (void)mDriver->setEntropy(p->second == 2 || p->second == 4
                                  ? V4L2_MPEG_VIDEO_H264_ENTROPY_MODE_CABAC
                                  : V4L2_MPEG_VIDEO_H264_ENTROPY_MODE_CAVLC);
    // A level of 0 is how a caller leaves the level open. The profile has been set by now, so this
    // counts as success.
    if (level == 0) {
        KX2_LOGE("Level is 0, no need to configure level to driver");
        return KX2_OK;
    }
    auto l = KX2V4L2LevelMapper::kMap.find(level);
    if (l == KX2V4L2LevelMapper::kMap.end()) {
        KX2_LOGE("[%s] Could not find v4l2 equivalent for C2 Level: %s", n,
                 Str(static_cast<VideoLevelType>(level)));
        return KX2_BAD_VALUE;
    }
    if (controls->level == 0) {
        KX2_LOGE("[%s] Could not find v4l2 equivalent Level ID for C2 Level", n);
        return KX2_BAD_VALUE;
    }
    KX2_LOGD("[%s] Configuring Level: %s", n, Str(static_cast<VideoLevelType>(level)));
    status = mDriver->setProfileLevel(controls->level, l->second);
    if (status != KX2_OK) KX2_LOGE("[%s] Failed to set Level on output port", n);
    return status;
}

// Changes one port's size or pixel format by reading its properties, replacing the part the
// parameter carries and setting the whole again. Without the read, a new size would lose the
// port's format and a new format its size. Nothing is sent to the driver when the read fails or
// the payload is too short.
KX2Status KX2V4l2Codec::configurePictureSizeOrFormat(const C2Param& param) {
    const char* n = name().c_str();
    const uint32_t index = param.index();
    // Either of bits 28 and 29 selects the output port. 0xC2001800 has neither and goes to the
    // input port; 0xD2001800 has bit 28 and goes to the output port.
    const PortType port = (index & 0x30000000) != 0 ? OUTPUT_PORT : INPUT_PORT;
    KX2V4l2Driver::KX2PortProps props;
    props.port = port;
    KX2Status status = mDriver->getResolutionAndBufSize(props);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to get resolution and buffer size for %s port", n, Str(port));
        return status;
    }
    if ((index & 0xFFFF) == 0x1802) {
        uint32_t format = 0;
        if (!ReadPayload(param, &format)) {
            KX2_LOGE("[%s] configure: param 0x%X is smaller than its struct", n, index);
            return KX2_BAD_VALUE;
        }
        KX2_LOGD("[%s] configure: %s PixFmt = %s", n, Str(port), PixFormat::Str(format));
        // This is the one format that is translated. For any other the port keeps the format just
        // read, and its unchanged properties are set once more.
        if (format == PixFormat::ORNYX_NV12) props.pixelFormat = V4L2_PIX_FMT_NV12;
    } else {
        C2PictureSizeStruct size;
        if (!ReadPayload(param, &size)) {
            KX2_LOGE("[%s] configure: param 0x%X is smaller than its struct", n, index);
            return KX2_BAD_VALUE;
        }
        props.width = size.width;
        props.height = size.height;
        const uint32_t rotation = mDriver->getConfigsCached().rotation;
        // For rotation codes 1 and 3 an output size is exchanged: 1280 x 720 is set as 720 x 1280.
        // The direction bits must equal 0x10000000 exactly, a narrower test than the port choice
        // above. The rotation comes from the cached configuration, so it has to be configured
        // before the size to have an effect here.
        if ((index & 0x30000000) == 0x10000000 && (rotation == 1 || rotation == 3)) {
            std::swap(props.width, props.height);
        }
        KX2_LOGD("[%s] configure: %s size = %u x %u", n, Str(port), props.width, props.height);
    }
    status = mDriver->setResolution(props);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Failed to set resolution and buffer size for %s port", n, Str(port));
    }
    return status;
}

// Turns the four Codec2 aspects into driver codes and sets them in one call. Each is looked up
// alone, and one without a driver code is logged and replaced with the unspecified code, so an odd
// transfer value does not cost the client its primaries or matrix. Only a short payload or the
// driver itself can make the call fail.
KX2Status KX2V4l2Codec::configureColorAspects(const C2Param& param) {
    const char* n = name().c_str();
    C2ColorAspectsStruct v;
    if (!ReadPayload(param, &v)) {
        KX2_LOGE("[%s] configure: param 0x%X is smaller than its struct", n,
                 static_cast<uint32_t>(param.index()));
        return KX2_BAD_VALUE;
    }
    constexpr uint32_t kUnspecified = 2;
    uint32_t primaries = kUnspecified;
    uint32_t transfer = kUnspecified;
    uint32_t matrix = kUnspecified;
    if (!ColorAspects::PrimariesCode(v.primaries, &primaries)) {
        KX2_LOGE("[%s] Could not find v4l2 equivalent color primaries", n);
        primaries = kUnspecified;
    }
    if (!ColorAspects::TransferCode(v.transfer, &transfer)) {
        KX2_LOGE("[%s] Could not find v4l2 equivalent color transfer", n);
        transfer = kUnspecified;
    }
    if (!ColorAspects::MatrixCode(v.matrix, &matrix)) {
        KX2_LOGE("[%s] Could not find v4l2 equivalent color matrix", n);
        matrix = kUnspecified;
    }
    // The driver has one bit for the range, so limited and unspecified are both sent as 0.
    const uint32_t fullRange = v.range == C2Color::RANGE_FULL ? 1 : 0;
    KX2_LOGV("v4l2 Aspects: {%s %s %s %s}",
             ColorAspects::Str(static_cast<zul_trom_h264_color_primaries_values>(primaries)),
             ColorAspects::Str(static_cast<zul_trom_h264_matrix_coeff_values>(matrix)),
             ColorAspects::Str(static_cast<zul_trom_h264_transfer_chars_values>(transfer)),
             ColorAspects::Str(fullRange));
    KX2Status status = mDriver->setColorSpace(primaries, matrix, transfer, fullRange);
    if (status != KX2_OK) KX2_LOGE("[%s] Failed to set Color Aspects", n);
    return status;
}

// ---- Buffer flow and stream control ----

void KX2V4l2Codec::logBuffer(const std::shared_ptr<KX2Buffer>& buffer, const char* tag) const {
    // The buffer's description is put together only when API logging is on, since this runs for
    // each buffer queued.
    if (!log::ApiOn() || tag == nullptr || !buffer) return;
    char text[128];
    KX2_LOGD("[%s] %s %s", name().c_str(), tag, KX2Buffer::AsString(buffer, text, sizeof(text)));
}

// Queues the packs in list order and stops at the first one it cannot queue. `consumed` counts
// those the driver has accepted, and it holds for every status returned once it has been set to 0:
// after KX2_BLOCKING with 3 consumed, the caller still owns the fourth pack and those behind it.
// Packs queued before an error stay queued.
KX2Status KX2V4l2Codec::queueInputs(const std::list<std::shared_ptr<InputBufferPack>>& inputs,
                                    ConfigErrorCallback, uint32_t* consumed) {
    const char* n = name().c_str();
    if (consumed == nullptr) {
        KX2_LOGE("[%s] queueInputs: Invalid arg", n);
        return KX2_ERROR;
    }
    trace::Section section(trace::kV4l2Buffers, "queueInputs");
    *consumed = 0;
    // A decoder reads a compressed stream from linear memory; otherwise the input is pictures in
    // graphic buffers.
    const uint32_t wanted =
        kind() == ComponentKind::DECODER ? KX2Buffer::kTypeLinear : KX2Buffer::kTypeGraphic;
    for (const auto& pack : inputs) {
        if (!pack || !pack->buffer) {
            KX2_LOGE("[%s] queueInputs: Invalid input buffer", n);
            return KX2_ERROR;
        }
        if (pack->buffer->type() != wanted) {
            KX2_LOGE("[%s] queueInputs: incompatible input type!", n);
            return KX2_ERROR;
        }
        // Asked before the store, so that a full list is reported as KX2_BLOCKING, a state that
        // passes, and not as the KX2_ERROR of a failed store.
        if (mInputList->freeCount() == 0) {
            // Every input buffer is inside the driver: the rest waits for
            // one to come back. The pictures already queued still need
            // their outputs.
            KX2_LOGV("[%s] queueInputs: no free input buffer, %u queued", n, *consumed);
            (void)allocateAndQueueOutputs();
            return KX2_BLOCKING;
        }
        // A status from here concerns this pack only. By then it has been taken out of the input
        // list, so the caller can have its buffer back.
        KX2Status status = prepareAndQueueInputBuffer(pack);
        if (status != KX2_OK) {
            KX2_LOGE("[%s] queueInputs: failed to queue input buffer,returning back to client", n);
            return status;
        }
        ++*consumed;
    }
    (void)allocateAndQueueOutputs();
    return KX2_OK;
}

// Lists one input buffer, describes it in a V4L2 buffer with a single plane and queues it. The
// frame index goes along as a tag and the time stamp as seconds and microseconds. Each failure
// after the store goes through `fail`, so a buffer is in the list exactly when the driver has
// taken it or is being offered it.
KX2Status KX2V4l2Codec::prepareAndQueueInputBuffer(const std::shared_ptr<InputBufferPack>& pack) {
    const char* n = name().c_str();
    const std::shared_ptr<KX2Buffer>& buffer = pack->buffer;
    logBuffer(buffer, "queue-ip");
    int32_t index = -1;
    // The store has to come before the driver call: its index becomes the V4L2 index, and the poll
    // thread may see the buffer come back as soon as it is queued and must then find the entry.
    if (mInputList->store(buffer, index) != KX2_OK) {
        KX2_LOGE("[%s] The buffer index for input is out of range", n);
        return KX2_ERROR;
    }
    // From here on a refused input leaves the list again, so its index is free.
    auto fail = [this, index](KX2Status status) {
        std::shared_ptr<KX2Buffer> dropped;
        mInputList->pop(index, dropped);
        return status;
    };

    const uint64_t frameIndex = buffer->inputIndex();
    // The plane carries the low 32 bits of the frame index plus 1. An index such as 0x1FFFFFFFF
    // would give tag 0, the value output buffers are queued with, so low words of all ones are
    // refused, as are the two largest 64-bit values. Frame 0 gets tag 1.
    if (frameIndex >= UINT64_MAX - 1 || (frameIndex & 0xFFFFFFFFull) == 0xFFFFFFFFull) {
        KX2_LOGE("[%s] %s: Invalid frame-index (%llu)", n, "prepareAndQueueInputBuffer",
                 static_cast<unsigned long long>(frameIndex));
        return fail(KX2_CORRUPTED);
    }
    KX2_LOGV("[%s] v4l2-Index for input is %d (frame-id = %u)", n, index,
             static_cast<uint32_t>(frameIndex));

    KX2V4l2Driver::KX2PortProps port;
    port.port = INPUT_PORT;
    (void)mDriver->getResolutionAndBufSize(port);

    // Plane and buffer description live on the stack and are valid for the driver call only. They
    // start zeroed, so that fields and flags not set below reach the driver as 0.
    v4l2_plane plane;
    memset(&plane, 0, sizeof(plane));
    v4l2_buffer buf;
    memset(&buf, 0, sizeof(buf));
    const uint64_t flags = buffer->flags();

    if (buffer->type() == KX2Buffer::kTypeGraphic) {
        const KX2Buffer::Graphic* g = buffer->graphic();
        const uint32_t format = g->format();
        auto row = KX2PixFmtMapper::kMap.find(format);
        if (row == KX2PixFmtMapper::kMap.end()) {
            KX2_LOGE("[%s] prepareAndQueue: %s is not a supported pixel format!", n,
                     PixFormat::Str(format));
            return fail(KX2_CANNOT_DO);
        }
        // The driver works from the size and format configured on the port, not from the buffer,
        // so a picture laid out differently would be read with wrong line and plane offsets.
        // Stride and slice height are compared with what the port's width and height align to for
        // this format, and the V4L2 format must be equal too.
        if (g->stride() != KX2Buffer::Graphic::GetAlignedWidth(port.width, format) ||
            g->sliceHeight() != KX2Buffer::Graphic::GetAlignedHeight(port.height, format) ||
            row->second != port.pixelFormat) {
            KX2_LOGE(
                "[%s] QueueInput: Graphic buffer %ux%u %x(%s) does not match configured "
                "%ux%u %x",
                n, g->width(), g->height(), row->second, PixFormat::Str(format), port.width,
                port.height, port.pixelFormat);
            return fail(KX2_CANNOT_DO);
        }
        // A picture fills its whole allocation, so used size and length are the same here. A
        // linear buffer tells its payload from its capacity.
        plane.bytesused = g->allocSize();
        plane.length = g->allocSize();
        plane.reserved[kResFd] = g->fd();
        plane.reserved[kResOffset] = g->offset();
    } else {
        const KX2Buffer::Linear* l = buffer->linear();
        plane.bytesused = l->size();
        plane.length = l->capacity();
        plane.reserved[kResFd] = static_cast<uint32_t>(l->fd());
        plane.reserved[kResOffset] = l->offset();
        // Codec configuration data is marked for linear input only; the end-of-stream flag below
        // is set for both kinds.
        if (flags & BufFlag::CSD) buf.flags |= kBufFlagCodecConfig;
    }
    plane.data_offset = 0;
    plane.reserved[kResMarker] = kInputMarker;
    // The sum is cut to 32 bits, and the index check at the top keeps the result from being 0.
    plane.reserved[kResInputTag] = static_cast<uint32_t>(frameIndex + 1);
    if (flags & BufFlag::EOS) buf.flags |= kBufFlagEos;

    buf.index = static_cast<uint32_t>(index);
    buf.type = INPUT_PORT;
    buf.memory = V4L2_MEMORY_USERPTR;
    // In the multi-planar API this is the number of entries in `planes`, not a byte count.
    buf.length = 1;
    buf.m.planes = &plane;

    // Takes the picture's own capture time in place of the client's time stamp: 1234567890 ns is
    // stored as 1234567 us. It must happen before the time stamp is read below. The buffer itself
    // is changed, so the new time stays with it. When the handle has no time, or has 0, the
    // client's value is used and the miss is logged.
    if (kind() == ComponentKind::ENCODER && mAVTimerTimestamps &&
        buffer->type() == KX2Buffer::kTypeGraphic) {
        int64_t ns = 0;
        if (buffer->graphic()->getMetaDataPvtHdl(KX2Buffer::Graphic::GET_TIMESTAMP, &ns) ==
                KX2_OK &&
            ns != 0) {
            buffer->setTimestamp(static_cast<uint64_t>(ns) / 1000);
            KX2_LOGV("[%s] Using AVTimer TS : %ld us", n, static_cast<long>(ns / 1000));
        } else {
            KX2_LOGE("[%s] Failed to update AVTimer TS", n);
        }
    }
    const uint64_t timestamp = buffer->timestamp();
    // A time stamp with the top bit set is negative when read as signed; it is flagged as invalid
    // for the driver, though its digits are still filled in.
    if (timestamp & (1ull << 63)) buf.flags |= kBufFlagTimestampInvalid;
    // Splits microseconds into the two V4L2 fields: 1500000 becomes 1 second and 500000
    // microseconds.
    buf.timestamp.tv_sec = static_cast<time_t>(timestamp / 1000000);
    buf.timestamp.tv_usec = static_cast<suseconds_t>(timestamp % 1000000);

    // The counter names are formatted only while this trace category is on, which spares the work
    // for each buffer.
    if (trace::CounterOn(trace::kV4l2Stream)) {
        char counter[32];
        snprintf(counter, sizeof(counter), "%s-%s", n, "v4l2_QBUF_input");
        trace::Counter(trace::kV4l2Stream, counter, static_cast<int64_t>(frameIndex));
        snprintf(counter, sizeof(counter), "%s-%s", n, "inputsPending");
        trace::Counter(trace::kV4l2Stream, counter, static_cast<int64_t>(mInputList->listDepth()));
    }
    KX2Status status;
    {
        trace::Section section(trace::kV4l2Buffers, "v4l2_QBUF_input");
        status = mDriver->queueBuf(buf);
    }
    if (status != KX2_OK) return fail(status);
    return KX2_OK;
}

// Returns a private copy of the output port's properties and fetches it again only when the
// driver's generation number has moved. The number is read before the properties: a change between
// the two reads leaves the older number here, so the next call fetches again. Read the other way
// round, such a change could go unnoticed. The reference points at the member, which a later call
// may overwrite.
const KX2V4l2Driver::KX2PortProps& KX2V4l2Codec::outputPortProps() {
    const uint64_t generation = mDriver->portPropsGeneration();
    if (!mOutputPropsRead || generation != mOutputPropsGeneration) {
        mOutputProps = mDriver->getPortPropsCached(OUTPUT_PORT);
        mOutputPropsGeneration = generation;
        mOutputPropsRead = true;
    }
    return mOutputProps;
}

// Tops up the output port so that the driver has its minimum plus one output for each input it
// holds. queueInputs calls it after its inputs and ignores the result: a pool that has run dry is
// not the client's error, and the shortage is made up when a later call counts again.
KX2Status KX2V4l2Codec::allocateAndQueueOutputs() {
    const char* n = name().c_str();
    const int32_t minBuffers = static_cast<int32_t>(outputPortProps().minBuffers);
    const size_t outputDepth = mOutputList->listDepth();
    const size_t inputDepth = mInputList->listDepth();
    // With a minimum of 8, 5 outputs and 3 inputs inside the driver, 8 - 5 + 3 = 6 more are
    // queued. The depths are made signed because the result can be negative: a minimum of 8 with
    // 14 outputs and 2 inputs gives -4, which becomes 0.
    int32_t count =
        minBuffers - static_cast<int32_t>(outputDepth) + static_cast<int32_t>(inputDepth);
    if (count < 0) count = 0;
    // No more than the lists have room for; the rest follows as the driver
    // returns outputs.
    size_t room = mOutputList->freeCount();
    if (mMetadataPool) room = std::min(room, mOutputMetadataList->freeCount());
    // With 62 of 64 output indices in use, a count of 6 is cut to 2. A metadata pool adds its own
    // list's room to the bound, since an output then needs an index in both lists.
    if (static_cast<size_t>(count) > room) count = static_cast<int32_t>(room);
    KX2_LOGV(
        "[%s] Numbuffers: output occupied: %zu Input occupied: %zu Min required by F/w:%d "
        "buffers:%d to be queued",
        n, outputDepth, inputDepth, minBuffers, count);
    for (int32_t i = 0; i < count; ++i) {
        trace::Section section(trace::kV4l2Stream, "AllocOutput");
        std::shared_ptr<KX2Buffer> buffer;
        if (kind() == ComponentKind::ENCODER) {
            // An encoder writes its stream into linear memory and a decoder its pictures into
            // graphic buffers. A missing pool and a buffer of the wrong kind are treated like a
            // failed allocation.
            if (!mLinearPool || mLinearPool->allocate(&buffer) != KX2_OK || !buffer ||
                buffer->type() != KX2Buffer::kTypeLinear) {
                KX2_LOGE("[%s] Linear output-buf allocation failed!", n);
                return KX2_NO_MEMORY;
            }
        } else {
            if (!mGraphicPool || mGraphicPool->allocate(&buffer) != KX2_OK || !buffer ||
                buffer->type() != KX2Buffer::kTypeGraphic) {
                KX2_LOGW("[%s] Graphic output-buf allocation failed!", n);
                return KX2_NO_MEMORY;
            }
        }
        logBuffer(buffer, "Allocated");
        // A refused buffer does not end the loop or change the result. It has left the lists by
        // now, and `buffer` drops this method's reference at the end of the round.
        if (prepareAndQueueOutputBuffer(buffer) != KX2_OK) {
            KX2_LOGE("[%s] queueOutputs: failed to queue output buffer, returning back to pool", n);
        }
    }
    return KX2_OK;
}

// Queues one empty output buffer, with a metadata buffer in a plane of its own when the port has
// one configured. The order is fixed: get the metadata buffer, store the output, store the
// metadata, then call the driver. Each failure after the first store undoes the stores made so
// far, so that neither list keeps an entry the driver does not have.
KX2Status KX2V4l2Codec::prepareAndQueueOutputBuffer(const std::shared_ptr<KX2Buffer>& buffer) {
    const char* n = name().c_str();
    const KX2V4l2Driver::KX2PortProps port = outputPortProps();
    const uint32_t planeCount = std::min(port.planes, kOutputPlanes);
    // The metadata buffer is fetched before anything is stored: the poll
    // thread finds it under the picture's index, so the two lists must take
    // their indices in step, and a failed fetch must leave both untouched.
    const uint32_t k = port.metadataPlanes;
    // `k` is the number of the plane that holds the metadata. It cannot be 0, which is the
    // picture's plane, and must lie inside both the planes sent and the 8 entries of the array.
    // With 2 planes, only k = 1 asks for metadata.
    const bool wantsMeta = k >= 1 && k <= 7 && k < planeCount && mMetadataPool;
    std::shared_ptr<KX2Buffer> meta;
    if (wantsMeta) {
        // One the driver gave back keeps its block and mapping; the pool
        // is asked only when there is none of the size it hands out.
        meta = mDriver->metadataSpares().take(mMetadataPool->bufferSize());
        // Reached with a spare in hand, this does nothing. Otherwise the pool must deliver a
        // linear buffer, since linear() is called on it further down.
        if (!meta && (mMetadataPool->allocate(&meta) != KX2_OK || !meta ||
                      meta->type() != KX2Buffer::kTypeLinear)) {
            KX2_LOGE("[%s] Linear metadata-buf allocation failed!", n);
            return KX2_NO_MEMORY;
        }
    }
    int32_t index = -1;
    if (mOutputList->store(buffer, index) != KX2_OK) {
        KX2_LOGE("[%s] The buffer index for output list is out of range", n);
        return KX2_ERROR;
    }
    KX2_LOGV("[%s] Recieved index for output as %d", n, index);
    bool metaStored = false;
    int32_t metaIndex = -1;
    // Captures by reference, because metaStored and metaIndex are still to be set when it is made.
    // Popping both entries sends both indices to the end of their free lists, which keeps the two
    // lists in step for the next output.
    auto fail = [&](KX2Status status) {
        std::shared_ptr<KX2Buffer> dropped;
        mOutputList->pop(index, dropped);
        if (metaStored) mOutputMetadataList->pop(metaIndex, dropped);
        return status;
    };

    v4l2_plane planes[kOutputPlanes];
    // Planes that are neither the picture nor the metadata go to the driver as zeros, although
    // `length` counts them.
    memset(planes, 0, sizeof(planes));
    v4l2_buffer buf;
    memset(&buf, 0, sizeof(buf));
    buf.index = static_cast<uint32_t>(index);
    buf.type = OUTPUT_PORT;
    buf.memory = V4L2_MEMORY_USERPTR;
    buf.length = planeCount;
    buf.m.planes = planes;

    // Tests the buffer rather than the codec's kind. For a stream buffer the sizes come from the
    // buffer itself; for a picture the used size is the port's configured buffer size, while the
    // length is the real allocation.
    if (buffer->type() == KX2Buffer::kTypeLinear) {
        const KX2Buffer::Linear* l = buffer->linear();
        planes[0].bytesused = l->size();
        planes[0].length = l->capacity();
        planes[0].reserved[kResFd] = static_cast<uint32_t>(l->fd());
        planes[0].reserved[kResOffset] = l->offset();
    } else {
        const KX2Buffer::Graphic* g = buffer->graphic();
        planes[0].bytesused = port.bufferSize;
        planes[0].length = g->allocSize();
        planes[0].reserved[kResFd] = g->fd();
        planes[0].reserved[kResOffset] = g->offset();
    }
    // An output has no input of its own yet, so it carries 0, which the index check in
    // prepareAndQueueInputBuffer keeps out of use for real frames.
    planes[0].reserved[kResInputTag] = 0;
    // Numbers the outputs in the order they are prepared. One the driver refuses has still used up
    // its number.
    planes[0].reserved[kResOutputTag] = mOutputTag++;

    if (wantsMeta) {
        logBuffer(meta, "Alloc o/p metaBuf");
        if (mOutputMetadataList->store(meta, metaIndex) != KX2_OK) {
            KX2_LOGE("[%s] The buffer index for output list is out of range", n);
            return fail(KX2_ERROR);
        }
        metaStored = true;
        // Nothing is in the buffer yet; the length tells the driver how much it may write.
        planes[k].bytesused = 0;
        planes[k].length = meta->linear()->capacity();
        planes[k].data_offset = 0;
        planes[k].reserved[kResFd] = static_cast<uint32_t>(meta->linear()->fd());
        planes[k].reserved[kResOffset] = 0;
    }

    if (trace::CounterOn(trace::kV4l2Stream)) {
        char counter[32];
        snprintf(counter, sizeof(counter), "%s-%s", n, "outputsPending");
        trace::Counter(trace::kV4l2Stream, counter, static_cast<int64_t>(mOutputList->listDepth()));
    }
    KX2Status status;
    {
        trace::Section section(trace::kV4l2Buffers, "v4l2_QBUF_output");
        status = mDriver->queueBuf(buf);
    }
    // Takes the picture and any metadata buffer out of the lists again before the driver's status
    // is passed on.
    if (status != KX2_OK) return fail(status);
    return KX2_OK;
}

// Asks the driver to give up the buffers of both ports, with a fixed limit on the wait. Unlike
// stop, it neither releases the ports nor clears the lists, so entries still listed keep their
// indices.
KX2Status KX2V4l2Codec::flush() {
    KX2_LOGD("[%s] Flush both the ports", name().c_str());
    KX2Status status = mDriver->flush(FLUSH_BOTH, kClientFlushWaitMs);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Setting flush control for both input and output ports failed",
                 name().c_str());
    }
    return status;
}

// Only sends the stop command. No list is waited for or cleared here, so inputs and outputs
// already queued keep their entries until they come back.
KX2Status KX2V4l2Codec::drain() {
    KX2_LOGD("[%s] Drain", name().c_str());
    KX2Status status = mDriver->stopCmd();
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Sending stop command to driver while drain failed", name().c_str());
    }
    return status;
}

// Ends streaming before asking for a buffer count of 0, the order V4L2 expects: STREAMOFF takes
// the queued buffers away from the driver, and only then can the queue be emptied. If streaming
// cannot be ended, the count is left alone.
KX2Status KX2V4l2Codec::releasePort(PortType port) {
    const char* n = name().c_str();
    KX2Status status = mDriver->streamoff(port);
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Streaming off the %s port failed", n,
                 port == OUTPUT_PORT ? "output" : "input");
        return status;
    }
    status = mDriver->setNumBuffersVb2QSetup(port, 0);
    if (status != KX2_OK) KX2_LOGE("[%s] Set of reqbufs failed", n);
    return status;
}

// Flushes, then takes the output port and the input port down in turn: release, wait, clear. A
// failed flush or release returns at once with the remaining lists untouched, because the driver
// may still hold those buffers and the list entries keep them alive. A wait that runs out is not
// an error, since the lists are cleared after it anyway.
KX2Status KX2V4l2Codec::stop() {
    const char* n = name().c_str();
    KX2_LOGD("[%s] Stop", n);
    // One deadline for every wait of the stop: a driver that does not answer
    // (or a poll thread that has ended) does not hold the client past it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
    auto left = [&deadline]() {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Once the deadline has passed the difference is 0 or negative and gives 0; cast directly,
        // a negative one would turn into a very long wait.
        return ms.count() > 0 ? static_cast<uint32_t>(ms.count()) : 0u;
    };
    // The flush is first in line and may use nearly the whole time. The two list waits below get
    // what is left of it, not a fresh limit each.
    KX2Status status = mDriver->flush(FLUSH_BOTH, left());
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Setting flush control for both input and output ports failed", n);
        KX2_LOGE("[%s] Stop: flush failed", n);
        return status;
    }
    // Comes before the list is cleared: dropping a reference can free the memory, which must not
    // happen while the driver could still write into it.
    status = releasePort(OUTPUT_PORT);
    if (status != KX2_OK) return status;
    KX2_LOGD("[%s] flush: Waiting until output port bufs list is emptied", n);
    mDriver->waitUntilEmpty(mOutputList, deadline);
    // The driver holds no buffer of the port any more: whatever is still
    // listed was discarded and will never come back.
    mOutputList->clear();
    // Cleared together with the output list, so that both hand out indices from 0 again. Clearing
    // only one would pair the next session's pictures with the wrong metadata buffers.
    mOutputMetadataList->clear();
    status = releasePort(INPUT_PORT);
    if (status != KX2_OK) return status;
    KX2_LOGD("[%s] flush: Waiting until input port bufs list is emptied", n);
    mDriver->waitUntilEmpty(mInputList, deadline);
    // Leaves all 64 input indices free, so queueInputs starts the next session without entries
    // from this one.
    mInputList->clear();
    return KX2_OK;
}

}  // namespace kx2
