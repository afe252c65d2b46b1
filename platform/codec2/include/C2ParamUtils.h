// Host stand-in for the Codec2 field utilities: finding a field of a
// parameter, by its place, through the struct descriptors of a reflector.
// Written for this project from what the library uses.
#pragma once

#include <C2Param.h>

#include <memory>
#include <vector>

struct C2FieldUtils {
    // What is known of one located field. Offsets are from the start of the
    // parameter (header included); the size is that of one element.
    class Info {
      public:
        Info(C2String name, C2FieldDescriptor::type_t type, uint32_t extent, uint32_t offset,
             uint32_t size, C2FieldDescriptor::NamedValuesType namedValues, size_t depth)
            : mName(std::move(name)),
              mType(type),
              mExtent(extent),
              mOffset(offset),
              mSize(size),
              mNamedValues(std::move(namedValues)),
              mDepth(depth) {}

        // The field's path in the parameter's struct ("tile.width").
        const C2String& name() const { return mName; }
        C2FieldDescriptor::type_t type() const { return mType; }
        // Number of elements; 0 for a flexible trailing array.
        uint32_t extent() const { return mExtent; }
        uint32_t offset() const { return mOffset; }
        uint32_t size() const { return mSize; }
        bool isFlexible() const { return mExtent == 0; }
        bool isArray() const { return mExtent != 1; }
        const C2FieldDescriptor::NamedValuesType& namedValues() const { return mNamedValues; }
        // 0 for a field of the parameter's own struct, 1 inside a nested one, ...
        size_t depth() const { return mDepth; }
        // The field's place as a field identity.
        _C2FieldId fieldId() const { return _C2FieldId(mOffset, mSize); }

      private:
        C2String mName;
        C2FieldDescriptor::type_t mType;
        uint32_t mExtent;
        uint32_t mOffset;
        uint32_t mSize;
        C2FieldDescriptor::NamedValuesType mNamedValues;
        size_t mDepth;
    };

    // The fields of `param` at `field` (offset from the start of the
    // parameter, size of the field or of one array element), the most deeply
    // nested first. Nested structs are described through `reflector`; an
    // array is entered and matched by its first element; a struct that nests
    // itself (directly or through others) is not entered again. Empty when
    // nothing is there, or the parameter's struct cannot be described.
    static std::vector<Info> locateField(const C2Param& param, const _C2FieldId& field,
                                         const std::shared_ptr<C2ParamReflector>& reflector);

    // The same for a field identity (its parameter index selects the struct).
    static std::vector<Info> locateField(const C2ParamField& field,
                                         const std::shared_ptr<C2ParamReflector>& reflector);

    // Every field of a parameter's struct, nested ones included, in order
    // (each struct field before its members).
    static std::vector<Info> enumerateFields(const C2Param& param,
                                             const std::shared_ptr<C2ParamReflector>& reflector);
};
