// The capability table of every V4L2 decoder: 48 entries (component identity
// and security, block pool, priority, port sizes and their maxima, maximum
// input buffer size, buffer and media types, pixel format, rates, profile and
// level by coded format, picture order, color aspects, HDR static
// information) and 22 published parameters.
//
// Setting a port width or height keeps that port's maximum in step (unless
// the client has set the maximum) and recomputes the maximum input buffer
// size; setting a maximum recomputes the buffer size.
#pragma once

#include <string>

#include "caps/KX2V4L2CodecCaps.h"

namespace kx2 {

class KX2V4L2DecoderCaps : public KX2V4L2CodecCaps {
  public:
    KX2V4L2DecoderCaps(const std::string& mime, bool secure);

    void fillDeps() override;
    void fillParamDesc() override;
};

}  // namespace kx2
