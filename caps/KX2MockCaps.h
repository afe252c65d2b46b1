// A capabilities object with a fixed table, for use where no codec is at
// hand: it takes no media type, security flag or codec, publishes the same 12
// Codec2 parameters and holds the same 18 entries every time. It mixes
// decoder and encoder parameters, and its port formats are buffer-format
// codes rather than media types.
#pragma once

#include "params/KX2CodecCapabilities.h"

namespace kx2 {

class KX2MockCodecCaps : public KX2CodecCapabilities {
  public:
    KX2MockCodecCaps();

    // Appends the published parameters to both lists without clearing them.
    void fillParamDesc();
    // Builds the entries into mPropCaps; an id already present keeps its entry.
    void fillDeps();
};

}  // namespace kx2
