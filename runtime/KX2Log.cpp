#include "runtime/KX2Log.h"

#include <cutils/properties.h>

#include <cstdlib>

namespace kx2 {

std::atomic<uint32_t> gC2LogLevel{0};
std::atomic<uint32_t> gC2LogBuffers{0};
std::atomic<uint32_t> gC2TraceLevel{0};

namespace {

uint32_t ReadHexMask(const char* name) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(name, value, "0");
    // strtoul takes an optional "0x"; no digits yields 0; only the low 32 bits are kept.
    return static_cast<uint32_t>(strtoul(value, nullptr, 16));
}

}  // namespace

void updateLogLevel() {
    gC2LogLevel.store(ReadHexMask("vendor.kx2.log.msg"), std::memory_order_relaxed);
    gC2LogBuffers.store(ReadHexMask("vendor.kx2.log.buffers"), std::memory_order_relaxed);
    gC2TraceLevel.store(ReadHexMask("vendor.kx2.log.trace"), std::memory_order_relaxed);
}

}  // namespace kx2
