// Color aspects and HDR static information: choosing between what the
// bitstream signals and what the client configured, converting them into
// the display metadata of gralloc buffers, and printing both for logs.
// All functions are static and reentrant; the maps are built at load time.
#pragma once

#include <C2Config.h>
#include <wyMetaData.h>

#include <cstdint>
#include <map>
#include <string>

#include "runtime/KX2Types.h"

namespace kx2 {

class KX2ColorAspects {
  public:
    // Codec2 value -> display value.
    static const std::map<uint32_t, uint32_t> kC2ToDispPrimariesMap;
    static const std::map<uint32_t, uint32_t> kC2ToDispMatrixMap;
    static const std::map<uint32_t, uint32_t> kC2ToDispTransferMap;
    static const std::map<uint32_t, uint32_t> kC2ToDispRangeMap;

    // The aspects to use for a picture: for VP8 and VP9 the client's defaults
    // win, for other media types the coded ones; each field falls back to the
    // other choice when 0. Only the four fields of `out` are written.
    static KX2Status preferredColorAspects(const std::string& mime,
                                           const C2ColorAspectsStruct& coded,
                                           const C2ColorAspectsStruct& defaults,
                                           C2ColorAspectsStruct* out);
    static KX2Status convertAspectsToMetaData(const C2ColorAspectsStruct& aspects,
                                              wy::ColorMetaData* md);
    static KX2Status convertMetaDataToAspects(const wy::ColorMetaData& md,
                                              C2ColorAspectsStruct* aspects);
    static std::string& AsString(const wy::ColorMetaData& md, std::string& out);

    static const char* Str(wy::ColorPrimaries value);
    static const char* Str(wy::MatrixCoEfficients value);
    static const char* Str(wy::GammaTransfer value);
    static const char* Str(wy::ColorRange value);
    static const char* Str(C2Color::primaries_t value);
    static const char* Str(C2Color::matrix_t value);
    static const char* Str(C2Color::transfer_t value);
    static const char* Str(C2Color::range_t value);
};

class KX2ColorHsi {
  public:
    // As for the aspects: chromaticity pairs are taken whole from the first
    // choice when both coordinates are set, the luminances one by one.
    static KX2Status preferredHsi(const std::string& mime, const C2HdrStaticMetadataStruct& coded,
                                  const C2HdrStaticMetadataStruct& client,
                                  C2HdrStaticMetadataStruct* out);
    // Writes the mastering-display and content-light-level fields. Values
    // convert with saturation: negative and NaN give 0, too large the maximum.
    static KX2Status convertHsiToMetaData(const C2HdrStaticMetadataStruct& hsi,
                                          wy::ColorMetaData* md);
    // Not provided: KX2_OMITTED, `hsi` untouched.
    static KX2Status convertMetaDataToHsi(const wy::ColorMetaData& md,
                                          C2HdrStaticMetadataStruct* hsi);
    static std::string& AsString(const C2HdrStaticMetadataStruct& hsi, std::string& out);

    // value / unit + 0.5, truncated, saturated to [0, UINT32_MAX]; NaN gives 0.
    static uint32_t ToUnits(float value, double unit);
};

}  // namespace kx2
