// Converts between the Codec2 infos of a buffer and a driver's metadata
// buffer. The base knows no layout: it writes nothing and reads nothing; the
// V4L2 codec has a subclass for its driver's records.
#pragma once

#include <C2Buffer.h>
#include <C2Param.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/KX2Types.h"

namespace kx2 {

class KX2MetadataTranslator {
  public:
    KX2MetadataTranslator() = default;
    virtual ~KX2MetadataTranslator() {}

    KX2MetadataTranslator(const KX2MetadataTranslator&) = delete;
    KX2MetadataTranslator& operator=(const KX2MetadataTranslator&) = delete;

    // Writes `infos` and `infoBuffers` into the `size` bytes at `buffer` and
    // appends to `unhandled` the type of every info it could not write.
    // The base writes nothing and answers KX2_CANNOT_DO.
    virtual KX2Status flatten(uint8_t* buffer, uint32_t size,
                              const std::vector<std::shared_ptr<C2Info>>& infos,
                              const std::vector<std::shared_ptr<C2InfoBuffer>>& infoBuffers,
                              std::vector<C2Param::Type>* unhandled);

    // Reads the infos of the `wanted` types (all when null) out of the
    // `size` bytes at `buffer`. The base reads nothing and answers
    // KX2_CORRUPTED.
    virtual KX2Status extract(const uint8_t* buffer, uint32_t size,
                              const std::vector<C2Param::Type>* wanted,
                              std::vector<std::shared_ptr<C2Info>>* infos,
                              std::vector<std::shared_ptr<C2InfoBuffer>>* infoBuffers);
};

}  // namespace kx2
