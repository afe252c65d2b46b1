/*
 * Supplies the fallback for when no metadata layout is known: both directions ignore their
 * arguments, so null pointers are harmless, and return a failure status.
 */
#include "codec/KX2MetadataTranslator.h"

namespace kx2 {

KX2Status KX2MetadataTranslator::flatten(
    uint8_t* buffer, uint32_t size, const std::vector<std::shared_ptr<C2Info>>& infos,
    const std::vector<std::shared_ptr<C2InfoBuffer>>& infoBuffers,
    std::vector<C2Param::Type>* unhandled) {
    (void)buffer;
    (void)size;
    (void)infos;
    (void)infoBuffers;
    (void)unhandled;
    // `unhandled` gains no entries, so only the status tells that nothing was written.
    return KX2_CANNOT_DO;
}

KX2Status KX2MetadataTranslator::extract(const uint8_t* buffer, uint32_t size,
                                         const std::vector<C2Param::Type>* wanted,
                                         std::vector<std::shared_ptr<C2Info>>* infos,
                                         std::vector<std::shared_ptr<C2InfoBuffer>>* infoBuffers) {
    (void)buffer;
    (void)size;
    (void)wanted;
    (void)infos;
    (void)infoBuffers;
    // The output lists keep their earlier contents.
    return KX2_CORRUPTED;
}

}  // namespace kx2
