// The translation map's rows. Offsets are those of the Codec2 parameter
// layout: an 8-byte header (size, index), then the struct's fields at their
// natural alignment.
#include "params/map/KX2CodecPropMapTable.h"

#include <C2Config.h>

#include "params/KX2ConfigUtils.h"
#include "params/KX2PropId.h"

namespace kx2 {
namespace propmap {

namespace {

// The buffer-type, kind and domain parameters hold 32-bit enums of the
// buffer and component headers; until those are part of the build their
// structs are described by a value of the same layout (without the enum's
// named values).
#if __has_include(<C2Buffer.h>)
typedef C2SimpleValueStruct<C2EasyEnum<C2BufferData::type_t>> BufferTypeStruct;
#else
// Only the field list given to describeParam depends on this choice. The rows for 0x8200081b and
// 0x9200081b read 4 bytes at offset 8 as U32 in either case, so conversions do not change with the
// headers available.
typedef C2SimpleValueStruct<uint32_t> BufferTypeStruct;
#endif
#if __has_include(<C2Component.h>)
// Both enums must stay 4 bytes wide to agree with the size column of rows 0xa0000804 and
// 0xa0000805 and with their built size of 12, which is the 8-byte header plus one value.
typedef C2SimpleValueStruct<C2Component::kind_t> KindStruct;
typedef C2SimpleValueStruct<C2Component::domain_t> DomainStruct;
#else
// With plain integers the reflector still reports one 32-bit field per struct, so a description
// from this branch has the same field count as one from the enum branch.
typedef C2SimpleValueStruct<uint32_t> KindStruct;
typedef C2SimpleValueStruct<uint32_t> DomainStruct;
#endif

// The kind selects the branch in emitValues and writeValues. The conversion column is consulted
// for U32 rows in both directions and for I32 rows only when writing, to detect ExactInt32; on a
// row of another kind a conversion would have no effect.
constexpr ValueKind U32 = ValueKind::U32;
// Reading yields a signed element with the field's own number. The BitrateMode property shows the
// difference: library mode 4 is stored as 0 in 0x52001001, whose row is U32 with RateMode, but as
// 4 in 0x5200800d, whose row is I32 without conversion.
constexpr ValueKind I32 = ValueKind::I32;
constexpr ValueKind F32 = ValueKind::F32;
// Counts as a fixed field although the block pools are an array: minSize becomes 8 + 8 = 16, so a
// parameter without a first pool id is not converted, and further ids are neither read nor
// written. The conversions log each U64 field as a block pool id, which a new row of this kind
// would inherit.
constexpr ValueKind U64 = ValueKind::U64;
// The size column is that of one character, not of the text. The room for text is whatever the
// parameter has after the offset, so an 8-byte media type is accepted and reads as an empty
// string.
constexpr ValueKind Chars = ValueKind::Chars;
// The size column is the distance between elements, and the array must be the last field because
// it takes all the remaining bytes. Reading a parameter emits nothing for such a row; writing
// fills it.
constexpr ValueKind Floats = ValueKind::Floats;
constexpr Conv None = Conv::None;
// Not reversible for every mode: library modes 5 and 6 both become Codec2 mode 3, which reads back
// as 1. Modes 1 to 4 and 7 survive the round trip.
constexpr Conv RateMode = Conv::RateMode;
// Codec2 value 5 corresponds to 129 in the library's numbering. A plain library 5 has no
// counterpart and is written as PRIMARIES_OTHER.
constexpr Conv Primaries = Conv::Primaries;
// Only 1 and 2 pass; everything else becomes 0 in both directions.
constexpr Conv Range = Conv::Range;
// 0 to 7 and 64 to 67 pass unchanged. Other numbers end differently by direction: unspecified when
// written to Codec2, the library's "other" value when read from it.
constexpr Conv Transfer = Conv::Transfer;
// 0 to 6 pass unchanged, and everything else becomes 255 both ways.
constexpr Conv Matrix = Conv::Matrix;
// The property counts bytes and the field counts bits, so a property of 150 is stored as 1200.
constexpr Conv SliceBytes = Conv::SliceBytes;
// Used by the realtime priority row alone. A value whose first element is not INT32 leaves the
// field as it was, while the other I32 rows store whatever getU32Val returns.
constexpr Conv ExactInt32 = Conv::ExactInt32;
// Lets the conversions that take an existing parameter, or that list an index's properties, match
// on the core index alone. It suits parameters whose layout is the same under every full index.
// Building a parameter from values still needs the exact index of the row.
constexpr uint8_t Any = kAnyIndex;
// Puts a parameter into the field lookup, the default instances and both property lists. Rows
// without it are still converted when addressed by index. Where the input and output forms share a
// property, this decides which ones getParamList names: Bitrate leads to 0xd2001000 alone,
// Rotation to 0x42008007 alone, Profile to both of its forms.
constexpr uint8_t Map = kInMap;
}  // namespace

// clang-format off
const FieldRow kFieldRows[] = {
    // index  offset size  property                               kind    conversion  list position
    {0xa0000804,  8, 4, prop::ComponentKind,                   U32,    None,       0},
    {0xa0000805,  8, 4, prop::ComponentDomain,                 U32,    None,       0},
    {0xc2000808,  8, 4, prop::Profile,                         U32,    None,       0},
    {0xc2000808, 12, 4, prop::Level,                           U32,    None,       1},
    {0xd2000808,  8, 4, prop::Profile,                         U32,    None,       0},
    {0xd2000808, 12, 4, prop::Level,                           U32,    None,       1},
    {0x8001080c,  8, 1, prop::InputPortFormat,                 Chars,  None,       0},
    {0x9001080c,  8, 1, prop::OutputPortFormat,                Chars,  None,       0},
    {0x5001081a,  8, 8, prop::OutputBlockPools,                U64,    None,       0},
    {0x8200081b,  8, 4, prop::InputStreamFormat,               U32,    None,       0},
    {0x9200081b,  8, 4, prop::OutputStreamFormat,              U32,    None,       0},
    {0xc200081e,  8, 4, prop::InputPortMaxBufferSize,          U32,    None,       0},
    {0x60000823,  8, 4, prop::OperatingRate,                   F32,    None,       0},
    {0x60000824,  8, 4, prop::RealtimePriority,                I32,    ExactInt32, 0},
    {0x60000825,  8, 4, prop::SecureMode,                      U32,    None,       0},
    {0xc2001000,  8, 4, prop::Bitrate,                         U32,    None,       0},
    {0xd2001000,  8, 4, prop::Bitrate,                         U32,    None,       0},
    {0x42001001,  8, 4, prop::BitrateMode,                     U32,    RateMode,   0},
    {0x52001001,  8, 4, prop::BitrateMode,                     U32,    RateMode,   0},
    {0x42001002,  8, 4, prop::Quality,                         U32,    None,       0},
    {0x52001002,  8, 4, prop::Quality,                         U32,    None,       0},
    {0xa0001004,  8, 4, prop::CsdInfoMode,                     U32,    None,       0},
    {0xc2001800,  8, 4, prop::InputPortWidth,                  U32,    None,       0},
    {0xc2001800, 12, 4, prop::InputPortHeight,                 U32,    None,       1},
    {0xd2001800,  8, 4, prop::OutputPortWidth,                 U32,    None,       0},
    {0xd2001800, 12, 4, prop::OutputPortHeight,                U32,    None,       1},
    {0xc2001802,  8, 4, prop::PixelFormat,                     U32,    None,       0},
    {0xd2001802,  8, 4, prop::PixelFormat,                     U32,    None,       0},
    {0xc2001809, 20, 4, prop::StreamColorMatrix,               U32,    Matrix,     0},
    {0xc2001809, 16, 4, prop::StreamColorTransfer,             U32,    Transfer,   3},
    {0xc2001809,  8, 4, prop::StreamColorRange,                U32,    Range,      2},
    {0xc2001809, 12, 4, prop::StreamColorPrimaries,            U32,    Primaries,  1},
    {0xd2001809, 20, 4, prop::FinalColorMatrix,                U32,    Matrix,     0},
    {0xd2001809, 16, 4, prop::FinalColorTransfer,              U32,    Transfer,   3},
    {0xd2001809,  8, 4, prop::FinalColorRange,                 U32,    Range,      2},
    {0xd2001809, 12, 4, prop::FinalColorPrimaries,             U32,    Primaries,  1},
    {0xd200180a,  8, 4, prop::StreamHsiRedX,                   F32,    None,       0},
    {0xd200180a, 12, 4, prop::StreamHsiRedY,                   F32,    None,       1},
    {0xd200180a, 16, 4, prop::StreamHsiGreenX,                 F32,    None,       2},
    {0xd200180a, 20, 4, prop::StreamHsiGreenY,                 F32,    None,       3},
    {0xd200180a, 24, 4, prop::StreamHsiBlueX,                  F32,    None,       4},
    {0xd200180a, 28, 4, prop::StreamHsiBlueY,                  F32,    None,       5},
    {0xd200180a, 32, 4, prop::StreamHsiWhiteX,                 F32,    None,       6},
    {0xd200180a, 36, 4, prop::StreamHsiWhiteY,                 F32,    None,       7},
    {0xd200180a, 40, 4, prop::StreamHsiMaxLums,                F32,    None,       8},
    {0xd200180a, 44, 4, prop::StreamHsiMinLums,                F32,    None,       9},
    {0xd200180a, 48, 4, prop::StreamHsiMaxCll,                 F32,    None,       10},
    {0xd200180a, 52, 4, prop::StreamHsiMaxFall,                F32,    None,       11},
    {0x4200180b, 20, 4, prop::DefaultColorMatrix,              U32,    Matrix,     0},
    {0x4200180b, 16, 4, prop::DefaultColorTransfer,            U32,    Transfer,   3},
    {0x4200180b,  8, 4, prop::DefaultColorRange,               U32,    Range,      2},
    {0x4200180b, 12, 4, prop::DefaultColorPrimaries,           U32,    Primaries,  1},
    {0x5200180b, 20, 4, prop::DefaultColorMatrix,              U32,    Matrix,     0},
    {0x5200180b, 16, 4, prop::DefaultColorTransfer,            U32,    Transfer,   3},
    {0x5200180b,  8, 4, prop::DefaultColorRange,               U32,    Range,      2},
    {0x5200180b, 12, 4, prop::DefaultColorPrimaries,           U32,    Primaries,  1},
    {0xc2002000,  8, 4, prop::FrameRate,                       F32,    None,       0},
    {0xd2002000,  8, 4, prop::FrameRate,                       F32,    None,       0},
    {0x52002003,  8, 4, prop::OutputPortMaxWidth,              U32,    None,       0},
    {0x52002003, 12, 4, prop::OutputPortMaxHeight,             U32,    None,       1},
    {0x42002004,  8, 4, prop::IFrameCount,                     I32,    None,       0},
    {0x52002004,  8, 4, prop::IFrameCount,                     I32,    None,       0},
    {0x42002006,  8, 4, prop::FrameRequest,                    U32,    None,       0},
    {0x52002006,  8, 4, prop::FrameRequest,                    U32,    None,       0},
    {0x42012007,  8, 4, prop::TemporalLayeringPBLayers,        U32,    None,       0},
    {0x42012007, 12, 4, prop::TemporalLayeringBLayers,         U32,    None,       1},
    {0x42012007, 16, 4, prop::TemporalLayeringRatios,          Floats, None,       2},
    {0x52012007,  8, 4, prop::TemporalLayeringPBLayers,        U32,    None,       0},
    {0x52012007, 12, 4, prop::TemporalLayeringBLayers,         U32,    None,       1},
    {0x52012007, 16, 4, prop::TemporalLayeringRatios,          Floats, None,       2},
    {0xd2002800,  8, 4, prop::TileWidth,                       U32,    None,       0},
    {0xd2002800, 12, 4, prop::TileHeight,                      U32,    None,       1},
    {0xd2002800, 16, 4, prop::ColumnCount,                     U32,    None,       2},
    {0xd2002800, 20, 4, prop::RowCount,                        U32,    None,       3},
    {0xd2002800, 24, 4, prop::Order,                           U32,    None,       4},
    {0x42008001, 16, 4, prop::IFrameCount,                     I32,    None,       0},
    {0x42008001,  8, 4, prop::PFrameCount,                     I32,    None,       1},
    {0x42008001, 12, 4, prop::BFrameCount,                     I32,    None,       2},
    {0x52008001, 16, 4, prop::IFrameCount,                     I32,    None,       0},
    {0x52008001,  8, 4, prop::PFrameCount,                     I32,    None,       1},
    {0x52008001, 12, 4, prop::BFrameCount,                     I32,    None,       2},
    {0xc2008002,  8, 4, prop::IntraRefreshStrategy,            U32,    None,       0},
    {0xc2008002, 12, 4, prop::IntraRefreshFrames,              U32,    None,       1},
    {0xd2008002,  8, 4, prop::IntraRefreshStrategy,            U32,    None,       0},
    {0xd2008002, 12, 4, prop::IntraRefreshFrames,              U32,    None,       1},
    {0x42008007,  8, 4, prop::Rotation,                        I32,    None,       0},
    {0x52008007,  8, 4, prop::Rotation,                        I32,    None,       0},
    {0x42008008,  8, 4, prop::DecPictureOrderEnable,           I32,    None,       0},
    {0x52008008,  8, 4, prop::DecPictureOrderEnable,           I32,    None,       0},
    {0x4200800b,  8, 4, prop::AvTimerEnable,                   I32,    None,       0},
    {0x5200800b,  8, 4, prop::AvTimerEnable,                   I32,    None,       0},
    {0x4200800c,  8, 4, prop::SliceSize,                       U32,    SliceBytes, 0},
    {0x5200800c,  8, 4, prop::SliceSize,                       U32,    SliceBytes, 0},
    {0x4200800d,  8, 4, prop::BitrateMode,                     I32,    None,       0},
    {0x5200800d,  8, 4, prop::BitrateMode,                     I32,    None,       0},
};
// Rules for adding a row above: keep the rows of one index adjacent, since the constructor stops
// at the end of the first run; give them list positions 0 to n - 1 without repeats, since a gap
// shows up as prop::Invalid; and keep offset and size equal to the real struct layout, since they
// also form the key of the supported-values lookup. Row order is the order in which convertToProp
// emits values.
const size_t kFieldRowCount = sizeof(kFieldRows) / sizeof(kFieldRows[0]);

// One row makes one conversion case; a field row whose index is missing here is ignored. The built
// size has to cover each fixed field, because convertToProp reads a newly built parameter without
// comparing it with minSize. HDR static metadata, for example, has twelve 4-byte floats after the
// header: 8 + 12 * 4 = 56. Order matters only among rows of one core index that carry Any, where
// the first becomes the canonical one.
const ParamRow kParamRows[] = {
    // index     built size  flags
    {0xa0000804,  12, Any | Map},
    {0xa0000805,  12, Any | Map},
    {0xc2000808,  16, Map},
    {0xd2000808,  16, Map},
    {0x8001080c, 108, Map},  // room for 100 characters
    {0x9001080c, 108, Map},
    {0x5001081a,  16, Any | Map},  // one pool id
    {0x8200081b,  12, Map},
    {0x9200081b,  12, Map},
    {0xc200081e,  12, Map},
    {0x60000823,  12, Any | Map},
    {0x60000824,  12, Any | Map},
    {0x60000825,  12, Any | Map},
    {0xc2001000,  12, 0},
    {0xd2001000,  12, Map},
    {0x42001001,  12, 0},
    {0x52001001,  12, Map},
    {0x42001002,  12, 0},
    {0x52001002,  12, Map},
    {0xa0001004,  12, Map},
    {0xc2001800,  16, Map},
    {0xd2001800,  16, Map},
    {0xc2001802,  12, Map},
    {0xd2001802,  12, Map},
    {0xc2001809,  24, Map},
    {0xd2001809,  24, Map},
    {0xd200180a,  56, Map},
    {0x4200180b,  24, 0},
    {0x5200180b,  24, Map},
    {0xc2002000,  12, Map},
    {0xd2002000,  12, Map},
    {0x52002003,  16, Map},
    {0x42002004,  12, 0},
    {0x52002004,  12, Map},
    {0x42002006,  12, 0},
    {0x52002006,  12, Map},
    {0x42012007,  16, 0},  // no bitrate ratios
    {0x52012007,  16, Map},
    {0xd2002800,  28, Map},
    {0x42008001,  20, 0},
    {0x52008001,  20, Map},
    {0xc2008002,  16, 0},
    {0xd2008002,  16, Map},
    {0x42008007,  12, Map},
    {0x52008007,  12, 0},
    {0x42008008,  12, 0},
    {0x52008008,  12, Map},
    {0x4200800b,  12, Map},
    {0x5200800b,  12, 0},
    {0x4200800c,  12, 0},
    {0x5200800c,  12, Map},
    {0x4200800d,  12, 0},
    {0x5200800d,  12, Map},
};
// Taken from the array itself, so a new row takes part in the constructor's loops with no other
// number to update.
const size_t kParamRowCount = sizeof(kParamRows) / sizeof(kParamRows[0]);

// Keyed by core index, so the input, output and stream forms of a parameter share one description.
// The lambdas delay each FieldList call until the map is constructed. ColorXy and
// MasteringDisplayColorVolume have no row in kParamRows: they are structs nested in
// HdrStaticMetadata, and a reflector client needs their descriptions to resolve its fields. If a
// core index were listed twice, the first row's fields would be kept, yet print would log both
// names with them.
const StructRow kStructRows[] = {
    {0x81b,   "BufferType",             [] { return BufferTypeStruct::FieldList(); }},
    {0x1080c, "MediaType",              [] { return C2SimpleValueStruct<char[]>::FieldList(); }},
    {0x805,   "Domain",                 [] { return DomainStruct::FieldList(); }},
    {0x804,   "Kind",                   [] { return KindStruct::FieldList(); }},
    {0x825,   "SecureMode",             [] { return C2SimpleValueStruct<C2Config::secure_mode_t>::FieldList(); }},
    {0x1081a, "BlockPools",             [] { return C2SimpleArrayStruct<uint64_t>::FieldList(); }},
    {0x824,   "RealTimePriority",       [] { return C2SimpleValueStruct<int32_t>::FieldList(); }},
    {0x1800,  "PictureSize",            [] { return C2PictureSizeStruct::FieldList(); }},
    {0x2003,  "MaxPictureSize",         [] { return C2PictureSizeStruct::FieldList(); }},
    {0x81e,   "MaxBufferSize",          [] { return C2SimpleValueStruct<uint32_t>::FieldList(); }},
    {0x1802,  "PixelFormat",            [] { return C2SimpleValueStruct<uint32_t>::FieldList(); }},
    {0x2000,  "FrameRate",              [] { return C2SimpleValueStruct<float>::FieldList(); }},
    {0x823,   "OperatingRate",          [] { return C2SimpleValueStruct<float>::FieldList(); }},
    {0x1001,  "BitrateMode",            [] { return C2SimpleValueStruct<C2Config::bitrate_mode_t>::FieldList(); }},
    {0x1000,  "Bitrate",                [] { return C2SimpleValueStruct<uint32_t>::FieldList(); }},
    {0x8001,  "VideoIntraPeriod",       [] { return C2VideoIntraPeriodStruct::FieldList(); }},
    {0x8007,  "VideoRotation",          [] { return C2VideoRotationStruct::FieldList(); }},
    {0x2006,  "RequestSyncFrame",       [] { return C2SimpleValueStruct<C2EasyEnum<c2_bool_t>>::FieldList(); }},
    {0x800c,  "VideoSliceSpacing",      [] { return C2VideoSliceSizeStruct::FieldList(); }},
    {0x800b,  "VideoAVTimerTimestamps", [] { return C2VideoTimerEnableStruct::FieldList(); }},
    {0x808,   "ProfileLevel",           [] { return C2ProfileLevelStruct::FieldList(); }},
    {0x1004,  "PrependHeaderMode",      [] { return C2SimpleValueStruct<c2_bool_t>::FieldList(); }},
    {0x2004,  "Gop",                    [] { return C2VideoIFramePeriodStruct::FieldList(); }},
    {0x800d,  "VideoBitrateMode",       [] { return C2SimpleValueStruct<int32_t>::FieldList(); }},
    {0x2800,  "TileLayout",             [] { return C2TileLayoutStruct::FieldList(); }},
    {0x8008,  "VideoPictureOrder",      [] { return C2VideoPictureOrderEnableStruct::FieldList(); }},
    {0x12007, "TemporalLayering",       [] { return C2TemporalLayeringStruct::FieldList(); }},
    {0x8002,  "VideoIntraRefresh",      [] { return C2VideoIntraRefreshStruct::FieldList(); }},
    {0x1809,  "ColorAspects",           [] { return C2ColorAspectsStruct::FieldList(); }},
    {0x180b,  "DefaultColorAspects",    [] { return C2ColorAspectsStruct::FieldList(); }},
    {0x1002,  "Quality",                [] { return C2SimpleValueStruct<uint32_t>::FieldList(); }},
    {0x1,     "ColorXy",                [] { return C2ColorXyStruct::FieldList(); }},
    {0x2,     "MasteringDisplayColorVolume", [] { return C2MasteringDisplayColorVolumeStruct::FieldList(); }},
    {0x180a,  "HdrStaticMetadata",      [] { return C2HdrStaticMetadataStruct::FieldList(); }},
};
// Bounds both the filling of the descriptions and print, so the two walk the same rows in the same
// order.
const size_t kStructRowCount = sizeof(kStructRows) / sizeof(kStructRows[0]);
// clang-format on

}  // namespace propmap
}  // namespace kx2
