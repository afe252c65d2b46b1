// The parameter helper over two declared parameters (a fixed and a flexible
// one): query into stack and heap parameters, config through setters with
// failures and changes, supported params and values, the reflector it
// feeds; and the work and component types' defaults.
#include <C2Component.h>
#include <C2Config.h>
#include <C2Work.h>
#include <gtest/gtest.h>
#include <util/C2InterfaceHelper.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Declares two parameters while it is constructed and leaves their current values in public
// members, so a test can compare what query and config return with what the helper holds. Each
// setter leaves a visible trace: heapMask follows from usage, and bitDepth becomes 8.
class TestHelper : public C2InterfaceHelper {
  public:
    explicit TestHelper(std::shared_ptr<C2ReflectorHelper> reflector)
        : C2InterfaceHelper(std::move(reflector)) {
        // The default also anchors the field references below: C2ParamField works out an offset
        // from a field's address inside its parameter, so both pointers must come from the same
        // instance.
        auto ion = std::make_shared<C2StoreIonUsageInfo>();
        // Supported values are given for usage and minAlignment but not for capacity, which is why
        // a later query about capacity ends in C2_NOT_FOUND although the parameter itself is
        // declared.
        EXPECT_EQ(declare(&mIon, "ion-usage")
                      .withDefault(ion)
                      .withField(C2ParamField(ion.get(), &ion->usage),
                                 C2FieldSupportedValues(true, {uint64_t(0), uint64_t(0xA)}))
                      .withField(C2ParamField(ion.get(), &ion->minAlignment),
                                 C2FieldSupportedValues(false, {uint32_t(4096)}))
                      .withSetter([](bool, C2StoreIonUsageInfo& v) {
                          // Derives the mask from the usage asked for: 0x2 gives 0x600 and 0 gives
                          // 0x2000000. A heapMask sent by the caller is overwritten, so the two
                          // fields change as a pair.
                          v.heapMask = v.usage ? 0x600 : 0x2000000;
                          return C2_OK;
                      })
                      .add(),
                  C2_OK);
        std::shared_ptr<C2StoreFlexiblePixelFormatDescriptorsInfo> formats =
            C2StoreFlexiblePixelFormatDescriptorsInfo::AllocShared(1);
        // Marks the default, so a test that still finds 7 knows no config has replaced it.
        formats->m.values[0].pixelFormat = 7;
        EXPECT_EQ(declare(&mFormats, "formats")
                      .withDefault(formats)
                      .withField(C2ParamField(formats.get(), &formats->m.values[0].bitDepth),
                                 C2FieldSupportedValues::Any<uint32_t>())
                      .withSetter([](bool, C2StoreFlexiblePixelFormatDescriptorsInfo& v) {
                          // The count must be tested first, because with zero elements values[0]
                          // would lie past the allocation.
                          if (v.flexCount() == 0) return C2_BAD_VALUE;
                          // A status other than C2_BAD_VALUE lets a test see which of several
                          // refusals config returns.
                          if (v.m.values[0].pixelFormat == 35) return C2_CORRUPTED;
                          v.m.values[0].bitDepth = 8;
                          return C2_OK;
                      })
                      .add(),
                  C2_OK);
        // A second declaration of one index is refused.
        auto again = std::make_shared<C2StoreIonUsageInfo>();
        // Starts null and must stay null, since a refused declaration may not fill the holder it
        // was given.
        std::shared_ptr<C2StoreIonUsageInfo> holder;
        EXPECT_EQ(declare(&holder, "again").withDefault(again).add(), C2_DUPLICATE);
        EXPECT_FALSE(holder);
    }

    std::shared_ptr<C2StoreIonUsageInfo> mIon;
    std::shared_ptr<C2StoreFlexiblePixelFormatDescriptorsInfo> mFormats;
};

TEST(C2InterfaceHelper, QueriesStackAndHeapParameters) {
    TestHelper h(std::make_shared<C2ReflectorHelper>());
    C2StoreIonUsageInfo ion;
    // Differs from the default 0, so the check after the query shows that the value was really
    // overwritten.
    ion.usage = 99;
    C2StreamPictureSizeInfo::output unknown(0u, 5, 6);
    std::vector<std::unique_ptr<C2Param>> heap;
    // Mixes a declared parameter, an undeclared one and a null entry. C2_BAD_INDEX for the
    // undeclared one does not stop the rest: ion is still filled and the heap result is still
    // delivered.
    EXPECT_EQ(h.query({&ion, &unknown, nullptr},
                      {C2StoreFlexiblePixelFormatDescriptorsInfo::PARAM_TYPE}, C2_MAY_BLOCK, &heap),
              C2_BAD_INDEX);
    EXPECT_EQ(ion.usage, 0u);
    // The single status cannot say which parameter went unanswered; the invalidated header can.
    EXPECT_FALSE(unknown.isValid());
    ASSERT_EQ(heap.size(), 1u);
    auto* f = C2StoreFlexiblePixelFormatDescriptorsInfo::From(heap[0].get());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->flexCount(), 1u);
    EXPECT_EQ(f->m.values[0].pixelFormat, 7u);

    // A stack parameter too small for the current value is not written.
    auto empty = C2StoreFlexiblePixelFormatDescriptorsInfo::AllocUnique(0);
    // The buffer has room for zero elements while the stored value has one, so the size check must
    // fail before anything is copied.
    EXPECT_EQ(h.query({empty.get()}, {}, C2_MAY_BLOCK, nullptr), C2_NO_MEMORY);
    EXPECT_FALSE(empty->isValid());
    // Heap indices need a vector.
    EXPECT_EQ(h.query({}, {C2StoreIonUsageInfo::PARAM_TYPE}, C2_MAY_BLOCK, nullptr), C2_BAD_VALUE);
}

TEST(C2InterfaceHelper, ConfigRunsSettersAndReportsRefusals) {
    TestHelper h(std::make_shared<C2ReflectorHelper>());
    C2StoreIonUsageInfo ion;
    ion.usage = 0x2;
    auto bad = C2StoreFlexiblePixelFormatDescriptorsInfo::AllocUnique(1);
    bad->m.values[0].pixelFormat = 35;
    auto none = C2StoreFlexiblePixelFormatDescriptorsInfo::AllocUnique(0);
    C2StreamPictureSizeInfo::output unknown(0u, 5, 6);
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    std::vector<std::shared_ptr<C2Param>> changes;
    // The returned status is the setter's refusal of bad; the failures of none and unknown, later
    // in the list, do not replace it. The argument true asks for accepted values to be written
    // back to the caller.
    EXPECT_EQ(
        h.config({&ion, bad.get(), none.get(), &unknown}, C2_MAY_BLOCK, &failures, true, &changes),
        C2_CORRUPTED);
    // The accepted one is applied, written back and reported as a change.
    EXPECT_EQ(ion.heapMask, 0x600);
    EXPECT_EQ(h.mIon->heapMask, 0x600);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(uint32_t(changes[0]->index()), uint32_t(C2StoreIonUsageInfo::PARAM_TYPE));
    // The refused ones keep the current value.
    EXPECT_EQ(h.mFormats->m.values[0].pixelFormat, 7u);
    ASSERT_EQ(failures.size(), 3u);
    // Failures keep the order of the parameters passed. The setter's C2_CORRUPTED is listed as
    // BAD_VALUE, so the exact status shows only in what config returns.
    EXPECT_EQ(failures[0]->failure, C2SettingResult::BAD_VALUE);
    EXPECT_EQ(failures[1]->failure, C2SettingResult::BAD_VALUE);
    EXPECT_EQ(failures[2]->failure, C2SettingResult::BAD_INDEX);
    EXPECT_EQ(uint32_t(failures[2]->field.paramOrField.index()), uint32_t(unknown.index()));

    // A parameter with the right index but a size of another type is malformed.
    auto shortIon = C2Param::Alloc(12, C2StoreIonUsageInfo::PARAM_TYPE);
    // Twelve bytes are the 8-byte header and one 32-bit word, too short for the struct's five
    // fields. A null failures list is accepted.
    EXPECT_EQ(h.config({shortIon.get()}, C2_MAY_BLOCK, nullptr), C2_BAD_VALUE);

    // Without updateParams the caller's parameter keeps what it asked for.
    auto good = C2StoreFlexiblePixelFormatDescriptorsInfo::AllocUnique(1);
    good->m.values[0].pixelFormat = 9;
    // Pixel format 9 with one element passes both refusals in the setter, so the stored bitDepth
    // becomes 8 while the caller's copy stays 0.
    EXPECT_EQ(h.config({good.get()}, C2_MAY_BLOCK, nullptr, false), C2_OK);
    EXPECT_EQ(good->m.values[0].bitDepth, 0u);
    EXPECT_EQ(h.mFormats->m.values[0].bitDepth, 8u);
    EXPECT_EQ(h.mFormats->m.values[0].pixelFormat, 9u);
}

TEST(C2InterfaceHelper, SupportedParamsValuesAndReflector) {
    auto reflector = std::make_shared<C2ReflectorHelper>();
    TestHelper h(reflector);
    std::vector<std::shared_ptr<C2ParamDescriptor>> params;
    EXPECT_EQ(h.querySupportedParams(nullptr), C2_BAD_VALUE);
    ASSERT_EQ(h.querySupportedParams(&params), C2_OK);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0]->name(), "ion-usage");
    EXPECT_EQ(uint32_t(params[1]->index()), 0xE0014005u);

    C2StoreIonUsageInfo ion;
    auto f = C2StoreFlexiblePixelFormatDescriptorsInfo::AllocUnique(1);
    std::vector<C2FieldSupportedValuesQuery> q = {
        C2FieldSupportedValuesQuery::Possible(C2ParamField(&ion, &ion.usage)),
        C2FieldSupportedValuesQuery::Current(C2ParamField(&ion, &ion.minAlignment)),
        C2FieldSupportedValuesQuery::Possible(C2ParamField(f.get(), &f->m.values[0].bitDepth)),
        C2FieldSupportedValuesQuery::Possible(C2ParamField(&ion, &ion.capacity)),
        C2FieldSupportedValuesQuery::Possible(C2ParamField(0xD2001800, 8, 4)),
    };
    // The overall status is that of the first query that fails, the one for capacity. The queries
    // are still answered one by one, so each status has to be read separately.
    EXPECT_EQ(h.querySupportedValues(q, C2_MAY_BLOCK), C2_NOT_FOUND);
    EXPECT_EQ(q[0].status, C2_OK);
    EXPECT_EQ(q[0].values.type, C2FieldSupportedValues::FLAGS);
    ASSERT_EQ(q[0].values.values.size(), 2u);
    EXPECT_EQ(q[0].values.values[1].u64, 0xAu);
    EXPECT_EQ(q[1].status, C2_OK);
    EXPECT_EQ(q[1].values.values[0].u32, 4096u);
    EXPECT_EQ(q[2].status, C2_OK);
    // A field declared with Any is reported as a range, not as a list of values.
    EXPECT_EQ(q[2].values.type, C2FieldSupportedValues::RANGE);
    EXPECT_EQ(q[3].status, C2_NOT_FOUND);
    EXPECT_EQ(q[4].status, C2_BAD_INDEX);

    std::unique_ptr<C2StructDescriptor> d = reflector->describe(kParamIndexStoreIonUsage);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->numFields(), 5u);
    // A flexible struct is looked up with bit 0x10000 set, the same bit that makes the core part
    // of 0xE0014005 read 0x14005.
    EXPECT_TRUE(reflector->describe(0x10000u | kParamIndexFlexiblePixelFormatDescriptors));
    EXPECT_FALSE(reflector->describe(kParamIndexPictureSize));
}

TEST(C2InterfaceHelper, ConcurrentConfigAndQueryAreSerialised) {
    TestHelper h(std::make_shared<C2ReflectorHelper>());
    std::thread writer([&h] {
        for (int i = 0; i < 200; ++i) {
            C2StoreIonUsageInfo ion;
            ion.usage = (i & 1) ? 0x2 : 0;
            h.config({&ion}, C2_MAY_BLOCK, nullptr);
        }
    });
    for (int i = 0; i < 200; ++i) {
        C2StoreIonUsageInfo ion;
        ASSERT_EQ(h.query({&ion}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
        // A setter changes usage and heapMask together, so a query may see only matching pairs.
        // Usage 0x2 with mask 0x2000000 would mean it read between the two writes. Usage 0 with
        // mask 0 is the default before the first config.
        EXPECT_TRUE((ion.usage == 0 && (ion.heapMask == 0 || ion.heapMask == 0x2000000)) ||
                    (ion.usage == 0x2 && ion.heapMask == 0x600));
    }
    // The thread holds h by reference, so it must end before h goes out of scope.
    writer.join();
}

TEST(C2WorkTypes, DefaultsAndEnumerations) {
    C2Work work;
    EXPECT_EQ(work.result, C2_OK);
    EXPECT_EQ(work.workletsProcessed, 0u);
    EXPECT_EQ(uint32_t(work.input.flags), 0u);
    EXPECT_EQ(work.input.ordinal.frameIndex.peeku(), 0u);
    work.worklets.push_back(std::make_unique<C2Worklet>());
    EXPECT_EQ(work.worklets.front()->component, 0u);
    EXPECT_EQ(uint32_t(C2FrameData::FLAG_CODEC_CONFIG), 0x80000000u);
    EXPECT_EQ(uint32_t(C2FrameData::FLAG_END_OF_STREAM), 0x2u);
    EXPECT_EQ(uint32_t(C2Component::KIND_DECODER), 1u);
    EXPECT_EQ(uint32_t(C2Component::KIND_ENCODER), 2u);
    EXPECT_EQ(uint32_t(C2Component::DOMAIN_VIDEO), 1u);
    // The component enumerations are reflectable, as the kind and domain
    // parameters publish them.
    C2FieldDescriptor::NamedValuesType kinds =
        C2FieldDescriptor::namedValuesFor(C2Component::kind_t());
    ASSERT_EQ(kinds.size(), 3u);
    EXPECT_EQ(kinds[1].first, "KIND_DECODER");
    C2ComponentKindSetting kind;
    // 0xA0000804 is 0x80000000 for a setting, 0x20000000 for global and 0x804 for the core index.
    EXPECT_EQ(uint32_t(kind.index()), 0xA0000804u);
}

}  // namespace
