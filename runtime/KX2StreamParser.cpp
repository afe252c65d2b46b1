// Measures the leading NAL units of an AVC or HEVC buffer. The parser classes supply a type
// extractor, a parameter-set test and a name table to two shared functions: _FindHeaders steps
// through the buffer by calling _FindNAL on the bytes left, and _FindNAL asks FindStartCode where
// the next unit begins. That search is one template, built for several vector widths and chosen by
// what the processor supports. The choice of scan is the only state kept between calls.
#define LOG_TAG "KX2StreamParser"

#include "runtime/KX2StreamParser.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "runtime/KX2Log.h"

namespace kx2 {

namespace {

inline bool IsStartCode(const uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
}

// Each Any256(p) tells whether one of the 128 byte pairs at even offsets of
// p[0..255] is 00 00. A start code 00 00 00 01 at offset q holds such a pair
// at q (q - p even) or at q + 1 (odd), so a block without one starts no start
// code, except at its last byte, whose pair lies in the next block; encoded
// payload holds very few zero pairs (emulation prevention breaks every run),
// so most blocks are passed after one test, with as many loads as memchr
// makes over the same bytes.
struct PairScanPortable {
    typedef uint16_t V8 __attribute__((vector_size(16)));
    static inline V8 Load(const uint8_t* p) {
        V8 v;
        // memcpy reads the bytes as 16-bit lanes without breaking alignment or aliasing rules.
        memcpy(&v, p, sizeof(v));
        return v;
    }
    // The lanes are unsigned, so a minimum is 0 exactly when one of the 16 loads had 0 in that
    // lane. One compare after the loop then answers for all 128 pairs.
    static inline bool Any256(const uint8_t* p) {
        V8 acc = Load(p);
        for (int k = 16; k < 256; k += 16) {
            const V8 t = Load(p + k);
            acc = acc < t ? acc : t;  // lane-wise minimum
        }
        // A zero lane becomes all ones, so OR-ing the two 64-bit halves is non-zero when at least
        // one lane matched.
        const V8 zeros = acc == 0;
        uint64_t lanes[2];
        memcpy(lanes, &zeros, sizeof(lanes));
        return (lanes[0] | lanes[1]) != 0;
    }
};

#if defined(__x86_64__) && defined(__GNUC__)
#define KX2_SCAN_X86 1
struct PairScanAvx2 {
    __attribute__((target("avx2"))) static inline __m256i Load(const uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    __attribute__((target("avx2"))) static inline bool Any256(const uint8_t* p) {
        const __m256i a = _mm256_min_epu16(_mm256_min_epu16(Load(p), Load(p + 32)),
                                           _mm256_min_epu16(Load(p + 64), Load(p + 96)));
        const __m256i b = _mm256_min_epu16(_mm256_min_epu16(Load(p + 128), Load(p + 160)),
                                           _mm256_min_epu16(Load(p + 192), Load(p + 224)));
        const __m256i acc = _mm256_min_epu16(a, b);
        // The mask has one bit per byte, so a zero pair sets two bits. Only zero or non-zero
        // matters here, not the position.
        return _mm256_movemask_epi8(_mm256_cmpeq_epi16(acc, _mm256_setzero_si256())) != 0;
    }
};

struct PairScanAvx512 {
    // Four 64-byte loads cover the block. The 16-bit minimum and compare on 512-bit registers need
    // the BW extension, not just the AVX-512 base.
    __attribute__((target("avx512bw"))) static inline bool Any256(const uint8_t* p) {
        const __m512i acc = _mm512_min_epu16(
            _mm512_min_epu16(_mm512_loadu_si512(p), _mm512_loadu_si512(p + 64)),
            _mm512_min_epu16(_mm512_loadu_si512(p + 128), _mm512_loadu_si512(p + 192)));
        return _mm512_cmpeq_epi16_mask(acc, _mm512_setzero_si512()) != 0;
    }
};
#endif

// The first offset i in [from, limit) that starts a start code, or `limit`;
// `limit` + 4 bytes must be readable. The blocks start on a 64-byte boundary,
// so that no load straddles two cache lines; the bytes before the first one
// are tested one by one.
template <typename Scan>
inline uint32_t ScanForStartCode(const uint8_t* data, uint32_t from, uint32_t limit) {
    constexpr uint32_t kBlock = 256;
    if (from >= limit) return limit;
    uint32_t i = from;
    // The negated address modulo 64 is the distance to the next boundary: an address ending in 80
    // gives 48, and 80 + 48 = 128. It is 0 when already aligned.
    const uint32_t head = uint32_t(-reinterpret_cast<uintptr_t>(data + from) & 63);
    // Comparing the distance, not from + head, keeps the sum from passing limit or wrapping.
    const uint32_t aligned = limit - from > head ? from + head : limit;
    for (; i < aligned; ++i) {
        if (IsStartCode(data + i)) return i;
    }
    while (limit - i > kBlock) {
        // A hit only means that a zero pair exists, so each offset is still tested and the scan
        // goes on when none matches. For a block at offsets 256 to 511, a start code at 511 has
        // its pair at 512, in the next block; that block's search therefore begins at 511.
        if (Scan::Any256(data + i)) {
            // From the byte before the block: its pair is this block's first.
            for (uint32_t j = i > from ? i - 1 : i; j < i + kBlock; ++j) {
                if (IsStartCode(data + j)) return j;
            }
        }
        i += kBlock;
    }
    // The tail steps back one byte for the same reason, but not before from. It also handles
    // ranges too short for a block.
    for (i = i > from ? i - 1 : i; i < limit; ++i) {
        if (IsStartCode(data + i)) return i;
    }
    return limit;
}

#ifdef KX2_SCAN_X86
// The template itself carries no target attribute. Flatten inlines it and Any256 here, so the
// vector instructions stay inside a function that is called only after the processor check.
__attribute__((target("avx2"), flatten)) uint32_t ScanAvx2(const uint8_t* data, uint32_t from,
                                                           uint32_t limit) {
    return ScanForStartCode<PairScanAvx2>(data, from, limit);
}

__attribute__((target("avx512bw"), flatten)) uint32_t ScanAvx512(const uint8_t* data, uint32_t from,
                                                                 uint32_t limit) {
    return ScanForStartCode<PairScanAvx512>(data, from, limit);
}

// The widest scan the processor runs, chosen once.
enum class ScanKind { PORTABLE, AVX2, AVX512 };
ScanKind BestScan() {
    static const ScanKind sKind = [] {
        __builtin_cpu_init();
        // The widest set is tested first, because a processor with AVX-512BW would pass the AVX2
        // test too.
        if (__builtin_cpu_supports("avx512bw")) return ScanKind::AVX512;
        if (__builtin_cpu_supports("avx2")) return ScanKind::AVX2;
        return ScanKind::PORTABLE;
    }();
    return sKind;
}
#endif

uint32_t FindStartCode(const uint8_t* data, uint32_t from, uint32_t limit) {
#ifdef KX2_SCAN_X86
    switch (BestScan()) {
        case ScanKind::AVX512:
            return ScanAvx512(data, from, limit);
        case ScanKind::AVX2:
            return ScanAvx2(data, from, limit);
        case ScanKind::PORTABLE:
            break;
    }
#endif
    return ScanForStartCode<PairScanPortable>(data, from, limit);
}

// Reads the header big-endian, with a missing second byte taken as 0; pos itself must be below
// length. The HEVC bytes 40 01 give 0x4001, and shifting by 9 yields type 32. The AVC bytes 67 42
// give 0x6742, whose high byte masked with 0x1F yields 7.
uint16_t HeaderAt(const uint8_t* data, uint32_t length, uint32_t pos) {
    const uint16_t hi = data[pos];
    const uint16_t lo = pos + 1 < length ? data[pos + 1] : 0;
    return static_cast<uint16_t>((hi << 8) | lo);
}

}  // namespace

namespace detail {

uint32_t StartCodeScanCount() {
#ifdef KX2_SCAN_X86
    // The enumerators count up from 0 with the width, so AVX2 gives 2 scans (0 and 1) and AVX512
    // gives 3. Reordering them would break this and the comparison in FindStartCodeWith.
    return 1 + uint32_t(BestScan());
#else
    return 1;
#endif
}

uint32_t FindStartCodeWith(uint32_t scan, const uint8_t* data, uint32_t from, uint32_t limit) {
#ifdef KX2_SCAN_X86
    // A scan number the processor cannot run falls through to the portable form, so no unsupported
    // instruction is executed.
    if (scan == 2 && BestScan() == ScanKind::AVX512) return ScanAvx512(data, from, limit);
    if (scan == 1 && BestScan() >= ScanKind::AVX2) return ScanAvx2(data, from, limit);
#endif
    (void)scan;
    return ScanForStartCode<PairScanPortable>(data, from, limit);
}

}  // namespace detail

KX2Status _FindNAL(const uint8_t* data, uint32_t length, uint32_t* size, uint16_t* type,
                   uint16_t* next, const std::function<uint16_t(uint16_t)>& extractType) {
    KX2_LOGV("FindNAL");
    // Six bytes are a start code and a two-byte header. The check also keeps length - 4 below from
    // wrapping.
    if (length < 6 || !data || !size || !type || !next || !extractType) {
        KX2_LOGE("FindNAL: invalid args");
        return KX2_BAD_ARG;
    }
    *size = 0;
    *next = kNalTypeNone;
    if (!IsStartCode(data)) {
        KX2_LOGE("FindNAL: buffer does not start with start-code !");
        return KX2_CORRUPTED;
    }
    *type = extractType(HeaderAt(data, length, 4));
    // A next start code must leave at least one byte after it: i + 4 < length.
    const uint32_t limit = length - 4;
    // The search skips the unit's own start code and first header byte. In 00 00 00 01 67 42 00 00
    // 00 01 68, length is 11 and limit 7; the match at 6 makes the size 6, and the next type is
    // read at offset 10. With 9 bytes or fewer the range is empty and the unit takes the whole
    // buffer.
    const uint32_t i = FindStartCode(data, 5, limit);
    if (i >= limit) {
        *size = length;
        return KX2_OK;
    }
    KX2_LOGV("StartCode found at %u", i);
    *next = extractType(HeaderAt(data, length, i + 4));
    *size = i;
    return KX2_OK;
}

KX2Status _FindHeaders(const uint8_t* data, uint32_t length, uint32_t* headerSize,
                       const std::function<bool(uint32_t)>& isHeader,
                       const std::function<uint16_t(uint16_t)>& extractType,
                       const std::function<const char*(uint16_t)>& typeName) {
    if (!data || !headerSize || !isHeader || !extractType || !typeName) return KX2_BAD_ARG;
    *headerSize = 0;
    bool found = false;
    uint64_t rounds = 0;
    for (;;) {
        uint32_t size = 0;
        uint16_t type = kNalTypeNone;
        uint16_t next = kNalTypeNone;
        // A failure here only ends the walk, for example when fewer than 6 bytes are left. The
        // result still depends on whether a parameter set was counted before.
        if (_FindNAL(data + *headerSize, length - *headerSize, &size, &type, &next, extractType) !=
            KX2_OK) {
            break;
        }
        *headerSize += size;
        ++rounds;
        KX2_LOGD("FindHeaders: found NAL [current=%s][size=%u][next=%s]", typeName(type), size,
                 typeName(next));
        // The first unit is counted whatever its type. For AVC units AUD, SPS, PPS, IDR the size
        // covers the first three, and the walk stops because the type after PPS is no parameter
        // set. kNalTypeNone fails the test too, which ends the walk at the end of the buffer.
        found = found || isHeader(type);
        if (!isHeader(next) || 4 * rounds >= length) break;
    }
    if (found) return KX2_OK;
    KX2_LOGD("No header detected!");
    return KX2_NOT_FOUND;
}

namespace {

// Entry 0 is type 1, so the lookup subtracts one; the ten entries cover types 1 to 10.
const char* const kAvcNames[] = {"NON_IDR", "SLICE", "SLICE", "SLICE", "IDR",
                                 "SEI",     "SPS",   "PPS",   "AUD",   "EOSEQ"};

// Indexed by the type itself, from 0 to 40. The UNKNOWN entries fill 24 to 31 and keep VPS at 32,
// so none may be dropped.
const char* const kHevcNames[] = {
    "TRAIL",   "TRAIL",   "TSA",     "TSA",     "STSA",    "STSA", "RADL",    "RADL",    "RASL",
    "RASL",    "VCL",     "VCL",     "VCL",     "VCL",     "VCL",  "VCL",     "BLA",     "BLA",
    "BLA",     "IDR",     "IDR",     "CRA",     "IRAP",    "IRAP", "UNKNOWN", "UNKNOWN", "UNKNOWN",
    "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", "VPS",  "SPS",     "PPS",     "AUD",
    "EOS",     "EOB",     "FD",      "SEI-P",   "S-SEI"};

bool AvcIsHeader(uint32_t type) { return type == 7 || type == 8; }
bool HevcIsHeader(uint32_t type) { return type >= 32 && type <= 34; }

}  // namespace

const char* KX2AVCStreamParser::NalTypeStr(uint16_t type) {
    // Type 0 and kNalTypeNone both miss the table and get the fallback text, so callers can log a
    // missing next unit.
    if (type >= 1 && type <= sizeof(kAvcNames) / sizeof(kAvcNames[0])) return kAvcNames[type - 1];
    return "UNKOWN";
}

const char* KX2HEVCStreamParser::NalTypeStr(uint16_t type) {
    if (type < sizeof(kHevcNames) / sizeof(kHevcNames[0])) return kHevcNames[type];
    return "UNKNOWN";
}

KX2Status KX2AVCStreamParser::FindNAL(const uint8_t* data, uint32_t length, uint32_t* size,
                                      uint16_t* type, uint16_t* next) {
    const KX2Status status = _FindNAL(data, length, size, type, next, ExtractNalType);
    // The outputs are dereferenced only on success, since a KX2_BAD_ARG result may mean that one
    // of them is null.
    if (status == KX2_OK) {
        KX2_LOGV("AVC: Found NAL [%s][%u bytes][next=%s]", NalTypeStr(*type), *size,
                 NalTypeStr(*next));
    }
    return status;
}

KX2Status KX2AVCStreamParser::FindHeaders(const uint8_t* data, uint32_t length,
                                          uint32_t* headerSize) {
    const KX2Status status =
        _FindHeaders(data, length, headerSize, AvcIsHeader, ExtractNalType, NalTypeStr);
    if (status == KX2_OK) KX2_LOGD("AVC: found header of size %u bytes", *headerSize);
    return status;
}

KX2Status KX2HEVCStreamParser::FindNAL(const uint8_t* data, uint32_t length, uint32_t* size,
                                       uint16_t* type, uint16_t* next) {
    const KX2Status status = _FindNAL(data, length, size, type, next, ExtractNalType);
    if (status == KX2_OK) {
        KX2_LOGV("HEVC: Found NAL [%s][%u bytes][next=%s]", NalTypeStr(*type), *size,
                 NalTypeStr(*next));
    }
    return status;
}

KX2Status KX2HEVCStreamParser::FindHeaders(const uint8_t* data, uint32_t length,
                                           uint32_t* headerSize) {
    const KX2Status status =
        _FindHeaders(data, length, headerSize, HevcIsHeader, ExtractNalType, NalTypeStr);
    if (status == KX2_OK) KX2_LOGD("HEVC: found header of size %u bytes", *headerSize);
    return status;
}

}  // namespace kx2
