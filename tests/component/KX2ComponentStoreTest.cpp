// The store over the test codecs: its listing, component and interface
// creation with one id sequence, its two parameters, its reflector and its
// deleter; and the factory of the exported entry points.
#include <C2Component.h>
#include <C2Config.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <log/log.h>

#include <memory>
#include <string>
#include <vector>

#include "component/KX2ComponentFactory.h"
#include "component/KX2ComponentRegistry.h"
#include "component/KX2ComponentStore.h"
#include "component/KX2TestCodec.h"
#include "kx2host/android_host.h"
#include "params/KX2CodecCapabilities.h"

namespace {

using kx2::KX2ComponentStore;

// The store, made with the test codecs' capability tables when this process
// makes it here.
std::shared_ptr<KX2ComponentStore> TestStore() {
    // Initialised once, on the first call, and held until the process ends. The test codecs are in
    // place only while the lambda runs, so the store has to take their capability tables inside
    // Get().
    static std::shared_ptr<KX2ComponentStore> sStore = [] {
        kx2test::ScopedTestCodecs codecs;
        return KX2ComponentStore::Get();
    }();
    return sStore;
}

// A macro because both ASSERT_TRUE and GTEST_SKIP must return from the test itself, and because it
// declares the store variable there. The null output makes the lookup a mere probe that reports
// whether the name has capabilities.
#define REQUIRE_STORE_WITH_CAPS(store)                                                    \
    std::shared_ptr<KX2ComponentStore> store = TestStore();                               \
    ASSERT_TRUE(store);                                                                   \
    if (store->getCapabilitiesFor("c2.vor.avc.decoder", nullptr) != kx2::KX2_OK) {        \
        GTEST_SKIP() << "the store was made before without capabilities in this process"; \
    }

uint32_t IdOf(const std::shared_ptr<C2Component>& c) { return c->intf()->getId(); }

TEST(KX2ComponentStore, ListsTheRegistryRowsAsTraits) {
    std::shared_ptr<KX2ComponentStore> store = TestStore();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->getName(), "vor.c2.store");
    EXPECT_EQ(KX2ComponentStore::Get(), store);
    auto traits = store->listComponents();
    ASSERT_EQ(traits.size(), 20u);
    // The registry is walked in step with the listing, so this checks order as well as content:
    // trait number n must describe row number n.
    auto row = kx2::KX2ComponentRegistry::mMap.begin();
    for (const auto& t : traits) {
        SCOPED_TRACE(row->first);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->name, row->first);
        EXPECT_EQ(t->domain, C2Component::DOMAIN_VIDEO);
        EXPECT_EQ(t->kind, row->second.kind == kx2::ComponentKind::DECODER
                               ? C2Component::KIND_DECODER
                               : C2Component::KIND_ENCODER);
        EXPECT_EQ(t->rank, 256u);
        EXPECT_EQ(t->mediaType, row->second.mime);
        EXPECT_TRUE(t->aliases.empty());
        ++row;
    }
    EXPECT_EQ(traits.front()->name, "OMX.tarn.video.decoder.avc");
    EXPECT_EQ(traits.front()->mediaType, "video/avc");
    EXPECT_EQ(traits.back()->name, "c2.vor.vp9.decoder.secure");
    // The listing is a copy: changing it changes nothing in the store.
    traits.clear();
    // Only the caller's vector was cleared; a second listing has to come back complete.
    EXPECT_EQ(store->listComponents().size(), 20u);
}

TEST(KX2ComponentStore, ComponentsAndInterfacesShareOneIdSequence) {
    REQUIRE_STORE_WITH_CAPS(store);
    kx2host::LogCapture log;

    // A null output pointer is refused before anything is created.
    EXPECT_EQ(store->createComponent("c2.vor.avc.decoder", nullptr), C2_BAD_VALUE);
    EXPECT_EQ(store->createInterface("c2.vor.avc.decoder", nullptr), C2_BAD_VALUE);

    std::shared_ptr<C2ComponentInterface> intf;
    ASSERT_EQ(store->createInterface("c2.vor.hevc.encoder", &intf), C2_OK);
    ASSERT_TRUE(intf);
    EXPECT_EQ(intf->getName(), "c2.vor.hevc.encoder");
    // Other tests in the process may have used the same store already, so later ids are checked
    // relative to this one and not as fixed numbers.
    const uint32_t first = intf->getId();

    // Unknown names empty the output and take no id.
    std::shared_ptr<C2Component> comp;
    ASSERT_EQ(store->createComponent("c2.vor.avc.decoder", &comp), C2_OK);
    // Keeps the decoder alive, since the failing call below empties comp, and its id is still
    // needed for the comparison.
    std::shared_ptr<C2Component> held = comp;
    EXPECT_EQ(store->createComponent("c2.vor.av1.decoder", &comp), C2_NOT_FOUND);
    EXPECT_FALSE(comp);
    // Starts out non-null so that the emptying can be seen. The lookup is case sensitive, so the
    // upper-case name is not found.
    std::shared_ptr<C2ComponentInterface> intf2 = intf;
    EXPECT_EQ(store->createInterface("C2.VOR.AVC.DECODER", &intf2), C2_NOT_FOUND);
    EXPECT_FALSE(intf2);

    ASSERT_EQ(store->createInterface("OMX.tarn.video.decoder.vp9", &intf2), C2_OK);
    ASSERT_EQ(store->createComponent("c2.vor.vp8.encoder", &comp), C2_OK);
    // The decoder came second, so it has first + 1. The two unknown names took no number, so the
    // interface after them has first + 2 and the last component first + 3.
    EXPECT_EQ(IdOf(held), first + 1);
    EXPECT_EQ(intf2->getId(), first + 2);
    EXPECT_EQ(IdOf(comp), first + 3);
    EXPECT_EQ(comp->intf()->getName(), "c2.vor.vp8.encoder");

    EXPECT_TRUE(
        log.contains(ANDROID_LOG_INFO, "KX2CompStore",
                     "Created interface(c2.vor.hevc.encoder) id(" + std::to_string(first) + ")"));
    EXPECT_TRUE(log.contains(
        ANDROID_LOG_INFO, "KX2CompStore",
        "Created component(c2.vor.vp8.encoder) id(" + std::to_string(first + 3) + ")"));
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2CompStore",
                             "createComponent: invalid component handle passed !"));

    // Components go through the store's deleter.
    log.clear();
    // comp holds the only reference, so the reset runs the deleter at once. The log was cleared
    // first so that the match can only come from this deletion.
    comp.reset();
    EXPECT_TRUE(log.contains(
        ANDROID_LOG_INFO, "KX2CompStore",
        "Deleting component(c2.vor.vp8.encoder) id(" + std::to_string(first + 3) + ")"));
}

TEST(KX2ComponentStore, InterfacesGetTheCachedCapabilities) {
    REQUIRE_STORE_WITH_CAPS(store);
    std::shared_ptr<kx2::KX2CodecCapabilities> a, b;
    // Two names with the same codec and direction are looked up on purpose, to show that tables
    // are not shared between rows.
    ASSERT_EQ(store->getCapabilitiesFor("c2.vor.avc.decoder", &a), kx2::KX2_OK);
    ASSERT_EQ(store->getCapabilitiesFor("OMX.tarn.video.decoder.avc", &b), kx2::KX2_OK);
    // Every row has a table of its own.
    EXPECT_NE(a, b);
    EXPECT_FALSE(a->mSupportedC2Params.empty());

    std::shared_ptr<C2ComponentInterface> intf;
    ASSERT_EQ(store->createInterface("c2.vor.avc.decoder", &intf), C2_OK);
    std::vector<std::shared_ptr<C2ParamDescriptor>> params;
    ASSERT_EQ(intf->querySupportedParams_nb(&params), C2_OK);
    // The interface must offer as many parameters as the cached table describes, which ties what
    // createInterface hands out to the table fetched above.
    EXPECT_EQ(params.size(), a->mSupportedC2ParamDesc.size());

    kx2host::LogCapture log;
    // Starts as a, because a failed capability lookup leaves the output as it was. This differs
    // from createComponent and createInterface, which empty theirs.
    std::shared_ptr<kx2::KX2CodecCapabilities> none = a;
    EXPECT_EQ(store->getCapabilitiesFor("c2.vor.av1.decoder", &none), kx2::KX2_NOT_FOUND);
    EXPECT_EQ(none, a);
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2CompStore",
                             "getCapabilitiesFor: could not find caps for component "
                             "c2.vor.av1.decoder"));
}

// Either of the bits 0x2 and 0x8 selects heap mask 0x600 with allocation flags, and 0xA has both.
// 0x5 sets only bits 0x1 and 0x4, so it is treated like 0x0. Capacity is kept as given, and the
// alignment is 4096 in every case.
TEST(KX2ComponentStore, IonUsageFollowsTheProtectedBits) {
    std::shared_ptr<KX2ComponentStore> store = TestStore();
    ASSERT_TRUE(store);
    struct Case {
        uint64_t usage;
        int32_t heapMask;
        uint32_t allocFlags;
    };
    const Case cases[] = {
        {0x2, 0x600, 0x80040000}, {0x8, 0x600, 0x80040000}, {0xA, 0x600, 0x80040000},
        {0x0, 0x2000000, 0},      {0x5, 0x2000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usage);
        C2StoreIonUsageInfo ion;
        ion.usage = c.usage;
        ion.capacity = 8192;
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        // The call derives the heap mask and flags from usage and writes them back into ion, which
        // is why ion is passed by pointer and checked again at the end.
        ASSERT_EQ(store->config_sm({&ion}, &failures), C2_OK);
        EXPECT_TRUE(failures.empty());
        // A fresh struct, so the values compared come from the store and not from the parameter
        // just configured.
        C2StoreIonUsageInfo back;
        ASSERT_EQ(store->query_sm({&back}, {}, nullptr), C2_OK);
        EXPECT_EQ(back.usage, c.usage);
        EXPECT_EQ(back.capacity, 8192u);
        EXPECT_EQ(back.heapMask, c.heapMask);
        // The field is signed and 0x80040000 has its top bit set, so it is converted before the
        // comparison.
        EXPECT_EQ(uint32_t(back.allocFlags), c.allocFlags);
        EXPECT_EQ(back.minAlignment, 4096u);
        // The caller's parameter is updated with what was applied.
        EXPECT_EQ(ion.heapMask, c.heapMask);
    }
}

TEST(KX2ComponentStore, DescribeColorFormatCases) {
    std::shared_ptr<KX2ComponentStore> store = TestStore();
    ASSERT_TRUE(store);
    typedef C2StoreFlexiblePixelFormatDescriptorsInfo Info;
    // Reads the setting back as a heap parameter. Anything but exactly one result of the right
    // type gives null, which the callers assert on. From() has verified the type, so the released
    // pointer can be cast, and the new unique_ptr takes over ownership.
    auto current = [&store]() -> std::unique_ptr<Info> {
        std::vector<std::unique_ptr<C2Param>> heap;
        EXPECT_EQ(store->query_sm({}, {Info::PARAM_TYPE}, &heap), C2_OK);
        if (heap.size() != 1 || Info::From(heap[0].get()) == nullptr) return nullptr;
        return std::unique_ptr<Info>(static_cast<Info*>(heap[0].release()));
    };
    // The default describes ORNYX_NV12, the other fields zero. The store
    // keeps what it was last configured with for the life of the process, so
    // the default is the value read before this test first configured it.
    static const std::unique_ptr<Info> sDefault = current();
    ASSERT_TRUE(sDefault);
    ASSERT_EQ(sDefault->flexCount(), 1u);
    EXPECT_EQ(sDefault->m.values[0].pixelFormat, 0x7FA30C04u);
    EXPECT_EQ(sDefault->m.values[0].bitDepth, 0u);
    // The store describes ORNYX_NV12 again once the cases are done.
    struct RestoreFormat {
        std::shared_ptr<KX2ComponentStore> store;
        ~RestoreFormat() {
            std::unique_ptr<Info> p = Info::AllocUnique(1);
            p->m.values[0].pixelFormat = 0x7FA30C04;
            std::vector<std::unique_ptr<C2SettingResult>> failures;
            EXPECT_EQ(store->config_sm({p.get()}, &failures), C2_OK);
        }
    } restore{store};

    struct Case {
        uint32_t format;
        c2_status_t status;
        uint32_t bitDepth, subsampling, layout;  // read back after the call
        uint32_t readFormat;
    };
    // The order matters, because each case starts from what the one before left. Every input has
    // bit depth 1 and subsampling 2. The first format overwrites them with 8 and 4 and sets layout
    // 3; the two refused formats must still read back those values. The last is accepted with the
    // caller's 1 and 2 intact.
    const Case cases[] = {
        {0x7FA30C04, C2_OK, 8, 4, 3, 0x7FA30C04},
        {35, C2_CORRUPTED, 8, 4, 3, 0x7FA30C04},   // refused: the current value stays
        {265, C2_CORRUPTED, 8, 4, 3, 0x7FA30C04},  // refused as well
        {0x32315659, C2_OK, 1, 2, 0, 0x32315659},  // not flexible: kept as given
    };
    kx2host::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::unique_ptr<Info> p = Info::AllocUnique(1);
        p->m.values[0].pixelFormat = c.format;
        p->m.values[0].bitDepth = 1;
        p->m.values[0].subsampling = C2Color::subsampling_t(2);
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        EXPECT_EQ(store->config_sm({p.get()}, &failures), c.status);
        // A refused format has to leave exactly one entry explaining the failure, and an accepted
        // one none.
        EXPECT_EQ(failures.size(), c.status == C2_OK ? 0u : 1u);
        std::unique_ptr<Info> back = current();
        ASSERT_TRUE(back);
        EXPECT_EQ(back->m.values[0].pixelFormat, c.readFormat);
        EXPECT_EQ(back->m.values[0].bitDepth, c.bitDepth);
        EXPECT_EQ(uint32_t(back->m.values[0].subsampling), c.subsampling);
        EXPECT_EQ(uint32_t(back->m.values[0].layout), c.layout);
    }
    // The log writes formats in hexadecimal, so decimal 35 appears as 23.
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2CompStore",
                             "color format 23(YUV420P) is not supported"));
    EXPECT_TRUE(log.contains(ANDROID_LOG_INFO, "KX2CompStore", "color format 32315659("));
}

TEST(KX2ComponentStore, MalformedStoreParametersAreRefusedUnread) {
    std::shared_ptr<KX2ComponentStore> store = TestStore();
    ASSERT_TRUE(store);
    typedef C2StoreFlexiblePixelFormatDescriptorsInfo Info;
    // An empty descriptor array has no first descriptor to look at.
    std::unique_ptr<Info> empty = Info::AllocUnique(0);
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    // The vector is not cleared afterwards, so this failure stays as entry 0 for the count below.
    EXPECT_EQ(store->config_sm({empty.get()}, &failures), C2_BAD_VALUE);
    // Parameters shorter than their struct, or with a partial element.
    std::unique_ptr<C2Param> shortIon = C2Param::Alloc(16, C2StoreIonUsageInfo::PARAM_TYPE);
    std::unique_ptr<C2Param> partial = C2Param::Alloc(8 + 20, Info::PARAM_TYPE);
    // Both parameters are bad, and each gets its own entry: the first does not stop the second
    // from being examined. With the earlier one that makes three, and entry 1 belongs to the short
    // ion parameter.
    EXPECT_EQ(store->config_sm({shortIon.get(), partial.get()}, &failures), C2_BAD_VALUE);
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[1]->failure, C2SettingResult::MISMATCH);
    // A query into a parameter too small for the answer leaves it unwritten.
    EXPECT_NE(store->query_sm({shortIon.get()}, {}, nullptr), C2_OK);
    EXPECT_FALSE(shortIon->isValid());
    std::vector<std::unique_ptr<C2Param>> heap;
    // A picture size belongs to a stream and not to the store, so its index is unknown here and
    // nothing is appended to the heap results.
    EXPECT_EQ(store->query_sm({}, {C2StreamPictureSizeInfo::output::PARAM_TYPE}, &heap),
              C2_BAD_INDEX);
    EXPECT_TRUE(heap.empty());
}

TEST(KX2ComponentStore, SupportedParamsValuesReflectorAndCopy) {
    std::shared_ptr<KX2ComponentStore> store = TestStore();
    ASSERT_TRUE(store);
    std::vector<std::shared_ptr<C2ParamDescriptor>> params;
    ASSERT_EQ(store->querySupportedParams_nb(&params), C2_OK);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0]->name(), "ion-usage");
    EXPECT_EQ(uint32_t(params[0]->index()), 0xE0004002u);
    EXPECT_EQ(params[1]->name(), "describe-color-format");
    EXPECT_EQ(uint32_t(params[1]->index()), 0xE0014005u);

    C2StoreIonUsageInfo ion;
    // The layout field lies in the flexible array, so one descriptor must be allocated for the
    // field query to have something to point at.
    std::unique_ptr<C2StoreFlexiblePixelFormatDescriptorsInfo> f =
        C2StoreFlexiblePixelFormatDescriptorsInfo::AllocUnique(1);
    std::vector<C2FieldSupportedValuesQuery> q = {
        C2FieldSupportedValuesQuery::Possible(C2ParamField(&ion, &ion.usage)),
        C2FieldSupportedValuesQuery::Possible(C2ParamField(&ion, &ion.capacity)),
        C2FieldSupportedValuesQuery::Current(C2ParamField(&ion, &ion.minAlignment)),
        C2FieldSupportedValuesQuery::Possible(C2ParamField(&ion, &ion.heapMask)),
        C2FieldSupportedValuesQuery::Possible(C2ParamField(f.get(), &f->m.values[0].layout)),
    };
    // Answers are written into the queries themselves, each with its own status, so q keeps the
    // order in which the fields were listed.
    ASSERT_EQ(store->querySupportedValues_sm(q), C2_OK);
    EXPECT_EQ(q[0].values.type, C2FieldSupportedValues::FLAGS);
    ASSERT_EQ(q[0].values.values.size(), 2u);
    EXPECT_EQ(q[0].values.values[0].u64, 0u);
    // The two usage bits, 0x2 and 0x8, are offered together as the single entry 0xA after the
    // leading 0.
    EXPECT_EQ(q[0].values.values[1].u64, 0xAu);
    EXPECT_EQ(q[1].values.type, C2FieldSupportedValues::RANGE);
    // The supported values are a union, so each check reads the member matching the field: u64 for
    // usage, u32 for capacity and i32 for the heap mask.
    EXPECT_EQ(q[1].values.range.max.u32, 0xFFFFFFFFu);
    EXPECT_EQ(q[1].values.range.step.u32, 4096u);
    EXPECT_EQ(q[2].values.type, C2FieldSupportedValues::VALUES);
    ASSERT_EQ(q[2].values.values.size(), 1u);
    EXPECT_EQ(q[2].values.values[0].u32, 4096u);
    EXPECT_EQ(q[3].values.range.min.i32, INT32_MIN);
    EXPECT_EQ(q[4].status, C2_OK);

    std::shared_ptr<C2ParamReflector> reflector = store->getParamReflector();
    ASSERT_TRUE(reflector);
    // The reflector is made once and shared; asking again must return the same object.
    EXPECT_EQ(store->getParamReflector(), reflector);
    // An index it does not know yields null and no empty descriptor.
    EXPECT_FALSE(reflector->describe(0x7FFF));
    std::unique_ptr<C2StructDescriptor> size = reflector->describe(kParamIndexPictureSize);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->numFields(), 2u);
    // The store's own parameters are not described through it.
    EXPECT_FALSE(reflector->describe(kParamIndexStoreIonUsage));

    EXPECT_EQ(store->copyBuffer(nullptr, nullptr), C2_OK);
}

TEST(KX2ComponentStore, DeleterIgnoresNull) {
    kx2host::LogCapture log;
    // The deleter logs the name and id of what it deletes, so it has to test for null before
    // reading them.
    kx2::KX2Component_deleter(nullptr);
    EXPECT_EQ(log.count(0, "KX2CompStore", "Deleting"), 0u);
}

// The factory the Codec2 framework finds in libkxcodec2.so itself (this
// binary links the library's static form; the shared library brings its own
// store, here without a device, so its components come without capabilities).
TEST(KX2ComponentFactory, AlwaysMakesTheAvcEncoderThroughTheStore) {
    void* lib = dlopen("libkxcodec2.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // dlsym returns an untyped pointer, so the casts must match the real signatures. The plain
    // names can be found only because the entry points are exported without C++ name mangling.
    auto create = reinterpret_cast<C2ComponentFactory::CreateCodec2FactoryFunc>(
        dlsym(lib, "CreateCodec2Factory"));
    auto destroy = reinterpret_cast<C2ComponentFactory::DestroyCodec2FactoryFunc>(
        dlsym(lib, "DestroyCodec2Factory"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(destroy, nullptr);
    C2ComponentFactory* factory = create();
    ASSERT_NE(factory, nullptr);
    int deleted = 0;
    std::shared_ptr<C2Component> comp;
    // Counts its own calls, so that the test can tell whether the factory handed it on to the
    // component.
    auto deleter = [&deleted](C2Component* c) {
        ++deleted;
        delete c;
    };
    // The caller's id 77 is not used: the component gets the next id of the store, as the
    // interface requested with 5 does below.
    ASSERT_EQ(factory->createComponent(77, &comp, deleter), C2_OK);
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->intf()->getName(), "c2.vor.avc.encoder");
    EXPECT_NE(comp->intf()->getId(), 77u);
    std::shared_ptr<C2ComponentInterface> intf;
    ASSERT_EQ(factory->createInterface(5, &intf, nullptr), C2_OK);
    ASSERT_TRUE(intf);
    EXPECT_EQ(intf->getName(), "c2.vor.avc.encoder");
    // Consecutive ids show that both came from the same store, one right after the other.
    EXPECT_EQ(intf->getId(), comp->intf()->getId() + 1);
    // Deletion happens when the last reference goes, so both are dropped before the count is
    // checked and before the factory is destroyed.
    comp.reset();
    intf.reset();
    // The store's deleter, not the caller's.
    EXPECT_EQ(deleted, 0);
    destroy(factory);
    // Only what the framework and a host program look for is exported.
    EXPECT_NE(dlsym(lib, "_ZN3kx217KX2ComponentStore3GetEv"), nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN3kx213updateLogLevelEv"), nullptr);
    // The library stays loaded: what it keeps for the process's life (its
    // tables, its store) stays reachable.
}

}  // namespace
