// Translates between the driver's metadata records and Codec2 infos in both directions. extract
// walks the buffer from record to record by each size word, checks a known record against the
// number of bytes it needs and appends the infos made from its data words. flatten goes the other
// way: it writes one fixed-size record per known info at the current offset, hands back the types
// it cannot write, and closes with an end record. Both directions rely on the same word offsets
// and the same color tables, so a change to a record's layout has to be made on both sides.
#define LOG_TAG "KX2V4L2MetadataTranslator"

#include "codec/v4l2/KX2V4L2MetadataTranslator.h"

#include <C2Config.h>
#include <C2ParamDef.h>

#include <cstdio>
#include <cstring>

#include "codec/v4l2/KX2V4l2Types.h"
#include "driver/KX2V4l2Vendor.h"
#include "params/KX2ConfigUtils.h"
#include "runtime/KX2Color.h"
#include "runtime/KX2Log.h"
#include "runtime/KX2Recycler.h"

namespace kx2 {

using namespace v4l2;

namespace {

constexpr uint32_t kHeaderBytes = kMetaHeaderWords * 4;  // 20
constexpr uint32_t kTypeOffset = 12;                     // word 3

// The smallest record that carries data word `last`.
constexpr uint32_t NeedFor(uint32_t last) { return kHeaderBytes + (last + 1) * 4; }

// NeedFor counts up to and including the last word read: d0 alone needs 20 + 4 = 24 bytes, while a
// crop record read up to d20 needs 20 + 21 * 4 = 104.
constexpr uint32_t kIndexSubTypeBytes = NeedFor(0);  // d0
constexpr uint32_t kCropBytes = NeedFor(20);         // d4..d12 crop, d13..d20 MISR
constexpr uint32_t kSarBytes = NeedFor(4);           // d3, d4
constexpr uint32_t kSignalBytes = NeedFor(8);        // d0..d8

// Data words of the written records.
constexpr uint32_t kSarDataBytes = 20;
// Fourteen data words, more than the nine (d0 to d8) that extract requires of such a record.
constexpr uint32_t kSignalDataBytes = 56;

// A record starts wherever the size of the one before it led, so `at` may be unaligned. memcpy
// makes the read valid at any address.
uint32_t ReadWord(const uint8_t* at) {
    uint32_t w;
    memcpy(&w, at, sizeof(w));
    return w;
}

void WriteWord(uint8_t* at, uint32_t w) { memcpy(at, &w, sizeof(w)); }

// Data word `n` of the record at `record`.
uint32_t Data(const uint8_t* record, uint32_t n) { return ReadWord(record + kHeaderBytes + 4 * n); }
// Does no bounds check of its own: flatten compares the space left with the full record size
// before the first write of a record.
void SetData(uint8_t* record, uint32_t n, uint32_t w) {
    WriteWord(record + kHeaderBytes + 4 * n, w);
}

// Only the low 16 bits are compared, so the direction and stream bits of a request do not matter:
// 0x42001809 and 0x52001809 select the same kind.
bool Wanted(const std::vector<C2Param::Type>* wanted, uint32_t index) {
    if (!wanted || wanted->empty()) return true;
    for (const C2Param::Type& type : *wanted) {
        if ((uint32_t(type) & 0xFFFF) == (index & 0xFFFF)) return true;
    }
    return false;
}

}  // namespace

KX2Status KX2V4L2MetadataTranslator::extract(
    const uint8_t* buffer, uint32_t size, const std::vector<C2Param::Type>* wanted,
    std::vector<std::shared_ptr<C2Info>>* infos,
    std::vector<std::shared_ptr<C2InfoBuffer>>* infoBuffers) {
    (void)infoBuffers;
    if (!buffer || size == 0 || !infos) return KX2_ERROR;

    // Turns to KX2_CORRUPTED when a known record is too short, while the walk goes on, so good
    // records behind it are still delivered.
    KX2Status result = KX2_OK;
    uint32_t passed = 0;
    while (passed < size) {
        const uint32_t left = size - passed;
        const uint8_t* record = buffer + passed;
        // The size and type words must be there to walk on.
        if (left < kTypeOffset + 4) {
            KX2_LOGE("metadata ends inside a record header (%u bytes left at %u)", left, passed);
            return KX2_CORRUPTED;
        }
        const uint32_t recordSize = ReadWord(record);
        const int32_t type = static_cast<int32_t>(ReadWord(record + kTypeOffset));
        // Tested before the size check, so an end record finishes the list whatever its size word
        // says. It needs only the 16 bytes up to and including the type word to be present.
        if (type == static_cast<int32_t>(kMetaTypeEnd)) return result;
        // The lower bound also guarantees progress, since a size of 0 would leave `passed` where
        // it is and loop forever. With 60 bytes left, sizes from 20 to 60 are accepted.
        if (recordSize < kHeaderBytes || recordSize > left) {
            KX2_LOGE("metadata record of type 0x%x at %u has size %u (%u bytes left); stopping",
                     static_cast<uint32_t>(type), passed, recordSize, left);
            return KX2_CORRUPTED;
        }
        // A known record must hold every word read from it.
        auto holds = [&](uint32_t need) {
            if (recordSize >= need) return true;
            KX2_LOGE("metadata record of type 0x%x has size %u, needs %u; skipped",
                     static_cast<uint32_t>(type), recordSize, need);
            result = KX2_CORRUPTED;
            return false;
        };

        switch (static_cast<uint32_t>(type)) {
            case kMetaTypeIndex: {
                // Only d0 is required until the sub type is known. A short index record of another
                // sub type is thus passed over without being reported, while one with the output
                // crop must hold 104 bytes, checked below once the crop is known to be wanted.
                if (!holds(kIndexSubTypeBytes) || Data(record, 0) != kMetaIndexOutputCrop) break;
                auto crop = MakeRecycled<C2StreamVideoCropInfo>();
                // The info is made before the test because its index() supplies the kind to
                // compare. The answer covers the MISR info as well: a caller who does not select
                // the crop gets neither.
                if (!Wanted(wanted, crop->index())) break;
                if (!holds(kCropBytes)) break;
                crop->left = Data(record, 4);
                crop->top = Data(record, 5);
                crop->displayWidth = Data(record, 6);
                crop->displayHeight = Data(record, 7);
                crop->width = Data(record, 8);
                crop->height = Data(record, 9);
                crop->frame_num = Data(record, 10);
                crop->bitDepth_y = Data(record, 11);
                crop->bitDepth_uv = Data(record, 12);
                infos->push_back(crop);
                auto misr = MakeRecycled<C2StreamVideoMISRInfo>();
                for (uint32_t i = 0; i < 8; ++i) {
                    // The eight words fill two groups of four: i = 5 reads d18 into
                    // misr_info[1].words[1].
                    misr->misr_info[i / 4].words[i % 4] = Data(record, 13 + i);
                }
                infos->push_back(misr);
                break;
            }
            case kMetaTypeSar: {
                auto sar = MakeRecycled<C2StreamVideoSARInfo>();
                if (!Wanted(wanted, sar->index()) || !holds(kSarBytes)) break;
                sar->aspectWidth = Data(record, 3);
                sar->aspectHeight = Data(record, 4);
                infos->push_back(sar);
                break;
            }
            case kMetaTypeVideoSignal: {
                auto aspects = MakeRecycled<C2StreamColorAspectsInfo::input>(0u);
                aspects->range = C2Color::RANGE_UNSPECIFIED;
                aspects->primaries = C2Color::PRIMARIES_UNSPECIFIED;
                aspects->transfer = C2Color::TRANSFER_UNSPECIFIED;
                aspects->matrix = C2Color::MATRIX_UNSPECIFIED;
                if (!Wanted(wanted, aspects->index()) || !holds(kSignalBytes)) break;
                // When d0 or d5 is zero the color words are not read. The info is appended all the
                // same, with the four unspecified values set above.
                if (Data(record, 0) != 0 && Data(record, 5) != 0) {
                    const uint32_t fullRange = Data(record, 4);
                    const uint32_t primaries = Data(record, 6);
                    const uint32_t transfer = Data(record, 7);
                    const uint32_t matrix = Data(record, 8);
                    KX2_LOGV("v4l2 Aspects: {%s %s %s %s}",
                             ColorAspects::Str(zul_trom_h264_color_primaries_values(primaries)),
                             ColorAspects::Str(zul_trom_h264_matrix_coeff_values(matrix)),
                             ColorAspects::Str(zul_trom_h264_transfer_chars_values(transfer)),
                             ColorAspects::Str(fullRange));
                    // A code without a table entry becomes OTHER, which keeps it apart from the
                    // UNSPECIFIED of a record that carries no colors. Each aspect is looked up on
                    // its own, so one unknown code does not spoil the rest.
                    auto p = ColorAspects::kV4l2ToC2ColorPrimariesMap.find(primaries);
                    if (p != ColorAspects::kV4l2ToC2ColorPrimariesMap.end()) {
                        aspects->primaries = C2Color::primaries_t(p->second);
                    } else {
                        aspects->primaries = C2Color::PRIMARIES_OTHER;
                        KX2_LOGE("Could not find C2 equivalent color primaries");
                    }
                    auto m = ColorAspects::kV4l2ToC2ColorMatrixMap.find(matrix);
                    if (m != ColorAspects::kV4l2ToC2ColorMatrixMap.end()) {
                        aspects->matrix = C2Color::matrix_t(m->second);
                    } else {
                        aspects->matrix = C2Color::MATRIX_OTHER;
                        KX2_LOGE("Could not find C2 equivalent color matrix");
                    }
                    auto t = ColorAspects::kV4l2ToC2ColorTransferMap.find(transfer);
                    if (t != ColorAspects::kV4l2ToC2ColorTransferMap.end()) {
                        aspects->transfer = C2Color::transfer_t(t->second);
                    } else {
                        aspects->transfer = C2Color::TRANSFER_OTHER;
                        KX2_LOGE("Could not find C2 equivalent color transfer");
                    }
                    aspects->range = fullRange != 0 ? C2Color::RANGE_FULL : C2Color::RANGE_LIMITED;
                }
                infos->push_back(aspects);
                break;
            }
            // A record of another type is stepped over by its size and does not change the result.
            default:
                break;
        }
        passed += recordSize;  // recordSize <= left: no overflow, never past size
    }
    // A last record that ends exactly at `size` leads here too, so a missing end record is not an
    // error.
    return result;
}

KX2Status KX2V4L2MetadataTranslator::flatten(
    uint8_t* buffer, uint32_t size, const std::vector<std::shared_ptr<C2Info>>& infos,
    const std::vector<std::shared_ptr<C2InfoBuffer>>& infoBuffers,
    std::vector<C2Param::Type>* unhandled) {
    (void)infoBuffers;
    if (!buffer || size == 0) return KX2_ERROR;

    uint32_t written = 0;
    for (const std::shared_ptr<C2Info>& info : infos) {
        // Tested before the info is looked at, so once the buffer is exactly full, even a null or
        // unknown info ends the call.
        if (written >= size) return KX2_NO_MEMORY;
        if (!info) continue;
        const uint32_t index = info->index();
        uint8_t* record = buffer + written;
        const uint32_t left = size - written;
        const uint32_t low = index & 0xFFFF;
        // The size test guards the cast below. An info with the right index that is smaller than
        // its struct falls through to `unhandled` instead of being read; the aspect ratio branch
        // works the same way.
        if (low == (C2StreamColorAspectsInfo::output_index & 0xFFFF) &&
            info->size() >= sizeof(C2StreamColorAspectsInfo)) {
            if (left < kMetaVideoSignalRecordSize) return KX2_NO_MEMORY;
            const auto* aspects = static_cast<const C2StreamColorAspectsInfo*>(
                static_cast<const C2Param*>(info.get()));
            if (log::VerboseOn()) {
                char text[128];
                snprintf(
                    text, sizeof(text), "{%s %s %s %s}", KX2ColorAspects::Str(aspects->primaries),
                    KX2ColorAspects::Str(aspects->matrix), KX2ColorAspects::Str(aspects->transfer),
                    KX2ColorAspects::Str(aspects->range));
                KX2_LOGV("Client Aspects %s", text);
            }
            // An aspect without a driver code is written as unspecified and logged. The record is
            // still produced, so the other aspects reach the driver.
            uint32_t primaries = ZUL_PRIMARIES_UNSPECIFIED;
            if (!ColorAspects::PrimariesCode(aspects->primaries, &primaries)) {
                primaries = ZUL_PRIMARIES_UNSPECIFIED;
                KX2_LOGE("Could not find C2 equivalent color primaries");
            }
            uint32_t matrix = ZUL_MATRIX_UNSPECIFIED;
            if (!ColorAspects::MatrixCode(aspects->matrix, &matrix)) {
                matrix = ZUL_MATRIX_UNSPECIFIED;
                KX2_LOGE("Could not find C2 equivalent color matrix");
            }
            uint32_t transfer = ZUL_TRANSFER_UNSPECIFIED;
            if (!ColorAspects::TransferCode(aspects->transfer, &transfer)) {
                transfer = ZUL_TRANSFER_UNSPECIFIED;
                KX2_LOGE("Could not find C2 equivalent color transfer");
            }
            const uint32_t fullRange = aspects->range == C2Color::RANGE_FULL ? 1 : 0;
            WriteWord(record, kMetaVideoSignalRecordSize);
            WriteWord(record + kTypeOffset, kMetaTypeVideoSignal);
            WriteWord(record + 16, kSignalDataBytes);
            // d0 and d5 are the two words extract tests before it reads any color, so both must be
            // nonzero for this record to read back.
            SetData(record, 0, 1);
            SetData(record, 5, 1);
            SetData(record, 6, primaries);
            SetData(record, 8, matrix);
            SetData(record, 7, transfer);
            SetData(record, 4, fullRange);
            KX2_LOGV("v4l2 Aspects: {%s %s %s %s}",
                     ColorAspects::Str(zul_trom_h264_color_primaries_values(primaries)),
                     ColorAspects::Str(zul_trom_h264_matrix_coeff_values(matrix)),
                     ColorAspects::Str(zul_trom_h264_transfer_chars_values(transfer)),
                     ColorAspects::Str(fullRange));
            written += kMetaVideoSignalRecordSize;
        } else if (low == (kParamVideoSARInfo & 0xFFFF) &&
                   info->size() >= sizeof(C2StreamVideoSARInfo)) {
            if (left < kMetaSarRecordSize) return KX2_NO_MEMORY;
            const auto* sar =
                static_cast<const C2StreamVideoSARInfo*>(static_cast<const C2Param*>(info.get()));
            WriteWord(record, kMetaSarRecordSize);
            WriteWord(record + kTypeOffset, kMetaTypeSar);
            WriteWord(record + 16, kSarDataBytes);
            // extract does not look at d0 to d2 of this record; the ratio itself travels in d3 and
            // d4.
            SetData(record, 0, 20);
            SetData(record, 1, 1);
            SetData(record, 2, 10);
            SetData(record, 3, sar->aspectWidth);
            SetData(record, 4, sar->aspectHeight);
            written += kMetaSarRecordSize;
        } else if (unhandled) {
            // The mask clears bits 17 to 24, where Codec2 keeps the stream number, and leaves a
            // plain type: 0x42028007 becomes 0x42008007. With a null `unhandled` the info is
            // passed over without a trace.
            unhandled->push_back(C2Param::Type(index & 0xFE01FFFF));
        }
    }
    // The sum is made in 64 bits so that it cannot wrap. The comparison is strict, so at least one
    // byte must remain behind the end record; one that would end exactly at `size` gives
    // KX2_NO_MEMORY.
    if (uint64_t(written) + kMetaEndRecordSize < size) {
        uint8_t* record = buffer + written;
        WriteWord(record, kMetaEndRecordSize);
        WriteWord(record + kTypeOffset, kMetaTypeEnd);
        WriteWord(record + 16, 0);
        return KX2_OK;
    }
    return KX2_NO_MEMORY;
}

}  // namespace kx2
