// Texts the client prints: Codec2 statuses by name, component kinds, pixel
// formats, values of parameter fields, and small formatting helpers.
#pragma once

#include <C2.h>
#include <C2Component.h>
#include <C2Param.h>

#include <cstdint>
#include <string>

namespace kx2 {
namespace cli {

// "C2_BAD_VALUE"; a value Codec2 has no name for is printed as a number.
std::string StatusName(c2_status_t status);
const char* KindName(C2Component::kind_t kind);
// The gralloc pixel formats by name ("YV12", "ORNYX_NV12"), others in hex.
std::string PixelFormatName(uint32_t format);
// A field value of `type` (a C2FieldDescriptor type) as text.
std::string ValueText(uint32_t type, const C2Value::Primitive& value);
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace cli
}  // namespace kx2
