// Objects in recycled blocks: each is built and destroyed exactly once, keeps
// its own contents while another object of its size lives, works with weak
// references, and may be made on one thread and dropped on another (run
// under ThreadSanitizer, the hand-over between threads is checked too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "runtime/KX2Recycler.h"

namespace kx2 {
namespace {

std::atomic<int> gLive{0};

struct Payload {
    explicit Payload(uint64_t v) : value(v) {
        for (uint64_t& w : words) w = v;
        ++gLive;
    }
    ~Payload() { --gLive; }
    bool intact() const {
        for (uint64_t w : words) {
            if (w != value) return false;
        }
        return true;
    }
    uint64_t value;
    uint64_t words[5];
};

TEST(Recycler, ObjectsAreBuiltAndDestroyedOnceAndKeepTheirContents) {
    const int before = gLive.load();
    std::vector<std::shared_ptr<Payload>> held;
    std::set<const void*> places;
    for (int round = 0; round < 3; ++round) {
        for (uint64_t i = 0; i < 100; ++i) held.push_back(MakeRecycled<Payload>(round * 1000 + i));
        EXPECT_EQ(gLive.load() - before, 100);
        for (uint64_t i = 0; i < 100; ++i) {
            ASSERT_TRUE(held[i]->intact());
            ASSERT_EQ(held[i]->value, uint64_t(round * 1000 + i)) << "two live objects, one place";
            places.insert(held[i].get());
        }
        held.clear();
        EXPECT_EQ(gLive.load(), before);
    }
    // Dropped objects' places are taken again: the later rounds reuse them.
    EXPECT_LT(places.size(), 300u);
}

TEST(Recycler, AWeakReferenceOutlivesTheObjectButNotItsEnd) {
    std::weak_ptr<Payload> weak;
    {
        std::shared_ptr<Payload> p = MakeRecycled<Payload>(7);
        weak = p;
        ASSERT_EQ(weak.lock()->value, 7u);
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(weak.lock(), nullptr);
    // The block is given back once the weak reference goes too.
    weak.reset();
    EXPECT_EQ(MakeRecycled<Payload>(8)->value, 8u);
}

TEST(Recycler, ObjectsMadeOnOneThreadAndDroppedOnAnother) {
    constexpr int kObjects = 20000;
    std::vector<std::shared_ptr<Payload>> slots(64);
    std::atomic<int> produced{0};
    std::atomic<bool> failed{false};
    // The maker fills a slot once the dropper emptied it; both also make and
    // drop objects of their own meanwhile, from the same block lists.
    std::vector<std::atomic<int>> full(slots.size());
    for (auto& f : full) f.store(0);
    std::thread maker([&] {
        for (int i = 0; i < kObjects; ++i) {
            const size_t s = size_t(i) % slots.size();
            while (full[s].load(std::memory_order_acquire)) std::this_thread::yield();
            slots[s] = MakeRecycled<Payload>(uint64_t(i));
            full[s].store(1, std::memory_order_release);
            produced.fetch_add(1);
            if (!MakeRecycled<Payload>(uint64_t(i) + 1)->intact()) failed = true;
        }
    });
    std::thread dropper([&] {
        for (int i = 0; i < kObjects; ++i) {
            const size_t s = size_t(i) % slots.size();
            while (!full[s].load(std::memory_order_acquire)) std::this_thread::yield();
            if (!slots[s]->intact() || slots[s]->value != uint64_t(i)) failed = true;
            slots[s].reset();
            full[s].store(0, std::memory_order_release);
            if (!MakeRecycled<Payload>(uint64_t(i) + 2)->intact()) failed = true;
        }
    });
    maker.join();
    dropper.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(produced.load(), kObjects);
}

}  // namespace
}  // namespace kx2
