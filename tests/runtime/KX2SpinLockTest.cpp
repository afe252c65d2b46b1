// The spin lock excludes: threads that update plain data under it lose no
// update (under ThreadSanitizer a missing acquire or release shows as a
// race), and a condition variable can wait on it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/KX2SpinLock.h"

namespace kx2 {
namespace {

TEST(SpinLock, ThreadsUpdatingUnderItLoseNothing) {
    KX2SpinLock lock;
    uint64_t counter = 0;
    std::vector<uint64_t> order;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard<KX2SpinLock> held(lock);
                ++counter;
                if (i % 1000 == 0) order.push_back(uint64_t(t));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, uint64_t(kThreads) * kRounds);
    EXPECT_EQ(order.size(), size_t(kThreads) * (kRounds / 1000));
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
}

TEST(SpinLock, AConditionVariableWaitsOnIt) {
    KX2SpinLock lock;
    std::condition_variable_any changed;
    bool ready = false;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard<KX2SpinLock> held(lock);
        ready = true;
        changed.notify_all();
    });
    {
        std::unique_lock<KX2SpinLock> held(lock);
        EXPECT_TRUE(changed.wait_for(held, std::chrono::seconds(10), [&] { return ready; }));
    }
    setter.join();
}

}  // namespace
}  // namespace kx2
