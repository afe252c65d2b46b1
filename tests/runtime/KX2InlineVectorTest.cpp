// The vector that keeps its first elements in place: what it holds must not
// depend on whether they are in place or on the heap, across growth, copies
// and moves.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "runtime/KX2InlineVector.h"

namespace kx2 {
namespace {

using Small = KX2InlineVector<uint64_t, 2>;

std::vector<uint64_t> Contents(const Small& v) { return std::vector<uint64_t>(v.begin(), v.end()); }

Small Filled(size_t n) {
    Small v;
    for (size_t i = 0; i < n; ++i) v.push_back(100 + i);
    return v;
}

std::vector<uint64_t> Expected(size_t n) {
    std::vector<uint64_t> v;
    for (size_t i = 0; i < n; ++i) v.push_back(100 + i);
    return v;
}

// In place (1, 2 elements) and grown onto the heap (3, 9).
class InlineVectorSizes : public ::testing::TestWithParam<size_t> {};

TEST_P(InlineVectorSizes, CopiesAndMovesKeepTheElements) {
    const size_t n = GetParam();
    Small v = Filled(n);
    ASSERT_EQ(Contents(v), Expected(n));
    EXPECT_GE(v.capacity(), n);

    Small copy(v);
    copy.push_back(7);
    EXPECT_EQ(Contents(v), Expected(n)) << "a copy is independent of its source";
    EXPECT_EQ(copy.size(), n + 1);

    Small assigned = Filled(5);
    assigned = v;
    EXPECT_EQ(Contents(assigned), Expected(n));

    Small moved(std::move(copy));
    EXPECT_EQ(moved.size(), n + 1);
    EXPECT_EQ(moved.back(), 7u);
    EXPECT_TRUE(copy.empty());  // NOLINT: the moved-from vector is empty
    copy.push_back(1);          // and usable
    EXPECT_EQ(Contents(copy), std::vector<uint64_t>{1});

    Small target = Filled(4);
    target = std::move(moved);
    EXPECT_EQ(target.size(), n + 1);
    EXPECT_EQ(target[0], 100u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, InlineVectorSizes, ::testing::Values(1, 2, 3, 9));

TEST(InlineVector, PushingAnElementOfItselfWhileGrowing) {
    Small v = Filled(2);
    v.push_back(v[0]);  // the source moves when the vector grows
    v.push_back(v.back());
    EXPECT_EQ(Contents(v), (std::vector<uint64_t>{100, 101, 100, 100}));
    v.clear();
    EXPECT_TRUE(v.empty());
    v.emplace_back(uint64_t(3));
    EXPECT_EQ(v.at(0), 3u);
}

TEST(InlineVector, InsertAndEraseKeepTheOrder) {
    Small v;
    v.insert(v.end(), 3);
    v.insert(v.begin(), 1);
    v.insert(v.begin() + 1, 2);  // grows onto the heap here
    v.insert(v.end(), 4);
    EXPECT_EQ(Contents(v), (std::vector<uint64_t>{1, 2, 3, 4}));
    v.erase(v.begin());
    v.erase(v.begin() + 1);
    EXPECT_EQ(Contents(v), (std::vector<uint64_t>{2, 4}));
    v.erase(v.end() - 1);
    v.erase(v.begin());
    EXPECT_TRUE(v.empty());
}

// Elements that own something: each is kept once, in order, whether it is
// in place or moved to the heap, and released when the vector is cleared.
TEST(SmallVector, OwnedElementsStayInOrderAndAreReleasedOnClear) {
    for (size_t n : {size_t(1), size_t(3), size_t(4), size_t(9)}) {
        SCOPED_TRACE(n);
        std::vector<std::shared_ptr<int>> items;
        for (size_t i = 0; i < n; ++i) items.push_back(std::make_shared<int>(int(i)));
        KX2SmallVector<std::shared_ptr<int>, 3> v;
        for (const auto& item : items) v.push_back(item);
        ASSERT_EQ(v.size(), n);
        size_t i = 0;
        for (const auto& held : v) {
            EXPECT_EQ(held, items[i]);
            EXPECT_EQ(items[i].use_count(), 2) << "held once, not copied along";
            ++i;
        }
        v.clear();
        EXPECT_TRUE(v.empty());
        for (const auto& item : items) EXPECT_EQ(item.use_count(), 1);
        v.push_back(items[0]);
        EXPECT_EQ(v.size(), 1u);
        EXPECT_EQ(*v.begin(), items[0]);
    }
}

}  // namespace
}  // namespace kx2
