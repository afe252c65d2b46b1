// The property store: construction from capabilities, flags, changed marks
// and the dependency-aware update with its checks on the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

#include "common/KX2TestUtil.h"
#include "kx2host/android_host.h"
#include "params/KX2CodecCapabilities.h"
#include "params/KX2CodecPropStore.h"
#include "params/KX2PropId.h"

namespace kx2 {
namespace {

// Checks KX2CodecPropStore, which builds one descriptor per property from the capabilities and
// then tracks current values, output values, flags and changed marks. A plain update writes the
// value and marks the property with the index of the parameter that changed it. updateValue2 first
// runs the entry's conflict checker, then its updater, and judges the updater by the ids it
// reports and by the map it leaves behind. RuleFixture gives these rule tests a fresh
// four-property store, and build() must run before the store is used.
constexpr int kError = 6;  // ANDROID_LOG_ERROR

KX2Value U32(uint32_t v) { return KX2Value(std::vector<C2Value>{C2Value(v)}); }

// The range is 0 to 100 in steps of 1. It is there to be read back: a later test stores 5000
// through updateValue without being refused. The two rules are empty unless given, which makes the
// entry a plain property.
std::shared_ptr<KX2CodecCapDescriptor> MakeEntry(uint32_t id, uint32_t def,
                                                 std::vector<uint32_t> related = {},
                                                 KX2CapRule checker = {}, KX2CapRule updater = {}) {
    auto e = std::make_shared<KX2CodecCapDescriptor>();
    e->value = KX2CodecPropValue(id, U32(def));
    e->range = KX2PropRange(
        {C2FieldSupportedValues(C2Value::Primitive(uint32_t(0)), C2Value::Primitive(uint32_t(100)),
                                C2Value::Primitive(uint32_t(1)))});
    for (uint32_t r : related) e->dependencies.emplace(r, KX2CodecPropDepDescriptor());
    e->conflictChecker = std::move(checker);
    e->updater = std::move(updater);
    return e;
}

// Property 1 carries the rule under test and is tied to 1, 2 and 3; 2 and 3
// are plain properties; 4 is related to nothing.
class RuleFixture : public ::testing::Test {
  protected:
    // The related ids decide what the rules get to see. Property 1 is listed as related to itself
    // because an updater writes its own value through the same map, and without that entry it
    // would not find its descriptor.
    void build(KX2CapRule checker, KX2CapRule updater, std::vector<uint32_t> related = {1, 2, 3}) {
        caps.mPropCaps[1] = MakeEntry(1, 10, related, std::move(checker), std::move(updater));
        caps.mPropCaps[2] = MakeEntry(2, 20);
        caps.mPropCaps[3] = MakeEntry(3, 30);
        caps.mPropCaps[4] = MakeEntry(4, 40);
        // Built last, when all four entries are in place, since the store takes its properties
        // from the capabilities when it is constructed.
        store = std::make_unique<KX2CodecPropStore>(&caps);
    }
    // For ids 1 to 4 only, because getCurrentValue gives null for an id the store lacks.
    uint32_t current(uint32_t id) { return store->getCurrentValue(id)->getU32Val(); }

    // Declared before the store, so it is destroyed after it and the pointer handed to the store
    // stays valid for the store's whole life.
    KX2CodecCapabilities caps;
    std::unique_ptr<KX2CodecPropStore> store;
};

// Writes the new value into 1 and doubles it into 2.
void WriteOwnAndTwo(KX2CodecPropValue pv, KX2PropDescMap* map, std::vector<uint32_t>* out) {
    // Given 7, this leaves 7 in property 1 and 14 in property 2 and reports {1, 2}. Both lookups
    // are used unchecked, so the rule needs 1 and 2 among the related ids.
    const uint32_t v = pv.value.getU32Val();
    map->find(1)->second->current.value.setU32Val(v);
    // The list reports what was written. The store checks its length after the run, so each write
    // is paired with an append.
    out->push_back(1);
    map->find(2)->second->current.value.setU32Val(v * 2);
    out->push_back(2);
}

TEST(CodecPropStore, NullOrEmptyCapabilitiesGiveAnEmptyStore) {
    KX2CodecCapabilities empty;
    // The casts give both elements the same pointer type, without which the loop could not deduce
    // its list.
    for (const KX2CodecCapabilities* caps : {static_cast<const KX2CodecCapabilities*>(nullptr),
                                             static_cast<const KX2CodecCapabilities*>(&empty)}) {
        KX2CodecPropStore store(caps);
        for (uint32_t id : {0u, 15u, 99u}) {
            EXPECT_FALSE(store.isValid(id));
            EXPECT_FALSE(store.isClientSet(id));
            EXPECT_FALSE(store.isCapsSet(id));
            EXPECT_FALSE(store.isDirty(id));
            EXPECT_EQ(store.getPropDescriptor(id), nullptr);
            EXPECT_EQ(store.getCurrentValue(id), nullptr);
            EXPECT_EQ(store.getCurrentRange(id), nullptr);
            EXPECT_EQ(store.getDefaultValue(id), nullptr);
            EXPECT_EQ(store.getDefaultRange(id), nullptr);
            // Setting a flag for an unknown id does nothing, and in particular does not create a
            // property.
            store.setClientSet(id, true);
            EXPECT_FALSE(store.isClientSet(id));
            EXPECT_EQ(store.updateValue(KX2CodecPropValue(id, U32(1)), 0xD2001000).first,
                      KX2_BAD_INDEX);
            auto result = store.updateValue2(KX2CodecPropValue(id, U32(1)), 0xD2001000);
            EXPECT_EQ(result.first, KX2_BAD_INDEX);
            EXPECT_TRUE(result.second.empty());
            EXPECT_EQ(store.updateOutputValue(KX2CodecPropValue(id, U32(1))), KX2_BAD_INDEX);
        }
    }
}

TEST(CodecPropStore, StartsFromTheEntriesAndSharesThem) {
    KX2CodecCapabilities caps;
    // The handle is kept so that the test can later compare it with the descriptor's caps and show
    // that the store shares the entry and has not cloned it.
    auto rate = MakeEntry(prop::FrameRate, 30);
    rate->isStatic = true;
    rate->enabledByDefault = true;
    caps.mPropCaps[prop::FrameRate] = rate;
    // Two entries with the same own id: one descriptor is left.
    caps.mPropCaps[prop::Bitrate] = MakeEntry(prop::Bitrate, 1);
    // The key is 200 but the value inside carries the bitrate's id. The store goes by the inner
    // id, so 200 is not valid below and both entries compete for Bitrate.
    caps.mPropCaps[200] = MakeEntry(prop::Bitrate, 2);
    caps.mPropCaps[prop::Profile] = nullptr;

    KX2CodecPropStore store(&caps);
    EXPECT_TRUE(store.isValid(prop::FrameRate));
    EXPECT_FALSE(store.isValid(200));
    EXPECT_FALSE(store.isValid(prop::Profile));
    ASSERT_TRUE(store.isValid(prop::Bitrate));
    // Which of the two entries wins is left open, so no code should depend on it.
    const uint32_t bitrate = store.getCurrentValue(prop::Bitrate)->getU32Val();
    EXPECT_TRUE(bitrate == 1 || bitrate == 2);

    KX2CodecPropDescriptor* d = store.getPropDescriptor(prop::FrameRate);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->caps, rate);
    EXPECT_EQ(d->current.id, prop::FrameRate);
    EXPECT_EQ(d->current.value.getU32Val(), 30u);
    // The output value starts as a copy of the same default and from then on is updated on its
    // own.
    EXPECT_EQ(d->output.getU32Val(), 30u);
    EXPECT_EQ(d->currentRange.values.size(), 1u);
    EXPECT_FALSE(d->clientSet || d->clientReadOnly || d->valueLocked || d->rangeLocked ||
                 d->required || d->strict);
    EXPECT_EQ(d->dirtyParam, 0u);
    EXPECT_TRUE(store.isStatic(prop::FrameRate));
    EXPECT_FALSE(store.isVolatile(prop::FrameRate));
    EXPECT_TRUE(store.isEnabledByDefault(prop::FrameRate));
    EXPECT_TRUE(store.isCapsSet(prop::FrameRate));

    // Two flags are set and the other four must stay false, so a setter that touched its
    // neighbour's flag would be caught.
    store.setClientSet(prop::FrameRate, true);
    store.setClientReadOnly(prop::FrameRate, true);
    EXPECT_TRUE(store.isClientSet(prop::FrameRate));
    EXPECT_TRUE(store.isClientReadOnly(prop::FrameRate));
    EXPECT_FALSE(store.isValueLocked(prop::FrameRate));
    EXPECT_FALSE(store.isRangeLocked(prop::FrameRate));
    EXPECT_FALSE(store.isRequired(prop::FrameRate));
    EXPECT_FALSE(store.isStrict(prop::FrameRate));

    // Both queries return an empty result here even though the id is valid, so callers must be
    // ready for one.
    EXPECT_EQ(store.getBestEffortValue(KX2CodecPropValue(prop::FrameRate, U32(1))).type,
              KX2Value::kTypeEmpty);
    EXPECT_TRUE(store.getDependentRange(prop::FrameRate, prop::Bitrate).values.empty());
}

TEST(CodecPropStore, PlainUpdateMarksTheParameterUntilReset) {
    KX2CodecCapabilities caps;
    caps.mPropCaps[prop::Bitrate] = MakeEntry(prop::Bitrate, 100);
    caps.mPropCaps[prop::FrameRate] = MakeEntry(prop::FrameRate, 30);
    KX2CodecPropStore store(&caps);

    // The id the value travels with is not taken over; the stored one stays.
    auto result = store.updateValue(KX2CodecPropValue(prop::Bitrate, U32(5000)), 0xD2001000);
    EXPECT_EQ(result.first, KX2_OK);
    EXPECT_TRUE(result.second.empty());
    EXPECT_TRUE(store.isDirty(prop::Bitrate));
    EXPECT_EQ(store.getDirtyParam(prop::Bitrate), 0xD2001000u);
    EXPECT_FALSE(store.isDirty(prop::FrameRate));
    EXPECT_EQ(store.getCurrentValue(prop::Bitrate)->getU32Val(), 5000u);
    EXPECT_EQ(store.getPropDescriptor(prop::Bitrate)->current.id, prop::Bitrate);
    // The default stays the capability's.
    EXPECT_EQ(store.getDefaultValue(prop::Bitrate)->getU32Val(), 100u);
    EXPECT_EQ(store.getDefaultRange(prop::Bitrate)->values.size(), 1u);

    // Without an updater the dependency-aware update is the plain one.
    result = store.updateValue2(KX2CodecPropValue(prop::FrameRate, U32(60)), 0xC2002000);
    EXPECT_EQ(result.first, KX2_OK);
    EXPECT_EQ(store.getDirtyParam(prop::FrameRate), 0xC2002000u);
    EXPECT_EQ(store.getCurrentValue(prop::FrameRate)->getU32Val(), 60u);

    // This clears the marks and leaves the values alone: the bitrate is still 5000 at the end of
    // the test.
    store.resetDirtyFlags();
    EXPECT_FALSE(store.isDirty(prop::Bitrate));
    EXPECT_FALSE(store.isDirty(prop::FrameRate));
    EXPECT_EQ(store.getDirtyParam(prop::Bitrate), 0u);

    // The output value has a slot of its own. Writing 7 there leaves the current 5000 as it was.
    EXPECT_EQ(store.updateOutputValue(KX2CodecPropValue(prop::Bitrate, U32(7))), KX2_OK);
    EXPECT_EQ(store.getPropDescriptor(prop::Bitrate)->output.getU32Val(), 7u);
    EXPECT_EQ(store.getCurrentValue(prop::Bitrate)->getU32Val(), 5000u);
}

// The changed marks as a list (what collecting them walks) and the change
// count (what tells a reader its copy may be stale), also for ids outside the
// library's own range.
TEST(CodecPropStore, ChangedListAndChangeCountFollowTheUpdates) {
    KX2CodecCapabilities caps;
    caps.mPropCaps[prop::Bitrate] = MakeEntry(prop::Bitrate, 100);
    caps.mPropCaps[prop::FrameRate] = MakeEntry(prop::FrameRate, 30);
    caps.mPropCaps[500] = MakeEntry(500, 1);
    KX2CodecPropStore store(&caps);
    EXPECT_TRUE(store.dirtyProps().empty());
    EXPECT_EQ(store.ids().size(), 3u);
    // The starting number is not fixed by the test. Only differences from it have a meaning.
    uint64_t count = store.changeCount();

    // Three updates, one change: 500 goes from 1 to 2, the bitrate is set to the 100 it already
    // holds, and 500 is set to 2 again. An update that changes nothing still marks its property.
    store.updateValue(KX2CodecPropValue(500, U32(2)), 0x80008000);
    store.updateValue(KX2CodecPropValue(prop::Bitrate, U32(100)), 0xD2001000);
    // Marked again, by another parameter: listed once, with the last mark.
    store.updateValue(KX2CodecPropValue(500, U32(2)), 0x90008000);
    // The list is in the order of the first marking. Marking 500 a second time replaces its
    // parameter index but doesn't move it behind the bitrate.
    EXPECT_EQ(store.dirtyProps(), (std::vector<uint32_t>{500, prop::Bitrate}));
    EXPECT_EQ(store.getDirtyParam(500), 0x90008000u);
    EXPECT_EQ(store.getCurrentValue(500)->getU32Val(), 2u);
    // One value changed; the bitrate and the second mark kept theirs.
    EXPECT_EQ(store.changeCount(), count + 1);
    count = store.changeCount();

    // A value of another type is another value, even with the same bits.
    store.updateValue(KX2CodecPropValue(prop::Bitrate, KX2Value(C2Value(int32_t(100)))), 0);
    EXPECT_EQ(store.changeCount(), count + 1);
    // A mark of 0 leaves the property clean, and off the list.
    EXPECT_EQ(store.dirtyProps(), (std::vector<uint32_t>{500}));
    count = store.changeCount();
    // The output value started at the default of 30, so writing 30 is no change and writing 25 is
    // one.
    EXPECT_EQ(store.updateOutputValue(KX2CodecPropValue(prop::FrameRate, U32(30))), KX2_OK);
    EXPECT_EQ(store.changeCount(), count);
    EXPECT_EQ(store.updateOutputValue(KX2CodecPropValue(prop::FrameRate, U32(25))), KX2_OK);
    EXPECT_EQ(store.changeCount(), count + 1);

    store.resetDirtyFlags();
    EXPECT_TRUE(store.dirtyProps().empty());
    EXPECT_FALSE(store.isDirty(500));
    // The current value is still 30, since the output updates didn't touch it. The property is
    // marked all the same, and nothing from before the reset returns to the list.
    store.updateValue(KX2CodecPropValue(prop::FrameRate, U32(30)), 0xD2002000);
    EXPECT_EQ(store.dirtyProps(), (std::vector<uint32_t>{prop::FrameRate}));
}

TEST_F(RuleFixture, UpdaterWritesDependentsAndOnlyTheConfiguredPropertyIsMarked) {
    std::vector<size_t> mapSizes;
    // The rule captures a local by reference and is kept in the fixture's capabilities, so it may
    // run only while this test body is active.
    build({}, [&](KX2CodecPropValue pv, KX2PropDescMap* map, std::vector<uint32_t>* out) {
        mapSizes.push_back(map->size());
        WriteOwnAndTwo(pv, map, out);
    });
    auto result = store->updateValue2(KX2CodecPropValue(1, U32(7)), 0x52002003);
    EXPECT_EQ(result.first, KX2_OK);
    EXPECT_TRUE(result.second.empty());
    // One element means the updater ran once. The 3 is the number of related ids, so property 4
    // was not handed over.
    EXPECT_EQ(mapSizes, std::vector<size_t>{3});
    EXPECT_EQ(current(1), 7u);
    EXPECT_EQ(current(2), 14u);
    EXPECT_EQ(store->getDirtyParam(1), 0x52002003u);
    // Property 2 was written and reported too, but the mark goes only to the property the caller
    // configured.
    EXPECT_FALSE(store->isDirty(2));
    // Configuring a value doesn't set the client flag. That takes a separate setClientSet call.
    EXPECT_FALSE(store->isClientSet(1));
}

TEST_F(RuleFixture, RelatedPropertyTheStoreLacksIsHandedAsNull) {
    std::vector<bool> present;
    build({},
          [&](KX2CodecPropValue, KX2PropDescMap* map, std::vector<uint32_t>* out) {
              for (uint32_t id : {1u, 9u}) {
                  auto it = map->find(id);
                  // The test accepts both a missing key and a null descriptor as absent. An
                  // updater must therefore check before using a related property that the
                  // capabilities may not have.
                  present.push_back(it != map->end() && it->second != nullptr);
              }
              // Something has to be reported, because an empty list would make the update fail
              // with KX2_BAD_VALUE.
              out->push_back(1);
          },
          {1, 9});
    EXPECT_EQ(store->updateValue2(KX2CodecPropValue(1, U32(7)), 0x1).first, KX2_OK);
    EXPECT_EQ(present, (std::vector<bool>{true, false}));
}

TEST_F(RuleFixture, ARuleRunCountsAsAChange) {
    build({}, WriteOwnAndTwo);
    const uint64_t before = store->changeCount();
    // The rule writes the value the property already holds: still counted,
    // since it may have written any of its dependents.
    EXPECT_EQ(store->updateValue2(KX2CodecPropValue(1, U32(10)), 0x52000001).first, KX2_OK);
    // Only growth is required, so a reader should compare counts for being different and not
    // expect a step of one.
    EXPECT_GT(store->changeCount(), before);
    // 20 is twice 10 and also the value property 2 started with, so this run altered no value at
    // all and was counted even so.
    EXPECT_EQ(current(2), 20u);
    EXPECT_EQ(store->dirtyProps(), std::vector<uint32_t>{1});
}

TEST_F(RuleFixture, ConflictRefusesAndChangesNothing) {
    bool updaterRan = false;
    // A checker refuses by putting ids on its list, and an empty list means no conflict. The ids
    // are passed on to the caller as they are: 31 is neither related to property 1 nor in the
    // store.
    build(
        [](KX2CodecPropValue, KX2PropDescMap*, std::vector<uint32_t>* out) { out->push_back(31); },
        [&](KX2CodecPropValue pv, KX2PropDescMap* map, std::vector<uint32_t>* out) {
            updaterRan = true;
            WriteOwnAndTwo(pv, map, out);
        });
    kx2host::LogCapture log;
    const uint64_t before = store->changeCount();
    auto result = store->updateValue2(KX2CodecPropValue(1, U32(7)), 0x52002003);
    EXPECT_EQ(result.first, KX2_BAD_VALUE);
    EXPECT_EQ(result.second, std::vector<uint32_t>{31});
    // The check comes before the updater runs, which is why a refusal has nothing to undo: value,
    // mark and change count are as before.
    EXPECT_FALSE(updaterRan);
    EXPECT_EQ(current(1), 10u);
    EXPECT_FALSE(store->isDirty(1));
    EXPECT_EQ(store->changeCount(), before);
    EXPECT_TRUE(log.contains(kError, "KX2Prop", "Invalid value of dependent params"));
}

// What the store makes of an updater's report.
struct ReportCase {
    // Also used as the suffix of the test's name, so it must be unique in the list and made of
    // characters that a test name allows.
    const char* name;
    // What counts is the length, repeated ids included.
    std::vector<uint32_t> listed;  // ids the updater appends
    // Stands for a rule that reaches for a property it never declared as related.
    bool looksOutside;             // it inserts id 4 into the map
    // The expected status. It also decides whether property 1 should end up marked.
    KX2Status status;
    const char* message;  // the error logged, or null
};

// The test framework finds this by its name and argument type and prints the case by name in place
// of its raw bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// Each case runs as its own test with a new fixture, so what one updater leaves behind can't
// affect the next.
class UpdaterReport : public RuleFixture, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(UpdaterReport, IsChecked) {
    const ReportCase& c = GetParam();
    // The case is captured by reference, which holds because the framework keeps the parameter
    // alive for the whole test.
    build({}, [&c](KX2CodecPropValue pv, KX2PropDescMap* map, std::vector<uint32_t>* out) {
        map->find(1)->second->current.value.setU32Val(pv.value.getU32Val());
        // Indexing the map with a missing key inserts a null descriptor, so the map grows from 3
        // entries to 4. Property 4 itself is not touched; the extra key alone is enough for the
        // store to object.
        if (c.looksOutside) (*map)[4];
        *out = c.listed;
    });
    kx2host::LogCapture log;
    auto result = store->updateValue2(KX2CodecPropValue(1, U32(7)), 0x52002003);
    EXPECT_EQ(result.first, c.status);
    EXPECT_TRUE(result.second.empty());
    // What the updater wrote stays written, whatever the verdict.
    EXPECT_EQ(current(1), 7u);
    // A failed update therefore leaves a new value that carries no mark, and collecting the
    // changed properties would not show it.
    EXPECT_EQ(store->isDirty(1), c.status == KX2_OK);
    if (c.message)
        EXPECT_TRUE(log.contains(kError, "KX2Prop", c.message)) << c.message;
    else
        EXPECT_EQ(log.count(kError, nullptr, ""), 0u);
}

// With 3 related ids, reports of 1 and 4 entries pass, while 0 and 5 are refused with
// KX2_BAD_VALUE. The last case reports an acceptable single id, so its KX2_ERROR can come only
// from the key added to the map.
INSTANTIATE_TEST_SUITE_P(
    CodecPropStore, UpdaterReport,
    ::testing::Values(ReportCase{"Nothing",
                                 {},
                                 false,
                                 KX2_BAD_VALUE,
                                 "Number of properties updated = 0 && dependent param list = 3"},
                      ReportCase{"One", {1}, false, KX2_OK, nullptr},
                      ReportCase{"MapSizePlusOne", {1, 2, 3, 1}, false, KX2_OK, nullptr},
                      ReportCase{"TooMany",
                                 {1, 2, 3, 1, 2},
                                 false,
                                 KX2_BAD_VALUE,
                                 "Number of properties updated = 5 && dependent param list = 3"},
                      ReportCase{"OutsideDependencies",
                                 {1},
                                 true,
                                 KX2_ERROR,
                                 "Update modified non-dependent properties"}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

TEST(CodecPropStore, PrintFollowsTheLogBits) {
    KX2CodecCapabilities caps;
    caps.mPropCaps[prop::Bitrate] = MakeEntry(prop::Bitrate, 100);
    KX2CodecPropStore store(&caps);
    // Moves the current value away from the default of 100, so the printed 5 can't be mistaken for
    // the default.
    store.updateValue(KX2CodecPropValue(prop::Bitrate, U32(5)), 0xD2001000);

    // The masks and the capture are set up after the update and before print(), so the lines
    // looked for are those that print() writes.
    kx2test::ScopedMasks masks("3");
    kx2host::LogCapture log;
    store.print();
    EXPECT_TRUE(log.contains(3, "KX2Prop", "Prop: Bitrate Output::Bitrate "));
    EXPECT_TRUE(log.contains(3, "KX2Prop", "Current : 5 "));
}

}  // namespace
}  // namespace kx2
