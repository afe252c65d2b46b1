// The one place that chooses a concrete codec.
//
// CreateCodec makes the codec of an implementation type and component kind.
// A process may install its own codec maker (tests drive components with
// codecs of their own); it then makes every decoder and encoder in place of
// the built-in ones.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "codec/KX2Codec.h"
#include "runtime/KX2EventQueue.h"
#include "runtime/KX2Types.h"

namespace kx2 {

class KX2CodecFactory {
  public:
    // Makes a decoder or an encoder; null when it cannot.
    typedef std::function<std::unique_ptr<KX2Codec>(
        const std::string& name, const std::string& mime, ComponentKind kind, bool secure,
        std::shared_ptr<EventHandler> handler)>
        CodecMaker;

    // KX2_NO_MEMORY for a null `out`. A type other than V4L2, or a kind
    // other than decoder and encoder, is KX2_OK with `out` untouched (no
    // codec). On success the new codec replaces (and destroys) what `out`
    // held; a codec an installed maker cannot make leaves `out` untouched
    // and is KX2_NO_MEMORY.
    static KX2Status CreateCodec(CodecImplType type, const std::string& name,
                                 const std::string& mime, ComponentKind kind, bool secure,
                                 std::shared_ptr<EventHandler> handler,
                                 std::unique_ptr<KX2Codec>* out);

    // Installs a maker that replaces the built-in codecs; an empty one
    // restores them. Returns the maker it replaces.
    static CodecMaker SetCodecMaker(CodecMaker maker);
};

}  // namespace kx2
