// The frame of the V4L2 decoder and encoder capability tables.
//
// A V4L2 table knows the component's media type, its buffer-format code and
// whether it is secure. Its subclass publishes its Codec2 parameters
// (fillParamDesc) and then builds its entries (fillDeps), both from rows of
// data (caps/KX2CapTable.h). The constructors log "Caps populated" before a
// subclass has added anything, and the subclass logs once it has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "caps/KX2CapTable.h"
#include "params/KX2CodecCapabilities.h"

namespace kx2 {

class KX2V4L2CodecCaps : public KX2CodecCapabilities {
  public:
    KX2V4L2CodecCaps(const std::string& mime, bool secure);
    ~KX2V4L2CodecCaps() override;

    // Build the table's entries / publish its parameters; empty here.
    virtual void fillDeps() {}
    virtual void fillParamDesc() {}

  protected:
    // What the rows of this table depend on.
    KX2CapContext context() const;
    // Builds the rows that apply to this table into mPropCaps.
    void addEntries(const std::vector<KX2CapRow>& rows);
    // Appends the rows that apply to this table to the published lists.
    void addParamDescs(const std::vector<KX2ParamDescRow>& rows);

    std::string mMime;
    // The buffer-format code of mMime; 0 for a media type without one.
    uint32_t mBufferFormat;
    bool mSecure;
};

}  // namespace kx2
