/*
 * Exercises the conversion between codec properties and Codec2 parameter blocks in both
 * directions, along with the allocation and printing that go with it. FromProps picks or is given
 * an index, allocates a block of the right size and fills its fields; ToProps reads the fields
 * back, and the round-trip cases require the same values, order and size with no warnings. Other
 * cases feed wrong types, counts and sizes and check the status, the log line and the bytes left
 * behind. The layout of each block comes from the parameter registry, whose row order is also the
 * order of the returned properties.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/KX2TestUtil.h"
#include "params/KX2ParamRegistry.h"
#include "params/KX2ParamUpdater.h"
#include "params/KX2Value.h"

namespace {

using kx2::KX2CodecPropValue;
using kx2::KX2ParamDebug;
using kx2::KX2ParamFactory;
using kx2::KX2ParamUpdater;
using kx2::KX2Status;
using kx2::KX2Value;

// Messages are matched under this tag, so lines from other components cannot satisfy or spoil a
// check.
constexpr const char* kTag = "KX2ConfigUtils";

// C2Value remembers whether it was made from a signed or an unsigned number, so U32(5) and I32(5)
// are different values here. A field takes only its own type, as
// WrongElementTypeLeavesTheFieldAlone shows.
KX2Value U32(uint32_t v) { return KX2Value(std::vector<C2Value>{C2Value(v)}); }
KX2Value I32(int32_t v) { return KX2Value(std::vector<C2Value>{C2Value(v)}); }
// The type is set explicitly to float so that the value equals what ToProps returns for a float
// field; ExpectSameValue compares the types as well as the elements.
KX2Value Floats(std::vector<float> fs) {
    std::vector<C2Value> elements;
    for (float f : fs) elements.push_back(C2Value(f));
    KX2Value v(elements);
    v.type = KX2Value::kTypeFloat;
    return v;
}
KX2Value Text(const std::string& s) { return KX2Value(s); }
KX2Value Bytes(const std::vector<unsigned char>& b) { return KX2Value(b.data(), b.size()); }

// Values are equal when their types, elements, texts and blob bytes are.
void ExpectSameValue(const KX2Value& want, const KX2Value& got) {
    // An ASSERT returns from this helper only, not from the test that called it. The size checks
    // must come before the loop, which indexes both vectors with one counter.
    ASSERT_EQ(want.type, got.type);
    ASSERT_EQ(want.values.size(), got.values.size());
    for (size_t i = 0; i < want.values.size(); ++i) {
        EXPECT_EQ(want.values[i].type(), got.values[i].type()) << "element " << i;
        // The whole 64-bit storage is compared, so floats must match bit for bit and not just
        // nearly.
        EXPECT_EQ(want.values[i].primitive().u64, got.values[i].primitive().u64) << "element " << i;
    }
    EXPECT_EQ(want.string, got.string);
    // Both blobs must be present or both absent before either is dereferenced.
    ASSERT_EQ(want.blob != nullptr, got.blob != nullptr);
    if (want.blob) {
        ASSERT_EQ(want.blob->size(), got.blob->size());
        EXPECT_EQ(0, memcmp(want.blob->data(), got.blob->data(), want.blob->size()));
    }
}

// The offset counts from the start of the parameter, so 8 is the first byte after the header.
// memcpy avoids any demand on alignment. There is no range check: the caller must know that offset
// + 4 lies within the parameter.
uint32_t ReadU32(const C2Param& p, size_t offset) {
    uint32_t v;
    memcpy(&v, reinterpret_cast<const uint8_t*>(&p) + offset, sizeof(v));
    return v;
}

// One conversion in both directions. The same property list is the input of FromProps and the
// expected output of ToProps, so it has to follow the registry's order.
struct RoundTrip {
    const char* what;
    uint32_t index;
    std::vector<KX2CodecPropValue> props;  // in registration order
    size_t size;                           // of the parameter built from them
    const char* text;                      // its debug text; null: not compared
};

class ParamUpdaterRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ParamUpdaterRoundTrip, PropsToParamAndBack) {
    const RoundTrip& c = GetParam();
    kx2host::LogCapture logs;
    // The capture is already running here, since the end of the test requires that neither
    // direction logged a warning or an error.
    std::unique_ptr<C2Param> param = KX2ParamUpdater::FromProps(c.index, c.props);
    ASSERT_NE(nullptr, param);
    EXPECT_EQ(c.index, uint32_t(param->index()));
    EXPECT_EQ(c.size, param->size());

    std::vector<KX2CodecPropValue> back = KX2ParamUpdater::ToProps(param.get());
    ASSERT_EQ(c.props.size(), back.size());
    for (size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        // Ids are compared by position, so a changed registration order fails here even when the
        // values are right.
        EXPECT_EQ(c.props[i].id, back[i].id);
        ExpectSameValue(c.props[i].value, back[i].value);
    }
    if (c.text) {
        EXPECT_EQ(c.text, KX2ParamDebug::String(param.get()));
    }
    // A well-formed conversion says nothing.
    EXPECT_EQ(0u, logs.count(ANDROID_LOG_WARN, kTag, "")) << KX2ParamDebug::String(param.get());
    EXPECT_EQ(0u, logs.count(ANDROID_LOG_ERROR, kTag, ""));
}

// Sizes are 8 header bytes plus the fields. Tile layout has five 4-byte fields: 8 + 20 = 28.
// Temporal layering has two counts and three ratios: 8 + 8 + 12 = 28. A text also stores its
// terminator, so "video/avc" takes 8 + 9 + 1 = 18, while the five-byte blob takes 8 + 5 = 13.
INSTANTIATE_TEST_SUITE_P(
    Registered, ParamUpdaterRoundTrip,
    ::testing::Values(
        RoundTrip{
            "bitrate", 0xD2001000, {{53, U32(64000)}}, 12, "output-bitrate [ value : 64000  ]"},
        RoundTrip{"profile-level",
                  0xC2000808,
                  {{61, U32(0x5004)}, {62, U32(0x500B)}},
                  16,
                  "input-profile-level [ profile : AVC_HP \n\t\tlevel : 4.0  ]"},
        RoundTrip{
            "bitrate-mode", 0x52001001, {{52, U32(1)}}, 12, "bitrate-mode [ value : CBR_CFR  ]"},
        RoundTrip{"rotation", 0x42008007, {{57, I32(90)}}, 12, "kx-enc-rotate [ angle : 90  ]"},
        RoundTrip{"intra-refresh",
                  0xD2008002,
                  {{73, U32(0x70000000)}, {74, U32(30)}},
                  16,
                  "intra-refresh [ strategy : Cyclic \n\t\tframes : 30  ]"},
        RoundTrip{"color-aspects",
                  0xD2001809,
                  {{86, U32(1)}, {85, U32(3)}, {83, U32(2)}, {84, U32(1)}},
                  24,
                  "raw-color-aspects [ matrix : 1 \n\t\ttransfer : 3 \n\t\trange : 2 "
                  "\n\t\tprimaries : 1  ]"},
        RoundTrip{"tile-layout",
                  0xD2002800,
                  {{64, U32(256)}, {65, U32(128)}, {66, U32(4)}, {67, U32(2)}, {68, U32(1)}},
                  28,
                  nullptr},
        RoundTrip{"operating-rate",
                  0x60000823,
                  {{51, Floats({30.0f})}},
                  12,
                  "operating-rate [ value : 30.000000  ]"},
        RoundTrip{
            "gop", 0x52002004, {{54, I32(15)}}, 12, "gop-i-frame-count [ intra-period : 15  ]"},
        RoundTrip{"temporal-layering",
                  0x52012007,
                  {{70, U32(3)}, {71, U32(1)}, {72, Floats({0.25f, 0.5f, 1.0f})}},
                  28,
                  "coding.temporal-layering [ layer-count : 3 \n\t\tb-layer-count : 1 "
                  "\n\t\tbitrate-ratios : 0.250000 0.500000 1.000000  ]"},
        RoundTrip{"media-type",
                  0x8001080C,
                  {{14, Text("video/avc")}},
                  18,
                  "input-mime [ value : video/avc ]"},
        RoundTrip{"stream-header",
                  0xD2010809,
                  {{47, Bytes({0, 0, 0, 1, 0x67})}},
                  13,
                  "stream-header [ value : BLOB(5 bytes) ]"}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) {
        // Test names may hold only letters, digits and underscores, so "profile-level" becomes
        // "profile_level".
        std::string name = info.param.what;
        for (char& ch : name) {
            if (ch == '-') ch = '_';
        }
        return name;
    });

// Properties that belong to other parameters are passed over, so a caller can hand in its full
// list: 49 and 15 have no field in the bitrate parameter and only 53 is written.
TEST(ParamUpdater, FromPropsTakesOnlyTheParamsProperties) {
    std::unique_ptr<C2Param> p =
        KX2ParamUpdater::FromProps(0xD2001000, {{49, U32(7)}, {53, U32(1000000)}, {15, U32(9)}});
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(12u, p->size());
    EXPECT_EQ(1000000u, ReadU32(*p, 8));
    // A stream id of the index is not kept.
    p = KX2ParamUpdater::FromProps(0xD2021000, {{53, U32(5)}});
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0xD2001000u, uint32_t(p->index()));
}

// A row with the input that must give a null result and the log line that must explain it.
struct FromPropsFailure {
    const char* what;
    uint32_t index;
    std::vector<KX2CodecPropValue> props;
    int priority;
    const char* message;
};

// FromProps gives no partial result for these inputs. An element count other than the field's is
// refused, and so are two values for a flexible field, because the block is sized for one. An
// unregistered index has no name to print and appears as "?".
TEST(ParamUpdater, FromPropsRefusesWhatDoesNotFit) {
    const FromPropsFailure cases[] = {
        {"two elements for one",
         0xD2001000,
         {{53, KX2Value(std::vector<C2Value>{C2Value(1u), C2Value(2u)})}},
         ANDROID_LOG_ERROR,
         "KX2ParamUpdater::FromProps: field-extent(1) != prop-extent(2) for: output-bitrate:value"},
        {"unregistered",
         0xD2001801,
         {{53, U32(1)}},
         ANDROID_LOG_ERROR,
         "KX2ParamUpdater::FromProps: param[?] has no registered fields!"},
        {"no matching property",
         0xD2001000,
         {{54, U32(1)}},
         ANDROID_LOG_ERROR,
         "KX2ParamUpdater::FromProps: No properties map to param:output-bitrate !!"},
        {"two flexible values",
         0x8001080C,
         {{14, Text("a")}, {14, Text("b")}},
         ANDROID_LOG_ERROR,
         "KX2ParamUpdater::FromProps: param:input-mime has multiple flex-fields !"},
        {"empty blob",
         0xD2010809,
         {{47, Bytes({})}},
         ANDROID_LOG_ERROR,
         "KX2ParamUpdater: failed to retrieve blob for stream-header"},
    };
    for (const FromPropsFailure& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture per case ensures that the message comes from this case and not from an
        // earlier one.
        kx2host::LogCapture logs;
        EXPECT_EQ(nullptr, KX2ParamUpdater::FromProps(c.index, c.props));
        EXPECT_TRUE(logs.contains(c.priority, kTag, c.message));
    }
}

// A type mismatch is milder than the failures above: the parameter is still built, the field keeps
// the zero it was allocated with, and only a warning tells of the lost value. Callers cannot
// detect it from a null result.
TEST(ParamUpdater, WrongElementTypeLeavesTheFieldAlone) {
    kx2host::LogCapture logs;
    std::unique_ptr<C2Param> p = KX2ParamUpdater::FromProps(0xD2001000, {{53, I32(5)}});
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, ReadU32(*p, 8));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_WARN, kTag,
                              "KX2ParamUpdater: Failed to retrieve value for field value[0] in "
                              "param output-bitrate"));
}

// Without an index the properties themselves decide which parameters are built. No component kind
// is given, so property 49, which has a decoder and an encoder row, resolves as for any kind and
// leads to 0xD2001802.
TEST(ParamUpdater, FromPropsWithoutIndexBuildsTheCarryingParams) {
    std::vector<std::unique_ptr<C2Param>> params =
        KX2ParamUpdater::FromProps({{53, U32(64000)}, {49, U32(0x7FA30C04)}});
    ASSERT_EQ(2u, params.size());
    // Ascending index order: the pixel format of any kind is the decoder's.
    EXPECT_EQ(0xD2001000u, uint32_t(params[0]->index()));
    EXPECT_EQ(64000u, ReadU32(*params[0], 8));
    EXPECT_EQ(0xD2001802u, uint32_t(params[1]->index()));
    EXPECT_EQ(0x7FA30C04u, ReadU32(*params[1], 8));
    // The explicit vector type selects the overload that takes no index; an empty list gives an
    // empty result.
    EXPECT_TRUE(KX2ParamUpdater::FromProps(std::vector<KX2CodecPropValue>{}).empty());
}

// A null parameter is a bad argument, while a parameter without a registry row counts as corrupted
// even when there is nothing to write. An empty list for a known parameter succeeds and changes
// nothing.
TEST(ParamUpdater, UpdateFromPropsStatuses) {
    EXPECT_EQ(kx2::KX2_BAD_ARG, KX2ParamUpdater::UpdateFromProps(nullptr, {{53, U32(1)}}));
    // C2Param::Alloc is used directly because KX2ParamFactory refuses an index that is not
    // registered.
    std::unique_ptr<C2Param> unknown = C2Param::Alloc(12, 0xD2001801);
    EXPECT_EQ(kx2::KX2_CORRUPTED, KX2ParamUpdater::UpdateFromProps(unknown.get(), {}));

    std::unique_ptr<C2Param> bitrate = KX2ParamFactory::Alloc(0xD2001000, 0);
    ASSERT_NE(nullptr, bitrate);
    EXPECT_EQ(kx2::KX2_OK, KX2ParamUpdater::UpdateFromProps(bitrate.get(), {}));
    // The first value of a property is the one written.
    EXPECT_EQ(kx2::KX2_OK,
              KX2ParamUpdater::UpdateFromProps(bitrate.get(), {{53, U32(8)}, {53, U32(9)}}));
    // Of the two values for property 53 the first, 8, stays; the later 9 does not overwrite it.
    EXPECT_EQ(8u, ReadU32(*bitrate, 8));
}

// The block has room for four characters after the header. The text of nine is cut to three so
// that the terminator still fits, which leaves "vid". This counts as success with a warning,
// unlike an oversized blob.
TEST(ParamUpdater, StringIsCutToTheField) {
    kx2host::LogCapture logs;
    std::unique_ptr<C2Param> mime = KX2ParamFactory::Alloc(0x8001080C, 4);
    ASSERT_NE(nullptr, mime);
    // 8 header bytes and 4 for the text.
    ASSERT_EQ(12u, mime->size());
    EXPECT_EQ(kx2::KX2_OK, KX2ParamUpdater::UpdateFromProps(mime.get(), {{14, Text("video/avc")}}));
    EXPECT_TRUE(
        logs.contains(ANDROID_LOG_WARN, kTag,
                      "KX2ParamUpdater: string-len(9) exceeds flex-size(4) for input-mime"));
    const char* text = reinterpret_cast<const char*>(mime.get()) + 8;
    EXPECT_EQ(std::string("vid"), std::string(text));
    // Reading back gives the shortened text, so a cut string does not survive a round trip.
    EXPECT_EQ(std::string("vid"), KX2ParamUpdater::ToProps(mime.get())[0].value.string);
}

// A shortened blob would be useless binary data, so an oversized one is refused with an error and
// the field is left as it was.
TEST(ParamUpdater, BlobLargerThanTheFieldIsAnError) {
    kx2host::LogCapture logs;
    std::unique_ptr<C2Param> header = KX2ParamFactory::Alloc(0xD2010809, 4);
    ASSERT_NE(nullptr, header);
    EXPECT_EQ(kx2::KX2_ERROR,
              KX2ParamUpdater::UpdateFromProps(header.get(), {{47, Bytes({1, 2, 3, 4, 5})}}));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_WARN, kTag,
                              "KX2ParamUpdater: blob-size(5) exceeds flex-size(4) for "
                              "stream-header"));
    EXPECT_EQ(0u, ReadU32(*header, 8));  // nothing half-copied
    // Four bytes fill the field exactly: the limit is inclusive, and a blob needs no terminator.
    EXPECT_EQ(kx2::KX2_OK,
              KX2ParamUpdater::UpdateFromProps(header.get(), {{47, Bytes({1, 2, 3, 4})}}));
    // Bytes 1, 2, 3, 4 read as 0x04030201 on a little-endian machine, which shows that they were
    // stored in order.
    EXPECT_EQ(0x04030201u, ReadU32(*header, 8));
}

// Parameters whose size word says less than their struct holds: nothing may
// be read or written past the size (the sanitizer build checks it).
TEST(ParamUpdater, MalformedSizesStayInsideTheParam) {
    kx2host::LogCapture logs;
    struct Case {
        uint32_t index;
        uint32_t size;
        size_t props;  // readable by ToProps
    };
    // The expected counts follow from the offsets. The tile layout cut at 20 holds the fields at
    // 8, 12 and 16 whole and so gives 3. Temporal layering cut at 14 holds only the field at 8, as
    // the next would need bytes 12 to 15. At 19 both counts fit and the ratios start at 16 with
    // three bytes left, so they are returned without an element.
    const Case cases[] = {
        {0xD2001000, 8, 0},   // header only
        {0xD2001000, 11, 0},  // the value cut short
        {0xC2000808, 12, 1},  // profile only
        {0xD2002800, 20, 3},  // tile and columns only
        {0x52012007, 8, 0},   // flexible parameter ending before its fields
        {0x52012007, 14, 1},  // ... inside the second field
        {0x52012007, 19, 3},  // ratios: no whole element
        {0x8001080C, 8, 1},   // media type without a byte: empty text
        {0xD2010809, 8, 1},   // stream header without a byte: empty blob
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.index << " size " << std::dec << c.size);
        // The size is passed straight to C2Param::Alloc, since KX2ParamFactory would work out the
        // proper size and no malformed block would arise.
        std::unique_ptr<C2Param> p = C2Param::Alloc(c.size, c.index);
        ASSERT_NE(nullptr, p);
        std::vector<KX2CodecPropValue> props = KX2ParamUpdater::ToProps(p.get());
        EXPECT_EQ(c.props, props.size());
        std::vector<KX2CodecPropValue> values;
        // Every property of the parameter gets an integer, also those whose field is a text or a
        // blob, so the write path meets wrong types as well as short blocks. Its status is not
        // checked, only that it returns and stays within the block.
        for (uint32_t id : kx2::KX2ParamRegistry::PropsFor({c.index})) {
            values.push_back({id, U32(0xFFFFFFFF)});
        }
        (void)KX2ParamUpdater::UpdateFromProps(p.get(), values);
        (void)KX2ParamDebug::String(p.get());
        // The size word must be the same after reading, writing and printing.
        EXPECT_EQ(c.size, p->size());
    }
    EXPECT_TRUE(logs.contains(ANDROID_LOG_WARN, kTag,
                              "KX2ParamUpdater: Improper size for field 'value' in param "
                              "'output-bitrate'"));
}

// The block has 12 bytes and the text fills 8 to 11 completely, so a plain C string read would run
// past its end. The reader must stop at the parameter's size, return the four characters and warn
// that no terminator was found within them.
TEST(ParamUpdater, UnterminatedStringIsReadWithinTheParam) {
    kx2host::LogCapture logs;
    std::unique_ptr<C2Param> mime = C2Param::Alloc(12, 0x8001080C);
    ASSERT_NE(nullptr, mime);
    memcpy(reinterpret_cast<char*>(mime.get()) + 8, "abcd", 4);  // no terminator
    std::vector<KX2CodecPropValue> props = KX2ParamUpdater::ToProps(mime.get());
    ASSERT_EQ(1u, props.size());
    EXPECT_EQ("abcd", props[0].value.string);
    EXPECT_TRUE(logs.contains(ANDROID_LOG_WARN, kTag, "exceeds flex-size(4) for input-mime"));
}

// The count is in elements of the flexible field and not in bytes; the size is that of the whole
// parameter.
struct AllocCase {
    uint32_t type;
    size_t flexCount;
    size_t size;  // 0: refused
};

// A flexible parameter takes its fixed part plus count times the element size: temporal layering
// with three ratios is 16 + 3 * 4 = 28. The large counts are picked to wrap: 0xFFFFFFF8 + 8 is
// 2^32, which is 0 in 32 bits, and 2^62 * 4 is 2^64, which is 0 in a 64-bit size. Unchecked, they
// would give blocks far too small.
TEST(ParamFactory, AllocSizes) {
    const AllocCase cases[] = {
        {0xD2001000, 0, 12},
        {0xD2001000, 1000, 12},  // not flexible: the count is ignored
        {0xD2021000, 0, 12},     // stream id cleared
        {0xD2002800, 0, 28},
        {0x52012007, 0, 16},
        {0x52012007, 3, 28},
        {0x8001080C, 0, 8},
        {0x8001080C, 100, 108},
        {0xD2010809, 5, 13},
        {0xD2001801, 0, 0},  // not registered
        {0x8001080C, size_t(1) << 32, 0},
        {0x8001080C, 0xFFFFFFF8u, 0},  // 8 + count passes 32 bits
        {0x52012007, size_t(1) << 62, 0},
        {0x52012007, std::numeric_limits<size_t>::max(), 0},
    };
    for (const AllocCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << " count " << c.flexCount);
        std::unique_ptr<C2Param> p = KX2ParamFactory::Alloc(c.type, c.flexCount);
        if (c.size == 0) {
            EXPECT_EQ(nullptr, p);
            continue;
        }
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.size, p->size());
        // The mask clears bits 17 to 24, which hold the stream id, and keeps the kind, direction
        // and core index: 0xD2021000 becomes 0xD2001000.
        EXPECT_EQ(c.type & 0xFE01FFFFu, uint32_t(p->index()));
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(p.get());
        // Everything after the header must be zero, because a field that no property fills keeps
        // this content.
        for (size_t i = 8; i < c.size; ++i) ASSERT_EQ(0, bytes[i]) << "byte " << i;
    }
}

TEST(ParamFactory, RefusalsSayWhy) {
    kx2host::LogCapture logs;
    EXPECT_EQ(nullptr, KX2ParamFactory::Alloc(0xD2001801, 0));
    EXPECT_EQ(0u, logs.lines().size());  // an unknown type is refused quietly
    // 2^40 characters cannot be expressed in the 32-bit size of a parameter. Unlike the unknown
    // type above, this refusal is logged.
    EXPECT_EQ(nullptr, KX2ParamFactory::Alloc(0x8001080C, size_t(1) << 40));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, kTag, "is too large for param 8001080c"));
}

// String labels a value with the property's name, and _String with true labels it with the name of
// the registered field, hence "Profile" and "profile". Property 96 has no field in the registry,
// so its label is empty in the second form.
TEST(ParamDebug, PropertyTexts) {
    const KX2CodecPropValue bitrate{53, U32(64000)};
    const KX2CodecPropValue profile{61, U32(0x6001)};
    const KX2CodecPropValue unknown{96, U32(7)};
    EXPECT_EQ("Bitrate : 64000 ", KX2ParamDebug::String(bitrate));
    EXPECT_EQ("Profile : HEVC_MAIN10 ", KX2ParamDebug::String(profile));
    EXPECT_EQ("profile : HEVC_MAIN10 ", KX2ParamDebug::_String(profile, true));
    EXPECT_EQ("StreamHsiMaxLums : 7 ", KX2ParamDebug::String(unknown));
    EXPECT_EQ(" : 7 ", KX2ParamDebug::_String(unknown, true));  // no field for it
    EXPECT_EQ("Bitrate : 64000 \n\t\tProfile : HEVC_MAIN10 ",
              KX2ParamDebug::String(std::vector<KX2CodecPropValue>{bitrate, profile}));
    EXPECT_EQ("", KX2ParamDebug::String(std::vector<KX2CodecPropValue>{}));
    // The cast is needed to choose among the String overloads; a null parameter prints as empty
    // text.
    EXPECT_EQ("", KX2ParamDebug::String(static_cast<const C2Param*>(nullptr)));
}

// Each printer names the numbering its field holds.
TEST(ParamDebug, FieldPrintersNameTheirRows) {
    struct Case {
        uint32_t propId;
        uint32_t value;
        const char* text;
    };
    const Case cases[] = {
        {52, 0, "CBR_VFR "},                       // Codec2 rate-control numbering
        {52, 3, "VBR_CFR "},       {57, 0, "0 "},  // rotation in degrees
        {57, 180, "180 "},         {57, 270, "270 "},  {57, 45, "?? (0x2D) "},
        {62, 0x6100, "High 4.0 "}, {73, 1, "Random "}, {53, 5, "5 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = KX2ParamDebug::_String({c.propId, U32(c.value)}, true);
        const size_t colon = text.find(" : ");
        ASSERT_NE(std::string::npos, colon);
        // The label before the colon differs from field to field, so only what follows the three
        // characters " : " is compared.
        EXPECT_EQ(c.text, text.substr(colon + 3));
    }
}

// The registry is only read after load: conversions may run on many threads.
TEST(ParamUpdater, ConvertsOnSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed as long as the vector is not
    // resized while they run.
    std::vector<int> failures(4, 0);
    for (size_t t = 0; t < failures.size(); ++t) {
        // The thread number is captured by value because the loop variable changes; the vector is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([t, &failures] {
            for (uint32_t i = 0; i < 200; ++i) {
                std::unique_ptr<C2Param> p = KX2ParamUpdater::FromProps(
                    0xC2000808, {{61, U32(0x5000 + (i % 3))}, {62, U32(0x6100 + t)}});
                // The level 0x6100 + t is different in each thread, so a value leaking from one
                // conversion into another would show up in the comparison.
                std::vector<KX2CodecPropValue> back = KX2ParamUpdater::ToProps(p.get());
                // The size is tested first, so back[1] is read only when both properties came
                // back.
                if (back.size() != 2 || back[1].value.getU32Val() != 0x6100 + t ||
                    KX2ParamDebug::String(p.get()).find("High") == std::string::npos) {
                    ++failures[t];
                }
            }
        });
    }
    // All threads must have ended before the counters are read.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(std::vector<int>(failures.size(), 0), failures);
}

}  // namespace
