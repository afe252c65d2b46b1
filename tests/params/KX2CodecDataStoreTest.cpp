// The data store: values by property id and by whole parameter, and a
// subclass that keeps the values elsewhere.
#include <C2Config.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "common/KX2TestUtil.h"
#include "params/KX2CodecCapabilities.h"
#include "params/KX2CodecDataStore.h"
#include "params/KX2PropId.h"

namespace kx2 {
namespace {

// Checks KX2CodecDataStore, which keeps a value for each property id and also takes and returns
// whole C2 parameters. The fixture supplies capabilities with a width of 1920 and a height of
// 1080, and a store built on them starts from these defaults. Setting a parameter splits it into
// property values and getting one puts it together again, so the tests write by one route and read
// by the other. ExternalStore replaces the access by id and shows that the parameter operations go
// through those two virtual methods.
KX2Value U32(uint32_t v) { return KX2Value(std::vector<C2Value>{C2Value(v)}); }

std::shared_ptr<KX2CodecCapDescriptor> MakeEntry(uint32_t id, uint32_t def) {
    auto e = std::make_shared<KX2CodecCapDescriptor>();
    e->value = KX2CodecPropValue(id, U32(def));
    return e;
}

class DataStoreTest : public ::testing::Test {
  protected:
    // Only the input size is present. Later tests rely on the output size having no entries.
    DataStoreTest() {
        caps.mPropCaps[prop::InputPortWidth] = MakeEntry(prop::InputPortWidth, 1920);
        caps.mPropCaps[prop::InputPortHeight] = MakeEntry(prop::InputPortHeight, 1080);
    }
    KX2CodecCapabilities caps;
};

TEST_F(DataStoreTest, ValuesByIdStartFromTheDefaults) {
    KX2CodecDataStore store(&caps);
    // The cast picks the overload that takes a property id over the one that takes a
    // C2Param::Index.
    auto got = store.get(uint32_t(prop::InputPortWidth));
    EXPECT_EQ(got.first, KX2_OK);
    EXPECT_EQ(got.second.getU32Val(), 1920u);

    EXPECT_EQ(store.set(prop::InputPortWidth, U32(1280)), KX2_OK);
    EXPECT_EQ(store.get(uint32_t(prop::InputPortWidth)).second.getU32Val(), 1280u);

    // The store never grows.
    EXPECT_EQ(store.set(200, U32(1)), KX2_BAD_INDEX);
    got = store.get(uint32_t(200));
    EXPECT_EQ(got.first, KX2_BAD_INDEX);
    EXPECT_EQ(got.second.type, KX2Value::kTypeEmpty);

    // Null capabilities are accepted and give a store with no properties, so even an id known
    // elsewhere is a bad index.
    KX2CodecDataStore empty(nullptr);
    EXPECT_EQ(empty.get(uint32_t(prop::InputPortWidth)).first, KX2_BAD_INDEX);
}

TEST_F(DataStoreTest, WholeParametersGoThroughTheMap) {
    KX2CodecDataStore store(&caps);
    C2StreamPictureSizeInfo::input size(0u, 640u, 480u);
    EXPECT_EQ(store.set(&size), KX2_OK);
    EXPECT_EQ(store.get(uint32_t(prop::InputPortWidth)).second.getU32Val(), 640u);
    EXPECT_EQ(store.get(uint32_t(prop::InputPortHeight)).second.getU32Val(), 480u);

    auto param = store.get(C2Param::Index(0xC2001800));
    EXPECT_EQ(param.first, KX2_OK);
    ASSERT_NE(param.second, nullptr);
    // The index is asserted before the static_cast below, which checks nothing by itself.
    ASSERT_EQ(param.second->index(), 0xC2001800u);
    const auto* back = static_cast<const C2StreamPictureSizeInfo::input*>(param.second.get());
    EXPECT_EQ(back->width, 640u);
    EXPECT_EQ(back->height, 480u);

    // Fields whose property the store lacks stay zero.
    auto output = store.get(C2Param::Index(0xD2001800));
    // A parameter the map knows is still built when none of its properties are stored, so the
    // status is KX2_OK and not a bad index.
    EXPECT_EQ(output.first, KX2_OK);
    ASSERT_NE(output.second, nullptr);
    EXPECT_EQ(static_cast<const C2StreamPictureSizeInfo::output*>(output.second.get())->width, 0u);
}

TEST_F(DataStoreTest, UnknownParametersChangeNothing) {
    KX2CodecDataStore store(&caps);
    auto param = store.get(C2Param::Index(0xE2001800));
    EXPECT_EQ(param.first, KX2_BAD_INDEX);
    EXPECT_EQ(param.second, nullptr);

    C2StreamPictureSizeInfo::input size(0u, 640u, 480u);
    C2Param* raw = &size;
    // Only the index in the header is overwritten. The size and the fields stay as they were, so
    // the refusal must come from the index being unknown to the map.
    _C2ParamInspector::SetIndex(*raw, 0xE2001800);
    EXPECT_EQ(store.set(raw), KX2_BAD_INDEX);
    EXPECT_EQ(store.set(nullptr), KX2_BAD_INDEX);
    // Still the default and not 640, so a refused parameter leaves no partial write behind.
    EXPECT_EQ(store.get(uint32_t(prop::InputPortWidth)).second.getU32Val(), 1920u);
}

// Values kept in a map of the subclass's own: the parameter operations use it.
class ExternalStore : public KX2CodecDataStore {
  public:
    using KX2CodecDataStore::get;
    using KX2CodecDataStore::set;
    // The base gets no capabilities and holds nothing, so whatever is read back must come from the
    // map below. The using declarations keep the parameter overloads visible, which the two
    // overrides would otherwise hide.
    ExternalStore() : KX2CodecDataStore(nullptr) {}
    std::pair<KX2Status, KX2Value> get(uint32_t id) const override {
        auto it = values.find(id);
        return it == values.end() ? std::make_pair(KX2_BAD_INDEX, KX2Value())
                                  : std::make_pair(KX2_OK, it->second);
    }
    // Unlike the base, this accepts an id it has not seen before, which is how the output size
    // gets stored without any capabilities.
    KX2Status set(uint32_t id, KX2Value value) override {
        values[id] = std::move(value);
        return KX2_OK;
    }
    std::map<uint32_t, KX2Value> values;
};

TEST(CodecDataStore, SubclassDecidesWhereValuesLive) {
    ExternalStore store;
    C2StreamPictureSizeInfo::output size(0u, 3840u, 2160u);
    EXPECT_EQ(store.set(&size), KX2_OK);
    ASSERT_EQ(store.values.size(), 2u);
    EXPECT_EQ(store.values.at(prop::OutputPortWidth).getU32Val(), 3840u);
    auto param = store.get(C2Param::Index(0xD2001800));
    ASSERT_NE(param.second, nullptr);
    EXPECT_EQ(static_cast<const C2StreamPictureSizeInfo::output*>(param.second.get())->height,
              2160u);
}

}  // namespace
}  // namespace kx2
