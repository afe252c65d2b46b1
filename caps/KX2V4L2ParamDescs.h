// The Codec2 parameters the V4L2 decoder and encoder publish: full index,
// attribute word and name, in publishing order. A decoder publishes the same
// 22 whatever its media type and security; an encoder publishes 29, or 28
// for VP8, which has no temporal layering.
#pragma once

#include <vector>

#include "caps/KX2CapTable.h"

namespace kx2 {

const std::vector<KX2ParamDescRow>& KX2V4L2DecoderParamDescs();
const std::vector<KX2ParamDescRow>& KX2V4L2EncoderParamDescs();

}  // namespace kx2
