// Chooses between an installed maker and the built-in V4L2 codecs when a component asks for one.
// The maker is process-wide state behind a lock, read afresh for each codec, so a change affects
// only codecs created later.
#define LOG_TAG "KX2CodecFactory"

#include "codec/KX2CodecFactory.h"

#include <mutex>
#include <utility>

#include "codec/v4l2/KX2V4l2Decoder.h"
#include "codec/v4l2/KX2V4l2Encoder.h"
#include "runtime/KX2Log.h"

namespace kx2 {

namespace {

std::mutex sMakerLock;
// Call with sMakerLock held. The object is never deleted, so it stays usable during static
// destruction at exit.
KX2CodecFactory::CodecMaker& Maker() {
    static KX2CodecFactory::CodecMaker* sMaker = new KX2CodecFactory::CodecMaker();
    return *sMaker;
}

}  // namespace

KX2CodecFactory::CodecMaker KX2CodecFactory::SetCodecMaker(CodecMaker maker) {
    std::lock_guard<std::mutex> lock(sMakerLock);
    std::swap(Maker(), maker);
    return maker;
}

KX2Status KX2CodecFactory::CreateCodec(CodecImplType type, const std::string& name,
                                       const std::string& mime, ComponentKind kind, bool secure,
                                       std::shared_ptr<EventHandler> handler,
                                       std::unique_ptr<KX2Codec>* out) {
    if (out == nullptr) {
        KX2_LOGE("[%s] CreateCodec: no place for the codec", name.c_str());
        return KX2_NO_MEMORY;
    }
    // KX2_OK does not prove that a codec exists, so callers must also check `out`.
    if (type != CodecImplType::V4L2) return KX2_OK;
    if (kind != ComponentKind::DECODER && kind != ComponentKind::ENCODER) return KX2_OK;

    CodecMaker maker;
    {
        // Copying under the lock and calling outside it lets a maker call back into this factory
        // without deadlock.
        std::lock_guard<std::mutex> lock(sMakerLock);
        maker = Maker();
    }
    if (!maker) {
        if (kind == ComponentKind::DECODER) {
            *out = std::make_unique<KX2V4l2Decoder>(name, mime, secure, std::move(handler));
        } else {
            *out = std::make_unique<KX2V4l2Encoder>(name, mime, secure, std::move(handler));
        }
        return KX2_OK;
    }
    std::unique_ptr<KX2Codec> codec = maker(name, mime, kind, secure, std::move(handler));
    if (!codec) {
        KX2_LOGE("[%s] CreateCodec: failed to create a %s for %s", name.c_str(), Str(kind),
                 mime.c_str());
        return KX2_NO_MEMORY;
    }
    *out = std::move(codec);
    return KX2_OK;
}

}  // namespace kx2
