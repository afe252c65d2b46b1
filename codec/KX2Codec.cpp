/*
 * Holds the identity and event handler of a codec, fixed at construction, while subclasses do the
 * device work.
 */
#include "codec/KX2Codec.h"

#include <utility>

namespace kx2 {

KX2Codec::KX2Codec(const std::string& name, const std::string& mime, ComponentKind kind,
                   bool secure, std::shared_ptr<EventHandler> handler)
    : mName(name), mMime(mime), mKind(kind), mSecure(secure), mHandler(std::move(handler)) {}

KX2Codec::~KX2Codec() = default;

// Callers share no translator, since each call makes one.
std::shared_ptr<KX2MetadataTranslator> KX2Codec::getMetadataTranslator() {
    return std::make_shared<KX2MetadataTranslator>();
}

}  // namespace kx2
