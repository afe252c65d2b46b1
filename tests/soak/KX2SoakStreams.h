// The real streams a soak scenario can feed a decoder (the generated test
// streams, short and small), read once per process with libavcodec's own
// decode of them as the reference for every picture.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "streams/KX2TestStreams.h"

namespace kx2soak {

struct SoakStream {
    const char* file;
    const char* codec;    // "avc", "hevc", "vp8", "vp9": the components it fits
    const char* decoder;  // libavcodec's
    bool reorders;        // pictures come in another order than their units
};

class KX2SoakStreams {
  public:
    // The streams for components whose name holds `codec`.
    static std::vector<const SoakStream*> For(const std::string& component);
    static const SoakStream* Find(const std::string& file);

    struct Loaded {
        std::vector<kx2streams::StreamUnit> units;
        std::vector<kx2streams::Reference> refs;
        // The first unit at or after `at` that a decoder can start from.
        size_t nextKey(size_t at) const;
    };
    // The units and references of a stream; empty when it cannot be read.
    static const Loaded& Load(const SoakStream& stream);
};

}  // namespace kx2soak
