/*
 * Checks the statistics line by reporting hand-built works to a KX2ComponentStats whose clock
 * stands still until the test moves it, then comparing the text exactly. Reported works feed two
 * counters and two sorted windows, one of timestamps and one of byte sizes. Work rates come from
 * the counters and the clock, while frame rate and bitrate come from the timestamps and sizes in
 * the windows. The last test adds a pending queue, whose counts are appended when the line is
 * logged.
 */
#include <C2PlatformSupport.h>
#include <C2Work.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/KX2TestUtil.h"
#include "component/KX2ComponentStats.h"
#include "component/KX2PendingWorkQueue.h"

namespace {

using kx2test::BlockPool;

using namespace kx2;

// The whole block is shared from offset 0, so the byte count the statistics see equals size.
// EXPECT is used because ASSERT cannot return from a function with a result.
std::shared_ptr<C2Buffer> Linear(uint32_t size) {
    std::shared_ptr<C2LinearBlock> block;
    EXPECT_EQ(
        C2_OK,
        BlockPool(C2BlockPool::BASIC_LINEAR)->fetchLinearBlock(size, C2MemoryUsage(), &block));
    return C2Buffer::CreateLinearBuffer(block->share(0, size, C2Fence()));
}

std::shared_ptr<C2Buffer> Graphic() {
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(C2_OK,
              BlockPool(C2BlockPool::BASIC_GRAPHIC)
                  ->fetchGraphicBlock(64, 32, PixFormat::ORNYX_NV12, C2MemoryUsage(), &block));
    return C2Buffer::CreateGraphicBuffer(block->share(block->crop(), C2Fence()));
}

// The one worklet starts without output. A test that wants the output counted must fill it and set
// workletsProcessed itself.
std::unique_ptr<C2Work> Work(uint64_t timestamp, std::shared_ptr<C2Buffer> input = nullptr) {
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.timestamp = timestamp;
    if (input) work->input.buffers.push_back(std::move(input));
    work->worklets.push_back(std::make_unique<C2Worklet>());
    return work;
}

// Statistics on a clock the test moves.
struct Fixture {
    // Declared before stats so that it already holds 1000 if the clock is read during
    // construction. The lambda captures this, so a copied Fixture would still read the clock of
    // the original.
    uint64_t now = 1000;
    KX2ComponentStats stats{[this] { return now; }};
};

// Cuts off the counters and work rates, so the window cases compare only the frame rate and
// bitrate. A line without the marker makes substr throw, which fails the test.
std::string StreamPart(const std::string& line) { return line.substr(line.find("Stream: ")); }

// The clock has not moved since construction, so the elapsed time is zero. It has to count as one
// microsecond, because 0/0 would not print as 0.0.
TEST(ComponentStats, FreshLineCountsNothingInOneMicrosecond) {
    Fixture f;
    EXPECT_EQ(
        "Works: Q(0)/Done(0)| Work-Rate: Q(0.0/s Avg=0.0/s) Done(0.000/s Avg=0.000/s)| "
        "Stream: 30.00fps 0.0Kbps",
        f.stats.status());
}

struct FrameRateCase {
    const char* name;
    std::vector<uint64_t> timestamps;
    const char* stream;
};

// Found by gtest through the argument's namespace; failures then show the case name instead of raw
// bytes.
void PrintTo(const FrameRateCase& c, std::ostream* os) { *os << c.name; }

class StatsFrameRate : public ::testing::TestWithParam<FrameRateCase> {};

TEST_P(StatsFrameRate, FromTheFourLargestTimestamps) {
    Fixture f;
    for (uint64_t ts : GetParam().timestamps) f.stats.reportQueuedWork(Work(ts));
    EXPECT_EQ(GetParam().stream, StreamPart(f.stats.status()));
}

// The rate is 1000000 divided by the smallest gap among the four largest timestamps.
// SmallestGapWins has gaps 20000, 40000 and 40000, giving 50.00. Fewer than four timestamps, or a
// smallest gap of zero, give 30.00. In the last case the low 32 bits are 0, 40000, 80000 and
// 120000, so the gap is 40000 and the rate 25.00.
INSTANTIATE_TEST_SUITE_P(
    Windows, StatsFrameRate,
    ::testing::Values(
        FrameRateCase{"None", {}, "Stream: 30.00fps 0.0Kbps"},
        FrameRateCase{"FewerThanFour", {0, 20000, 40000}, "Stream: 30.00fps 0.0Kbps"},
        FrameRateCase{"Thirty", {0, 33333, 66666, 100000}, "Stream: 30.00fps 0.0Kbps"},
        FrameRateCase{"OutOfOrderIsSorted", {100000, 0, 66666, 33333}, "Stream: 30.00fps 0.0Kbps"},
        FrameRateCase{"SmallestGapWins", {0, 20000, 60000, 100000}, "Stream: 50.00fps 0.0Kbps"},
        FrameRateCase{
            "SameTimestampFallsBack", {0, 40000, 40000, 80000}, "Stream: 30.00fps 0.0Kbps"},
        FrameRateCase{"OnlyTheLargestFourCount",
                      {0, 10000, 20000, 30000, 1000000, 1040000, 1080000, 1120000},
                      "Stream: 25.00fps 0.0Kbps"},
        FrameRateCase{"WindowKeepsEight",
                      {0, 1, 200000, 240000, 280000, 320000, 360000, 400000, 440000},
                      "Stream: 25.00fps 0.0Kbps"},
        FrameRateCase{"GapsOnTheLow32Bits",
                      {0, 0x100009C40ull, 0x200013880ull, 0x30001D4C0ull},
                      "Stream: 25.00fps 0.0Kbps"}),
    [](const ::testing::TestParamInfo<FrameRateCase>& info) { return info.param.name; });

TEST(ComponentStats, WindowDropsTheSmallestTimestamp) {
    KX2ComponentStats::MovingWindow window;
    window.capacity = 3;
    // Arguments are timestamp, then bytes. The fourth frame overfills the window and 10 is
    // dropped, leaving 20/2, 20/5 and 30/3. The sum must lose the dropped byte too: 2 + 5 + 3 =
    // 10.
    window.addFrame(30, 3);
    window.addFrame(10, 1);
    window.addFrame(20, 2);
    window.addFrame(20, 5);  // after the other 20
    ASSERT_EQ(3u, window.entries.size());
    EXPECT_EQ(20u, window.entries.front().timestamp);
    EXPECT_EQ(2u, window.entries.front().bytes);
    EXPECT_EQ(5u, std::next(window.entries.begin())->bytes);
    EXPECT_EQ(10u, window.sum);
}

struct BitrateCase {
    const char* name;
    std::vector<std::pair<uint64_t, uint32_t>> inputs;  // timestamp, bytes
    const char* stream;
};

void PrintTo(const BitrateCase& c, std::ostream* os) { *os << c.name; }

class StatsBitrate : public ::testing::TestWithParam<BitrateCase> {};

TEST_P(StatsBitrate, FromLinearBufferSizes) {
    Fixture f;
    for (const auto& in : GetParam().inputs) {
        f.stats.reportQueuedWork(Work(in.first, Linear(in.second)));
    }
    EXPECT_EQ(GetParam().stream, StreamPart(f.stats.status()));
}

// Bits are divided by the span between timestamps, with 1024 bits to the Kbit. Two buffers of
// 64000 bytes are 1024000 bits in one second, so 1000.0Kbps. Two of 65536 give exactly 1024.0,
// which stays in Kbps; only more switches to Mbps. A zero span gives 0.0. Two timestamps are too
// few for a frame rate, hence 30.00 throughout.
INSTANTIATE_TEST_SUITE_P(
    Windows, StatsBitrate,
    ::testing::Values(
        BitrateCase{"OneTimestamp", {{5, 4000}, {5, 4000}}, "Stream: 30.00fps 0.0Kbps"},
        BitrateCase{"Kbps", {{0, 64000}, {1000000, 64000}}, "Stream: 30.00fps 1000.0Kbps"},
        BitrateCase{"ExactlyOneMegabitStaysKbps",
                    {{0, 65536}, {1000000, 65536}},
                    "Stream: 30.00fps 1024.0Kbps"},
        BitrateCase{"Mbps", {{0, 131072}, {1000000, 131072}}, "Stream: 30.00fps 2.0Mbps"}),
    [](const ::testing::TestParamInfo<BitrateCase>& info) { return info.param.name; });

TEST(ComponentStats, CountsLinearInputsOrOutputsButNotGraphics) {
    Fixture f;
    f.stats.reportQueuedWork(Work(0, Graphic()));
    EXPECT_TRUE(f.stats.byteWindow().entries.empty());
    EXPECT_EQ(1u, f.stats.frameWindow().entries.size());

    // A finished work without input counts its output, once processed.
    auto done = Work(10);
    done->worklets.front()->output.buffers.push_back(Linear(300));
    // With workletsProcessed still unset the completion is counted but its output is not.
    // Reporting the same work again below brings done() to 2 while adding its bytes once.
    f.stats.reportCompletedWork(done);
    EXPECT_TRUE(f.stats.byteWindow().entries.empty());
    done->workletsProcessed = 1;
    f.stats.reportCompletedWork(done);
    ASSERT_EQ(1u, f.stats.byteWindow().entries.size());
    EXPECT_EQ(10u, f.stats.byteWindow().entries.front().timestamp);
    EXPECT_EQ(300u, f.stats.byteWindow().sum);
    EXPECT_EQ(2u, f.stats.done());
    EXPECT_EQ(1u, f.stats.frameWindow().entries.size());  // completions add no frames

    // Neither a null work nor a processed one without worklets may add an entry or crash.
    f.stats.addWork(nullptr);
    auto noWorklet = std::make_unique<C2Work>();
    noWorklet->workletsProcessed = 1;
    f.stats.addWork(noWorklet);
    EXPECT_EQ(1u, f.stats.byteWindow().entries.size());
}

TEST(ComponentStats, RatesSinceTheLastLineAndAveragesOverTheRunTime) {
    Fixture f;
    std::list<std::unique_ptr<C2Work>> works;
    for (uint64_t i = 0; i < 10; ++i) works.push_back(Work(i * 40000));
    f.stats.reportQueuedWorks(works);
    // Keeps the first five works, so half of those queued are reported as completed.
    works.resize(5);
    f.stats.reportCompletedWorks(works);

    // Ten queued and five done over two seconds give 5.0/s and 2.500/s. On the first line the rate
    // and the average agree because both start at construction. Printing also starts the next rate
    // interval.
    f.now += 2000000;
    EXPECT_EQ(
        "Works: Q(10)/Done(5)| Work-Rate: Q(5.0/s Avg=5.0/s) Done(2.500/s Avg=2.500/s)| "
        "Stream: 25.00fps 0.0Kbps",
        f.stats.status());

    // Nothing new for two more seconds; the sequence before a restart keeps
    // counting toward the averages.
    f.now += 1000000;
    // Restarting halfway must not shorten the run time: the averages are 10/4 = 2.5 and 5/4 = 1.25
    // over all four seconds. The emptied window puts the frame rate back to 30.00.
    f.stats.restartSequence();
    f.now += 1000000;
    EXPECT_EQ(
        "Works: Q(10)/Done(5)| Work-Rate: Q(0.0/s Avg=2.5/s) Done(0.000/s Avg=1.250/s)| "
        "Stream: 30.00fps 0.0Kbps",
        f.stats.status());

    f.stats.reset();
    EXPECT_EQ(0u, f.stats.queued());
    EXPECT_EQ(0u, f.stats.done());
}

TEST(ComponentStats, RestartEmptiesTheWindowsOnly) {
    Fixture f;
    for (uint64_t ts : {0, 1000000}) f.stats.reportQueuedWork(Work(ts, Linear(64000)));
    f.stats.restartSequence();
    EXPECT_TRUE(f.stats.frameWindow().entries.empty());
    EXPECT_TRUE(f.stats.byteWindow().entries.empty());
    // The sum is kept apart from the entries, so it has to be cleared with them or later bitrates
    // would include old bytes.
    EXPECT_EQ(0u, f.stats.byteWindow().sum);
    EXPECT_EQ(2u, f.stats.queued());
}

TEST(ComponentStats, LogLineCarriesThePendingCounts) {
    Fixture f;
    KX2PendingWorkQueue queue("avcD_1");
    for (uint64_t i = 1; i <= 2; ++i) {
        auto work = Work(i * 100);
        work->input.ordinal.frameIndex = i;
        // Reported before the queue takes ownership, since work is empty after the move.
        f.stats.reportQueuedWork(work);
        ASSERT_EQ(KX2_OK, queue.add(std::move(work), false));
    }
    // Marks the input of frame 2 as done without removing its work, so the line shows two pending
    // and one input done. Two works in 1000 microseconds make 2000.0/s.
    queue.setInputsDone({2});
    f.now += 1000;

    kx2test::ScopedMasks masks("0");  // the line prints whatever the log mask says
    kx2host::LogCapture logs;
    f.stats.logStatus("avcD_1", queue);
    EXPECT_TRUE(logs.contains(ANDROID_LOG_INFO, "KX2Comp",
                              "[avcD_1] Stats: Works: Q(2)/Done(0)| Work-Rate: Q(2000.0/s "
                              "Avg=2000.0/s) Done(0.000/s Avg=0.000/s)| Stream: 30.00fps "
                              "0.0Kbps| Pending(2) i/p-done(1)"));
}

}  // namespace
