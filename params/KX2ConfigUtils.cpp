// Load-time initialisation of the parameter model.
//
// Everything here is built by this unit's static initialisation, in the order
// of definition: first the field lists of the platform and vendor structs,
// then the log masks, then the parameter registry, which locates fields
// through those lists and logs under those masks. Keeping the three in one
// unit is what makes that order defined; nothing else in the library relies
// on the order in which units are initialised.
#define LOG_TAG "KX2ConfigUtils"

#include "params/KX2ConfigUtils.h"

#include <mutex>

#include "params/KX2ParamRegistry.h"
#include "runtime/KX2Log.h"

namespace kx2 {

// ---------------------------------------------------------------------------
// 1. Field lists: first those of the platform structs (work ordinal, profile
//    and level, supplemental data, picture size, out-of-memory, rectangle,
//    rotation, chroma offset, color info, color aspects, color xy, mastering
//    display, HDR static metadata, GOP layer, temporal layering, intra
//    refresh, tile layout, store ION usage, flexible pixel format, timed
//    control, timestamp gap), which the platform configuration header
//    (included through KX2ConfigUtils.h) defines inline ahead of everything
//    in this unit, then the vendor ones.
// ---------------------------------------------------------------------------

// clang-format off
C2_DESCRIBE_STRUCT(C2VideoSARStruct,
                   C2FIELD(aspectWidth, "aspectWidth"),
                   C2FIELD(aspectHeight, "aspectHeight"))

C2_DESCRIBE_STRUCT(C2VideoCROPStruct,
                   C2FIELD(left, "left"),
                   C2FIELD(top, "top"),
                   C2FIELD(displayWidth, "displayWidth"),
                   C2FIELD(displayHeight, "displayHeight"),
                   C2FIELD(width, "width"),
                   C2FIELD(height, "height"),
                   C2FIELD(frame_num, "frame_num"),
                   C2FIELD(bitDepth_y, "bitDepth_y"),
                   C2FIELD(bitDepth_uv, "bitDepth_uv"))

C2_DESCRIBE_STRUCT(C2VideoMISRStruct,
                   C2FIELD(misr_info, "misr_info"))

C2_DESCRIBE_STRUCT(C2VideoIntraRefreshStruct,
                   C2FIELD(strategy, "strategy"),
                   C2FIELD(frames, "frames"))

C2_DESCRIBE_STRUCT(C2VideoPictureQuantizationStruct,
                   C2FIELD(IFrameQP, "IFrameQP"),
                   C2FIELD(PFrameQP, "PFrameQP"),
                   C2FIELD(BFrameQP, "BFrameQP"))

C2_DESCRIBE_STRUCT(C2VideoColorSamplingStruct,
                   C2FIELD(bitDepth, "bitDepth"),
                   C2FIELD(subSampling, "subSampling"),
                   C2FIELD(location, "location"))

C2_DESCRIBE_STRUCT(C2VideoPictureOrderEnableStruct,
                   C2FIELD(enable, "enable"))

C2_DESCRIBE_STRUCT(C2VideoIFramePeriodStruct,
                   C2FIELD(intraPeriod, "intra-period"))

C2_DESCRIBE_STRUCT(C2VideoSliceSizeStruct,
                   C2FIELD(resyncMarkerSpacingBits, "resync-marker-spacing-bits"))

C2_DESCRIBE_STRUCT(C2VideoTimerEnableStruct,
                   C2FIELD(enable, "enable"))

C2_DESCRIBE_STRUCT(C2VideoRotationStruct,
                   C2FIELD(angle, "angle"))

C2_DESCRIBE_STRUCT(C2VideoDownScalarSizeStruct,
                   C2FIELD(width, "width"),
                   C2FIELD(height, "height"))

C2_DESCRIBE_STRUCT(C2VideoIntraPeriodStruct,
                   C2FIELD(nPFrames, "n-pframes"),
                   C2FIELD(nBFrames, "n-bframes"),
                   C2FIELD(nIdrPeriod, "n-idr-period"))
// clang-format on

// ---------------------------------------------------------------------------
// 2. Log masks, so that what follows logs at the configured verbosity.
// ---------------------------------------------------------------------------

namespace {

struct LogMaskLoader {
    LogMaskLoader() { updateLogLevel(); }
};

const LogMaskLoader sLogMaskLoader;

}  // namespace

// ---------------------------------------------------------------------------
// 3. Parameter registry.
//
// The object whose construction builds it (under the registry's
// initialisation lock) is defined here, below the field lists and the masks,
// so that at load it is built after both. The registry makes its tables on
// first use, so they exist by then whichever unit the loader starts with.
// ---------------------------------------------------------------------------

namespace {

struct ParamRegistryBuilder {
    ParamRegistryBuilder() {
        std::lock_guard<std::mutex> lock(KX2ParamRegistry::Initializer::mInitLock);
        (void)KX2ParamRegistry::Init();  // failures are logged; lookups then find nothing
    }
};

const ParamRegistryBuilder sParamRegistryBuilder;

}  // namespace

}  // namespace kx2
