// The shrinker keeps exactly the actions a failure needs, in their order.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "KX2SoakShrinker.h"

namespace kx2soak {
namespace {

std::vector<size_t> Kept(const std::vector<bool>& keep) {
    std::vector<size_t> out;
    for (size_t i = 0; i < keep.size(); ++i) {
        if (keep[i]) out.push_back(i);
    }
    return out;
}

TEST(SoakShrinker, KeepsTheActionsTheFailureNeeds) {
    struct Case {
        const char* name;
        std::set<size_t> needed;  // the failure shows when all of these run
        std::vector<size_t> expected;
    };
    const std::vector<Case> cases = {
        {"Two", {3, 17}, {3, 17}},
        {"One", {0}, {0}},
        {"None", {}, {}},
        {"Several", {1, 2, 9, 19}, {1, 2, 9, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t runs = 0;
        auto fails = [&](const std::vector<bool>& keep) {
            ++runs;
            for (size_t i : c.needed) {
                if (!keep[i]) return false;
            }
            return true;
        };
        EXPECT_EQ(Kept(KX2SoakShrinker::Shrink(20, fails, 1, 500)), c.expected);
        EXPECT_LT(runs, 200u);
    }
}

// A failure that shows only on some runs is kept when any try fails.
TEST(SoakShrinker, TriesACandidateMoreThanOnce) {
    size_t calls = 0;
    auto fails = [&](const std::vector<bool>& keep) {
        ++calls;
        return keep[5] && calls % 2 == 0;
    };
    EXPECT_EQ(Kept(KX2SoakShrinker::Shrink(8, fails, 2, 500)), std::vector<size_t>{5});
}

TEST(SoakShrinker, StopsAtItsRunBudget) {
    size_t runs = 0;
    auto fails = [&](const std::vector<bool>&) {
        ++runs;
        return false;
    };
    KX2SoakShrinker::Shrink(30, fails, 2, 10);
    EXPECT_LE(runs, 10u);
}

}  // namespace
}  // namespace kx2soak
