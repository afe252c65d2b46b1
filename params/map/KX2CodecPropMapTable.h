// The rows behind the translation map: which field of which Codec2 parameter
// carries which codec property, how the value is typed and converted, and
// the parameters and struct descriptions the map knows. Only
// KX2CodecPropMap reads these; every conversion and every lookup table of
// the map is derived from them.
#pragma once

#include <C2Param.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx2 {
namespace propmap {

// How a property value is typed when it comes out of a field.
enum class ValueKind : uint8_t {
    U32,     // UINT32 element with the field's bits (after the conversion)
    I32,     // INT32 element with the field's bits
    F32,     // FLOAT element
    U64,     // UINT64 element
    Chars,   // STRING: the character array of a flexible parameter
    Floats,  // the trailing float array of the temporal-layering parameter
};

// How a value is converted between the parameter's numbering (Codec2) and
// the property's (the library's own).
enum class Conv : uint8_t {
    None,
    RateMode,    // C2Config::bitrate_mode_t <-> KXBitRateMode
    Primaries,   // C2Color::primaries_t <-> KxColorPrimaries
    Range,       // C2Color::range_t <-> KxColorRange
    Transfer,    // C2Color::transfer_t <-> KxColorTransfer
    Matrix,      // C2Color::matrix_t <-> KxColorMatrix
    SliceBytes,  // bits in the parameter, bytes in the property
    ExactInt32,  // written back only from an INT32 element
};

// One modelled field. Rows of one parameter are adjacent and in the order in
// which convertToProp emits their properties; `listPos` is the property's
// place in the parameter's property list (getPropList).
struct FieldRow {
    uint32_t index;   // full parameter index (the canonical one where any index is accepted)
    uint32_t offset;  // from the start of the parameter, header included
    uint32_t size;    // of the field, or of one element of an array field
    uint32_t propId;
    ValueKind kind;
    Conv conv;
    uint8_t listPos;
};

enum ParamFlags : uint8_t {
    kAnyIndex = 0x1,  // every full index with this core index is accepted
    kInMap = 0x2,     // one of the parameters listed in the map's tables
};

// One supported full index.
struct ParamRow {
    uint32_t index;
    uint32_t buildSize;  // size of a parameter built from nothing (flexible: default length)
    uint8_t flags;
};

// One struct description, in the order the map inserts them.
struct StructRow {
    uint32_t coreIndex;
    const char* name;
    std::vector<C2FieldDescriptor> (*fields)();
};

extern const FieldRow kFieldRows[];
extern const size_t kFieldRowCount;
extern const ParamRow kParamRows[];
extern const size_t kParamRowCount;
extern const StructRow kStructRows[];
extern const size_t kStructRowCount;

}  // namespace propmap
}  // namespace kx2
