// The check both header-scanner targets run on one input: the scanners of
// a codec on exactly the input's bytes (any read past them shows in the
// sanitizers), the sizes they report inside the input, and every start-code
// search the processor runs agreeing with a plain byte loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/KX2StreamParser.h"

namespace kx2fuzz {

class KX2FuzzHeaderScan {
  public:
    template <typename Parser>
    static void Run(const uint8_t* data, size_t size) {
        if (size > UINT32_MAX) return;
        const uint32_t length = static_cast<uint32_t>(size);
        // A copy of exactly the input's length: the fuzzer's own buffer may
        // have slack behind it.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[length ? length : 1]);
        if (length) memcpy(bytes.get(), data, length);

        uint32_t headerSize = 0;
        if (Parser::FindHeaders(bytes.get(), length, &headerSize) == kx2::KX2_OK &&
            (headerSize == 0 || headerSize > length)) {
            Fail("FindHeaders", headerSize, length);
        }
        uint32_t unit = 0;
        uint16_t type = 0, next = 0;
        if (Parser::FindNAL(bytes.get(), length, &unit, &type, &next) == kx2::KX2_OK &&
            (unit < 5 || unit > length)) {
            Fail("FindNAL", unit, length);
        }
        if (length < 6) return;
        const uint32_t limit = length - 4;  // limit + 4 bytes are readable
        for (uint32_t from : {0u, 5u, limit / 2}) {
            uint32_t expected = limit;
            for (uint32_t i = from; i < limit; ++i) {
                const uint8_t* p = bytes.get() + i;
                if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) {
                    expected = i;
                    break;
                }
            }
            for (uint32_t scan = 0; scan < kx2::detail::StartCodeScanCount(); ++scan) {
                const uint32_t got = kx2::detail::FindStartCodeWith(scan, bytes.get(), from, limit);
                if (got != expected) {
                    fprintf(stderr, "start-code search %u from %u gives %u, expected %u\n", scan,
                            from, got, expected);
                    abort();
                }
            }
        }
    }

  private:
    static void Fail(const char* what, uint32_t got, uint32_t length) {
        fprintf(stderr, "%s reported %u bytes of a %u-byte buffer\n", what, got, length);
        abort();
    }
};

}  // namespace kx2fuzz
