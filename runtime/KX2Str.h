// Short texts of the library's enumerations, for log lines and debug prints.
// Values without a name give "?? (0x%X)"; the returned pointer stays valid
// until the same function formats another unknown value on the same thread.
#pragma once

#include "params/KX2VendorEnums.h"
#include "runtime/KX2Types.h"

namespace kx2 {

const char* Str(VideoProfileType value);
const char* Str(VideoLevelType value);
const char* Str(IntraRefreshType value);
const char* Str(RotationType value);
const char* Str(BitRateMode value);
const char* Str(KXBitRateMode value);
const char* Str(SliceMode value);
const char* Str(PictureOrder value);

}  // namespace kx2
