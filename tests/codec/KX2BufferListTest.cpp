// Buffer lists: index handout and reuse, the capacity limit, pops and waits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "codec/v4l2/KX2BufferList.h"
#include "common/KX2TestUtil.h"

using kx2::BufferList;
using kx2::KX2Buffer;

namespace {

// The list only holds and hands back buffer references; distinct tokens that
// share one owner stand in for buffers here.
class Tokens {
  public:
    // The aliasing constructor gives a pointer to slot n that shares mOwner's use count, so each
    // live copy adds one to owners(). Two calls with the same n compare equal, because shared_ptr
    // equality compares the stored addresses. The pointer is not a real KX2Buffer and must not be
    // dereferenced; n has to stay within 0 to 127.
    std::shared_ptr<KX2Buffer> make(int n) {
        return std::shared_ptr<KX2Buffer>(mOwner, reinterpret_cast<KX2Buffer*>(&mSlots[n]));
    }
    // Counts mOwner itself, so the result is 1 when no token is alive.
    long owners() const { return mOwner.use_count(); }

  private:
    std::shared_ptr<int> mOwner = std::make_shared<int>(0);
    char mSlots[128] = {};
};

TEST(KX2BufferListTest, HandsOutIndicesInOrderAndRefusesThe65th) {
    Tokens tokens;
    BufferList list("OutputList", 64);
    for (int i = 0; i < 64; ++i) {
        // -7 is neither a valid index nor the -1 of a failed store, so a store that leaves the
        // argument unwritten fails the comparison.
        int32_t index = -7;
        ASSERT_EQ(list.store(tokens.make(i), index), kx2::KX2_OK);
        EXPECT_EQ(index, i);
    }
    kx2host::LogCapture logs;
    int32_t index = 5;
    EXPECT_EQ(list.store(tokens.make(64), index), kx2::KX2_ERROR);
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(logs.contains(6, "KX2V4L2PollThread",
                              "BufferList:store: [OutputList] No free index available"));
    EXPECT_EQ(list.listDepth(), 64u);
    EXPECT_EQ(tokens.owners(), 1 + 64);  // the refused buffer is not kept
}

TEST(KX2BufferListTest, ReusesAnIndexOnlyAfterEveryOtherFreeIndex) {
    Tokens tokens;
    BufferList list("InputList", 64);
    int32_t index;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(list.store(tokens.make(i), index), kx2::KX2_OK);
    std::shared_ptr<KX2Buffer> popped;
    ASSERT_EQ(list.pop(1, popped), kx2::KX2_OK);
    EXPECT_EQ(popped, tokens.make(1));
    // Indices 0, 1 and 2 have been handed out and 1 is free again, yet the next one is 3: a freed
    // index queues behind those not used so far.
    ASSERT_EQ(list.store(tokens.make(3), index), kx2::KX2_OK);
    EXPECT_EQ(index, 3);
    for (int i = 4; i < 64; ++i) {
        ASSERT_EQ(list.store(tokens.make(i), index), kx2::KX2_OK);
        EXPECT_EQ(index, i);
    }
    // The list now holds 63 entries (0, 2 and 3 to 63), so the freed index 1 is the only one left.
    ASSERT_EQ(list.store(tokens.make(64), index), kx2::KX2_OK);
    EXPECT_EQ(index, 1);

    // Two lists stored and popped in lockstep hand out the same indices.
    BufferList a("OutputList", 64), b("OutputMetadataList", 64);
    int32_t ia, ib;
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(a.store(tokens.make(0), ia), kx2::KX2_OK);
        ASSERT_EQ(b.store(tokens.make(1), ib), kx2::KX2_OK);
        EXPECT_EQ(ia, ib);
        // Every third round pops the entry it has just stored, so the lists grow by two entries in
        // three rounds. The loop breaks in round 61 at 41 entries, well below the limit of 64
        // where a store would fail.
        if (round % 3 == 0) {
            ASSERT_EQ(a.pop(ia, popped), kx2::KX2_OK);
            ASSERT_EQ(b.pop(ib, popped), kx2::KX2_OK);
        }
        if (a.listDepth() > 40) break;
    }
}

TEST(KX2BufferListTest, PoppingAMissingIndexLogsOnlyWhenEntriesRemain) {
    Tokens tokens;
    BufferList list("OutputMetadataList", 64);
    kx2host::LogCapture logs;
    // Starts out non-null, so the null check after the pop proves that a failed pop clears its
    // output argument.
    std::shared_ptr<KX2Buffer> out = tokens.make(9);
    EXPECT_EQ(list.pop(4, out), kx2::KX2_ERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(logs.count(6, nullptr, "could not find stashed buffer"), 0u);

    int32_t index;
    ASSERT_EQ(list.store(tokens.make(0), index), kx2::KX2_OK);
    EXPECT_EQ(list.pop(4, out), kx2::KX2_ERROR);
    EXPECT_TRUE(logs.contains(
        6, "KX2V4L2PollThread",
        "BufferList::pop: [OutputMetadataList] could not find stashed buffer for id=4 !"));
    EXPECT_EQ(list.listDepth(), 1u);
}

TEST(KX2BufferListTest, PeekHandsOutAStoredBufferAndLeavesItStored) {
    Tokens tokens;
    BufferList list("InputList", 64);
    kx2host::LogCapture logs;
    std::shared_ptr<KX2Buffer> out = tokens.make(9);
    EXPECT_EQ(list.peek(0, out), kx2::KX2_ERROR);
    EXPECT_EQ(out, nullptr);
    int32_t a, b;
    ASSERT_EQ(list.store(tokens.make(0), a), kx2::KX2_OK);
    ASSERT_EQ(list.store(tokens.make(1), b), kx2::KX2_OK);
    EXPECT_EQ(list.peek(b, out), kx2::KX2_OK);
    EXPECT_EQ(out, tokens.make(1));
    EXPECT_EQ(list.peek(7, out), kx2::KX2_ERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(list.listDepth(), 2u);
    EXPECT_EQ(logs.count(6, nullptr, ""), 0u);
    // Peeking the last entries frees nothing: a waiter still times out.
    std::shared_ptr<KX2Buffer> popped;
    ASSERT_EQ(list.pop(a, popped), kx2::KX2_OK);
    EXPECT_EQ(list.peek(b, out), kx2::KX2_OK);
    EXPECT_EQ(list.waitUntilEmpty(0), kx2::KX2_TIMED_OUT);
    // And the next index handed out is unchanged by the peeks.
    int32_t c;
    // Index 0 is free again after the pop, but 2 is handed out first because it has not been used
    // yet.
    ASSERT_EQ(list.store(tokens.make(2), c), kx2::KX2_OK);
    EXPECT_EQ(c, 2);
}

TEST(KX2BufferListTest, WaitReturnsAtOnceWhenEmptyAndTimesOutAtZero) {
    Tokens tokens;
    BufferList list("InputList", 64);
    EXPECT_EQ(list.waitUntilEmpty(0), kx2::KX2_OK);
    int32_t index;
    ASSERT_EQ(list.store(tokens.make(0), index), kx2::KX2_OK);
    kx2host::LogCapture logs;
    EXPECT_EQ(list.waitUntilEmpty(0), kx2::KX2_TIMED_OUT);
    EXPECT_TRUE(logs.contains(6, "KX2V4L2PollThread", "[InputList] Timed out waiting"));
}

TEST(KX2BufferListTest, AWaiterIsWokenOnlyByTheLastPop) {
    Tokens tokens;
    BufferList list("OutputList", 64);
    int32_t index;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(list.store(tokens.make(i), index), kx2::KX2_OK);

    std::atomic<bool> returned{false};
    // 99 cannot be a real depth here, so it shows whether the waiter thread stored its reading.
    std::atomic<size_t> depthAtReturn{99};
    std::thread waiter([&] {
        // The limit is far longer than the test needs. A missed wake-up ends in a timeout and
        // fails this check instead of hanging the join.
        EXPECT_EQ(list.waitUntilEmpty(10000), kx2::KX2_OK);
        depthAtReturn = list.listDepth();
        returned = true;
    });
    std::shared_ptr<KX2Buffer> out;
    ASSERT_EQ(list.pop(2, out), kx2::KX2_OK);
    ASSERT_EQ(list.pop(0, out), kx2::KX2_OK);
    // Gives a wrongly woken waiter time to return. A waiter that starts late only makes the check
    // below weaker; it cannot make it fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned);  // entries remain: the waiter keeps waiting
    ASSERT_EQ(list.pop(1, out), kx2::KX2_OK);
    waiter.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(depthAtReturn, 0u);
}

TEST(KX2BufferListTest, WakeUpsThatFindEntriesAgainDoNotExtendTheWait) {
    Tokens tokens;
    BufferList list("InputList", 64);
    int32_t index;
    ASSERT_EQ(list.store(tokens.make(0), index), kx2::KX2_OK);

    // A busy peer empties the list (a wake-up) and refills it at once, over
    // and over; the waiter mostly wakes to a list that holds an entry again.
    // The wait must end on its one deadline while the churn goes on.
    std::atomic<bool> waitEnded{false};
    std::atomic<bool> churnRanOut{false};
    std::thread peer([&] {
        std::shared_ptr<KX2Buffer> out;
        // Each store may hand out another index, so the peer keeps its own copy and always pops
        // the entry it stored last.
        int32_t slot = index;
        // The bound ends the thread even if the wait never returns.
        for (int i = 0; i < 200000 && !waitEnded; ++i) {
            list.pop(slot, out);
            list.store(tokens.make(0), slot);
            if (i % 64 == 0) std::this_thread::yield();
        }
        if (!waitEnded) churnRanOut = true;
    });
    const kx2::KX2Status status = list.waitUntilEmpty(50);
    // Must be set before the join; otherwise the peer would run through all its rounds and report
    // that the churn ran out.
    waitEnded = true;
    peer.join();
    // Both results are valid: the waiter may catch the list in the empty moment between a pop and
    // the next store, or reach its deadline.
    EXPECT_TRUE(status == kx2::KX2_OK || status == kx2::KX2_TIMED_OUT) << status;
    EXPECT_FALSE(churnRanOut);
}

}  // namespace
