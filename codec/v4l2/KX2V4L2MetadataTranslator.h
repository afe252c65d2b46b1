// Reads the video driver's per-frame metadata buffer into Codec2 infos
// (extract) and writes Codec2 infos into such a buffer (flatten).
//
// A metadata buffer is a run of records of little-endian uint32 words:
//   [0] record size in bytes (header included)  [1] version  [2] port
//   [3] record type  [4] data size  [5...] data words d0, d1, ...
// A record of type 0 ends the list. Known records: the index record with the
// output crop (crop and MISR infos), the sample aspect ratio and the video
// signal description (color aspects).
//
// The buffer comes from the driver: every word read lies inside the buffer
// and inside its record. A record whose size word cannot be walked (smaller
// than its header, or reaching past the buffer) ends the walk; a known record
// too short for the words it must carry is skipped. Either way the infos
// read before stay appended and the result is KX2_CORRUPTED.
//
// The translator keeps no state: one instance serves any number of buffers
// on any threads.
#pragma once

#include "codec/KX2MetadataTranslator.h"

namespace kx2 {

class KX2V4L2MetadataTranslator : public KX2MetadataTranslator {
  public:
    KX2V4L2MetadataTranslator() = default;
    ~KX2V4L2MetadataTranslator() override {}

    // One record per known info (color aspects, sample aspect ratio), then
    // the end record. The types of the others go to `unhandled`.
    // KX2_ERROR for a null buffer or a size of 0, KX2_NO_MEMORY when a record
    // or the end record does not fit (what was written stays).
    KX2Status flatten(uint8_t* buffer, uint32_t size,
                      const std::vector<std::shared_ptr<C2Info>>& infos,
                      const std::vector<std::shared_ptr<C2InfoBuffer>>& infoBuffers,
                      std::vector<C2Param::Type>* unhandled) override;

    // Appends the infos of the known records, in record order; `wanted` (null
    // or empty: every kind) selects by the low 16 bits of the info index.
    // KX2_ERROR for a null buffer, a size of 0 or a null `infos`.
    KX2Status extract(const uint8_t* buffer, uint32_t size,
                      const std::vector<C2Param::Type>* wanted,
                      std::vector<std::shared_ptr<C2Info>>* infos,
                      std::vector<std::shared_ptr<C2InfoBuffer>>* infoBuffers) override;
};

}  // namespace kx2
