// The driver's private interface: control ids, events, commands, buffer
// flags, reserved plane words, pixel formats and metadata records, with the
// numbers written out as the driver takes them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "driver/KX2V4l2Vendor.h"

using namespace kx2::v4l2;

namespace {

// Pins numeric values from the driver header to literals, so that a changed constant shows up as a
// failed row. Each test fills a local table of Number rows through KX2_ROW and hands it to
// ExpectNumbers, which compares both columns as 64-bit unsigned values. The last test also checks
// byte offsets in the event payload structs with offsetof. The tests share no state and can run in
// any order.
struct Number {
    const char* name;
    uint64_t got;
    uint64_t want;
};

// Uses EXPECT rather than ASSERT, so one run reports every wrong row instead of stopping at the
// first. The value is streamed again after std::hex because gtest prints integers in decimal,
// while the tables are written mostly in hex. The count must match the array; a count of zero
// passes without checking anything.
void ExpectNumbers(const Number* rows, size_t count) {
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(rows[i].got, rows[i].want) << rows[i].name << std::hex << " 0x" << rows[i].got;
}

// The # operator takes the argument as spelled, so a failure shows the constant's name even if
// that name is itself a macro. The cast lets enumerators and integers of different types share one
// table without a narrowing error in the braces. It also sign-extends: a constant of 0x80000000
// held in a signed 32-bit type would arrive as 0xFFFFFFFF80000000 and fail its row.
#define KX2_ROW(constant, value) {#constant, static_cast<uint64_t>(constant), value}

TEST(KX2V4l2VendorTest, ControlIds) {
    // A V4L2 control id carries its class in the upper half: 0x9909CF masked with 0x0FFF0000 gives
    // 0x990000, which is kCtrlClassMpeg, and 0x980927 gives kCtrlClassUser. The rows from
    // kMetadataCrop onward are small plain numbers and do not follow that scheme.
    const Number rows[] = {
        KX2_ROW(kCidMinBuffersForCapture, 0x980927), KX2_ROW(kCidMinBuffersForOutput, 0x980928),
        KX2_ROW(kCidBitrate, 0x9909CF),              KX2_ROW(kCidHeaderMode, 0x9909D8),
        KX2_ROW(kCidSliceMaxBytes, 0x9909DB),        KX2_ROW(kCidSliceMaxMb, 0x9909DC),
        KX2_ROW(kCidSliceMode, 0x9909DD),            KX2_ROW(kCidH264Entropy, 0x990A65),
        KX2_ROW(kCidH264Level, 0x990A67),            KX2_ROW(kCidH264Profile, 0x990A6B),
        KX2_ROW(kCidOutputOrder, 0x992003),          KX2_ROW(kCidIdrPeriod, 0x992005),
        KX2_ROW(kCidNumPFrames, 0x992006),           KX2_ROW(kCidNumBFrames, 0x992007),
        KX2_ROW(kCidRequestSyncFrame, 0x992008),     KX2_ROW(kCidRateControl, 0x992009),
        KX2_ROW(kCidRotation, 0x99200A),             KX2_ROW(kCidIntraRefreshMode, 0x99200C),
        KX2_ROW(kCidIntraRefreshMbs, 0x99200D),      KX2_ROW(kCidSecure, 0x992010),
        KX2_ROW(kCidOutputMetadata, 0x992011),       KX2_ROW(kCidVp8ProfileLevel, 0x992014),
        KX2_ROW(kCidSplitMode, 0x992016),            KX2_ROW(kCidMpeg2Level, 0x992017),
        KX2_ROW(kCidMpeg2Profile, 0x992018),         KX2_ROW(kCidHevcTemporalLayers, 0x99201E),
        KX2_ROW(kCidBufferSizeLimit, 0x992027),      KX2_ROW(kCidHevcProfile, 0x992028),
        KX2_ROW(kCidHevcLevel, 0x992029),            KX2_ROW(kCidH264TemporalLayers, 0x99202B),
        KX2_ROW(kCidDpbColorFormat, 0x99202C),       KX2_ROW(kCidMaxTemporalLayers, 0x99202E),
        KX2_ROW(kCidLayerBitrate, 0x992033),         KX2_ROW(kCidPriority, 0x992034),
        KX2_ROW(kCidOperatingRate, 0x992035),        KX2_ROW(kCidBitrateType, 0x992036),
        KX2_ROW(kCidColorPrimaries, 0x99203C),       KX2_ROW(kCidColorRange, 0x99203D),
        KX2_ROW(kCidColorTransfer, 0x99203E),        KX2_ROW(kCidColorMatrix, 0x99203F),
        KX2_ROW(kCidLayerId, 0x992041),              KX2_ROW(kCidVp9Profile, 0x992042),
        KX2_ROW(kCidVp9Level, 0x992043),             KX2_ROW(kCidIFrameQp, 0x992063),
        KX2_ROW(kCidPFrameQp, 0x992064),             KX2_ROW(kCidBFrameQp, 0x992065),
        KX2_ROW(kCidQpMask, 0x99206C),               KX2_ROW(kCidQuality, 0x9920A0),
        KX2_ROW(kCidTileWidth, 0x9920A1),            KX2_ROW(kCtrlClassUser, 0x980000),
        KX2_ROW(kCtrlClassMpeg, 0x990000),           KX2_ROW(kMetadataCrop, 25),
        KX2_ROW(kMetadataColorH26x, 29),             KX2_ROW(kMetadataColorVpx, 30),
        KX2_ROW(kQpMaskAll, 7),
    };
    // The count comes from the array type, so a new row needs no other edit. This works only while
    // rows is a real array; on a pointer the division would give a wrong count.
    ExpectNumbers(rows, sizeof(rows) / sizeof(rows[0]));
}

TEST(KX2V4l2VendorTest, DriverEnums) {
    // These values cannot be worked out from their position: rate control starts at 1 and jumps
    // from 4 to 7, while rotation, intra refresh and output order start at 0.
    const Number rows[] = {
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_ROTATION_NONE, 0),
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_ROTATION_90, 1),
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_ROTATION_180, 2),
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_ROTATION_270, 3),
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_VBR_VFR, 1),
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_VBR_CFR, 2),
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CBR_VFR, 3),
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CBR_CFR, 4),
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CQ, 7),
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_NONE, 0),
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_CYCLIC, 1),
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_RANDOM, 2),
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_ADAPTIVE, 3),
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_CYCLIC_ADAPTIVE, 4),
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_OUTPUT_ORDER_DISPLAY, 0),
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_OUTPUT_ORDER_DECODE, 1),
        KX2_ROW(V4L2_MPEG_TROM_VIDEO_VENC_BITRATE_TYPE_LAYERWISE, 1),
    };
    ExpectNumbers(rows, sizeof(rows) / sizeof(rows[0]));
}

TEST(KX2V4l2VendorTest, EventsCommandsFlagsAndPlaneWords) {
    // The event numbers have a gap, with 0x08001009 left out between kEventHwOverload and
    // kEventHwUnsupported. The buffer flags are single bits, so they can be combined with OR.
    // Flush flag 3 contains the capture bit 2. The plane word positions skip 2 and 3.
    const Number rows[] = {
        KX2_ROW(V4L2_EVENT_ZUL_TROM_FLUSH_DONE, 0x08001001),
        KX2_ROW(kEventSufficient, 0x08001002),
        KX2_ROW(kEventInsufficient, 0x08001003),
        KX2_ROW(kEventUnused4, 0x08001004),
        KX2_ROW(kEventSysError, 0x08001005),
        KX2_ROW(kEventReleaseRef, 0x08001006),
        KX2_ROW(kEventUnused7, 0x08001007),
        KX2_ROW(kEventHwOverload, 0x08001008),
        KX2_ROW(kEventHwUnsupported, 0x0800100A),
        KX2_ROW(kDecCmdStop, 1),
        KX2_ROW(kDecCmdFlush, 4),
        KX2_ROW(kDecCmdSessionContinue, 6),
        KX2_ROW(kFlushFlagsCapture, 2),
        KX2_ROW(kFlushFlagsBoth, 3),
        KX2_ROW(kBufFlagKeyframe, 0x00000008),
        KX2_ROW(kBufFlagInputPending, 0x00000080),
        KX2_ROW(kBufFlagCodecConfig, 0x00020000),
        KX2_ROW(kBufFlagTimestampInvalid, 0x00080000),
        KX2_ROW(kBufFlagDataCorrupt, 0x00400000),
        KX2_ROW(kBufFlagEos, 0x02000000),
        KX2_ROW(kBufFlagReadOnly, 0x04000000),
        KX2_ROW(kBufFlagSyncFrame, 0x80000000),
        KX2_ROW(kResFd, 0),
        KX2_ROW(kResOffset, 1),
        KX2_ROW(kResMarker, 4),
        KX2_ROW(kResInputTag, 5),
        KX2_ROW(kResOutputTag, 6),
        KX2_ROW(kInputMarker, 0xDEAD),
        KX2_ROW(kFmtNv12Rakz, 0x38323151),
        KX2_ROW(kFmtTp10Rakz, 0x41323151),
        KX2_ROW(kFmtP010, 0x30315051),
        KX2_ROW(kFmtM264, 0x3436324D),
        KX2_ROW(kMetaHeaderWords, 5),
        KX2_ROW(kMetaTypeEnd, 0),
        KX2_ROW(kMetaTypeIndex, 0x7F100002),
        KX2_ROW(kMetaTypeSar, 0x7F100003),
        KX2_ROW(kMetaTypeVideoSignal, 0x7F100006),
        KX2_ROW(kMetaIndexOutputCrop, 0x0700000F),
        KX2_ROW(kMetaIndexRecordSize, 104),
        KX2_ROW(kMetaSarRecordSize, 44),
        KX2_ROW(kMetaVideoSignalRecordSize, 80),
        KX2_ROW(kMetaEndRecordSize, 24),
    };
    ExpectNumbers(rows, sizeof(rows) / sizeof(rows[0]));

    // Payload layouts in v4l2_event.u.data.
    EXPECT_EQ(offsetof(SufficientPayload, height), 0u);
    // Height comes first and width second. Swapping two members of the same type would still
    // compile and would silently exchange the dimensions read from an event, so the order is
    // checked by offset.
    EXPECT_EQ(offsetof(SufficientPayload, width), 4u);
    EXPECT_EQ(offsetof(InsufficientPayload, bitDepth), 8u);
    EXPECT_EQ(offsetof(ReleaseRefPayload, fd), 0u);
    // Only the two offsets named here are fixed for this payload: fd at byte 0 and outputTag at
    // byte 8.
    EXPECT_EQ(offsetof(ReleaseRefPayload, outputTag), 8u);
}

#undef KX2_ROW

}  // namespace
