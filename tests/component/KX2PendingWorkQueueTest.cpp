/*
 * Replays scripted steps against a KX2PendingWorkQueue and checks which works it hands back, in
 * what order and in what state. A step adds a work, returns an input, delivers an output, or
 * starts a flush, drain or reset; the works that are ready after it join one list, which is
 * compared at the end. As a rule a work leaves when its input and its last output are both in, or
 * when an end of stream, a flush or a reset ends it. The remaining tests call the queue directly
 * for sequence numbers, infos, deep copies, trace counters and the debug dump.
 */
#include <C2Config.h>
#include <C2PlatformSupport.h>
#include <C2Work.h>
#include <cutils/trace.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/KX2TestUtil.h"
#include "component/KX2PendingWorkQueue.h"

namespace {

using namespace kx2;

constexpr int kOk = C2_OK;
constexpr int kNotFound = C2_NOT_FOUND;
// Flags expected on the output the client gets. The codec marks its buffers with BufFlag bits
// instead, so BufFlag::EOS goes in and kEosOut comes out.
constexpr uint32_t kEosOut = C2FrameData::FLAG_END_OF_STREAM;
constexpr uint32_t kCsdOut = C2FrameData::FLAG_CODEC_CONFIG;
constexpr uint32_t kPartOut = C2FrameData::FLAG_INCOMPLETE;  // more of the work comes later

std::shared_ptr<C2LinearBlock> LinearBlock(uint32_t capacity) {
    std::shared_ptr<C2BlockPool> pool;
    EXPECT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_LINEAR, nullptr, &pool));
    std::shared_ptr<C2LinearBlock> block;
    EXPECT_EQ(C2_OK, pool->fetchLinearBlock(capacity, C2MemoryUsage(), &block));
    return block;
}

// A client work: one worklet, one linear input buffer unless `withInput` is
// false, the input timestamp 100 times the index.
std::unique_ptr<C2Work> MakeWork(uint64_t index, uint32_t inputFlags = 0, bool withInput = true) {
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = index;
    work->input.ordinal.timestamp = index * 100;
    work->input.flags = C2FrameData::flags_t(inputFlags);
    if (withInput) {
        work->input.buffers.push_back(
            C2Buffer::CreateLinearBuffer(LinearBlock(64)->share(0, 16, C2Fence())));
    }
    work->worklets.push_back(std::make_unique<C2Worklet>());
    return work;
}

// Builds an init-data info as a codec output carries it: an 8-byte parameter header followed by
// `bytes`, so five bytes make a parameter of size 13. The queue passes the data on under a
// different index, which the tests check.
std::shared_ptr<C2Info> InitData(const std::vector<uint8_t>& bytes) {
    std::shared_ptr<C2Param> param = C2Param::AllocShared(8 + bytes.size(), 0xC2010809);
    // An empty vector may return a null data(), which memcpy must not get even for a length of
    // zero.
    if (!bytes.empty())
        memcpy(reinterpret_cast<uint8_t*>(param.get()) + 8, bytes.data(), bytes.size());
    return std::static_pointer_cast<C2Info>(param);
}

// A codec output for the input `index`.
std::shared_ptr<KX2Buffer> MakeOutput(uint64_t index, uint64_t flags, uint64_t timestamp) {
    auto buffer = std::make_shared<KX2Buffer>(LinearBlock(64), 0);
    // Every output has 32 bytes in range, also one flagged BufFlag::EMPTY. That the client gets no
    // buffer for the latter is thus due to the flag, not to the size.
    buffer->linear()->setRange(0, 32);
    buffer->setInputIndex(index);
    buffer->setTimestamp(timestamp);
    buffer->setFlags(flags);
    return buffer;
}

// One scripted step against the queue.
enum class Op { ADD, ADD_EOS_ONLY, IN, OUT, FLUSH_START, FLUSH_END, DRAIN_START, RESET };
// Fields that an op does not use keep their defaults and are not read. The functions below fill
// the fields by position, so their order matters.
struct Step {
    Op op;
    uint64_t index = 0;
    uint64_t flags = 0;      // input flags for ADD, BufFlag bits for OUT
    uint64_t timestamp = 0;  // of an OUT buffer
    int status = KX2_OK;     // expected from ADD
    // 0 and -1 differ: 0 attaches an info that has only its header, -1 attaches none.
    int csd = -1;            // payload bytes of an init-data info on an OUT buffer
};

Step Add(uint64_t i, uint32_t inputFlags = 0) { return {Op::ADD, i, inputFlags, 0, KX2_OK}; }
// Expects a refusal, after which the first work with this index must go on as if nothing had
// happened.
Step AddDup(uint64_t i) { return {Op::ADD, i, 0, 0, KX2_DUPLICATE}; }
// A work with the end-of-stream flag and no input. There is nothing for the codec to give back, so
// no In step belongs to it.
Step AddEosOnly(uint64_t i) { return {Op::ADD_EOS_ONLY, i, C2FrameData::FLAG_END_OF_STREAM}; }
Step In(uint64_t i) { return {Op::IN, i}; }
Step Out(uint64_t i, uint64_t flags, uint64_t ts) { return {Op::OUT, i, flags, ts}; }
// `bytes` counts the payload alone. The parameter that reaches the client is 8 larger, so 5 is
// expected as 13 and 20 as 28.
Step OutCsd(uint64_t i, uint64_t flags, uint64_t ts, int bytes) {
    return {Op::OUT, i, flags, ts, KX2_OK, bytes};
}
Step Do(Op op) { return {op}; }

// What one returned work looks like.
struct Returned {
    uint64_t index;
    int result;
    // Not tied to `result`: a codec-config input goes back kOk with 0, an empty end-of-stream work
    // kOk with 1 although no buffer came for it.
    uint32_t processed;  // workletsProcessed
    uint32_t outFlags;
    // Taken from the codec's output, not from the input: Done(1, 10) belongs to a work whose input
    // timestamp is 100. It stays 0 when no output came.
    uint64_t outTimestamp;
    size_t outBuffers;
    std::vector<size_t> configUpdate = {};  // sizes of the output's config-update parameters

    bool operator==(const Returned& o) const {
        return index == o.index && result == o.result && processed == o.processed &&
               outFlags == o.outFlags && outTimestamp == o.outTimestamp &&
               outBuffers == o.outBuffers && configUpdate == o.configUpdate;
    }
};

// The stream is set back to decimal after the flags, or the timestamp and the counts behind them
// would print in hex. Of the config updates only their number is shown, so two rows can print
// alike and still differ in sizes.
std::ostream& operator<<(std::ostream& os, const Returned& r) {
    return os << "{id=" << r.index << " result=" << r.result << " processed=" << r.processed
              << " flags=0x" << std::hex << r.outFlags << std::dec << " ts=" << r.outTimestamp
              << " buffers=" << r.outBuffers << " configUpdate=" << r.configUpdate.size() << "}";
}

Returned Done(uint64_t i, uint64_t ts, uint32_t flags = 0) { return {i, kOk, 1, flags, ts, 1}; }
// One of several outputs of a work: not its last.
Returned Part(uint64_t i, uint64_t ts, uint32_t flags = 0) {
    // A part has a buffer, a timestamp and a processed count like a finished work; the flag alone
    // tells the client to expect more.
    return {i, kOk, 1, flags | kPartOut, ts, 1};
}
Returned Bare(uint64_t i) { return {i, kNotFound, 0, 0, 0, 0}; }  // returned without output

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<Returned> expected;  // every work handed out, in order
    // Works still in the queue after the last step. A row that leaves this at 0 thus also claims
    // that nothing stayed behind.
    size_t leftPending = 0;
};

// gtest finds this by argument-dependent lookup and prints the row's name in place of its bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class PendingQueueScenario : public ::testing::TestWithParam<Scenario> {};

// Completed works are collected after each step and not once at the end, so a work that is ready
// early is out of the queue before the next step acts on it.
TEST_P(PendingQueueScenario, ReturnsWorksInOrder) {
    const Scenario& s = GetParam();
    KX2PendingWorkQueue queue("pq_1");
    std::list<std::unique_ptr<C2Work>> returned;
    for (const Step& step : s.steps) {
        switch (step.op) {
            case Op::ADD:
            case Op::ADD_EOS_ONLY: {
                auto work = MakeWork(step.index, uint32_t(step.flags), step.op == Op::ADD);
                // std::move only offers the work: add takes it on success and leaves the pointer
                // alone when it refuses, which the check below relies on.
                EXPECT_EQ(step.status, queue.add(std::move(work), step.op == Op::ADD_EOS_ONLY))
                    << "add " << step.index;
                // Refused works stay with the caller.
                EXPECT_EQ(step.status != KX2_OK, work != nullptr);
                break;
            }
            case Op::IN:
                queue.setInputsDone({step.index});
                break;
            case Op::OUT: {
                auto output = MakeOutput(step.index, step.flags, step.timestamp);
                if (step.csd >= 0) {
                    // Filler bytes, since the rows compare only sizes. The content is checked in
                    // KeyFrameAndCodecSpecificDataReachTheOutput.
                    ASSERT_EQ(KX2_OK, output->addInfo(InitData(std::vector<uint8_t>(step.csd, 7))));
                }
                queue.setOutputsDone({output});
                break;
            }
            case Op::FLUSH_START:
                // Draws the line between flushed and new works. A work added from here on is not
                // part of the flush, even if it arrives before the flush ends.
                queue.setFlushStart();
                break;
            case Op::FLUSH_END:
                // Flushed works whose inputs are back go out now, without output. One whose input
                // returns later stays until a reset: in FlushReturnsFlushedWorksWhoseInputIsDone
                // work 1 leaves here, while 2 is still pending at the end although In(2) follows.
                queue.setFlushEnd();
                break;
            case Op::DRAIN_START:
                // Closes the current sequence if anything is pending, so that the next end of
                // stream ends the works before this point and spares those added after it.
                queue.setDrainStart();
                break;
            case Op::RESET:
                // reset puts every pending work into the list itself, finished or not, so the
                // collecting call after the switch is skipped.
                queue.reset(&returned);
                continue;
        }
        queue.getCompletedWorks(&returned);
    }

    std::vector<Returned> got;
    for (const auto& work : returned) {
        ASSERT_TRUE(work);
        ASSERT_EQ(1u, work->worklets.size());
        const C2FrameData& out = work->worklets.front()->output;
        std::vector<size_t> updates;
        for (const auto& param : out.configUpdate) {
            ASSERT_TRUE(param);
            // Init data is the only kind of parameter expected here. The key-frame mark travels on
            // the buffer instead.
            EXPECT_EQ(KX2PendingWorkQueue::kInitDataInfoIndex, uint32_t(param->index()));
            updates.push_back(param->size());
        }
        got.push_back({work->input.ordinal.frameIndex.peeku(), int(work->result),
                       work->workletsProcessed, uint32_t(out.flags), out.ordinal.timestamp.peeku(),
                       out.buffers.size(), updates});
        // Outputs name their input; inputs are released once returned by the codec.
        EXPECT_EQ(work->input.ordinal.frameIndex.peeku(), out.ordinal.frameIndex.peeku());
    }
    EXPECT_EQ(s.expected, got);
    EXPECT_EQ(s.leftPending, queue.size());
}

// Works belong to numbered sequences, and an end of stream ends a sequence along with any older
// one. In EosCompletesTheOldestSequenceOnly, 1 and 2 are in sequence 0 and the drain puts 3 into
// sequence 1. The end of stream on 2 ends 1 and 2, but their inputs are still out, so they leave
// only with the reset: Bare(1), Done(2, 20, kEosOut), then Bare(3), which no end of stream had
// reached. Without an end of stream, works leave in the order they complete, as
// OutputsInCompletionOrder shows with 2, 1, 3.
const Scenario kScenarios[] = {
    {"InputThenOutput", {Add(1), In(1), Out(1, 0, 10)}, {Done(1, 10)}},
    {"OutputThenInput", {Add(1), Out(1, 0, 10), In(1)}, {Done(1, 10)}},
    {"InputOnlyWaits", {Add(1), In(1)}, {}, 1},
    {"CodecConfigInputCompletesWithoutOutput",
     {Add(1, C2FrameData::FLAG_CODEC_CONFIG), In(1)},
     {{1, kOk, 0, 0, 0, 0}}},
    {"EmptyOutputCompletesWithoutBuffer",
     {Add(1), In(1), Out(1, BufFlag::EMPTY, 10)},
     {{1, kOk, 1, 0, 10, 0}}},
    {"CorruptOutputIsFlaggedForTheClient",
     {Add(1), In(1), Out(1, BufFlag::CORRUPT | BufFlag::I, 10)},
     {{1, kOk, 1, C2FrameData::FLAG_CORRUPT, 10, 1}}},
    {"CsdOutputCarriesItsData",
     {Add(1), In(1), OutCsd(1, BufFlag::CSD, 10, 5)},
     {{1, kOk, 1, kCsdOut, 10, 1, {13}}}},
    {"HeaderOnlyCsdGivesAnEmptyParameter",
     {Add(1), OutCsd(1, BufFlag::CSD, 10, 0), In(1)},
     {{1, kOk, 1, kCsdOut, 10, 1, {8}}}},
    {"CsdStaysWithTheOutputThatCarriedIt",
     {Add(1), OutCsd(1, BufFlag::CSD | BufFlag::INPUT_PENDING, 10, 20), Out(1, 0, 11), In(1)},
     {{1, kOk, 1, kCsdOut | kPartOut, 10, 1, {28}}, Done(1, 11)}},
    {"OutputsInCompletionOrder",
     {Add(1), Add(2), Add(3), In(1), In(2), In(3), Out(2, 0, 20), Out(1, 0, 10), Out(3, 0, 30)},
     {Done(2, 20), Done(1, 10), Done(3, 30)}},
    {"MoreOutputsAfterInputLeaveAtOnce",
     {Add(1), In(1), Out(1, BufFlag::INPUT_PENDING, 10), Out(1, BufFlag::INPUT_PENDING, 11),
      Out(1, 0, 12)},
     {Part(1, 10), Part(1, 11), Done(1, 12)}},
    {"MoreOutputsBeforeInputAreKept",
     {Add(1), Out(1, BufFlag::INPUT_PENDING, 10), Out(1, BufFlag::INPUT_PENDING, 11), In(1),
      Out(1, 0, 12)},
     {Part(1, 10), Part(1, 11), Done(1, 12)}},
    {"KeptOutputsStayAheadOfLaterOnes",
     {Add(1), Out(1, BufFlag::INPUT_PENDING, 10), In(1), Out(1, BufFlag::INPUT_PENDING, 11),
      Out(1, 0, 12)},
     {Part(1, 10), Part(1, 11), Done(1, 12)}},
    {"KeptOutputsBeforeFinalThenInput",
     {Add(1), Out(1, BufFlag::INPUT_PENDING, 10), Out(1, 0, 11), In(1)},
     {Part(1, 10), Done(1, 11)}},
    {"KeptOutputsLeaveWithEos",
     {Add(1), Add(2), Out(1, BufFlag::INPUT_PENDING, 10), Out(2, BufFlag::EOS, 20), In(1), In(2)},
     {Part(1, 10), Bare(1), Done(2, 20, kEosOut)}},
    {"KeptOutputsLeaveWithFlush",
     {Add(1), Out(1, BufFlag::INPUT_PENDING, 10), In(1), Do(Op::FLUSH_START), Do(Op::FLUSH_END)},
     {Part(1, 10), Bare(1)}},
    {"KeptOutputsLeaveWithReset",
     {Add(1), Out(1, BufFlag::INPUT_PENDING, 10), Do(Op::RESET)},
     {Part(1, 10), Bare(1)}},
    {"EosCompletesTheOldestSequenceOnly",
     {Add(1), Add(2), Do(Op::DRAIN_START), Add(3), Out(2, BufFlag::EOS, 20), Do(Op::RESET)},
     {Bare(1), Done(2, 20, kEosOut), Bare(3)}},
    {"EosOfADrainedSequenceLeavesTheNextOne",
     {Add(1), Do(Op::DRAIN_START), Add(2), In(1), Out(1, BufFlag::EOS, 10), In(2), Out(2, 0, 20)},
     {Done(1, 10, kEosOut), Done(2, 20)}},
    // The end of stream never overtakes an older work: the one it came on
    // waits until the older work's input is back.
    {"EosOfALaterSequenceEndsTheOlderOnesToo",
     {Add(1), Do(Op::DRAIN_START), Add(2), In(2), Out(2, BufFlag::EOS, 20), In(1)},
     {Bare(1), Done(2, 20, kEosOut)}},
    {"EosOfAnUnknownIndexStillEndsTheSequence",
     {Add(1), Add(2), Out(9, BufFlag::EOS | BufFlag::EMPTY, 0), In(1), In(2)},
     {Bare(1), Bare(2)}},
    // An ended work goes back only once the codec has returned its input.
    {"EndedWorksWaitForTheirInputs",
     {Add(1), Add(2), AddEosOnly(3), Do(Op::DRAIN_START), Out(1, 0, 10), Out(2, 0, 20),
      Out(0, BufFlag::EOS | BufFlag::EMPTY, 0), In(2)},
     {},
     3},
    {"EndedWorksLeaveInOrderAsTheirInputsReturn",
     {Add(1), Add(2), AddEosOnly(3), Do(Op::DRAIN_START), Out(1, 0, 10), Out(2, 0, 20),
      Out(0, BufFlag::EOS | BufFlag::EMPTY, 0), In(2), In(1)},
     {Done(1, 10), Done(2, 20), {3, kOk, 1, kEosOut, 0, 0}}},
    {"EmptyEosWorkAtHead", {AddEosOnly(1)}, {{1, kOk, 1, kEosOut, 0, 0}}},
    {"EmptyEosWorkWaitsForTheHead",
     {Add(1), AddEosOnly(2), In(1), Out(1, 0, 10)},
     {Done(1, 10), {2, kOk, 1, kEosOut, 0, 0}}},
    // A work that ends the stream is complete as it is, output or not.
    {"FrameWithEosFlagAndNoOutputIsOk",
     {Add(1, C2FrameData::FLAG_END_OF_STREAM), In(1), Do(Op::RESET)},
     {{1, kOk, 0, 0, 0, 0}}},
    // A frame carrying the end of stream goes back with the codec's end of
    // stream, not before, flagged and with its picture; the works queued
    // after it belong to the next stream.
    {"FrameEndingTheStreamWaitsForTheCodecsEndOfStream",
     {Add(1, C2FrameData::FLAG_END_OF_STREAM), In(1), Out(1, 0, 10)},
     {},
     1},
    {"FrameEndingTheStreamComesBackWithTheCodecsEndOfStream",
     {Add(1), Add(2, C2FrameData::FLAG_END_OF_STREAM), Add(3), In(1), Out(1, 0, 10), In(2),
      Out(2, 0, 20), In(3), Out(0, BufFlag::EOS | BufFlag::EMPTY, 0), Out(3, 0, 30)},
     {Done(1, 10), Done(2, 20, kEosOut), Done(3, 30)}},
    {"FrameEndingTheStreamTakesTheEndOfStreamOfItsPicture",
     {Add(1, C2FrameData::FLAG_END_OF_STREAM), Out(1, BufFlag::EOS, 10), In(1)},
     {Done(1, 10, kEosOut)}},
    {"FrameEndingTheStreamWithoutPicture",
     {Add(1, C2FrameData::FLAG_END_OF_STREAM), In(1), Out(0, BufFlag::EOS | BufFlag::EMPTY, 0)},
     {{1, kOk, 1, kEosOut, 0, 0}}},
    // After a drain, an end of stream that names no pending work answers the
    // drained sequence only: the work queued after the drain keeps waiting
    // for its own output.
    {"EosOfAnUnknownIndexAnswersTheDrainNotTheWorkAfterIt",
     {Add(1), Do(Op::DRAIN_START), Add(3), In(1), Out(1, 0, 10),
      Out(0, BufFlag::EOS | BufFlag::EMPTY, 0), In(3), Out(3, 0, 30)},
     {Done(1, 10), Done(3, 30)}},
    // The end of stream may come back before the picture of the work that
    // carried it: the picture arriving later keeps the flag.
    {"FrameEndingTheStreamKeepsTheFlagWhenItsPictureComesLast",
     {Add(1, C2FrameData::FLAG_END_OF_STREAM), Out(0, BufFlag::EOS | BufFlag::EMPTY, 0),
      Out(1, 0, 10), In(1)},
     {Done(1, 10, kEosOut)}},
    {"EachEndOfStreamAnswersOneDrain",
     {Add(1), Do(Op::DRAIN_START), Add(2), Do(Op::DRAIN_START), Add(3),
      Out(0, BufFlag::EOS | BufFlag::EMPTY, 0), Out(0, BufFlag::EOS | BufFlag::EMPTY, 0), In(1),
      In(2)},
     {Bare(1), Bare(2)},
     1},
    {"FlushReturnsFlushedWorksWhoseInputIsDone",
     {Add(1), Add(2), In(1), Do(Op::FLUSH_START), Add(3), In(3), Do(Op::FLUSH_END), In(2),
      Out(3, 0, 30)},
     {Bare(1), Done(3, 30)},
     1},
    {"FlushedWorkWithoutInputCompletesOnReset",
     {Add(1), Do(Op::FLUSH_START), Do(Op::FLUSH_END), In(1), Do(Op::RESET)},
     {Bare(1)}},
    {"UnknownIndicesChangeNothing",
     {Add(1), In(9), Out(9, 0, 90), In(1), Out(1, 0, 10)},
     {Done(1, 10)}},
    {"SecondOutputForAWorkIsIgnored", {Add(1), Out(1, 0, 10), Out(1, 0, 11), In(1)}, {Done(1, 10)}},
    {"DuplicateIndexRefused", {Add(1), AddDup(1), In(1), Out(1, 0, 10)}, {Done(1, 10)}},
    {"ResetReturnsEverythingInOrder",
     {Add(1), Add(2), Out(2, 0, 20), Add(3), Do(Op::RESET)},
     {Bare(1), Done(2, 20), Bare(3)}},
};

// Each row becomes a test of its own with the row's name, so a new row needs a name that no other
// row has.
INSTANTIATE_TEST_SUITE_P(Scripts, PendingQueueScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

// A client may hand in a work that was used before, so add has to clear the old output. The second
// half checks that a refusal changes neither the queue nor the refused work.
TEST(PendingQueue, AddResetsTheOutputAndRefusesNullAndDuplicates) {
    KX2PendingWorkQueue queue("pq_2");
    // A missing work gives KX2_ERROR, a different status from the one for a duplicate below.
    EXPECT_EQ(KX2_ERROR, queue.add(nullptr, false));

    auto work = MakeWork(5);
    // From here to the push_back, each output field that add must clear gets a stale value.
    work->workletsProcessed = 3;
    work->result = C2_CORRUPTED;
    work->worklets.front()->output.flags = C2FrameData::FLAG_DROP_FRAME;
    work->worklets.front()->output.ordinal.timestamp = 77;
    work->worklets.front()->output.buffers.push_back(work->input.buffers.front());
    ASSERT_EQ(KX2_OK, queue.add(std::move(work), false));
    ASSERT_TRUE(queue.contains(5));
    // The pointer is borrowed: the queue still owns the work, so it may be used only while the
    // item is pending.
    C2Work* held = queue.peek(5);
    ASSERT_NE(nullptr, held);
    // C2_NOT_FOUND is set on entry and replaced when an output arrives. A work that is ended
    // without one therefore already has the right result, the one Bare expects.
    EXPECT_EQ(C2_NOT_FOUND, held->result);
    EXPECT_EQ(0u, held->workletsProcessed);
    const C2FrameData& out = held->worklets.front()->output;
    EXPECT_EQ(0u, uint32_t(out.flags));
    EXPECT_EQ(0u, out.ordinal.timestamp.peeku());
    // Copied from the input at once, so that even a work without a codec output names its frame.
    EXPECT_EQ(5u, out.ordinal.frameIndex.peeku());
    EXPECT_TRUE(out.buffers.empty());

    // A refused work is untouched and stays with the caller.
    auto dup = MakeWork(5);
    dup->result = C2_CORRUPTED;
    kx2host::LogCapture logs;
    EXPECT_EQ(KX2_DUPLICATE, queue.add(std::move(dup), false));
    ASSERT_TRUE(dup);
    EXPECT_EQ(C2_CORRUPTED, dup->result);
    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2Comp",
                              "PendingQueue::add: Buffer with index=5 is already pending!"));
    EXPECT_EQ(1u, queue.size());
    EXPECT_EQ(nullptr, queue.peek(6));
}

// Follows the sequence number through flush, drain and reset. It decides which works an end of
// stream ends, so it may grow only when there are works to separate.
TEST(PendingQueue, SequencesGrowOnFlushAndDrainAndRestartOnReset) {
    KX2PendingWorkQueue queue("pq_3");
    queue.setFlushStart();
    queue.setDrainStart();
    EXPECT_EQ(0u, queue.sequence());  // nothing pending: no new sequence

    ASSERT_EQ(KX2_OK, queue.add(MakeWork(1), false));
    queue.setDrainStart();
    ASSERT_EQ(KX2_OK, queue.add(MakeWork(2), false));
    queue.setFlushStart();
    // The drain behind work 1 raises it from 0 to 1 and the flush behind work 2 from 1 to 2.
    EXPECT_EQ(2u, queue.sequence());

    std::list<std::unique_ptr<C2Work>> out;
    queue.reset(&out);
    // Neither work had its input or output back; a reset does not wait for them.
    EXPECT_EQ(2u, out.size());
    EXPECT_EQ(0u, queue.sequence());
    ASSERT_EQ(KX2_OK, queue.add(MakeWork(3), false));
    // The new work shares sequence 0 with nothing older: an EOS returns it.
    queue.setInputsDone({3});
    queue.setOutputsDone({MakeOutput(3, BufFlag::EOS, 30)});
    queue.getCompletedWorks(&out);
    // The list still holds the two works from the reset, so 3 means that exactly one more came.
    EXPECT_EQ(3u, out.size());
    EXPECT_EQ(0u, queue.size());
}

// The client's input buffer must be held for as long as the codec may read it, and let go as soon
// as the codec returns it, even if the work itself stays pending.
TEST(PendingQueue, InputsDoneReleaseInputBuffers) {
    KX2PendingWorkQueue queue("pq_4");
    ASSERT_EQ(KX2_OK, queue.add(MakeWork(1), false));
    // More output is announced for this input, so the queue keeps this one as a copy of the work
    // until the input is back.
    queue.setOutputsDone({MakeOutput(1, BufFlag::INPUT_PENDING, 10)});
    // An output alone releases nothing: the codec has not returned the input yet.
    EXPECT_EQ(1u, queue.peek(1)->input.buffers.size());
    queue.setInputsDone({1});
    EXPECT_TRUE(queue.peek(1)->input.buffers.empty());
    queue.setOutputsDone({MakeOutput(1, 0, 11)});
    std::list<std::unique_ptr<C2Work>> out;
    queue.getCompletedWorks(&out);
    // The kept part with timestamp 10 and the finished work with 11.
    ASSERT_EQ(2u, out.size());
    // The kept copy goes back without the client's input, like its work.
    for (const auto& work : out) EXPECT_TRUE(work->input.buffers.empty());
}

// The three counts are independent: all items, those with their input back, and those with their
// output in. Here inputs 1 and 2 and output 3 are in, so no item has both and all three stay
// pending.
TEST(PendingQueue, QueueStatusCountsItems) {
    KX2PendingWorkQueue queue("pq_5");
    for (uint64_t i = 1; i <= 3; ++i) ASSERT_EQ(KX2_OK, queue.add(MakeWork(i), false));
    queue.setInputsDone({1, 2});
    queue.setOutputsDone({MakeOutput(3, 0, 30)});
    // 99 is a value no count reaches here, so a variable the queue did not write can be told from
    // a real count.
    uint32_t pending = 99, inputs = 99, outputs = 99;
    queue.getQueueStatus(&pending, &inputs, nullptr);
    EXPECT_EQ(99u, pending);  // nothing written without all three
    queue.getQueueStatus(&pending, &inputs, &outputs);
    EXPECT_EQ(3u, pending);
    EXPECT_EQ(2u, inputs);
    EXPECT_EQ(1u, outputs);
}

TEST(PendingQueue, CompletedWorksAreAppendedToTheCallersList) {
    KX2PendingWorkQueue queue("pq_6");
    std::list<std::unique_ptr<C2Work>> out;
    // A work that was never in the queue. It must stay at the front, which shows that the queue
    // adds to the list and does not replace it.
    out.push_back(MakeWork(40));
    ASSERT_EQ(KX2_OK, queue.add(MakeWork(1), false));
    queue.setOutputsDone({MakeOutput(1, 0, 10)});
    queue.setInputsDone({1});
    queue.getCompletedWorks(&out);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(40u, out.front()->input.ordinal.frameIndex.peeku());
    queue.getCompletedWorks(nullptr);  // tolerated
}

// Erasing drops the entry, not the client's work: that still has to be returned, or the client
// would wait for it forever.
TEST(PendingQueue, EraseKeepsTheWorkOfTheItem) {
    KX2PendingWorkQueue queue("pq_7");
    ASSERT_EQ(KX2_OK, queue.add(MakeWork(1), false));
    // A new item with only its index set, not the queue's own one, so erase has to find the entry
    // by index.
    auto item = std::make_shared<KX2PendingWorkQueue::Item>();
    item->index = 1;
    queue.erase(item);
    // A null item is ignored and leaves the queue as it is.
    queue.erase(nullptr);
    EXPECT_EQ(0u, queue.size());
    std::list<std::unique_ptr<C2Work>> out;
    queue.getCompletedWorks(&out);
    // The erased work was moved to the completed ones and comes out with the next collecting call,
    // with the result it got on entry.
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(C2_NOT_FOUND, out.front()->result);
}

// --- per-frame infos -------------------------------------------------------

TEST(PendingQueueInfos, KeyFrameAndCodecSpecificDataReachTheOutput) {
    KX2PendingWorkQueue queue("pq_8");
    ASSERT_EQ(KX2_OK, queue.add(MakeWork(1), false));
    auto output = MakeOutput(1, BufFlag::I | BufFlag::CSD, 10);
    ASSERT_EQ(KX2_OK, output->addInfo(InitData({1, 2, 3, 4, 5})));
    queue.setInputsDone({1});
    queue.setOutputsDone({output});
    std::list<std::unique_ptr<C2Work>> out;
    queue.getCompletedWorks(&out);
    ASSERT_EQ(1u, out.size());
    const C2FrameData& frame = out.front()->worklets.front()->output;

    ASSERT_EQ(1u, frame.configUpdate.size());
    const C2Param& csd = *frame.configUpdate.front();
    // The info was attached as 0xC2010809, so the client gets a parameter with a new index and not
    // the codec's own.
    EXPECT_EQ(0xD2010809u, uint32_t(csd.index()));
    // 8 bytes of header and 5 of payload; the comparison below starts behind the header.
    ASSERT_EQ(13u, csd.size());
    EXPECT_EQ(0, memcmp(reinterpret_cast<const uint8_t*>(&csd) + 8, "\1\2\3\4\5", 5));

    ASSERT_EQ(1u, frame.buffers.size());
    bool sync = false;
    // A buffer may carry several infos, so the picture type is looked up by index. The cast is
    // valid only behind that check, and `sync` stays false if the info is missing or has another
    // value.
    for (const auto& info : frame.buffers.front()->info()) {
        if (uint32_t(info->index()) == KX2PendingWorkQueue::kPictureTypeInfoIndex) {
            sync = static_cast<const C2StreamPictureTypeInfo*>(info.get())->value ==
                   C2Config::SYNC_FRAME;
        }
    }
    EXPECT_TRUE(sync);
}

// Calls the transfer directly, with a work the queue never held, to reach sizes at and below the
// header length.
TEST(PendingQueueInfos, ShortCodecSpecificDataGivesAnEmptyPayload) {
    KX2PendingWorkQueue queue("pq_9");
    auto work = MakeWork(1);

    auto output = MakeOutput(1, 0, 10);
    ASSERT_EQ(KX2_OK, output->addInfo(InitData({})));  // header only
    // Having no payload is not an error: the work still gets a parameter, of just the 8 header
    // bytes.
    ASSERT_EQ(KX2_OK, queue.transferSubscribedInfos(output, work.get()));

    // A malformed info whose size word is below its own header.
    std::shared_ptr<C2Info> bad = InitData({9, 9, 9, 9});
    const uint32_t shortSize = 4;
    // The size is the first word of a parameter, so this info now claims 4 bytes, fewer than its
    // header. Subtracting 8 from that in unsigned arithmetic would wrap to a huge length; the
    // expected answer is an empty payload.
    memcpy(static_cast<void*>(bad.get()), &shortSize, sizeof(shortSize));
    auto malformed = MakeOutput(1, 0, 10);
    ASSERT_EQ(KX2_OK, malformed->addInfo(bad));
    ASSERT_EQ(KX2_OK, queue.transferSubscribedInfos(malformed, work.get()));

    const auto& updates = work->worklets.front()->output.configUpdate;
    // Each transfer adds one parameter and keeps the earlier one.
    ASSERT_EQ(2u, updates.size());
    for (const auto& param : updates) {
        EXPECT_EQ(8u, param->size());
        EXPECT_EQ(0xD2010809u, uint32_t(param->index()));
    }
    // No output buffer: no key-frame info to attach, no failure either.
    EXPECT_TRUE(work->worklets.front()->output.buffers.empty());
}

TEST(PendingQueueInfos, TransferRefusesMissingArguments) {
    KX2PendingWorkQueue queue("pq_10");
    auto work = MakeWork(1);
    auto output = MakeOutput(1, 0, 10);
    EXPECT_EQ(KX2_BAD_ARG, queue.transferSubscribedInfos(nullptr, work.get()));
    EXPECT_EQ(KX2_BAD_ARG, queue.transferSubscribedInfos(output, nullptr));
    // Without a worklet there is no output to put the infos on. That is a fault in the work and
    // not in the call, hence the other status.
    work->worklets.clear();
    EXPECT_EQ(KX2_CORRUPTED, queue.transferSubscribedInfos(output, work.get()));
}

// --- deep copies -----------------------------------------------------------

TEST(PendingQueueClone, CopiesParametersAndSharesBuffers) {
    auto src = MakeWork(7, C2FrameData::FLAG_CODEC_CONFIG);
    src->workletsProcessed = 1;
    src->result = C2_CORRUPTED;
    src->input.configUpdate.push_back(C2Param::Copy(*InitData({4, 5})));
    // The reference stays valid when a second worklet is added below, since the list holds
    // pointers and the worklet itself does not move.
    C2Worklet& worklet = *src->worklets.front();
    worklet.component = 3;
    C2StreamFrameRateInfo::output rate(0u, 29.97f);
    std::unique_ptr<C2Param> tuning = C2Param::Copy(rate);
    // Copy returns the base type while `tunings` owns C2Tuning pointers, so ownership is released
    // here and taken up again by the new entry.
    worklet.tunings.emplace_back(static_cast<C2Tuning*>(tuning.release()));
    worklet.failures.push_back(std::make_unique<C2SettingResult>(
        C2SettingResult::BAD_VALUE, C2ParamFieldValues(C2ParamField(0xD2002000, 8, 4))));
    worklet.failures.front()->conflicts.emplace_back(C2ParamField(0xD2001800, 8, 4));
    worklet.output.ordinal.timestamp = 55;
    worklet.output.flags = C2FrameData::FLAG_END_OF_STREAM;
    worklet.output.buffers.push_back(src->input.buffers.front());
    // A second, empty worklet, to show that the clone does not stop after the first.
    src->worklets.push_back(std::make_unique<C2Worklet>());

    std::unique_ptr<C2Work> copy;
    ASSERT_EQ(KX2_OK, KX2PendingWorkQueue::cloneWork(src, &copy));
    ASSERT_TRUE(copy);
    // Progress is not cloned: the source has 1 and C2_CORRUPTED, the copy starts with 0 and C2_OK.
    EXPECT_EQ(0u, copy->workletsProcessed);
    EXPECT_EQ(C2_OK, copy->result);
    EXPECT_EQ(src->input.flags, copy->input.flags);
    EXPECT_EQ(7u, copy->input.ordinal.frameIndex.peeku());
    ASSERT_EQ(1u, copy->input.buffers.size());
    EXPECT_EQ(src->input.buffers.front(), copy->input.buffers.front());  // shared
    ASSERT_EQ(1u, copy->input.configUpdate.size());
    // A different address with equal content, which together prove a deep copy.
    EXPECT_NE(src->input.configUpdate.front().get(), copy->input.configUpdate.front().get());
    EXPECT_TRUE(*src->input.configUpdate.front() == *copy->input.configUpdate.front());

    ASSERT_EQ(2u, copy->worklets.size());
    const C2Worklet& cw = *copy->worklets.front();
    EXPECT_EQ(3u, cw.component);
    ASSERT_EQ(1u, cw.tunings.size());
    EXPECT_NE(worklet.tunings.front().get(), cw.tunings.front().get());
    EXPECT_TRUE(*worklet.tunings.front() == *cw.tunings.front());
    ASSERT_EQ(1u, cw.failures.size());
    EXPECT_EQ(C2SettingResult::BAD_VALUE, cw.failures.front()->failure);
    EXPECT_EQ(C2ParamField(0xD2002000, 8, 4), cw.failures.front()->field.paramOrField);
    ASSERT_EQ(1u, cw.failures.front()->conflicts.size());
    EXPECT_EQ(C2ParamField(0xD2001800, 8, 4), cw.failures.front()->conflicts.front().paramOrField);
    EXPECT_EQ(55u, cw.output.ordinal.timestamp.peeku());
    EXPECT_EQ(C2FrameData::FLAG_END_OF_STREAM, cw.output.flags);
    // Compares the buffer pointers, so equality means shared output buffers, as for the input.
    EXPECT_EQ(worklet.output.buffers, cw.output.buffers);

    EXPECT_EQ(KX2_BAD_ARG, KX2PendingWorkQueue::cloneWork(nullptr, &copy));
    EXPECT_EQ(KX2_BAD_ARG, KX2PendingWorkQueue::cloneWork(src, nullptr));
}

// --- trace counters and the debug dump -----------------------------------------

struct TraceCase {
    // Mask text as ScopedMasks takes it. "11" sets both bits the counters need, "1" and "10" only
    // one of them.
    const char* mask;
    uint64_t tags;
    bool counters;
};

void PrintTo(const TraceCase& c, std::ostream* os) {
    *os << "mask " << c.mask << " tags " << c.tags;
}

class PendingQueueTrace : public ::testing::TestWithParam<TraceCase> {
  protected:
    // The enabled tags are not restored by any scoped object, so a case that ran with tags 0 would
    // leave tracing off for the tests after it.
    void TearDown() override { kx2host::SetTraceEnabledTags(ATRACE_TAG_VIDEO); }
};

// Masks, tags and capture are all in place before the queue exists, so no counter can be missed,
// and the silent cases prove that none was written at any point.
TEST_P(PendingQueueTrace, CountersNeedBothComponentBitsAndTheVideoTag) {
    const TraceCase& c = GetParam();
    kx2test::ScopedMasks masks("0", nullptr, c.mask);
    kx2host::SetTraceEnabledTags(c.tags);
    kx2host::TraceCapture traces;

    KX2PendingWorkQueue queue("avcD_4");
    ASSERT_EQ(KX2_OK, queue.add(MakeWork(3), false));
    queue.setInputsDone({3});
    queue.setOutputsDone({MakeOutput(3, 0, 30)});

    std::vector<std::string> got;
    for (const auto& r : traces.records()) {
        // 'C' marks counter records; records of other types are passed over.
        if (r.type == 'C') got.push_back(r.name + "=" + std::to_string(r.value));
    }
    if (!c.counters) {
        EXPECT_TRUE(got.empty());
        return;
    }
    // Each time stamp and index is followed by 0, so it shows as a pulse in a trace. Both time
    // stamps are the input's, 3 * 100 = 300, and not the 30 of the output. The pending count is
    // back at 0 although no one has collected the work: it drops when the output completes it.
    const std::vector<std::string> expected = {
        "avcD_4-qTS=300",    "avcD_4-qTS=0",      "avcD_4-qID=3",    "avcD_4-qID=0",
        "avcD_4-pendingW=1", "avcD_4-doneTS=300", "avcD_4-doneTS=0", "avcD_4-doneID=3",
        "avcD_4-doneID=0",   "avcD_4-pendingW=0",
    };
    EXPECT_EQ(expected, got);
}

// The last three rows each take away one condition: the first bit, the second bit or the tag.
INSTANTIATE_TEST_SUITE_P(Masks, PendingQueueTrace,
                         ::testing::Values(TraceCase{"11", ATRACE_TAG_VIDEO, true},
                                           TraceCase{"ff", ATRACE_TAG_VIDEO, true},
                                           TraceCase{"1", ATRACE_TAG_VIDEO, false},
                                           TraceCase{"10", ATRACE_TAG_VIDEO, false},
                                           TraceCase{"11", 0, false}));

// The output is left out on purpose of the script, so the item stays pending and the dump has one
// line with inputDone(1) and outputDone(0) to show.
TEST(PendingQueueLog, DumpListsItemsUnderTheApiBit) {
    KX2PendingWorkQueue queue("avcD_5");
    ASSERT_EQ(KX2_OK, queue.add(MakeWork(8), false));
    queue.setInputsDone({8});
    {
        // The braces end this mask and capture before the second pair is set up, so the lines
        // expected below can only come from the second call.
        kx2test::ScopedMasks masks("0");
        kx2host::LogCapture logs;
        queue.logPendingWorks("FLUSH-START");
        EXPECT_TRUE(logs.lines().empty());
    }
    kx2test::ScopedMasks masks("1");
    kx2host::LogCapture logs;
    queue.logPendingWorks("FLUSH-START");
    EXPECT_TRUE(
        logs.contains(ANDROID_LOG_DEBUG, "KX2Comp", "[avcD_5] Pending works [FLUSH-START] = 1"));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_DEBUG, "KX2Comp",
                              "[avcD_5] \t\tPending work : id=8 seq=0 inputDone(1) outputDone(0)"));
}

}  // namespace
