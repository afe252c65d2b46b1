#define LOG_TAG "V4L2Caps"

#include "caps/KX2V4L2CodecCaps.h"

#include "params/map/KX2CodecPropMap.h"
#include "runtime/KX2Log.h"

namespace kx2 {

KX2V4L2CodecCaps::KX2V4L2CodecCaps(const std::string& mime, bool secure)
    : KX2CodecCapabilities(),
      mMime(mime),
      mBufferFormat(KX2CodecPropMap::MimeToBufferFormat(mMime.c_str())),
      mSecure(secure) {
    // While the base part is being built these resolve to the empty versions
    // above; each subclass runs its own after this constructor.
    fillParamDesc();
    fillDeps();
    KX2_LOGI("Caps populated");
}

KX2V4L2CodecCaps::~KX2V4L2CodecCaps() = default;

KX2CapContext KX2V4L2CodecCaps::context() const {
    KX2CapContext ctx;
    ctx.mime = mMime;
    ctx.bufferFormat = mBufferFormat;
    ctx.secure = mSecure;
    return ctx;
}

void KX2V4L2CodecCaps::addEntries(const std::vector<KX2CapRow>& rows) {
    KX2BuildCapEntries(rows, context(), &mPropCaps);
}

void KX2V4L2CodecCaps::addParamDescs(const std::vector<KX2ParamDescRow>& rows) {
    KX2AppendParamDescs(rows, context(), &mSupportedC2Params, &mSupportedC2ParamDesc);
}

}  // namespace kx2
