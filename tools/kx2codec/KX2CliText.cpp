/*
 * Turns Codec2 and gralloc values into text for messages. Statuses and pixel formats are looked up
 * in constant tables, with a numeric form for values not listed. Field values are formatted by
 * their descriptor type. The numeric forms go through Printf(), which sizes its result to fit, so
 * no text is cut off.
 */
#include "KX2CliText.h"

#include <gralloc_priv.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace kx2 {
namespace cli {

namespace {

struct Name {
    int32_t value;
    const char* text;
};

constexpr Name kStatusNames[] = {
    {C2_OK, "C2_OK"},
    {C2_BAD_VALUE, "C2_BAD_VALUE"},
    {C2_BAD_INDEX, "C2_BAD_INDEX"},
    {C2_CANNOT_DO, "C2_CANNOT_DO"},
    {C2_DUPLICATE, "C2_DUPLICATE"},
    {C2_NOT_FOUND, "C2_NOT_FOUND"},
    {C2_BAD_STATE, "C2_BAD_STATE"},
    {C2_BLOCKING, "C2_BLOCKING"},
    {C2_CANCELED, "C2_CANCELED"},
    {C2_NO_MEMORY, "C2_NO_MEMORY"},
    {C2_REFUSED, "C2_REFUSED"},
    {C2_TIMED_OUT, "C2_TIMED_OUT"},
    {C2_OMITTED, "C2_OMITTED"},
    {C2_CORRUPTED, "C2_CORRUPTED"},
    {C2_NO_INIT, "C2_NO_INIT"},
};

// Formats are stored as int32_t to share the Name struct; PixelFormatName() casts them back to
// unsigned, so values with the top bit set still match.
constexpr Name kPixelFormatNames[] = {
    {int32_t(GRALLOC_FMT_RGBA8888), "RGBA8888"},
    {int32_t(GRALLOC_FMT_OPAQUE), "OPAQUE"},
    {int32_t(GRALLOC_FMT_YUV420P), "YUV420P"},
    {int32_t(GRALLOC_FMT_NV12_ENCODEABLE), "NV12_ENCODEABLE"},
    {int32_t(GRALLOC_FMT_YUV420SP), "YUV420SP"},
    {int32_t(GRALLOC_FMT_P010), "P010"},
    {int32_t(GRALLOC_FMT_P010_RAKZ), "P010_RAKZ"},
    {int32_t(GRALLOC_FMT_YV12), "YV12"},
    {int32_t(GRALLOC_FMT_SURFACE), "SURFACE"},
    {int32_t(GRALLOC_FMT_ORNYX_NV12), "ORNYX_NV12"},
    {int32_t(GRALLOC_FMT_ORNYX_NV12_RAKZ), "ORNYX_NV12_RAKZ"},
    {int32_t(GRALLOC_FMT_TP10_RAKZ), "TP10_RAKZ"},
    {int32_t(GRALLOC_FMT_RGBA8888_RAKZ), "RGBA8888_RAKZ"},
};

}  // namespace

std::string StatusName(c2_status_t status) {
    for (const Name& n : kStatusNames) {
        if (n.value == status) return n.text;
    }
    // An unlisted status keeps its number: 1234 gives "status 1234".
    return Printf("status %d", int(status));
}

const char* KindName(C2Component::kind_t kind) {
    switch (kind) {
        case C2Component::KIND_DECODER:
            return "decoder";
        case C2Component::KIND_ENCODER:
            return "encoder";
        default:
            return "other";
    }
}

std::string PixelFormatName(uint32_t format) {
    for (const Name& n : kPixelFormatNames) {
        if (uint32_t(n.value) == format) return n.text;
    }
    return Printf("0x%X", format);
}

// `type` says which member of the union is live, so it has to come from the descriptor of the same
// field.
std::string ValueText(uint32_t type, const C2Value::Primitive& value) {
    switch (type) {
        case C2FieldDescriptor::INT32:
            return Printf("%d", value.i32);
        case C2FieldDescriptor::UINT32:
            return Printf("%u", value.u32);
        case C2FieldDescriptor::CNTR32:
            // Codec2 counters are wrapping types; peeku() gives the raw count as an unsigned
            // number.
            return Printf("%u", value.c32.peeku());
        case C2FieldDescriptor::INT64:
            return Printf("%lld", static_cast<long long>(value.i64));
        case C2FieldDescriptor::UINT64:
            return Printf("%llu", static_cast<unsigned long long>(value.u64));
        case C2FieldDescriptor::CNTR64:
            return Printf("%llu", static_cast<unsigned long long>(value.c64.peeku()));
        case C2FieldDescriptor::FLOAT:
            return Printf("%g", double(value.fp));
        default:
            // Types without a case, such as strings or blobs, show the union's 64 bits in hex.
            return Printf("0x%llX", static_cast<unsigned long long>(value.u64));
    }
}

std::string Printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The measuring pass uses up `ap`, so the second pass needs its own copy, taken beforehand.
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        // vsnprintf() returns the length without the terminator: 42 through "%d" gives n = 2 and
        // needs 3 bytes. An empty result or a format error skips this and returns an empty string.
        std::vector<char> buf(size_t(n) + 1);
        vsnprintf(buf.data(), buf.size(), format, again);
        out.assign(buf.data(), size_t(n));
    }
    va_end(again);
    return out;
}

}  // namespace cli
}  // namespace kx2
