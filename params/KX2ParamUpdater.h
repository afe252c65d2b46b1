// Conversions between Codec2 parameters and codec property values, parameter
// allocation and debug texts, all over the tables of the parameter registry.
//
// They only read the registry (complete and constant once the library is
// loaded) and keep no state, so they may run on any thread at once. Failures
// are logged under "KX2ConfigUtils" whatever the log mask, and reported by a
// null result, a shortened list or a status.
#pragma once

#include <C2Param.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "params/KX2Value.h"
#include "runtime/KX2Types.h"

namespace kx2 {

class KX2ParamUpdater {
  public:
    // The property values of the registered fields of a parameter, in
    // registration order; a field that cannot be read is left out.
    static std::vector<KX2CodecPropValue> ToProps(const C2Param* param);

    // A new parameter of the index's type filled from the values; null on
    // failure. It carries the registered index (a stream id is not kept).
    static std::unique_ptr<C2Param> FromProps(C2Param::Index index,
                                              const std::vector<KX2CodecPropValue>& values);

    // Builds, in ascending index order, each parameter that carries one of
    // the values' properties (for any kind) from the values; a parameter that
    // cannot be built is left out.
    static std::vector<std::unique_ptr<C2Param>> FromProps(
        const std::vector<KX2CodecPropValue>& values);

    // Writes the values into the matching fields of an existing parameter,
    // never past its size.
    static KX2Status UpdateFromProps(C2Param* param, const std::vector<KX2CodecPropValue>& values);
};

class KX2ParamFactory {
  public:
    // A new zeroed parameter of a registered type with room for `flexCount`
    // elements of its flexible field (ignored for a fixed-size type); null for
    // an unregistered type or a size that does not fit the 32-bit size word.
    static std::unique_ptr<C2Param> Alloc(C2Param::Type type, size_t flexCount);
};

class KX2ParamDebug {
  public:
    // "<property name> : <value text>".
    static std::string String(const KX2CodecPropValue& value);
    // The texts of the values joined with "\n\t\t".
    static std::string String(const std::vector<KX2CodecPropValue>& values);
    // "<debug name> [ <field name> : <value text>... ]"; empty for null.
    static std::string String(const C2Param* param);
    // The label is the field's name when `withFieldName`, else the property's.
    static std::string _String(const KX2CodecPropValue& value, bool withFieldName);
};

}  // namespace kx2
