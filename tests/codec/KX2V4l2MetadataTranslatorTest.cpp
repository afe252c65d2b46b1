// Reading the driver's metadata records into infos and writing infos back:
// every record kind, the type filter, and buffers whose records are cut
// short, oversized or malformed, which must never be read past.
#include <C2Config.h>
#include <C2ParamDef.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/v4l2/KX2V4L2MetadataTranslator.h"
#include "common/KX2TestUtil.h"
#include "driver/KX2V4l2Vendor.h"
#include "params/KX2ConfigUtils.h"

using namespace kx2;
using namespace kx2::v4l2;

namespace {

// Every log check below filters by this priority and tag, so both must match what the translator
// logs with. With a different tag, the rows that expect an error line would find none.
constexpr int kError = 6;
constexpr char kTag[] = "KX2V4L2MetadataTranslator";

// A metadata buffer built record by record; `at` lets a test place it at an
// odd address so that every word read is unaligned.
class Records {
  public:
    // A record of `size` bytes with the data words given (the rest zero).
    Records& add(uint32_t type, uint32_t size, std::vector<uint32_t> data = {}) {
        // The record starts zeroed, so data words that a test does not give read as 0. A size
        // below 20 is allowed and yields a record without room for a full header.
        std::vector<uint8_t> record(size, 0);
        auto put = [&](size_t offset, uint32_t w) {
            // A word that would cross the record's end is dropped silently, which is how truncated
            // records are made. With size 100, Crop()'s 21st data word would sit at bytes 100 to
            // 103 and is lost, while the size word still says 100.
            if (offset + 4 <= record.size()) memcpy(record.data() + offset, &w, 4);
        };
        put(0, size);
        put(12, type);
        // The length word is the size less the 20 header bytes, so 44 gives 24. The comparison
        // keeps a size below 20 from wrapping to a huge unsigned value.
        put(16, size >= 20 ? size - 20 : 0);
        for (size_t i = 0; i < data.size(); ++i) put(20 + 4 * i, data[i]);
        mBytes.insert(mBytes.end(), record.begin(), record.end());
        return *this;
    }
    // A header whose size word says `claimed` bytes (only the header is present).
    Records& header(uint32_t type, uint32_t claimed) {
        // Word 0 is the size and word 3 the type, the same places add() uses. With `claimed` at 80
        // the walk is promised 60 bytes that are absent unless raw() follows.
        uint32_t words[5] = {claimed, 0, 0, type, 0};
        const uint8_t* p = reinterpret_cast<const uint8_t*>(words);
        mBytes.insert(mBytes.end(), p, p + sizeof(words));
        return *this;
    }
    Records& end() { return add(kMetaTypeEnd, kMetaEndRecordSize); }
    Records& raw(size_t n) {
        // The filler is nonzero on purpose: a walk that strays into it reads words of 0xEEEEEEEE,
        // which can pass neither for an end record (type 0) nor for a zero size.
        mBytes.insert(mBytes.end(), n, 0xEE);
        return *this;
    }
    // The reference lives as long as the Records object. A caller with a temporary must copy the
    // bytes or use them within the same expression.
    const std::vector<uint8_t>& bytes() const { return mBytes; }

  private:
    std::vector<uint8_t> mBytes;
};

// Data of an index record: the sub-type in word 0, the display rectangle in words 4 to 7, the
// coded size in 8 and 9, then frame number, two bit depths and two groups of four MISR words. The
// coded size differs from the display size, so that mixing them up shows. These 21 words take 84
// bytes, and with the header exactly 104, so a 100-byte record is already too short.
std::vector<uint32_t> Crop(uint32_t left, uint32_t top, uint32_t w, uint32_t h) {
    return {kMetaIndexOutputCrop,
            0,
            0,
            0,
            left,
            top,
            w,
            h,
            w + 16,
            h + 8,
            42,
            10,
            10,
            0x11,
            0x22,
            0x33,
            0x44,
            0x55,
            0x66,
            0x77,
            0x88};
}
// The argument order is not the record order: `full` lands in word 4 and `present5` in word 5.
// Signal(1, 1, 0, 12, 1, 1) becomes {1, 0, 0, 0, 0, 1, 12, 1, 1}. Both presence words must be 1
// for the color values to count.
std::vector<uint32_t> Signal(uint32_t present0, uint32_t present5, uint32_t full, uint32_t prim,
                             uint32_t transfer, uint32_t matrix) {
    return {present0, 0, 0, 0, full, present5, prim, transfer, matrix};
}
// The three fixed words are the same ones flatten() writes in front of the ratio, as the sample
// aspect ratio check further down shows.
std::vector<uint32_t> Sar(uint32_t w, uint32_t h) { return {20, 1, 10, w, h}; }

// Result of one extract() call. Tests compare status and indices() first, since those decide
// whether looking into `infos` by position is valid.
struct Extracted {
    KX2Status status;
    std::vector<std::shared_ptr<C2Info>> infos;
    std::vector<uint32_t> indices() const {
        std::vector<uint32_t> out;
        for (const auto& i : infos) out.push_back(i->index());
        return out;
    }
};

// Extracts from an exact-size heap copy at an odd address, so that ASan sees
// any read past the end and UBSan any unaligned word access.
Extracted Extract(const std::vector<uint8_t>& bytes, const std::vector<C2Param::Type>* wanted) {
    // One extra byte in front makes the start address odd, while the last data byte stays the last
    // byte of the allocation. A larger buffer would hide a read past the end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    memcpy(exact.get() + 1, bytes.data(), bytes.size());
    KX2V4L2MetadataTranslator translator;
    Extracted out;
    out.status = translator.extract(exact.get() + 1, static_cast<uint32_t>(bytes.size()), wanted,
                                    &out.infos, nullptr);
    // The byte copy is freed on return while the infos live on, so an info that pointed into the
    // metadata buffer instead of holding its own values would be caught when a test reads it.
    return out;
}

// Complete 32-bit indices, as the infos report them. The type filter looks at the low 16 bits
// alone: 0x8000 selects kSar, and 0xD2001809 selects kAspects although its upper half differs.
constexpr uint32_t kCrop = 0xF2008009;
constexpr uint32_t kMisr = 0xF200800E;
constexpr uint32_t kSar = 0xF2008000;
constexpr uint32_t kAspects = 0xC2001809;

// Each row is one buffer with the status and the info indices expected from it, in record order. A
// bad record costs the call its KX2_OK, yet the infos read before it, and after it where the walk
// can go on, are still delivered.
TEST(KX2V4l2MetadataTranslator, ExtractsEveryRecordKindWithinItsBounds) {
    // `wanted` left empty stands for no filter. `indices` is compared including its order, so it
    // also pins that one index record yields the crop info first and the MISR info second.
    struct Case {
        const char* name;
        Records records;
        std::vector<C2Param::Type> wanted;
        KX2Status status;
        std::vector<uint32_t> indices;
    };
    const uint32_t idx = kMetaTypeIndex, sar = kMetaTypeSar, sig = kMetaTypeVideoSignal;
    // Some rows rest on numbers. In "larger record walked by its size" the next record starts at
    // 64, not at 44. In "oversized size word" a 32-bit sum of 44 and 0xFFFFFFF0 wraps to 28, which
    // would look like a valid offset in the 88-byte buffer. A size word of 0 would keep a walk
    // that trusted it on the same record forever. "end record cut short" is KX2_OK because the end
    // type stops the walk even though 4 of its claimed 24 bytes are absent.
    const Case cases[] = {
        {"end first", Records().end().add(sar, 44, Sar(1, 1)), {}, KX2_OK, {}},
        {"crop then misr",
         Records().add(idx, 104, Crop(0, 0, 64, 32)).end(),
         {},
         KX2_OK,
         {kCrop, kMisr}},
        {"every kind in record order",
         Records()
             .add(sig, 80, Signal(1, 1, 0, 1, 1, 1))
             .add(idx, 104, Crop(2, 2, 8, 8))
             .add(sar, 44, Sar(4, 3))
             .end(),
         {},
         KX2_OK,
         {kAspects, kCrop, kMisr, kSar}},
        {"filter drops crop and misr, keeps sar",
         Records().add(idx, 104, Crop(0, 0, 64, 32)).add(sar, 44, Sar(4, 3)).end(),
         {C2Param::Type(0x8000)},
         KX2_OK,
         {kSar}},
        {"filter by low 16 bits only",
         Records().add(sig, 80, Signal(1, 1, 0, 1, 1, 1)).add(sar, 44, Sar(4, 3)).end(),
         {C2Param::Type(0xD2001809)},
         KX2_OK,
         {kAspects}},
        {"other index sub-type", Records().add(idx, 104, {0x07000001}).end(), {}, KX2_OK, {}},
        {"unknown type skipped",
         Records().add(0x7F100004, 60).add(sar, 44, Sar(1, 2)).end(),
         {},
         KX2_OK,
         {kSar}},
        {"larger record walked by its size",
         Records().add(sar, 64, Sar(1, 2)).add(sig, 80, Signal(1, 1, 1, 9, 16, 9)).end(),
         {},
         KX2_OK,
         {kSar, kAspects}},
        {"no end record, buffer used up", Records().add(sar, 44, Sar(1, 2)), {}, KX2_OK, {kSar}},
        // Truncated records: too short for their words, skipped; the walk goes on.
        {"color record cut to 40 bytes",
         Records().add(sig, 40, {1, 0, 0, 0, 1}).add(sar, 44, Sar(1, 2)).end(),
         {},
         KX2_CORRUPTED,
         {kSar}},
        {"crop record cut to 100 bytes",
         Records().add(idx, 100, Crop(0, 0, 8, 8)).add(sar, 44, Sar(1, 2)).end(),
         {},
         KX2_CORRUPTED,
         {kSar}},
        {"sar record cut to 36 bytes",
         Records().add(sar, 36, {20, 1, 10, 4}).end(),
         {},
         KX2_CORRUPTED,
         {}},
        {"index record without its sub-type", Records().add(idx, 20).end(), {}, KX2_CORRUPTED, {}},
        // Malformed walks: they end at the record, keeping what was read.
        {"record reaching past the buffer",
         Records().add(sar, 44, Sar(1, 2)).header(sig, 80),
         {},
         KX2_CORRUPTED,
         {kSar}},
        {"oversized size word",
         Records().add(sar, 44, Sar(1, 2)).header(sar, 0xFFFFFFF0).raw(24),
         {},
         KX2_CORRUPTED,
         {kSar}},
        {"size word 0",
         Records().add(sar, 44, Sar(1, 2)).header(sar, 0).raw(40),
         {},
         KX2_CORRUPTED,
         {kSar}},
        {"size below the header", Records().header(sar, 8).raw(40), {}, KX2_CORRUPTED, {}},
        {"buffer ends inside a header",
         Records().add(sar, 44, Sar(1, 2)).raw(10),
         {},
         KX2_CORRUPTED,
         {kSar}},
        {"end record cut short",
         Records().add(sar, 44, Sar(1, 2)).header(0, 24),
         {},
         KX2_OK,
         {kSar}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty list is turned into a null pointer here, so those rows take the unfiltered
        // path instead of passing a filter without entries.
        Extracted out = Extract(c.records.bytes(), c.wanted.empty() ? nullptr : &c.wanted);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.indices(), c.indices);
    }
}

TEST(KX2V4l2MetadataTranslator, ExtractedFieldsAndColorTranslation) {
    // The chain returns a reference to a temporary; declaring `records` by value copies it before
    // that temporary dies.
    const Records records = Records()
                                .add(kMetaTypeIndex, 104, Crop(4, 2, 1920, 1080))
                                .add(kMetaTypeSar, 44, Sar(16, 11))
                                .end();
    Extracted out = Extract(records.bytes(), nullptr);
    ASSERT_EQ(out.status, KX2_OK);
    // This has to be an ASSERT: the lines below take infos by position and would index past the
    // vector if one were absent.
    ASSERT_EQ(out.indices(), (std::vector<uint32_t>{kCrop, kMisr, kSar}));
    // The size is the 8-byte parameter header plus nine 4-byte fields. Together with the index it
    // justifies the static_cast that follows, which checks nothing at run time.
    ASSERT_EQ(out.infos[0]->size(), 44u);
    const auto& crop =
        *static_cast<const C2StreamVideoCropInfo*>(static_cast<const C2Param*>(out.infos[0].get()));
    // The expected coded size comes from Crop(): 1920 + 16 = 1936 and 1080 + 8 = 1088.
    EXPECT_EQ(std::vector<uint32_t>({crop.left, crop.top, crop.displayWidth, crop.displayHeight,
                                     crop.width, crop.height, crop.frame_num, crop.bitDepth_y,
                                     crop.bitDepth_uv}),
              std::vector<uint32_t>({4, 2, 1920, 1080, 1936, 1088, 42, 10, 10}));
    ASSERT_EQ(out.infos[1]->size(), 40u);
    const auto& misr =
        *static_cast<const C2StreamVideoMISRInfo*>(static_cast<const C2Param*>(out.infos[1].get()));
    // The eight MISR words are split four and four. The first and last word of each half are
    // enough to catch a shifted or swapped half.
    EXPECT_EQ(misr.misr_info[0].words[0], 0x11u);
    EXPECT_EQ(misr.misr_info[0].words[3], 0x44u);
    EXPECT_EQ(misr.misr_info[1].words[0], 0x55u);
    EXPECT_EQ(misr.misr_info[1].words[3], 0x88u);
    ASSERT_EQ(out.infos[2]->size(), 16u);
    const auto& sar =
        *static_cast<const C2StreamVideoSARInfo*>(static_cast<const C2Param*>(out.infos[2].get()));
    EXPECT_EQ(sar.aspectWidth, 16u);
    EXPECT_EQ(sar.aspectHeight, 11u);

    struct Color {
        const char* name;
        std::vector<uint32_t> data;
        uint32_t range, primaries, transfer, matrix;
        const char* error;  // the error line expected, or null
    };
    // Range 0 reads as limited and 1 as full. If either presence word is 0, the info is still
    // produced, but with all four aspects 0 and without an error. A code that has no match turns
    // just its own aspect into OTHER, and the other three keep their values.
    const Color colors[] = {
        {"bt709 limited", Signal(1, 1, 0, 1, 1, 1), C2Color::RANGE_LIMITED,
         C2Color::PRIMARIES_BT709, C2Color::TRANSFER_170M, C2Color::MATRIX_BT709, nullptr},
        {"not present", Signal(1, 0, 0, 1, 1, 1), 0, 0, 0, 0, nullptr},
        {"not present either", Signal(0, 1, 1, 9, 16, 9), 0, 0, 0, 0, nullptr},
        {"bt2020 pq full", Signal(1, 1, 1, 9, 16, 9), C2Color::RANGE_FULL,
         C2Color::PRIMARIES_BT2020, C2Color::TRANSFER_ST2084, C2Color::MATRIX_BT2020, nullptr},
        {"unknown primaries", Signal(1, 1, 0, 12, 1, 1), C2Color::RANGE_LIMITED,
         C2Color::PRIMARIES_OTHER, C2Color::TRANSFER_170M, C2Color::MATRIX_BT709,
         "Could not find C2 equivalent color primaries"},
        {"unknown matrix", Signal(1, 1, 0, 1, 1, 11), C2Color::RANGE_LIMITED,
         C2Color::PRIMARIES_BT709, C2Color::TRANSFER_170M, C2Color::MATRIX_OTHER,
         "Could not find C2 equivalent color matrix"},
        {"unknown transfer", Signal(1, 1, 0, 1, 19, 1), C2Color::RANGE_LIMITED,
         C2Color::PRIMARIES_BT709, C2Color::TRANSFER_OTHER, C2Color::MATRIX_BT709,
         "Could not find C2 equivalent color transfer"},
    };
    for (const Color& c : colors) {
        SCOPED_TRACE(c.name);
        // A new capture per row keeps an error logged for one row from being counted in the next.
        kx2host::LogCapture logs;
        Extracted e =
            Extract(Records().add(kMetaTypeVideoSignal, 80, c.data).end().bytes(), nullptr);
        ASSERT_EQ(e.status, KX2_OK);
        ASSERT_EQ(e.indices(), std::vector<uint32_t>{kAspects});
        ASSERT_EQ(e.infos[0]->size(), 24u);
        const auto& a = *static_cast<const C2StreamColorAspectsInfo*>(
            static_cast<const C2Param*>(e.infos[0].get()));
        EXPECT_EQ(uint32_t(a.range), c.range);
        EXPECT_EQ(uint32_t(a.primaries), c.primaries);
        EXPECT_EQ(uint32_t(a.transfer), c.transfer);
        EXPECT_EQ(uint32_t(a.matrix), c.matrix);
        // The count covers error lines with any text, so a row with one unmatched code must log
        // exactly one line, and a clean row none.
        EXPECT_EQ(logs.count(kError, kTag, ""), c.error ? 1u : 0u);
        if (c.error) {
            EXPECT_TRUE(logs.contains(kError, kTag, c.error));
        }
    }
}

TEST(KX2V4l2MetadataTranslator, NoBufferOrNoRoomIsAnError) {
    KX2V4L2MetadataTranslator translator;
    std::vector<std::shared_ptr<C2Info>> infos;
    // This is a copy, not a reference, because the Records temporary is gone after this statement.
    const std::vector<uint8_t> end = Records().end().bytes();
    // Each call breaks a single precondition: no buffer, a size of 0, or no list to put the infos
    // in. The list shared by the calls must still be empty at the end.
    EXPECT_EQ(translator.extract(nullptr, 24, nullptr, &infos, nullptr), KX2_ERROR);
    EXPECT_EQ(translator.extract(end.data(), 0, nullptr, &infos, nullptr), KX2_ERROR);
    EXPECT_EQ(translator.extract(end.data(), 24, nullptr, nullptr, nullptr), KX2_ERROR);
    uint8_t buffer[64];
    EXPECT_EQ(translator.flatten(nullptr, 64, {}, {}, nullptr), KX2_ERROR);
    EXPECT_EQ(translator.flatten(buffer, 0, {}, {}, nullptr), KX2_ERROR);
    EXPECT_TRUE(infos.empty());
}

// `n` counts words, not bytes, and 4 * n + 4 must not exceed the buffer size; nothing checks it
// here. memcpy keeps the read independent of alignment.
uint32_t Word(const std::vector<uint8_t>& b, size_t n) {
    uint32_t w;
    memcpy(&w, b.data() + 4 * n, 4);
    return w;
}

// Takes plain numbers and casts them, so that a test can also pass values outside the enums, such
// as 200.
std::shared_ptr<C2Info> Aspects(uint32_t range, uint32_t prim, uint32_t transfer, uint32_t matrix) {
    return std::make_shared<C2StreamColorAspectsInfo::output>(
        0u, C2Color::range_t(range), C2Color::primaries_t(prim), C2Color::transfer_t(transfer),
        C2Color::matrix_t(matrix));
}

TEST(KX2V4l2MetadataTranslator, FlattenWritesRecordsAndTheEndRecordWhenTheyFit) {
    KX2V4L2MetadataTranslator translator;
    const auto bt601 = Aspects(C2Color::RANGE_FULL, C2Color::PRIMARIES_BT601_525,
                               C2Color::TRANSFER_170M, C2Color::MATRIX_BT601);
    auto sar = std::make_shared<C2StreamVideoSARInfo>();
    sar->aspectWidth = 4;
    sar->aspectHeight = 3;
    const auto rate = std::make_shared<C2StreamFrameRateInfo::output>(0u, 30.0f);

    // `written` is where the end record starts, or would have started had it fitted.
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<C2Info>> infos;
        uint32_t size;
        KX2Status status;
        uint32_t written;  // bytes of records before the end record
        bool endRecord;
        std::vector<uint32_t> unhandled;
    };
    // A color record takes 80 bytes and a ratio record 44. The end record takes 24 but is written
    // only if more than 24 are left, so 80 + 24 = 104 is not enough and 105 is. When space runs
    // out the records already written stay, and the status is KX2_NO_MEMORY. An info without a
    // record kind is reported in the unhandled list and does not fail the call.
    const Case cases[] = {
        {"aspects in 100 bytes", {bt601}, 100, KX2_NO_MEMORY, 80, false, {}},
        {"aspects in 105 bytes", {bt601}, 105, KX2_OK, 80, true, {}},
        {"aspects in 79 bytes", {bt601}, 79, KX2_NO_MEMORY, 0, false, {}},
        {"sar then aspects", {sar, bt601}, 200, KX2_OK, 124, true, {}},
        {"frame rate is unhandled", {rate}, 25, KX2_OK, 0, true, {0xD2002000}},
        {"end record needs more than 24", {}, 24, KX2_NO_MEMORY, 0, false, {}},
        {"empty list", {}, 25, KX2_OK, 0, true, {}},
        {"sar fills the buffer", {sar, bt601}, 44, KX2_NO_MEMORY, 44, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fill pattern shows which words flatten() left alone, and the vector has exactly the
        // size passed in, so a write beyond it is one past the allocation.
        std::vector<uint8_t> buffer(c.size, 0xAB);
        std::vector<C2Param::Type> unhandled;
        EXPECT_EQ(translator.flatten(buffer.data(), c.size, c.infos, {}, &unhandled), c.status);
        std::vector<uint32_t> types;
        for (const auto& t : unhandled) types.push_back(uint32_t(t));
        EXPECT_EQ(types, c.unhandled);
        if (c.endRecord) {
            EXPECT_EQ(Word(buffer, c.written / 4), 24u);
            EXPECT_EQ(Word(buffer, c.written / 4 + 3), 0u);
            EXPECT_EQ(Word(buffer, c.written / 4 + 4), 0u);
            EXPECT_EQ(Word(buffer, c.written / 4 + 1), 0xABABABABu);  // left as it was
        } else if (c.written + 4 <= c.size) {
            // No end record may have been started. The check is skipped when fewer than 4 bytes
            // remain, as in the row where 44 bytes fill the 44-byte buffer.
            EXPECT_EQ(Word(buffer, c.written / 4), 0xABABABABu);
        }
    }

    // The words of the written color record, and those it leaves alone.
    std::vector<uint8_t> buffer(105, 0xAB);
    ASSERT_EQ(translator.flatten(buffer.data(), 105, {bt601}, {}, nullptr), KX2_OK);
    EXPECT_EQ(Word(buffer, 0), 80u);
    EXPECT_EQ(Word(buffer, 1), 0xABABABABu);
    EXPECT_EQ(Word(buffer, 3), kMetaTypeVideoSignal);
    // The length word is the record size less 24: 56 for 80, 20 for the 44-byte ratio record and 0
    // for the end record.
    EXPECT_EQ(Word(buffer, 4), 56u);
    // Data starts after the five header words.
    const uint32_t d = 5;
    // TRANSFER_170M is written as 15, while the reading test gets the same value from code 1.
    // Several codes can share one C2 value, so a transfer code need not survive being read and
    // written back.
    EXPECT_EQ(
        std::vector<uint32_t>({Word(buffer, d + 0), Word(buffer, d + 4), Word(buffer, d + 5),
                               Word(buffer, d + 6), Word(buffer, d + 7), Word(buffer, d + 8)}),
        std::vector<uint32_t>({1, 1, 1, 7, 15, 6}));
    EXPECT_EQ(Word(buffer, d + 1), 0xABABABABu);

    // The sample aspect ratio record.
    std::vector<uint8_t> sarBuffer(80, 0xAB);
    ASSERT_EQ(translator.flatten(sarBuffer.data(), 80, {sar}, {}, nullptr), KX2_OK);
    EXPECT_EQ(std::vector<uint32_t>({Word(sarBuffer, 0), Word(sarBuffer, 3), Word(sarBuffer, 4),
                                     Word(sarBuffer, 5), Word(sarBuffer, 6), Word(sarBuffer, 7),
                                     Word(sarBuffer, 8), Word(sarBuffer, 9)}),
              std::vector<uint32_t>({44, kMetaTypeSar, 20, 20, 1, 10, 4, 3}));
    // Word 10 is bytes 40 to 43, still inside the 44-byte record: flatten() leaves it untouched,
    // so its content is whatever the caller's buffer held.
    EXPECT_EQ(Word(sarBuffer, 10), 0xABABABABu);

    // Values without a driver code are written as unspecified (2), with an error.
    kx2host::LogCapture logs;
    std::vector<uint8_t> odd(105, 0);
    // The missing codes do not fail the call: the record is written and the status stays KX2_OK.
    // The range has a code, 0 for limited, and is kept.
    ASSERT_EQ(translator.flatten(odd.data(), 105, {Aspects(C2Color::RANGE_LIMITED, 200, 200, 200)},
                                 {}, nullptr),
              KX2_OK);
    EXPECT_EQ(std::vector<uint32_t>(
                  {Word(odd, d + 4), Word(odd, d + 6), Word(odd, d + 7), Word(odd, d + 8)}),
              std::vector<uint32_t>({0, 2, 2, 2}));
    EXPECT_TRUE(logs.contains(kError, kTag, "Could not find C2 equivalent color primaries"));
    EXPECT_TRUE(logs.contains(kError, kTag, "Could not find C2 equivalent color matrix"));
    EXPECT_TRUE(logs.contains(kError, kTag, "Could not find C2 equivalent color transfer"));
}

TEST(KX2V4l2MetadataTranslator, FlattenedRecordsReadBack) {
    KX2V4L2MetadataTranslator translator;
    auto sar = std::make_shared<C2StreamVideoSARInfo>();
    sar->aspectWidth = 40;
    sar->aspectHeight = 33;
    std::vector<uint8_t> buffer(256, 0);
    ASSERT_EQ(translator.flatten(buffer.data(), 256,
                                 {Aspects(C2Color::RANGE_FULL, C2Color::PRIMARIES_BT2020,
                                          C2Color::TRANSFER_HLG, C2Color::MATRIX_BT2020),
                                  sar},
                                 {}, nullptr),
              KX2_OK);
    // The whole 256 bytes are handed back, not just the 148 written (80 + 44 + 24), so the end
    // record has to be what stops the walk.
    Extracted out = Extract(buffer, nullptr);
    ASSERT_EQ(out.status, KX2_OK);
    // The infos come back in the order in which they were passed to flatten().
    ASSERT_EQ(out.indices(), (std::vector<uint32_t>{kAspects, kSar}));
    const auto& a = *static_cast<const C2StreamColorAspectsInfo*>(
        static_cast<const C2Param*>(out.infos[0].get()));
    EXPECT_EQ(a.range, C2Color::RANGE_FULL);
    EXPECT_EQ(a.primaries, C2Color::PRIMARIES_BT2020);
    EXPECT_EQ(a.transfer, C2Color::TRANSFER_HLG);
    EXPECT_EQ(a.matrix, C2Color::MATRIX_BT2020);
    const auto& s =
        *static_cast<const C2StreamVideoSARInfo*>(static_cast<const C2Param*>(out.infos[1].get()));
    EXPECT_EQ(s.aspectWidth, 40u);
    EXPECT_EQ(s.aspectHeight, 33u);
}

}  // namespace
