// Every component name the library accepts, with what a component of that
// name is: its kind, codec implementation, media type, whether it is secure
// and the tag its instance names are made from ("%s_%u" of tag and id).
//
// The table is built when the library is loaded and never changes, so it is
// read from any thread without a lock. Names are compared byte-wise: the
// legacy "OMX." names sort before the "c2." names, and this order is the
// store's listing order.
#pragma once

#include <map>
#include <string>

#include "runtime/KX2Types.h"

namespace kx2 {

// One row of the registry; copied out to callers.
struct KX2ComponentEntry {
    ComponentKind kind = ComponentKind::OTHER;
    CodecImplType implementation = CodecImplType::V4L2;
    std::string mime;
    bool secure = false;
    std::string tag;
};

class KX2ComponentRegistry {
  public:
    // Copies the row of `name` (exact, case-sensitive) into *entry.
    // KX2_BAD_ARG for a null entry; KX2_NOT_FOUND, logged, for an unknown
    // name, with *entry left as it was.
    static KX2Status GetEntryForName(const std::string& name, KX2ComponentEntry* entry);

    // The rows by component name, in listing order.
    static const std::map<std::string, KX2ComponentEntry> mMap;
};

}  // namespace kx2
