// Resolves a component name to the description of what to create, by one lookup in a constant map.
// The lookup writes to the caller's entry only once the name is found, so both failure paths
// return before touching it. Two names may describe the same codec: the rows tagged "XavcD" and
// "avcD" differ only in that tag. The map is filled during static initialization, so lookups must
// not come from another source file's static initializers, which may run first.
#define LOG_TAG "KX2Registry"

#include "component/KX2ComponentRegistry.h"

#include "runtime/KX2Log.h"

namespace kx2 {

namespace {

// Compile-time constants, so they hold their values before the map's initializer reads them.
constexpr ComponentKind DEC = ComponentKind::DECODER;
constexpr ComponentKind ENC = ComponentKind::ENCODER;
constexpr CodecImplType V4L2 = CodecImplType::V4L2;

}  // namespace

// clang-format off
const std::map<std::string, KX2ComponentEntry> KX2ComponentRegistry::mMap = {
    {"OMX.tarn.video.decoder.avc",         {DEC, V4L2, "video/avc",           false, "XavcD"}},
    {"OMX.tarn.video.decoder.avc.secure",  {DEC, V4L2, "video/avc",           true,  "XavcDSec"}},
    {"OMX.tarn.video.decoder.hevc",        {DEC, V4L2, "video/hevc",          false, "XhevcD"}},
    {"OMX.tarn.video.decoder.hevc.secure", {DEC, V4L2, "video/hevc",          true,  "XhevcDSec"}},
    {"OMX.tarn.video.decoder.vp8",         {DEC, V4L2, "video/x-vnd.on2.vp8", false, "Xvp8D"}},
    {"OMX.tarn.video.decoder.vp9",         {DEC, V4L2, "video/x-vnd.on2.vp9", false, "Xvp9D"}},
    {"OMX.tarn.video.decoder.vp9.secure",  {DEC, V4L2, "video/x-vnd.on2.vp9", true,  "Xvp9DSec"}},
    {"OMX.tarn.video.encoder.avc",         {ENC, V4L2, "video/avc",           false, "XavcE"}},
    {"OMX.tarn.video.encoder.hevc",        {ENC, V4L2, "video/hevc",          false, "XhevcE"}},
    {"OMX.tarn.video.encoder.vp8",         {ENC, V4L2, "video/x-vnd.on2.vp8", false, "Xvp8E"}},
    {"c2.vor.avc.decoder",                 {DEC, V4L2, "video/avc",           false, "avcD"}},
    {"c2.vor.avc.decoder.secure",          {DEC, V4L2, "video/avc",           true,  "avcDSec"}},
    {"c2.vor.avc.encoder",                 {ENC, V4L2, "video/avc",           false, "avcE"}},
    {"c2.vor.hevc.decoder",                {DEC, V4L2, "video/hevc",          false, "hevcD"}},
    {"c2.vor.hevc.decoder.secure",         {DEC, V4L2, "video/hevc",          true,  "hevcDSec"}},
    {"c2.vor.hevc.encoder",                {ENC, V4L2, "video/hevc",          false, "hevcE"}},
    {"c2.vor.vp8.decoder",                 {DEC, V4L2, "video/x-vnd.on2.vp8", false, "vp8D"}},
    {"c2.vor.vp8.encoder",                 {ENC, V4L2, "video/x-vnd.on2.vp8", false, "vp8E"}},
    {"c2.vor.vp9.decoder",                 {DEC, V4L2, "video/x-vnd.on2.vp9", false, "vp9D"}},
    {"c2.vor.vp9.decoder.secure",          {DEC, V4L2, "video/x-vnd.on2.vp9", true,  "vp9DSec"}},
};
// clang-format on

KX2Status KX2ComponentRegistry::GetEntryForName(const std::string& name, KX2ComponentEntry* entry) {
    // Tested before the search, so a null entry gives KX2_BAD_ARG even when the name is unknown
    // too.
    if (entry == nullptr) {
        KX2_LOGE("GetEntryForName: no entry to fill for %s", name.c_str());
        return KX2_BAD_ARG;
    }
    // No fallback between variants: "c2.vor.vp8.decoder.secure" has no row and ends as
    // KX2_NOT_FOUND, not as the plain vp8 decoder.
    auto it = mMap.find(name);
    if (it == mMap.end()) {
        KX2_LOGE("Could not locate component by name %s", name.c_str());
        return KX2_NOT_FOUND;
    }
    *entry = it->second;
    // The assignment replaced all five fields, so an entry reused across lookups keeps nothing
    // from the previous name.
    return KX2_OK;
}

}  // namespace kx2
