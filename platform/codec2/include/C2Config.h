// Host stand-in for the standard Codec2 configuration: core indices, the
// codec enumerations (profiles, levels, rate control, color), the standard
// structs with their field lists, and the parameters made of them at their
// full indices.
// Written for this project from what the library uses.
#pragma once

#include <C2Enum.h>
#include <C2Param.h>
#include <C2ParamDef.h>

#include <cstdint>

// Core indices of the standard parameters (type index; the flexible flag is
// added by the parameter templates) and of the structs nested in them.
enum C2ParamIndexKind : uint32_t {
    // structs only
    kParamIndexColorXy = 0x1,
    // DEFINE_C2STRUCT(Name) ties C2NameStruct to kParamIndexName, so a constant here and its
    // struct have to be renamed together. Parameters and structs are identified by these numbers,
    // so renumbering one breaks code that stored or compares the old value.
    kParamIndexMasteringDisplayColorVolume = 0x2,
    kParamIndexChromaOffset = 0x3,
    kParamIndexGopLayer = 0x4,
    kParamIndexWorkOrdinal = 0x5,
    kParamIndexRect = 0x6,
    kParamIndexRotation = 0x7,
    kParamIndexColorInfo = 0x8,
    kParamIndexIntraRefresh = 0x9,
    kParamIndexTimedControl = 0xA,
    kParamIndexTimestampGapAdjustment = 0xB,
    kParamIndexSupplementalData = 0xC,
    kParamIndexOutOfMemory = 0xD,

    // component
    kParamIndexKind = 0x804,
    // A value here forms the low 16 bits of a full index; the flexible, stream, direction and kind
    // bits sit above it, so it has to stay below 0x10000. Domain as a global setting is 0x80000000
    // + 0x20000000 + 0x805 = 0xA0000805.
    kParamIndexDomain = 0x805,
    kParamIndexProfileLevel = 0x808,
    kParamIndexInitData = 0x809,
    kParamIndexMediaType = 0x80C,
    kParamIndexBlockPools = 0x81A,
    // The parameter for this index is declared at the end of the header, and only when C2Buffer.h
    // can be found, because its value type is C2BufferData::type_t.
    kParamIndexBufferType = 0x81B,
    kParamIndexMaxBufferSize = 0x81E,
    kParamIndexOperatingRate = 0x823,
    kParamIndexRealTimePriority = 0x824,
    kParamIndexSecureMode = 0x825,

    // coding
    kParamIndexBitrate = 0x1000,
    // The bitrate is an info and its mode a tuning, so their full indices differ in the kind bits
    // as well: 0xC2001000 against 0x42001001 for input.
    kParamIndexBitrateMode = 0x1001,
    kParamIndexQuality = 0x1002,
    kParamIndexPrependHeaderMode = 0x1004,

    // pictures
    kParamIndexPictureSize = 0x1800,
    kParamIndexPixelFormat = 0x1802,
    kParamIndexColorAspects = 0x1809,
    kParamIndexHdrStaticMetadata = 0x180A,
    // Shares C2ColorAspectsStruct with index 0x1809. The separate number lets default aspects and
    // the stream's own aspects exist side by side without one replacing the other.
    kParamIndexDefaultColorAspects = 0x180B,
    kParamIndexPictureType = 0x1810,

    // video
    kParamIndexFrameRate = 0x2000,
    kParamIndexMaxPictureSize = 0x2003,
    kParamIndexGop = 0x2004,
    kParamIndexRequestSyncFrame = 0x2006,
    kParamIndexTemporalLayering = 0x2007,
    kParamIndexTileLayout = 0x2800,

    // store
    kParamIndexStoreIonUsage = 0x4002,
    // Serves both the descriptor struct and the array parameter that holds such structs. The
    // parameter adds the info, global and flexible bits: 0xC0000000 + 0x20000000 + 0x10000 +
    // 0x4005 = 0xE0014005.
    kParamIndexFlexiblePixelFormatDescriptors = 0x4005,
};

// Profiles and levels from this value up are vendor numbered.
enum : uint32_t { C2_PROFILE_LEVEL_VENDOR_START = 0x70000000 };

// ---------------------------------------------------------------------------
// Codec enumerations.
// ---------------------------------------------------------------------------
// clang-format off
struct C2Config {
    // Each codec family starts at its own base and the following names count up from it, so
    // PROFILE_AVC_HIGH is 0x5004 and, in level_t, LEVEL_AVC_4 is 0x500B. A name inserted in the
    // middle of a family would shift the values after it. The HEVC high tier levels restart at
    // 0x6100, so comparing levels by number makes sense within one family and tier but not across
    // them.
    C2ENUM_MEMBER(profile_t, uint32_t,
        PROFILE_UNUSED = 0,
        PROFILE_MP2V_SIMPLE = 0x1000,
        PROFILE_MP2V_MAIN,
        PROFILE_MP2V_SNR_SCALABLE,
        PROFILE_MP2V_SPATIALLY_SCALABLE,
        PROFILE_MP2V_HIGH,
        PROFILE_MP2V_422,
        PROFILE_AVC_BASELINE = 0x5000,
        PROFILE_AVC_CONSTRAINED_BASELINE,
        PROFILE_AVC_MAIN,
        PROFILE_AVC_EXTENDED,
        PROFILE_AVC_HIGH,
        PROFILE_AVC_HIGH_10,
        PROFILE_AVC_CONSTRAINED_HIGH,
        PROFILE_HEVC_MAIN = 0x6000,
        PROFILE_HEVC_MAIN_10,
        PROFILE_HEVC_MAIN_STILL)

    C2ENUM_MEMBER(level_t, uint32_t,
        LEVEL_UNUSED = 0,
        LEVEL_MP2V_LOW = 0x1000,
        LEVEL_MP2V_MAIN,
        LEVEL_MP2V_HIGH_1440,
        LEVEL_MP2V_HIGH,
        LEVEL_AVC_1 = 0x5000,
        LEVEL_AVC_1B,
        LEVEL_AVC_1_1,
        LEVEL_AVC_1_2,
        LEVEL_AVC_1_3,
        LEVEL_AVC_2,
        LEVEL_AVC_2_1,
        LEVEL_AVC_2_2,
        LEVEL_AVC_3,
        LEVEL_AVC_3_1,
        LEVEL_AVC_3_2,
        LEVEL_AVC_4,
        LEVEL_AVC_4_1,
        LEVEL_AVC_4_2,
        LEVEL_AVC_5,
        LEVEL_AVC_5_1,
        LEVEL_AVC_5_2,
        LEVEL_HEVC_MAIN_1 = 0x6000,
        LEVEL_HEVC_MAIN_2,
        LEVEL_HEVC_MAIN_2_1,
        LEVEL_HEVC_MAIN_3,
        LEVEL_HEVC_MAIN_3_1,
        LEVEL_HEVC_MAIN_4,
        LEVEL_HEVC_MAIN_4_1,
        LEVEL_HEVC_MAIN_5,
        LEVEL_HEVC_MAIN_5_1,
        LEVEL_HEVC_MAIN_5_2,
        LEVEL_HEVC_MAIN_6,
        LEVEL_HEVC_MAIN_6_1,
        LEVEL_HEVC_MAIN_6_2,
        LEVEL_HEVC_HIGH_4 = 0x6100,
        LEVEL_HEVC_HIGH_4_1,
        LEVEL_HEVC_HIGH_5,
        LEVEL_HEVC_HIGH_5_1,
        LEVEL_HEVC_HIGH_5_2,
        LEVEL_HEVC_HIGH_6,
        LEVEL_HEVC_HIGH_6_1,
        LEVEL_HEVC_HIGH_6_2)

    C2ENUM_MEMBER(bitrate_mode_t, uint32_t,
        BITRATE_CONST_SKIP_ALLOWED = 0,
        BITRATE_CONST = 1,
        BITRATE_VARIABLE_SKIP_ALLOWED = 2,
        BITRATE_VARIABLE = 3,
        BITRATE_IGNORE = 7)

    C2ENUM_MEMBER(intra_refresh_mode_t, uint32_t,
        INTRA_REFRESH_DISABLED = 0,
        INTRA_REFRESH_ARBITRARY = 1)

    C2ENUM_MEMBER(secure_mode_t, uint32_t,
        SM_UNPROTECTED = 0,
        SM_READ_PROTECTED = 1)

    C2ENUM_MEMBER(prepend_header_mode_t, uint32_t,
        PREPEND_HEADER_TO_NONE = 0,
        PREPEND_HEADER_ON_CHANGE = 1,
        PREPEND_HEADER_TO_ALL_SYNC = 2)

    // Picture types, as bits of a mask.
    C2ENUM_MEMBER(picture_type_t, uint32_t,
        SYNC_FRAME = 1 << 0,
        I_FRAME = 1 << 1,
        P_FRAME = 1 << 2,
        B_FRAME = 1 << 3)

    C2ENUM_MEMBER(scan_order_t, uint32_t,
        SCAN_LEFT_TO_RIGHT_THEN_DOWN = 0)

    C2ENUM_MEMBER(timestamp_gap_mode_t, uint32_t,
        GAP_NONE = 0,
        GAP_MIN_GAP = 1,
        GAP_FIXED_GAP = 2)
};

// Color description. The constants that are spelled two ways are defined in
// both spellings, with one value.
struct C2Color {
    // These numbers are Codec2's own and differ from the codes written in video bitstreams:
    // BT.2020 primaries are 6 here but 9 in the ISO and ITU tables, so values have to be
    // translated rather than cast. Where two names share a value, such as MATRIX_240M and
    // MATRIX_SMPTE240M at 4, a switch can list just one of them, since a repeated case label does
    // not compile.
    C2ENUM_MEMBER(range_t, uint32_t,
        RANGE_UNSPECIFIED = 0,
        RANGE_FULL = 1,
        RANGE_LIMITED = 2,
        RANGE_VENDOR_START = 0x80,
        RANGE_OTHER = 0xFF)

    C2ENUM_MEMBER(primaries_t, uint32_t,
        PRIMARIES_UNSPECIFIED = 0,
        PRIMARIES_BT709 = 1,
        PRIMARIES_BT470_M = 2,
        PRIMARIES_BT601_625 = 3,
        PRIMARIES_BT601_525 = 4,
        PRIMARIES_GENERIC_FILM = 5,
        PRIMARIES_BT2020 = 6,
        PRIMARIES_RP431 = 7,
        PRIMARIES_EG432 = 8,
        PRIMARIES_EBU3213 = 8,
        PRIMARIES_VENDOR_START = 0x80,
        PRIMARIES_OTHER = 0xFF)

    C2ENUM_MEMBER(transfer_t, uint32_t,
        TRANSFER_UNSPECIFIED = 0,
        TRANSFER_LINEAR = 1,
        TRANSFER_SRGB = 2,
        TRANSFER_170M = 3,
        TRANSFER_GAMMA22 = 4,
        TRANSFER_GAMMA28 = 5,
        TRANSFER_ST2084 = 6,
        TRANSFER_HLG = 7,
        TRANSFER_240M = 0x40,
        TRANSFER_XVYCC = 0x41,
        TRANSFER_BT1361 = 0x42,
        TRANSFER_ST428 = 0x43,
        TRANSFER_VENDOR_START = 0x80,
        TRANSFER_OTHER = 0xFF)

    C2ENUM_MEMBER(matrix_t, uint32_t,
        MATRIX_UNSPECIFIED = 0,
        MATRIX_BT709 = 1,
        MATRIX_FCC47_73_682 = 2,
        MATRIX_BT601 = 3,
        MATRIX_240M = 4,
        MATRIX_SMPTE240M = 4,
        MATRIX_BT2020 = 5,
        MATRIX_BT2020_CONSTANT = 6,
        MATRIX_BT2020CONSTANT = 6,
        MATRIX_VENDOR_START = 0x80,
        MATRIX_OTHER = 0xFF)

    C2ENUM_MEMBER(subsampling_t, uint32_t,
        MONOCHROME = 1,
        MONOCHROME_ALPHA = 2,
        RGB = 3,
        YUV_420 = 4,
        YUV_422 = 5,
        YUV_444 = 6,
        RGBA = 7,
        YUVA_444 = 8,
        SUBSAMPLING_OTHER = 0xFF)

    C2ENUM_MEMBER(plane_layout_t, uint32_t,
        UNKNOWN_LAYOUT = 0,
        INTERLEAVED_PACKED = 1,
        PLANAR_PACKED = 2,
        SEMIPLANAR_PACKED = 3,
        INTERLEAVED_ALIGNED = 0x100,
        PLANAR_ALIGNED = 0x101,
        SEMIPLANAR_ALIGNED = 0x102)
};

// clang-format on
// ---------------------------------------------------------------------------
// Standard structs.
// ---------------------------------------------------------------------------

// Work ordinals: time stamp, frame index and custom ordinal.
struct C2WorkOrdinalStruct {
    // The zeros are cast to uint64_t so that the counters are built from their full 64-bit width
    // and not from an int literal.
    C2WorkOrdinalStruct()
        : timestamp(uint64_t(0)), frameIndex(uint64_t(0)), customOrdinal(uint64_t(0)) {}
    c2_cntr64_t timestamp;
    c2_cntr64_t frameIndex;
    c2_cntr64_t customOrdinal;
    DEFINE_C2STRUCT(WorkOrdinal)
};

// Profile and level are independent numbers and the struct does not check that they belong
// together. The caller has to pair values of one codec, for example PROFILE_AVC_HIGH (0x5004) with
// LEVEL_AVC_4 (0x500B). A default struct holds the UNUSED value, 0, in both.
struct C2ProfileLevelStruct {
    C2ProfileLevelStruct() : profile(C2Config::PROFILE_UNUSED), level(C2Config::LEVEL_UNUSED) {}
    C2ProfileLevelStruct(C2Config::profile_t p, C2Config::level_t l) : profile(p), level(l) {}
    C2Config::profile_t profile;
    C2Config::level_t level;
    DEFINE_C2STRUCT(ProfileLevel)
};

// Data carried beside a frame: its type, then the bytes.
struct C2SupplementalDataStruct {
    // Sets the type alone; the flexible bytes are filled by init, which knows how much room there
    // is.
    C2SupplementalDataStruct() : type_(0) {}
    uint32_t type_;
    // A zero-length array adds nothing to sizeof. The bytes begin right behind type_, at offset 4,
    // and exist only if the parameter was allocated with extra room, so a plain local struct has
    // none to access. It has to remain the last member.
    uint8_t data[0];
    // flexCount is the room behind the struct and count is what the caller supplies. A null bytes
    // pointer still sets the type but leaves the data as it was.
    void init(size_t flexCount, uint32_t type, const uint8_t* bytes, size_t count) {
        type_ = type;
        // The smaller count wins, so neither side is overrun. With room for 4 and 6 bytes
        // supplied, the last 2 are dropped; with room for 8 and 5 supplied, the last 3 are not
        // written here.
        if (bytes != nullptr) std::memcpy(data, bytes, std::min(flexCount, count));
    }
    // The second argument names the flexible member. Its element type decides what one unit of
    // flexCount means: a byte here, a pair of floats in C2ColorInfoStruct.
    DEFINE_C2STRUCT_FLEX(SupplementalData, data)
};

// One payload with three uses: the picture size, the maximum picture size, and the tile size
// inside C2TileLayoutStruct. Adding or reordering fields changes the layout of each of them.
struct C2PictureSizeStruct {
    C2PictureSizeStruct() : width(0), height(0) {}
    C2PictureSizeStruct(uint32_t w, uint32_t h) : width(w), height(h) {}
    uint32_t width;
    uint32_t height;
    DEFINE_C2STRUCT(PictureSize)
};

// A failed allocation: the pool, what was asked for, and whether it failed.
struct C2OutOfMemoryStruct {
    // A default struct reports no failure. The request fields are then zero and describe nothing,
    // so outOfMemory has to be tested before they are used.
    C2OutOfMemoryStruct()
        : pool(0), usage(0), planar(C2_FALSE), format(0), capacity(0), outOfMemory(C2_FALSE) {}
    // Pool and usage are 64 bits wide to match C2BlockPool::local_id_t and
    // C2MemoryUsage::expected; a narrower field would cut off high usage bits.
    uint64_t pool;
    uint64_t usage;
    c2_bool_t planar;
    uint32_t format;
    uint32_t capacity;
    c2_bool_t outOfMemory;
    DEFINE_C2STRUCT(OutOfMemory)
};

struct C2RectStruct {
    C2RectStruct() : width(0), height(0), left(0), top(0) {}
    // Size comes before position, as in C2Rect: (640, 480, 8, 16) is a 640x480 area with left 8
    // and top 16. Leaving out the last two places it at the origin. The four values have one type,
    // so the compiler cannot catch swapped arguments.
    C2RectStruct(uint32_t w, uint32_t h, uint32_t l = 0, uint32_t t = 0)
        : width(w), height(h), left(l), top(t) {}
    uint32_t width;
    uint32_t height;
    uint32_t left;
    uint32_t top;
    DEFINE_C2STRUCT(Rect)
};

struct C2RotationStruct {
    C2RotationStruct() : flip(0), value(0) {}
    int32_t flip;
    int32_t value;
    DEFINE_C2STRUCT(Rotation)
};

// Also the element type of C2ColorInfoStruct::locations, where an array of these pairs follows the
// fixed fields directly.
struct C2ChromaOffsetStruct {
    C2ChromaOffsetStruct() : x(0.0f), y(0.0f) {}
    C2ChromaOffsetStruct(float x_, float y_) : x(x_), y(y_) {}
    float x;
    float y;
    DEFINE_C2STRUCT(ChromaOffset)
};

// Bit depth, subsampling and the chroma locations of each chroma plane.
struct C2ColorInfoStruct {
    // Describes 8-bit 4:2:0 until told otherwise, so code that handles other formats has to set
    // both fields.
    C2ColorInfoStruct() : bitDepth(8), subsampling(C2Color::YUV_420) {}
    uint32_t bitDepth;
    C2Color::subsampling_t subsampling;
    // Starts behind the two 32-bit fields, at offset 8. The number of entries is not stored in
    // this struct; it follows from the size the parameter was allocated with.
    C2ChromaOffsetStruct locations[0];
    // Fills the fixed fields only. The locations are left as they are, whatever flexCount says, so
    // the caller has to write them afterwards.
    void init(size_t flexCount, uint32_t depth, C2Color::subsampling_t sub) {
        (void)flexCount;
        bitDepth = depth;
        subsampling = sub;
    }
    DEFINE_C2STRUCT_FLEX(ColorInfo, locations)
};

struct C2ColorAspectsStruct {
    // UNSPECIFIED is 0 in each of the four enumerations, so a default struct says that nothing is
    // known about the color rather than assuming BT.709.
    C2ColorAspectsStruct()
        : range(C2Color::RANGE_UNSPECIFIED),
          primaries(C2Color::PRIMARIES_UNSPECIFIED),
          transfer(C2Color::TRANSFER_UNSPECIFIED),
          matrix(C2Color::MATRIX_UNSPECIFIED) {}
    // The four arguments have distinct enumeration types, so passing them in the wrong order fails
    // to compile.
    C2ColorAspectsStruct(C2Color::range_t r, C2Color::primaries_t p, C2Color::transfer_t t,
                         C2Color::matrix_t m)
        : range(r), primaries(p), transfer(t), matrix(m) {}
    C2Color::range_t range;
    C2Color::primaries_t primaries;
    C2Color::transfer_t transfer;
    C2Color::matrix_t matrix;
    DEFINE_C2STRUCT(ColorAspects)
};

// A chromaticity point.
struct C2ColorXyStruct {
    C2ColorXyStruct() : x(0.0f), y(0.0f) {}
    C2ColorXyStruct(float x_, float y_) : x(x_), y(y_) {}
    float x;
    float y;
    DEFINE_C2STRUCT(ColorXy)
};

// Holds ten floats: an x and y for each of the three primaries and the white point, then the two
// luminances. The points are missing from the initializer list because C2ColorXyStruct zeroes
// itself. Maximum comes before minimum, and the field list further down follows the same order.
struct C2MasteringDisplayColorVolumeStruct {
    C2MasteringDisplayColorVolumeStruct() : maxLuminance(0.0f), minLuminance(0.0f) {}
    C2ColorXyStruct red;
    C2ColorXyStruct green;
    C2ColorXyStruct blue;
    C2ColorXyStruct white;
    float maxLuminance;
    float minLuminance;
    DEFINE_C2STRUCT(MasteringDisplayColorVolume)
};

// Nests the mastering volume by value, which makes twelve floats with the two light levels. The
// nested struct clears itself, so a default object is entirely zero.
struct C2HdrStaticMetadataStruct {
    C2HdrStaticMetadataStruct() : maxCll(0.0f), maxFall(0.0f) {}
    C2MasteringDisplayColorVolumeStruct mastering;
    float maxCll;
    float maxFall;
    DEFINE_C2STRUCT(HdrStaticMetadata)
};

struct C2GopLayerStruct {
    // picture_type_t has no enumerator for 0, so the empty mask needs the cast.
    C2GopLayerStruct() : type_(C2Config::picture_type_t(0)), count(0) {}
    C2GopLayerStruct(C2Config::picture_type_t t, uint32_t c) : type_(t), count(c) {}
    // Treated as a mask, so it may hold a sum that no enumerator names: P_FRAME | B_FRAME is 4 + 8
    // = 12. Test single bits instead of comparing for equality.
    C2Config::picture_type_t type_;
    uint32_t count;
    DEFINE_C2STRUCT(GopLayer)
};

// Temporal layers, and the share of the bitrate of each layer.
struct C2TemporalLayeringStruct {
    // With no layers there are no ratios to read; the flexible array is not touched here.
    C2TemporalLayeringStruct() : layerCount(0), bLayerCount(0) {}
    uint32_t layerCount;
    uint32_t bLayerCount;
    // Lies at offset 8, behind the two counts. Its length comes from the allocation and not from
    // layerCount, so a reader has to keep to the smaller of the two.
    float bitrateRatios[0];
    // Stores the counts without comparing them with flexCount and writes no ratios. For 3 layers
    // the caller allocates enough ratios and fills them in after this call.
    void init(size_t flexCount, uint32_t layers, uint32_t bLayers) {
        (void)flexCount;
        layerCount = layers;
        bLayerCount = bLayers;
    }
    DEFINE_C2STRUCT_FLEX(TemporalLayering, bitrateRatios)
};

struct C2IntraRefreshStruct {
    // Refresh is off by default with a period of 0. There is no constructor taking values, so code
    // that turns it on sets mode and period one after the other.
    C2IntraRefreshStruct() : mode(C2Config::INTRA_REFRESH_DISABLED), period(0.0f) {}
    C2Config::intra_refresh_mode_t mode;
    float period;
    DEFINE_C2STRUCT(IntraRefresh)
};

struct C2TileLayoutStruct {
    // The default describes no grid at all, with a 0x0 tile and no columns or rows, so dividing by
    // these values needs a check first. scan_order_t has a single value, which order starts with.
    C2TileLayoutStruct()
        : tile(), columnCount(0), rowCount(0), order(C2Config::SCAN_LEFT_TO_RIGHT_THEN_DOWN) {}
    C2PictureSizeStruct tile;
    uint32_t columnCount;
    uint32_t rowCount;
    C2Config::scan_order_t order;
    DEFINE_C2STRUCT(TileLayout)
};

// The ION allocation of the store: usage bits in, heap and flags out.
struct C2StoreIonUsageStruct {
    // One struct carries both the question and the answer. The result fields start at 0, which
    // means that a query nobody answered looks the same as one answered with zeros; the status of
    // the query has to tell them apart.
    C2StoreIonUsageStruct() : usage(0), capacity(0), heapMask(0), allocFlags(0), minAlignment(0) {}
    uint64_t usage;
    uint32_t capacity;
    int32_t heapMask;
    int32_t allocFlags;
    uint32_t minAlignment;
    DEFINE_C2STRUCT(StoreIonUsage)
};

struct C2FlexiblePixelFormatDescriptorStruct {
    // subsampling_t starts at MONOCHROME = 1, so the cast zero matches no real format and marks a
    // descriptor that has not been filled in. The layout has a named value for this,
    // UNKNOWN_LAYOUT.
    C2FlexiblePixelFormatDescriptorStruct()
        : pixelFormat(0),
          bitDepth(0),
          subsampling(C2Color::subsampling_t(0)),
          layout(C2Color::UNKNOWN_LAYOUT) {}
    uint32_t pixelFormat;
    uint32_t bitDepth;
    C2Color::subsampling_t subsampling;
    C2Color::plane_layout_t layout;
    // The index is given explicitly because its constant ends in a plural while the struct's name
    // is singular, so DEFINE_C2STRUCT could not form the constant from the name.
    DEFINE_C2STRUCT_WITH_CORE_INDEX(C2FlexiblePixelFormatDescriptorStruct,
                                    kParamIndexFlexiblePixelFormatDescriptors)
};

struct C2TimedControlStruct {
    C2TimedControlStruct() : enabled(C2_FALSE), timestamp(0) {}
    c2_bool_t enabled;
    // Signed, unlike the timestamp counter in C2WorkOrdinalStruct that starts from a uint64_t, so
    // converting between them needs care with large or negative values.
    int64_t timestamp;
    DEFINE_C2STRUCT(TimedControl)
};

struct C2TimestampGapAdjustmentStruct {
    // Starts with no adjustment. What value stands for depends on mode, so the two have to be
    // changed together.
    C2TimestampGapAdjustmentStruct() : mode(C2Config::GAP_NONE), value(0) {}
    C2EasyEnum<C2Config::timestamp_gap_mode_t> mode;
    uint64_t value;
    DEFINE_C2STRUCT(TimestampGapAdjustment)
};

// ---------------------------------------------------------------------------
// Field lists of the standard structs.
// ---------------------------------------------------------------------------
// clang-format off
C2_DESCRIBE_STRUCT_INLINE(C2WorkOrdinalStruct,
    C2FIELD(timestamp, "timestamp"),
    C2FIELD(frameIndex, "frame-index"),
    C2FIELD(customOrdinal, "custom-ordinal"))
C2_DESCRIBE_STRUCT_INLINE(C2ProfileLevelStruct,
    C2FIELD(profile, "profile"),
    C2FIELD(level, "level"))
C2_DESCRIBE_STRUCT_INLINE(C2SupplementalDataStruct,
    C2FIELD(type_, "type"),
    C2FIELD(data, "data"))
C2_DESCRIBE_STRUCT_INLINE(C2PictureSizeStruct,
    C2FIELD(width, "width"),
    C2FIELD(height, "height"))
C2_DESCRIBE_STRUCT_INLINE(C2OutOfMemoryStruct,
    C2FIELD(pool, "pool"),
    C2FIELD(usage, "usage"),
    C2FIELD(planar, "planar"),
    C2FIELD(format, "format"),
    C2FIELD(capacity, "capacity"),
    C2FIELD(outOfMemory, "out-of-memory"))
C2_DESCRIBE_STRUCT_INLINE(C2RectStruct,
    C2FIELD(width, "width"),
    C2FIELD(height, "height"),
    C2FIELD(left, "left"),
    C2FIELD(top, "top"))
C2_DESCRIBE_STRUCT_INLINE(C2RotationStruct,
    C2FIELD(flip, "flip"),
    C2FIELD(value, "value"))
C2_DESCRIBE_STRUCT_INLINE(C2ChromaOffsetStruct,
    C2FIELD(x, "x"),
    C2FIELD(y, "y"))
C2_DESCRIBE_STRUCT_INLINE(C2ColorInfoStruct,
    C2FIELD(bitDepth, "bit-depth"),
    C2FIELD(subsampling, "subsampling"),
    C2FIELD(locations, "locations"))
C2_DESCRIBE_STRUCT_INLINE(C2ColorAspectsStruct,
    C2FIELD(range, "range"),
    C2FIELD(primaries, "primaries"),
    C2FIELD(transfer, "transfer"),
    C2FIELD(matrix, "matrix"))
C2_DESCRIBE_STRUCT_INLINE(C2ColorXyStruct,
    C2FIELD(x, "x"),
    C2FIELD(y, "y"))
C2_DESCRIBE_STRUCT_INLINE(C2MasteringDisplayColorVolumeStruct,
    C2FIELD(red, "red"),
    C2FIELD(green, "green"),
    C2FIELD(blue, "blue"),
    C2FIELD(white, "white"),
    C2FIELD(maxLuminance, "max-luminance"),
    C2FIELD(minLuminance, "min-luminance"))
C2_DESCRIBE_STRUCT_INLINE(C2HdrStaticMetadataStruct,
    C2FIELD(mastering, "mastering"),
    C2FIELD(maxCll, "max-cll"),
    C2FIELD(maxFall, "max-fall"))
C2_DESCRIBE_STRUCT_INLINE(C2GopLayerStruct,
    C2FIELD(type_, "type"),
    C2FIELD(count, "count"))
C2_DESCRIBE_STRUCT_INLINE(C2TemporalLayeringStruct,
    C2FIELD(layerCount, "layer-count"),
    C2FIELD(bLayerCount, "b-layer-count"),
    C2FIELD(bitrateRatios, "bitrate-ratios"))
C2_DESCRIBE_STRUCT_INLINE(C2IntraRefreshStruct,
    C2FIELD(mode, "mode"),
    C2FIELD(period, "period"))
C2_DESCRIBE_STRUCT_INLINE(C2TileLayoutStruct,
    C2FIELD(tile, "tile"),
    C2FIELD(columnCount, "columns"),
    C2FIELD(rowCount, "rows"),
    C2FIELD(order, "order"))
C2_DESCRIBE_STRUCT_INLINE(C2StoreIonUsageStruct,
    C2FIELD(usage, "usage"),
    C2FIELD(capacity, "capacity"),
    C2FIELD(heapMask, "heap-mask"),
    C2FIELD(allocFlags, "alloc-flags"),
    C2FIELD(minAlignment, "min-alignment"))
C2_DESCRIBE_STRUCT_INLINE(C2FlexiblePixelFormatDescriptorStruct,
    C2FIELD(pixelFormat, "pixel-format"),
    C2FIELD(bitDepth, "bit-depth"),
    C2FIELD(subsampling, "subsampling"),
    C2FIELD(layout, "layout"))
C2_DESCRIBE_STRUCT_INLINE(C2TimedControlStruct,
    C2FIELD(enabled, "enabled"),
    C2FIELD(timestamp, "timestamp"))
C2_DESCRIBE_STRUCT_INLINE(C2TimestampGapAdjustmentStruct,
    C2FIELD(mode, "mode"),
    C2FIELD(value, "value"))

// clang-format on
// ---------------------------------------------------------------------------
// Standard parameters. Full indices (stream 0):
//   0xC2000808 / 0xD2000808  C2StreamProfileLevelInfo::input / ::output
//   0x8001080C / 0x9001080C  C2PortMediaTypeSetting::input / ::output (flexible)
//   0x5001081A               C2PortBlockPoolsTuning::output (flexible)
//   0x8200081B / 0x9200081B  C2StreamBufferTypeSetting::input / ::output
//   0xC200081E               C2StreamMaxBufferSizeInfo::input
//   0x60000823 / 24 / 25     C2OperatingRateTuning, C2RealTimePriorityTuning, C2SecureModeTuning
//   0xA0000804 / 0xA0000805  C2ComponentKindSetting, C2ComponentDomainSetting
//   0xC2001000 / 0xD2001000  C2StreamBitrateInfo
//   0x42001001 / 0x52001001  C2StreamBitrateModeTuning
//   0x42001002 / 0x52001002  C2StreamQualityTuning
//   0xA0001004               C2PrependHeaderModeSetting
//   0xC2001800 / 0xD2001800  C2StreamPictureSizeInfo
//   0xC2001802 / 0xD2001802  C2StreamPixelFormatInfo
//   0xC2001809 / 0xD2001809  C2StreamColorAspectsInfo
//   0xD200180A               C2StreamHdrStaticInfo::output
//   0x4200180B / 0x5200180B  C2StreamColorAspectsTuning (the default color aspects)
//   0xF2001810               C2StreamPictureTypeInfo (no direction)
//   0xC2002000 / 0xD2002000  C2StreamFrameRateInfo
//   0x52002003               C2StreamMaxPictureSizeTuning::output
//   0x42002006 / 0x52002006  C2StreamRequestSyncFrameTuning
//   0x42012007 / 0x52012007  C2StreamTemporalLayeringTuning (flexible)
//   0xD2002800               C2StreamTileLayoutInfo::output
//   0xD2010809               C2StreamInitDataInfo::output (flexible)
//   0xE0004002               C2StoreIonUsageInfo
//   0xE0014005               C2StoreFlexiblePixelFormatDescriptorsInfo (flexible)
// ---------------------------------------------------------------------------

typedef C2StreamParam<C2Info, C2ProfileLevelStruct, kParamIndexProfileLevel>
    C2StreamProfileLevelInfo;
// The char[] payload makes this flexible, so the string's room is fixed at allocation. The output
// index is 0x80000000 (setting) + 0x10000000 (output) + 0x10000 (flexible) + 0x80C = 0x9001080C.
// As a port parameter it carries no stream bit.
typedef C2PortParam<C2Setting, C2SimpleValueStruct<char[]>, kParamIndexMediaType>
    C2PortMediaTypeSetting;
// An array of 64-bit ids, the width of C2BlockPool::local_id_t, so that a port can name several
// pools.
typedef C2PortParam<C2Tuning, C2SimpleArrayStruct<uint64_t>, kParamIndexBlockPools>
    C2PortBlockPoolsTuning;
typedef C2StreamParam<C2Info, C2SimpleValueStruct<uint32_t>, kParamIndexMaxBufferSize>
    C2StreamMaxBufferSizeInfo;
// A global parameter has neither input nor output form: tuning 0x40000000 + global 0x20000000 +
// 0x823 = 0x60000823.
typedef C2GlobalParam<C2Tuning, C2SimpleValueStruct<float>, kParamIndexOperatingRate>
    C2OperatingRateTuning;
// Signed, unlike most of the plain integer payloads around it, so negative priorities can be
// expressed.
typedef C2GlobalParam<C2Tuning, C2SimpleValueStruct<int32_t>, kParamIndexRealTimePriority>
    C2RealTimePriorityTuning;
typedef C2GlobalParam<C2Tuning, C2SimpleValueStruct<C2Config::secure_mode_t>, kParamIndexSecureMode>
    C2SecureModeTuning;

typedef C2StreamParam<C2Info, C2SimpleValueStruct<uint32_t>, kParamIndexBitrate>
    C2StreamBitrateInfo;
// Carries the enumeration itself instead of a bare integer, which makes the values of
// bitrate_mode_t the valid ones. BITRATE_IGNORE is 7, so the values are not contiguous.
typedef C2StreamParam<C2Tuning, C2SimpleValueStruct<C2Config::bitrate_mode_t>,
                      kParamIndexBitrateMode>
    C2StreamBitrateModeTuning;
typedef C2StreamParam<C2Tuning, C2SimpleValueStruct<uint32_t>, kParamIndexQuality>
    C2StreamQualityTuning;
typedef C2GlobalParam<C2Setting, C2SimpleValueStruct<c2_bool_t>, kParamIndexPrependHeaderMode>
    C2PrependHeaderModeSetting;

// Input and output are separate parameters, 0xC2001800 and 0xD2001800, so a change to one has to
// be copied to the other where both should agree.
typedef C2StreamParam<C2Info, C2PictureSizeStruct, kParamIndexPictureSize> C2StreamPictureSizeInfo;
typedef C2StreamParam<C2Info, C2SimpleValueStruct<uint32_t>, kParamIndexPixelFormat>
    C2StreamPixelFormatInfo;
typedef C2StreamParam<C2Info, C2ColorAspectsStruct, kParamIndexColorAspects>
    C2StreamColorAspectsInfo;
typedef C2StreamParam<C2Info, C2HdrStaticMetadataStruct, kParamIndexHdrStaticMetadata>
    C2StreamHdrStaticInfo;
// The same struct as C2StreamColorAspectsInfo under another core index and kind. The types are
// distinct to the compiler, so one cannot be passed for the other by mistake.
typedef C2StreamParam<C2Tuning, C2ColorAspectsStruct, kParamIndexDefaultColorAspects>
    C2StreamColorAspectsTuning;
typedef C2StreamParam<C2Info, C2SimpleValueStruct<C2EasyEnum<C2Config::picture_type_t>>,
                      kParamIndexPictureType>
    C2StreamPictureTypeInfo;

typedef C2StreamParam<C2Info, C2SimpleValueStruct<float>, kParamIndexFrameRate>
    C2StreamFrameRateInfo;
// Reuses the picture size payload as a tuning, giving 0x40000000 + 0x10000000 + 0x02000000 +
// 0x2003 = 0x52002003 for output.
typedef C2StreamParam<C2Tuning, C2PictureSizeStruct, kParamIndexMaxPictureSize>
    C2StreamMaxPictureSizeTuning;
typedef C2StreamParam<C2Tuning, C2SimpleValueStruct<C2EasyEnum<c2_bool_t>>,
                      kParamIndexRequestSyncFrame>
    C2StreamRequestSyncFrameTuning;
// Flexible through bitrateRatios, so it has to be allocated with a ratio count; the input index is
// 0x40000000 + 0x02000000 + 0x10000 + 0x2007 = 0x42012007.
typedef C2StreamParam<C2Tuning, C2TemporalLayeringStruct, kParamIndexTemporalLayering>
    C2StreamTemporalLayeringTuning;
typedef C2StreamParam<C2Info, C2TileLayoutStruct, kParamIndexTileLayout> C2StreamTileLayoutInfo;
// Raw bytes whose count is known from the parameter's size alone, as there is no length field in
// the payload.
typedef C2StreamParam<C2Info, C2SimpleValueStruct<uint8_t[]>, kParamIndexInitData>
    C2StreamInitDataInfo;

typedef C2GlobalParam<C2Info, C2StoreIonUsageStruct, kParamIndexStoreIonUsage> C2StoreIonUsageInfo;
// Each array element is a complete descriptor, so flexCount counts descriptors and not bytes.
typedef C2GlobalParam<C2Info, C2SimpleArrayStruct<C2FlexiblePixelFormatDescriptorStruct>,
                      kParamIndexFlexiblePixelFormatDescriptors>
    C2StoreFlexiblePixelFormatDescriptorsInfo;

// The parameters over component and buffer enumerations, once their headers
// are there. Those headers must not include this one before their classes
// are complete.
#if __has_include(<C2Buffer.h>)
#include <C2Buffer.h>
// Placed behind the include because type_t is nested in C2BufferData, and a nested type cannot be
// named before its class is complete.
typedef C2StreamParam<C2Setting, C2SimpleValueStruct<C2EasyEnum<C2BufferData::type_t>>,
                      kParamIndexBufferType>
    C2StreamBufferTypeSetting;
#endif

#if __has_include(<C2Component.h>)
#include <C2Component.h>
typedef C2GlobalParam<C2Setting, C2SimpleValueStruct<C2Component::kind_t>, kParamIndexKind>
    C2ComponentKindSetting;
// Like the kind, a global setting without direction or stream, so one value holds for the whole
// component.
typedef C2GlobalParam<C2Setting, C2SimpleValueStruct<C2Component::domain_t>, kParamIndexDomain>
    C2ComponentDomainSetting;
#endif
