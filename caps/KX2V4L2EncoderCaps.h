// The capability table of every V4L2 encoder component (AVC, HEVC, VP8).
//
// 44 entries for AVC and HEVC, 41 for VP8, which has no temporal layering;
// the coded format also picks the profile and level lists. The secure flag
// changes nothing here. Two entries carry rules:
// - BFrameCount: B frames are refused unless the output media type is exactly
//   "video/avc"; for AVC a B-frame request resets the group of pictures to one
//   without B frames, folding the stored B-frame count into the P-frame count.
// - TemporalLayeringBLayers: the B-layer count stays 0 whatever is asked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "caps/KX2V4L2CodecCaps.h"

namespace kx2 {

class KX2V4L2EncoderCaps : public KX2V4L2CodecCaps {
  public:
    KX2V4L2EncoderCaps(const std::string& mime, bool secure);

    void fillDeps() override;
    void fillParamDesc() override;

    // The dependency rules, as the property store calls them: the requested
    // value, the related properties' descriptors, the ids reported or written.
    // Each does nothing without a map or a list.

    // Reports OutputPortFormat for a non-zero B-frame count unless the output
    // media type is exactly "video/avc" (case matters).
    static void checkBFrameCount(KX2CodecPropValue value, KX2PropDescMap* deps,
                                 std::vector<uint32_t>* conflicts);
    // A non-zero request writes BFrameCount 0 and PFrameCount P + P x B, with
    // B the count stored before the request (32-bit unsigned); a zero request
    // writes nothing. Lists BFrameCount (and PFrameCount when written).
    static void updateBFrameCount(KX2CodecPropValue value, KX2PropDescMap* deps,
                                  std::vector<uint32_t>* written);
    // Never reports anything.
    static void checkTemporalLayeringBLayers(KX2CodecPropValue value, KX2PropDescMap* deps,
                                             std::vector<uint32_t>* conflicts);
    // Writes TemporalLayeringBLayers 0 whatever the request.
    static void updateTemporalLayeringBLayers(KX2CodecPropValue value, KX2PropDescMap* deps,
                                              std::vector<uint32_t>* written);
};

}  // namespace kx2
