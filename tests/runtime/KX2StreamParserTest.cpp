/*
 * Feeds hand-built byte streams to the static functions of the AVC and HEVC stream parsers and
 * checks where they see units begin and end. The constants hold single units without start codes,
 * and Cat joins them into streams, so expected sizes follow from the lengths of the parts. The
 * tests cover the whole header search, the measuring of one unit and the raw start code scans,
 * then refused arguments, log lines and type names. One rule runs through the sizes: only a
 * four-byte start code with a header byte behind it ends a unit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/KX2TestUtil.h"
#include "runtime/KX2StreamParser.h"

namespace {

using namespace kx2;
using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kSC4 = {0, 0, 0, 1};
// The parser takes this shorter form neither as the start of a buffer nor as a boundary between
// units.
const Bytes kSC3 = {0, 0, 1};

// AVC units (after their start code). The SPS is 16 bytes, so with its start
// code it takes 20; the PPS 4 (8 with the start code).
const Bytes kAvcSps = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0, 0x47,
                       0xFE, 0xC8, 0x00, 0x00, 0x03, 0x00, 0x01, 0x80};
const Bytes kAvcPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kAvcIdr = {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0xFE, 0xF6, 0xF0, 0xFE};
const Bytes kAvcAud = {0x09, 0xF0};

// HEVC units: two-byte headers 40 01 (VPS), 42 01 (SPS), 44 01 (PPS),
// 4E 01 (prefix SEI), 26 01 (IDR_W_RADL), 02 01 (TRAIL_R).
const Bytes kHevcVps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                        0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5D, 0x95, 0x98, 0x09};
const Bytes kHevcSps = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00,
                        0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x5D, 0xA0, 0x02, 0x80, 0x80,
                        0x2D, 0x16, 0x59, 0x59, 0xA4, 0x93, 0x2B, 0xC0, 0x5A, 0x70, 0x80};
const Bytes kHevcPps = {0x44, 0x01, 0xC1, 0x72, 0xB4, 0x62, 0x40};
const Bytes kHevcSei = {0x4E, 0x01, 0x05, 0xFF, 0xFF, 0x80};
const Bytes kHevcIdr = {0x26, 0x01, 0xAF, 0x06, 0xB8, 0x63, 0xEF, 0x3A, 0x7F, 0x3E};
const Bytes kHevcTrail = {0x02, 0x01, 0xD0, 0x09, 0x7E, 0x10, 0xC2};

enum class Codec { AVC, HEVC };

struct HeaderCase {
    const char* name;
    Codec codec;
    Bytes bytes;
    KX2Status status;
    uint32_t headerSize;
};

// FindHeaders reports how many bytes from the start of the buffer belong to the headers. Units
// before the SPS count: an access unit delimiter of 4 + 2 bytes moves the end from 28 to 34. Units
// after the PPS do not, so the HEVC row with an SEI still gives 76.
TEST(StreamParser, FindHeadersOnByteLayouts) {
    const uint32_t avcPs = 20 + 8;
    const uint32_t hevcPs = uint32_t(3 * 4 + kHevcVps.size() + kHevcSps.size() + kHevcPps.size());
    const Bytes avcSpsPps = Cat({kSC4, kAvcSps, kSC4, kAvcPps});
    // Rows that fail on a complete first unit still expect its length: 4 + 10 = 14 for the lone
    // AVC IDR, and 20 for the AVC bytes read as HEVC, although 34 bytes were given. A three-byte
    // start or a buffer of five bytes gives 0.
    const HeaderCase cases[] = {
        {"avc sps pps idr", Codec::AVC, Cat({avcSpsPps, kSC4, kAvcIdr}), KX2_OK, avcPs},
        {"avc sps pps only", Codec::AVC, avcSpsPps, KX2_OK, avcPs},
        {"avc aud before sps", Codec::AVC, Cat({kSC4, kAvcAud, avcSpsPps, kSC4, kAvcIdr}), KX2_OK,
         avcPs + 6},
        {"avc three-byte start", Codec::AVC, Cat({kSC3, kAvcSps, kSC3, kAvcPps}), KX2_NOT_FOUND, 0},
        // A three-byte start code inside is not a boundary: the SPS runs on.
        {"avc pps after 3-byte start", Codec::AVC,
         Cat({kSC4, kAvcSps, kSC3, kAvcPps, kSC3, kAvcIdr}), KX2_OK,
         uint32_t(4 + kAvcSps.size() + 3 + kAvcPps.size() + 3 + kAvcIdr.size())},
        {"avc idr only", Codec::AVC, Cat({kSC4, kAvcIdr}), KX2_NOT_FOUND, 14},
        // A start code with nothing after it ends no unit.
        {"avc trailing start code", Codec::AVC, Cat({kSC4, kAvcSps, kSC4}), KX2_OK, 24},
        // The PPS is cut after its first byte: the SPS counts, the rest is too short.
        {"avc truncated pps", Codec::AVC, Cat({kSC4, kAvcSps, kSC4, {0x68}}), KX2_OK, 20},
        {"avc short", Codec::AVC, {0, 0, 0, 1, 0x67}, KX2_NOT_FOUND, 0},
        {"hevc vps sps pps idr", Codec::HEVC,
         Cat({kSC4, kHevcVps, kSC4, kHevcSps, kSC4, kHevcPps, kSC4, kHevcIdr}), KX2_OK, hevcPs},
        {"hevc sei after pps", Codec::HEVC,
         Cat({kSC4, kHevcVps, kSC4, kHevcSps, kSC4, kHevcPps, kSC4, kHevcSei, kSC4, kHevcIdr}),
         KX2_OK, hevcPs},
        {"hevc trail only", Codec::HEVC, Cat({kSC4, kHevcTrail}), KX2_NOT_FOUND, 11},
        {"hevc avc bytes", Codec::HEVC, Cat({kSC4, kAvcSps, kSC4, kAvcIdr}), KX2_NOT_FOUND, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A value no row expects, so a row that wants 0 also proves that the function wrote it.
        uint32_t size = 0xDEAD;
        const KX2Status status =
            c.codec == Codec::AVC
                ? KX2AVCStreamParser::FindHeaders(c.bytes.data(), uint32_t(c.bytes.size()), &size)
                : KX2HEVCStreamParser::FindHeaders(c.bytes.data(), uint32_t(c.bytes.size()), &size);
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.headerSize, size);
    }
}

// The size of a unit includes its start code, so it is also the offset of the next unit. The type
// comes from the header byte, as in 0x67 & 0x1F = 7, and next is the type of the unit that
// follows.
TEST(StreamParser, FindNalMeasuresOneUnit) {
    const Bytes bytes = Cat({kSC4, kAvcSps, kSC4, kAvcPps, kSC4, kAvcIdr});
    uint32_t size = 0;
    uint16_t type = 0, next = 0;
    ASSERT_EQ(KX2_OK, KX2AVCStreamParser::FindNAL(bytes.data(), uint32_t(bytes.size()), &size,
                                                  &type, &next));
    EXPECT_EQ(20u, size);
    EXPECT_EQ(7, type);
    EXPECT_EQ(8, next);
    // 28 skips the SPS (20) and the PPS (8), which leaves only the IDR. With no start code after
    // it, the unit runs to the end of the buffer, 14 bytes.
    ASSERT_EQ(KX2_OK, KX2AVCStreamParser::FindNAL(bytes.data() + 28, uint32_t(bytes.size() - 28),
                                                  &size, &type, &next));
    EXPECT_EQ(5, type);
    EXPECT_EQ(kNalTypeNone, next);
    EXPECT_EQ(bytes.size() - 28, size);

    // HEVC keeps its type in bits 1 to 6 of the first header byte: 0x40 >> 1 = 32, 0x42 >> 1 = 33.
    const Bytes hevc = Cat({kSC4, kHevcVps, kSC4, kHevcSps});
    ASSERT_EQ(KX2_OK, KX2HEVCStreamParser::FindNAL(hevc.data(), uint32_t(hevc.size()), &size, &type,
                                                   &next));
    EXPECT_EQ(32, type);
    EXPECT_EQ(33, next);
    EXPECT_EQ(4 + kHevcVps.size(), size);
}

TEST(StreamParser, FindNalFindsStartCodesAtEveryAlignment) {
    // Payload long enough for the block scan, with a start code at each offset.
    for (uint32_t at = 5; at < 100; ++at) {
        // Room for the second start code, its header byte and one byte more. The filler holds no
        // zeros, so nothing but the two start codes can match.
        Bytes bytes(at + 6, 0x5A);
        bytes[0] = bytes[1] = bytes[2] = 0;
        bytes[3] = 1;
        bytes[4] = 0x67;
        bytes[at] = bytes[at + 1] = bytes[at + 2] = 0;
        bytes[at + 3] = 1;
        bytes[at + 4] = 0x68;
        uint32_t size = 0;
        uint16_t type = 0, next = 0;
        ASSERT_EQ(KX2_OK, KX2AVCStreamParser::FindNAL(bytes.data(), uint32_t(bytes.size()), &size,
                                                      &type, &next));
        EXPECT_EQ(at, size) << at;
        EXPECT_EQ(8, next) << at;
        // Cut right after the start code: it no longer counts.
        ASSERT_EQ(KX2_OK, KX2AVCStreamParser::FindNAL(bytes.data(), at + 4, &size, &type, &next));
        EXPECT_EQ(at + 4, size) << at;
        EXPECT_EQ(kNalTypeNone, next) << at;
    }
}

TEST(StreamParser, EveryScanFindsTheSameStartCodes) {
    // A start code placed at every offset of a long buffer (across block
    // ends), in payload without zero pairs and with them; runs of zeros
    // before a 01. The buffer starts at several distances from an alignment
    // boundary, as the units after the first do.
    for (uint32_t scan = 0; scan < detail::StartCodeScanCount(); ++scan) {
        for (size_t shift : {0, 1, 3, 61}) {
            for (bool pairs : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "scan " << scan << " shift " << shift << " pairs " << pairs);
                Bytes storage(1200 + shift, 0x77);
                uint8_t* bytes = storage.data() + shift;
                // Plants 00 00 every 37 bytes, followed by 77, as bait that must not match. The
                // odd step puts the pairs at changing offsets within a block. Without pairs the
                // condition fails at once and the payload stays plain.
                for (size_t k = 0; pairs && k + 1 < 1200; k += 37) bytes[k] = bytes[k + 1] = 0;
                // Leaves room for a whole start code and the byte after it: a code at the last
                // offset tried, 1195, ends at 1198, with 1199 behind it.
                const uint32_t limit = 1200 - 4;
                EXPECT_EQ(limit, detail::FindStartCodeWith(scan, bytes, 5, limit));
                // A planted pair can touch the code: at 75, the pair at 74 puts one more zero in
                // front, and the answer must still be 75, not 74.
                for (uint32_t at = 5; at < limit; at += pairs ? 7 : 1) {
                    Bytes b = storage;
                    uint8_t* placed = b.data() + shift;
                    placed[at] = placed[at + 1] = placed[at + 2] = 0;
                    placed[at + 3] = 1;
                    EXPECT_EQ(at, detail::FindStartCodeWith(scan, placed, 5, limit)) << at;
                }
            }
        }
        Bytes zeros(700, 0);
        zeros[650] = 1;  // 00 00 00 01 starts at 647
        EXPECT_EQ(647u, detail::FindStartCodeWith(scan, zeros.data(), 5, 696));
        EXPECT_EQ(2u, detail::FindStartCodeWith(scan, zeros.data(), 5, 2));  // nothing to search
    }
}

// Tells two refusals apart: KX2_BAD_ARG for null pointers and buffers that are too short,
// KX2_CORRUPTED for a long enough buffer that does not open with 00 00 00 01.
TEST(StreamParser, FindNalRefusesBadInput) {
    kx2host::LogCapture logs;
    const Bytes three = Cat({kSC3, kAvcSps});
    uint32_t size = 7;
    uint16_t type = 0, next = 0;
    EXPECT_EQ(KX2_CORRUPTED, KX2AVCStreamParser::FindNAL(three.data(), uint32_t(three.size()),
                                                         &size, &type, &next));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2StreamParser",
                              "FindNAL: buffer does not start with start-code !"));
    const Bytes five = {0, 0, 0, 1, 0x67};
    EXPECT_EQ(KX2_BAD_ARG, KX2AVCStreamParser::FindNAL(five.data(), 5, &size, &type, &next));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2StreamParser", "FindNAL: invalid args"));
    EXPECT_EQ(KX2_BAD_ARG, KX2HEVCStreamParser::FindNAL(nullptr, 100, &size, &type, &next));
    // This buffer has a three-byte start, so KX2_BAD_ARG here shows that the pointers are checked
    // before the bytes.
    EXPECT_EQ(KX2_BAD_ARG, KX2HEVCStreamParser::FindNAL(three.data(), 10, &size, nullptr, &next));
    EXPECT_EQ(KX2_BAD_ARG, KX2AVCStreamParser::FindHeaders(nullptr, 10, &size));
    EXPECT_EQ(KX2_BAD_ARG, KX2AVCStreamParser::FindHeaders(three.data(), 10, nullptr));
}

TEST(StreamParser, DebugLinesFollowTheMask) {
    kx2test::ScopedMasks masks("3");
    kx2host::LogCapture logs;
    const Bytes bytes = Cat({kSC4, kAvcSps, kSC4, kAvcPps, kSC4, kAvcIdr});
    uint32_t size = 0;
    // The three lines below all come from this one call: the SPS with its size, the sum with the
    // PPS, 20 + 8 = 28, and the start code that ends the SPS at 20.
    ASSERT_EQ(KX2_OK, KX2AVCStreamParser::FindHeaders(bytes.data(), uint32_t(bytes.size()), &size));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_DEBUG, "KX2StreamParser",
                              "FindHeaders: found NAL [current=SPS][size=20][next=PPS]"));
    EXPECT_TRUE(
        logs.contains(ANDROID_LOG_DEBUG, "KX2StreamParser", "AVC: found header of size 28 bytes"));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_DEBUG, "KX2StreamParser", "StartCode found at 20"));
}

TEST(StreamParser, NalTypeNames) {
    const std::pair<std::string, std::string> cases[] = {
        {KX2AVCStreamParser::NalTypeStr(0), "UNKOWN"},
        {KX2AVCStreamParser::NalTypeStr(1), "NON_IDR"},
        {KX2AVCStreamParser::NalTypeStr(5), "IDR"},
        {KX2AVCStreamParser::NalTypeStr(7), "SPS"},
        {KX2AVCStreamParser::NalTypeStr(10), "EOSEQ"},
        {KX2AVCStreamParser::NalTypeStr(11), "UNKOWN"},
        {KX2AVCStreamParser::NalTypeStr(0xFFFF), "UNKOWN"},
        {KX2HEVCStreamParser::NalTypeStr(0), "TRAIL"},
        {KX2HEVCStreamParser::NalTypeStr(15), "VCL"},
        {KX2HEVCStreamParser::NalTypeStr(18), "BLA"},
        {KX2HEVCStreamParser::NalTypeStr(20), "IDR"},
        {KX2HEVCStreamParser::NalTypeStr(21), "CRA"},
        {KX2HEVCStreamParser::NalTypeStr(23), "IRAP"},
        {KX2HEVCStreamParser::NalTypeStr(31), "UNKNOWN"},
        {KX2HEVCStreamParser::NalTypeStr(34), "PPS"},
        {KX2HEVCStreamParser::NalTypeStr(40), "S-SEI"},
        {KX2HEVCStreamParser::NalTypeStr(41), "UNKNOWN"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, c.first);
    // The first two bytes behind the start code are passed as one 16-bit value, first byte on top:
    // 0x67 & 0x1F = 7 for AVC, (0x42 >> 1) & 0x3F = 33 for HEVC.
    EXPECT_EQ(7, KX2AVCStreamParser::ExtractNalType(0x6700));
    EXPECT_EQ(33, KX2HEVCStreamParser::ExtractNalType(0x4201));
}

}  // namespace
