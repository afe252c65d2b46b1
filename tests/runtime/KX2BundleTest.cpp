/*
 * Tests a small key-value container whose items hold a number, a string or a shared payload
 * derived from Storable. Values go in through put under a string key and come back in two ways:
 * lookup returns an Item with typed reads that fall back to zero or an empty string, and get hands
 * out a payload if its class matches. The parameterized test covers the type codes one at a time.
 * The others follow replacement, payload lifetime, merging with copyTo, long or similar keys, and
 * the independence of copies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/KX2Bundle.h"

namespace {

using kx2::Bundle;
using Item = kx2::Bundle::Item;

// The payload the get tests ask for. The number makes separate instances easy to tell apart.
struct WorkList : Bundle::Storable {
    explicit WorkList(int n) : count(n) {}
    int count;
};

// A second payload class, there so that get can meet a valid payload of the wrong type.
struct OtherPayload : Bundle::Storable {
    std::string text = "other";
};

// Each value type lands under its own type code, and only the matching typed
// read gives the value back; every other read gives zero.
struct TypeCase {
    const char* name;
    std::function<void(Bundle&)> store;
    uint32_t type;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    const char* str;
};

// GoogleTest finds this function by argument lookup and prints the case name with it; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class BundleTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(BundleTypes, StoresUnderItsTypeCode) {
    const TypeCase& c = GetParam();
    Bundle b;
    c.store(b);
    Item item = b.lookup("k");
    EXPECT_EQ(c.type, item.type());
    EXPECT_EQ(c.i32, item.i32());
    EXPECT_EQ(c.u32, item.u32());
    EXPECT_EQ(c.i64, item.i64());
    EXPECT_EQ(c.u64, item.u64());
    EXPECT_EQ(std::string(c.str), item.str());
    // None of the stored values is a payload, so the payload read gives null in each case.
    EXPECT_EQ(nullptr, item.storable());
}

// Reads do not convert: -7 stored as int32 gives 0 when read as uint32 or int64. A KX2Status is
// stored as an int32, with KX2_BAD_ARG as -2, and a string literal lands as a string. The absent
// case stores nothing and reads as kNone. The last argument turns the case name into the test
// name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    AllScalars, BundleTypes,
    ::testing::Values(
        TypeCase{"int", [](Bundle& b) { b.put("k", -7); }, Item::kInt32, -7, 0, 0, 0, ""},
        TypeCase{"status", [](Bundle& b) { b.put("k", kx2::KX2_BAD_ARG); }, Item::kInt32, -2, 0, 0,
                 0, ""},
        TypeCase{"uint32", [](Bundle& b) { b.put("k", 7u); }, Item::kUInt32, 0, 7, 0, 0, ""},
        TypeCase{"int64", [](Bundle& b) { b.put("k", -(int64_t{1} << 40)); }, Item::kInt64, 0, 0,
                 -(int64_t{1} << 40), 0, ""},
        TypeCase{"uint64", [](Bundle& b) { b.put("k", uint64_t{1} << 63); }, Item::kUInt64, 0, 0, 0,
                 uint64_t{1} << 63, ""},
        TypeCase{"string", [](Bundle& b) { b.put("k", std::string("text")); }, Item::kString, 0, 0,
                 0, 0, "text"},
        TypeCase{"literal", [](Bundle& b) { b.put("k", "lit"); }, Item::kString, 0, 0, 0, 0, "lit"},
        TypeCase{"absent", [](Bundle&) {}, Item::kNone, 0, 0, 0, 0, ""}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST(BundleTest, PutReplacesAnEarlierItemOfAnyType) {
    Bundle b;
    ASSERT_EQ(kx2::KX2_OK, b.put("flags", uint64_t{1}));
    ASSERT_EQ(kx2::KX2_OK, b.put("flags", uint64_t{2}));
    EXPECT_EQ(1u, b.size());
    EXPECT_EQ(2u, b.lookup("flags").u64());

    ASSERT_EQ(kx2::KX2_OK, b.put("flags", std::string("now a string")));
    EXPECT_EQ(1u, b.size());
    EXPECT_EQ(Item::kString, b.lookup("flags").type());
    EXPECT_EQ("now a string", b.lookup("flags").str());
}

TEST(BundleTest, StringStopsAtFirstNul) {
    Bundle b;
    // The explicit length of 7 is needed to get the NUL into the std::string; the stored item then
    // ends before it.
    b.put("error-msg", std::string("abc\0def", 7));
    EXPECT_EQ(3u, b.lookup("error-msg").str().size());
    EXPECT_EQ("abc", b.lookup("error-msg").str());

    // The cut also happens for an Item made directly, so it does not depend on going through put.
    Item copy(Item(std::string("x\0y", 3)));
    EXPECT_EQ("x", copy.str());
}

TEST(BundleTest, GetRefusesWhatIsNotTheRequestedPayload) {
    Bundle b;
    b.put("status", kx2::KX2_OK);
    b.put("other", std::shared_ptr<OtherPayload>(new OtherPayload));

    // Preset in the output so that the loop can show that a refused get leaves the pointer alone.
    auto sentinel = std::make_shared<WorkList>(42);
    std::shared_ptr<WorkList> out = sentinel;

    struct Case {
        const char* key;
        std::shared_ptr<WorkList>* out;
        kx2::KX2Status expected;
    } cases[] = {
        {"status", &out, kx2::KX2_BAD_VALUE},  // a scalar
        {"other", &out, kx2::KX2_BAD_VALUE},   // a payload of another class
        {"absent", &out, kx2::KX2_BAD_INDEX},    {"status", nullptr, kx2::KX2_BAD_VALUE},
        {"absent", nullptr, kx2::KX2_BAD_VALUE},  // a null output wins over the key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.expected, b.get(c.key, c.out));
        EXPECT_EQ(sentinel, out);  // left as it was
    }
}

TEST(BundleTest, GetSharesThePayloadAndAnEmptyPointerReadsEmpty) {
    Bundle b;
    auto works = std::make_shared<WorkList>(3);
    b.put("work-list", works);
    // An empty pointer is a stored payload, not a missing key: the type is kStorable, get
    // succeeds, and the output is overwritten with null.
    b.put("empty", std::shared_ptr<WorkList>());

    std::shared_ptr<WorkList> out;
    ASSERT_EQ(kx2::KX2_OK, b.get("work-list", &out));
    EXPECT_EQ(works.get(), out.get());
    EXPECT_EQ(3, works.use_count());  // ours, the bundle's, the output

    out = std::make_shared<WorkList>(1);
    ASSERT_EQ(kx2::KX2_OK, b.get("empty", &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(Item::kStorable, b.lookup("empty").type());
}

TEST(BundleTest, PayloadLivesUntilBundleAndReceiversLetGo) {
    std::weak_ptr<WorkList> watch;
    std::shared_ptr<WorkList> received;
    {
        Bundle b;
        {
            auto works = std::make_shared<WorkList>(5);
            watch = works;
            b.put("work-list", works);
        }
        EXPECT_FALSE(watch.expired());  // the poster let go, the bundle holds it
        ASSERT_EQ(kx2::KX2_OK, b.get("work-list", &received));
    }
    EXPECT_FALSE(watch.expired());  // the bundle is gone, the receiver holds it
    received.reset();
    EXPECT_TRUE(watch.expired());

    // Replacing a payload releases the old one.
    Bundle b;
    auto works = std::make_shared<WorkList>(1);
    watch = works;
    b.put("work-list", works);
    // The test lets go first, which leaves the bundle as the last owner. Putting an int under the
    // same key must then destroy the payload.
    works.reset();
    b.put("work-list", 0);
    EXPECT_TRUE(watch.expired());
}

TEST(BundleTest, CopyToKeepsWhatTheDestinationHolds) {
    Bundle src;
    src.put("flags", uint64_t{2});
    src.put("timestamp", uint64_t{5});
    Bundle dst;
    dst.put("flags", uint64_t{1});

    // Of the two source keys, flags is already present and keeps its 1, while timestamp is added.
    // The source is not changed.
    src.copyTo(&dst);
    EXPECT_EQ(2u, dst.size());
    EXPECT_EQ(1u, dst.lookup("flags").u64());
    EXPECT_EQ(5u, dst.lookup("timestamp").u64());
    EXPECT_EQ(2u, src.lookup("flags").u64());

    // A null destination and the bundle itself are both accepted and change nothing.
    src.copyTo(nullptr);
    src.copyTo(&src);
    EXPECT_EQ(2u, src.size());
}

// More items than the bundle keeps in place, and keys too long for it:
// every key is still one entry, found by its exact bytes.
TEST(BundleTest, ManyItemsAndLongKeysAreKeptApart) {
    const std::string longKey(40, 'k');
    const std::vector<std::string> keys = {
        "flags", "flags2",      "f", "input-index",       "status", longKey,
        "a\0b",  longKey + "x", "",  std::string(23, 'k')};
    Bundle b;
    // Values start at 1 because a missing key reads as 0; with i alone the first key could be lost
    // unnoticed.
    for (size_t i = 0; i < keys.size(); ++i) b.put(keys[i], uint64_t(i + 1));
    ASSERT_EQ(keys.size(), b.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(i + 1, b.lookup(keys[i]).u64()) << i;
    }
    // Neither a prefix of a stored key nor a length between two stored ones may match: 24 times k
    // lies between the keys with 23 and 40.
    EXPECT_EQ(Item::kNone, b.lookup("flag").type());
    EXPECT_EQ(Item::kNone, b.lookup(std::string(24, 'k')).type());

    // Replaced where each one lives.
    b.put(longKey, uint64_t{100});
    b.put("flags", uint64_t{200});
    EXPECT_EQ(keys.size(), b.size());
    EXPECT_EQ(100u, b.lookup(longKey).u64());
    EXPECT_EQ(200u, b.lookup("flags").u64());

    Bundle copy(b);
    Bundle dst;
    dst.put(longKey + "x", uint64_t{7});
    // The destination already holds one of the keys with the value 7 and keeps it; the rest are
    // added, so the sizes end up equal.
    b.copyTo(&dst);
    EXPECT_EQ(keys.size(), dst.size());
    EXPECT_EQ(7u, dst.lookup(longKey + "x").u64());
    EXPECT_EQ(100u, copy.lookup(longKey).u64());
    EXPECT_EQ(3u, copy.lookup("f").u64());
}

TEST(BundleTest, CopiesOwnTheirStringsAndShareTheirPayloads) {
    auto works = std::make_shared<WorkList>(1);
    Bundle copy;
    {
        Bundle b;
        b.put("error-msg", std::string("message"));
        b.put("work-list", works);
        // One copy is made by assignment and one by construction, since these are separate code
        // paths. Changing the source afterwards must not reach the copy.
        copy = b;
        Bundle other(b);
        EXPECT_EQ("message", other.lookup("error-msg").str());
        b.put("error-msg", std::string("changed"));
        EXPECT_EQ("message", copy.lookup("error-msg").str());
    }
    // The source bundle is destroyed by now, so the string has to be the copy's own memory.
    EXPECT_EQ("message", copy.lookup("error-msg").str());
    std::shared_ptr<WorkList> out;
    ASSERT_EQ(kx2::KX2_OK, copy.get("work-list", &out));
    EXPECT_EQ(works.get(), out.get());

    // Items themselves: copy, move and assignment keep one owner per string.
    Item a(std::string("a"));
    Item b2(a);
    Item c(std::move(a));
    // A moved-from item reads as empty, which leaves the string with one owner and avoids a double
    // release.
    EXPECT_EQ(Item::kNone, a.type());
    b2 = c;
    // Overwrites the item b2 was copied from; b2 must still read "a".
    c = Item(7);
    EXPECT_EQ("a", b2.str());
    EXPECT_EQ(7, c.i32());
}

}  // namespace
