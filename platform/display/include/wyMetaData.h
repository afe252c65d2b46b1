// Host stand-in for the display metadata library (libwyMetaData.so): items of
// display metadata kept with a gralloc buffer, read and written through any
// private handle of that buffer.
#pragma once

#include <gralloc_priv.h>

#include <cstdint>

namespace wy {

enum ColorPrimaries : uint32_t {
    ColorPrimaries_BT709_5 = 1,
    ColorPrimaries_BT470_6M = 4,
    ColorPrimaries_BT601_6_625 = 5,
    ColorPrimaries_BT601_6_525 = 6,
    ColorPrimaries_SMPTE_240M = 7,
    ColorPrimaries_GenericFilm = 8,
    ColorPrimaries_BT2020 = 9,
    ColorPrimaries_SMPTE_ST428 = 10,
    ColorPrimaries_AdobeRGB = 11,
    ColorPrimaries_DCIP3 = 12,
    ColorPrimaries_EBU3213 = 22,
    ColorPrimaries_Max = 0xff,
};

enum ColorRange : uint32_t {
    Range_Limited = 0,
    Range_Full = 1,
    Range_Max = 0xff,
};

enum GammaTransfer : uint32_t {
    Transfer_sRGB = 1,
    Transfer_Gamma2_2 = 4,
    Transfer_Gamma2_8 = 5,
    Transfer_SMPTE_170M = 6,
    Transfer_SMPTE_240M = 7,
    Transfer_Linear = 8,
    Transfer_Log = 9,
    Transfer_Log_Sqrt = 10,
    Transfer_XvYCC = 11,
    Transfer_BT1361 = 12,
    Transfer_sYCC = 13,
    Transfer_BT2020_2_1 = 14,
    Transfer_BT2020_2_2 = 15,
    Transfer_SMPTE_ST2084 = 16,
    Transfer_ST_428 = 17,
    Transfer_HLG = 18,
    Transfer_Max = 0xff,
};

enum MatrixCoEfficients : uint32_t {
    MatrixCoEff_Identity = 0,
    MatrixCoEff_BT709_5 = 1,
    MatrixCoeff_FCC_73_682 = 4,
    MatrixCoEff_BT601_6_625 = 5,
    MatrixCoEff_BT601_6_525 = 6,
    MatrixCoEff_SMPTE240M = 7,
    MatrixCoEff_YCgCo = 8,
    MatrixCoEff_BT2020 = 9,
    MatrixCoEff_BT2020Constant = 10,
    MatrixCoEff_BT601_6_Unadjusted = 11,
    MatrixCoEff_DCIP3 = 12,
    MatrixCoEff_Chroma_NonConstant = 13,
    MatrixCoEff_Max = 0xff,
};

struct MasteringDisplay {
    bool colorVolumeSEIEnabled;
    uint32_t primaries[3][2];      // red, green, blue (x, y) in units of 0.00002
    uint32_t whitePoint[2];        // (x, y) in units of 0.00002
    uint32_t maxDisplayLuminance;  // cd/m2
    uint32_t minDisplayLuminance;  // units of 0.0001 cd/m2
};

struct ContentLightLevel {
    bool lightLevelSEIEnabled;
    uint32_t maxContentLightLevel;       // cd/m2
    uint32_t maxFrameAverageLightLevel;  // cd/m2
};

struct ColorMetaData {
    ColorPrimaries colorPrimaries;
    ColorRange range;
    GammaTransfer transfer;
    MatrixCoEfficients matrixCoefficients;
    MasteringDisplay masteringDisplayInfo;
    ContentLightLevel contentLightLevel;
};

}  // namespace wy

// Item types.
enum WyMetaDataType : uint32_t {
    WY_METADATA_TIMESTAMP = 1,  // int64_t
    WY_METADATA_COLOR = 2,      // wy::ColorMetaData
};

extern "C" {

// Copies the item of `type` of the buffer into `out`: 0 on success, -EINVAL
// for a null or malformed handle, output or an unknown type, -ENOENT when the
// item was never set, another negative errno when the region cannot be mapped.
int getMetaDataAndUnmap(private_handle_t* handle, uint32_t type, void* out);

// Stores the item of `type` from `in` with the buffer; results as above.
int setMetaDataAndUnmap(private_handle_t* handle, uint32_t type, void* in);
}
