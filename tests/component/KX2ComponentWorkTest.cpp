// Works through a component and the test codec: every queued frame index
// comes back exactly once, through the listener or the flush list, with its
// result, across scripted scenarios of what the codec takes and returns.
#include <C2Component.h>
#include <C2Config.h>
#include <C2Work.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "component/KX2Component.h"
#include "component/KX2ComponentStateMachine.h"
#include "component/KX2ComponentTestUtil.h"
#include "component/KX2TestCodec.h"
#include "runtime/KX2Buffer.h"

namespace kx2 {
namespace {

using kx2test::MakeWork;
using kx2test::RecordingListener;
using kx2test::RunEvent;
using kx2test::ScopedTestCodecs;
using kx2test::TestCodecScript;
using State = KX2Component::State;
using C = KX2Component;

// Input flags of a work, in the form `W::flags` and MakeWork take. The codec's side of the same
// events uses BufFlag bits on an `Out`.
constexpr uint32_t kEos = C2FrameData::FLAG_END_OF_STREAM;
constexpr uint32_t kCsd = C2FrameData::FLAG_CODEC_CONFIG;

// One work a step queues.
struct W {
    // Also keys the checks: the maps of what came back are filled by this index, so two works with
    // the same index share one entry.
    uint64_t index;
    uint32_t flags = 0;
    // False queues a work whose input buffer list is empty. The codec never sees such a work, so
    // its index is not in `codecTook`.
    bool input = true;
};
// An empty end-of-stream work.
W EmptyEos(uint64_t index) { return W{index, kEos, false}; }

// One output the codec delivers.
struct Out {
    // Need not name a queued work: an end-of-stream marker that belongs to no frame uses 0, an
    // index that no scenario queues.
    uint64_t index;
    uint64_t flags = 0;  // BufFlag bits
};

// One action of a scenario. `kind` decides which field is read: works for QUEUE, indices for
// INPUTS, outputs for OUTPUTS, script for SCRIPT, and none for the other kinds. The builders below
// fill the fields by position, so a field added or moved here changes them too.
struct Step {
    enum Kind { QUEUE, INPUTS, OUTPUTS, FLUSH, DRAIN, STOP, RESET, START, SCRIPT, ERROR } kind;
    std::vector<W> works;
    std::vector<uint64_t> indices;
    std::vector<Out> outputs;
    TestCodecScript script;
};

Step Queue(std::vector<W> works) { return Step{Step::QUEUE, std::move(works), {}, {}, {}}; }
// Plain numbers in braces choose this overload, a list of W such as {W{1}, EmptyEos(2)} the one
// above. Each index becomes a work with an input and no flags.
Step Queue(std::initializer_list<uint64_t> indices) {
    std::vector<W> works;
    for (uint64_t i : indices) works.push_back(W{i});
    return Queue(std::move(works));
}
// The codec gives back the inputs of these frames in one batch. Inputs({1, 2}) is therefore one
// delivery, while Inputs({1}), Inputs({2}) are two with a barrier between them.
Step Inputs(std::vector<uint64_t> indices) {
    return Step{Step::INPUTS, {}, std::move(indices), {}, {}};
}
// Delivers the outputs in list order, in one batch. The order is free: OutputsBeforeInputs sends
// {2} ahead of {1}.
Step Outputs(std::vector<Out> outputs) {
    return Step{Step::OUTPUTS, {}, {}, std::move(outputs), {}};
}
// For the kinds that carry no data: FLUSH, DRAIN, STOP, RESET, START and ERROR.
Step Simple(Step::Kind kind) { return Step{kind, {}, {}, {}, {}}; }
Step Script(TestCodecScript script) { return Step{Step::SCRIPT, {}, {}, {}, script}; }
// Limits how many inputs the codec takes, so that the component has to hold back the others. 0
// takes none, and UINT32_MAX lifts a limit set earlier in the scenario. It starts from a default
// script, so the other fields carry their defaults.
TestCodecScript Accepting(uint32_t n) {
    TestCodecScript s;
    s.acceptInputs = n;
    return s;
}

// What came back for one frame index: the result of each listener delivery
// in order, and whether the flush list held it.
struct Back {
    // One entry for each delivery, so a frame with four outputs has four. C2_NOT_FOUND stands for
    // a return without output, which can follow earlier outputs of the same frame.
    std::vector<int> results;
    // Counted rather than marked, so that a frame found twice in flush lists differs from the
    // expected 1.
    int flushed = 0;
    bool operator==(const Back& o) const { return results == o.results && flushed == o.flushed; }
};
// gtest finds this through the namespace of Back and uses it when the maps differ, so a failure
// shows results and not raw bytes.
std::ostream& operator<<(std::ostream& os, const Back& b) {
    os << "{results:";
    for (int r : b.results) os << " " << r;
    return os << ", flushed: " << b.flushed << "}";
}

// The steps run against a component that is already started; the other fields are compared once,
// after the last step. The order of returns is checked within a frame but not between frames,
// while the inputs the codec took are checked in order across all frames.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::map<uint64_t, Back> expected;  // frame indices with nothing back are absent
    uint32_t finalState = State::RUNNING;
    std::vector<uint64_t> codecTook;  // the inputs the codec took, in order
};

// Makes a codec output with the timestamp MakeWork gives the same index: frame 3 has 99999 on both
// sides. An output flagged EMPTY gets a block as well, so only the flag says that it carries
// nothing.
std::shared_ptr<KX2Buffer> MakeOutput(const Out& out) {
    std::shared_ptr<C2BlockPool> pool;
    EXPECT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_LINEAR, nullptr, &pool));
    std::shared_ptr<C2LinearBlock> block;
    EXPECT_EQ(C2_OK, pool->fetchLinearBlock(16, C2MemoryUsage(C2MemoryUsage::CPU_READ), &block));
    auto buffer = std::make_shared<KX2Buffer>(block, 0);
    buffer->setInputIndex(out.index);
    buffer->setTimestamp(out.index * 33333);
    buffer->setFlags(out.flags);
    return buffer;
}

// One delivery with C2_OK. It also fits works that are complete without a picture, such as an
// empty end-of-stream work or codec config.
const Back OK{{C2_OK}, 0};
// The work went back through the listener, but no output came for it before a flush, stop, reset
// or end of stream ended it, or it had no input at all.
const Back NO_OUTPUT{{C2_NOT_FOUND}, 0};
// The codec had not taken the work, so flush_sm hands it to its caller and the listener gets
// nothing for it.
const Back FLUSHED{{}, 1};
Back Returned(int result) { return Back{{result}, 0}; }

// The test and the instantiation below share this list, so a parameter names the same row in both.
// It is built on the first call and copies OK, NO_OUTPUT and FLUSHED, which must be initialised by
// then. The rows show the split a flush makes: in FlushWithHeldBackWorksAndQueueingAfterIt the
// codec has taken 1 but not 2 and 3, so 2 and 3 are in the flush list, while 1 comes back through
// the listener.
const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> kScenarios = {
        {"CodecTakesAll",
         {Queue({1, 2, 3}), Outputs({{1}, {2}, {3}}), Inputs({1, 2, 3})},
         {{1, OK}, {2, OK}, {3, OK}},
         State::RUNNING,
         {1, 2, 3}},
        {"CodecTakesSomeAndTheRestFollowAsInputsReturn",
         {Script(Accepting(2)), Queue({1, 2, 3, 4, 5}), Inputs({1, 2}), Outputs({{1}, {2}}),
          Inputs({3, 4}), Outputs({{3}, {4}, {5}}), Inputs({5})},
         {{1, OK}, {2, OK}, {3, OK}, {4, OK}, {5, OK}},
         State::RUNNING,
         {1, 2, 3, 4, 5}},
        {"CodecTakesNoneAndFlushHandsThemBack",
         {Script(Accepting(0)), Queue({1, 2}), Simple(Step::FLUSH)},
         {{1, FLUSHED}, {2, FLUSHED}},
         State::RUNNING,
         {}},
        {"OutputsBeforeInputs",
         {Queue({1, 2}), Outputs({{2}, {1}}), Inputs({1}), Inputs({2})},
         {{1, OK}, {2, OK}},
         State::RUNNING,
         {1, 2}},
        {"MultipleOutputsPerInputBeforeAndAfterItsInput",
         {Queue({1, 2}), Outputs({{1, BufFlag::INPUT_PENDING}, {1, BufFlag::INPUT_PENDING}}),
          Inputs({1, 2}), Outputs({{1, BufFlag::INPUT_PENDING}, {1}, {2}})},
         {{1, Back{{C2_OK, C2_OK, C2_OK, C2_OK}, 0}}, {2, OK}},
         State::RUNNING,
         {1, 2}},
        {"MultipleOutputsCutShortByEndOfStream",
         {Queue({W{1}, EmptyEos(2)}), Outputs({{1, BufFlag::INPUT_PENDING}}),
          Outputs({{2, BufFlag::EMPTY | BufFlag::EOS}}), Inputs({1})},
         {{1, Back{{C2_OK, C2_NOT_FOUND}, 0}}, {2, OK}},
         State::RUNNING,
         {1}},
        {"EndOfStreamAlone",
         {Queue({EmptyEos(9)}), Outputs({{9, BufFlag::EMPTY | BufFlag::EOS}})},
         {{9, OK}},
         State::RUNNING,
         {}},
        {"EndOfStreamAfterFrames",
         {Queue({W{1}, W{2}, EmptyEos(3)}), Inputs({1, 2}), Outputs({{1}, {2, BufFlag::EOS}})},
         {{1, OK}, {2, OK}, {3, OK}},
         State::RUNNING,
         {1, 2}},
        {"EndOfStreamInTheMiddleOfABatch",
         {Queue({W{1}, EmptyEos(2), W{3}}), Inputs({1}), Outputs({{1, BufFlag::EOS}}),
          Outputs({{3}}), Inputs({3})},
         {{1, OK}, {2, OK}, {3, OK}},
         State::RUNNING,
         {1, 3}},
        {"EndOfStreamWaitsBehindHeldBackWorks",
         {Script(Accepting(1)), Queue({W{1}, W{2}, EmptyEos(3)}), Inputs({1}), Inputs({2}),
          Outputs({{1}, {2, BufFlag::EOS}})},
         {{1, OK}, {2, OK}, {3, OK}},
         State::RUNNING,
         {1, 2}},
        {"EndOfStreamAfterFramesWhoseOutputsNeverCame",
         {Queue({W{1}, W{2}, EmptyEos(3)}), Outputs({{0, BufFlag::EMPTY | BufFlag::EOS}}),
          Inputs({1, 2})},
         {{1, NO_OUTPUT}, {2, NO_OUTPUT}, {3, OK}},
         State::RUNNING,
         {1, 2}},
        {"FlushBeforeAnythingCameBack",
         {Queue({1, 2, 3}), Simple(Step::FLUSH), Inputs({1, 2, 3})},
         {{1, NO_OUTPUT}, {2, NO_OUTPUT}, {3, NO_OUTPUT}},
         State::RUNNING,
         {1, 2, 3}},
        {"FlushAfterInputsCameBack",
         {Queue({1, 2}), Inputs({1, 2}), Simple(Step::FLUSH)},
         {{1, NO_OUTPUT}, {2, NO_OUTPUT}},
         State::RUNNING,
         {1, 2}},
        {"FlushAfterAnOutputBeforeItsInput",
         {Queue({1, 2}), Outputs({{1}}), Simple(Step::FLUSH), Inputs({1, 2})},
         {{1, OK}, {2, NO_OUTPUT}},
         State::RUNNING,
         {1, 2}},
        {"FlushWithHeldBackWorksAndQueueingAfterIt",
         {Script(Accepting(1)), Queue({1, 2, 3}), Simple(Step::FLUSH), Inputs({1}),
          Script(Accepting(UINT32_MAX)), Queue({4}), Outputs({{4}}), Inputs({4})},
         {{1, NO_OUTPUT}, {2, FLUSHED}, {3, FLUSHED}, {4, OK}},
         State::RUNNING,
         {1, 4}},
        {"StopHandsBackPendingAndHeldBackWorks",
         {Script(Accepting(1)), Queue({1, 2, 3}), Simple(Step::STOP), Script(Accepting(UINT32_MAX)),
          Simple(Step::START), Queue({4}), Outputs({{4}}), Inputs({4})},
         {{1, NO_OUTPUT}, {2, NO_OUTPUT}, {3, NO_OUTPUT}, {4, OK}},
         State::RUNNING,
         {1, 4}},
        {"ResetWithPendingWorksOneWithItsOutput",
         {Queue({1, 2}), Outputs({{1}}), Simple(Step::RESET)},
         {{1, OK}, {2, NO_OUTPUT}},
         State::STOPPED,
         {1, 2}},
        {"ResetHandsBackHeldBackWorksToo",
         {Script(Accepting(1)), Queue({1, 2}), Simple(Step::RESET), Simple(Step::START),
          Script(Accepting(UINT32_MAX)), Queue({3}), Outputs({{3}}), Inputs({3})},
         {{1, NO_OUTPUT}, {2, NO_OUTPUT}, {3, OK}},
         State::RUNNING,
         {1, 3}},
        {"CodecErrorKeepsEverything",
         {Queue({1, 2}), Outputs({{1}}), Simple(Step::ERROR), Inputs({1, 2}), Simple(Step::FLUSH)},
         {},
         State::ERROR,
         {1, 2}},
        {"ConfigurationErrorForAnInput",
         {[] {
              // The codec takes all three inputs, yet the error for frame 2 moves the component to
              // ERROR. From then on nothing is returned, not even frame 1, whose input comes back.
              TestCodecScript s;
              s.configErrorIndex = 2;
              return Script(s);
          }(),
          Queue({1, 2, 3}), Inputs({1})},
         {},
         State::ERROR,
         {1, 2, 3}},
        {"NoMemoryTrips",
         {Queue({1}), Outputs({{1}}), Inputs({1}),
          [] {
              // Set once frame 1 is through, so 1 still returns C2_OK. Frames 2 and 3 then meet
              // KX2_NO_MEMORY, the component trips, and both stay inside although queue_nb
              // accepted them.
              TestCodecScript s;
              s.queueInputs = KX2_NO_MEMORY;
              return Script(s);
          }(),
          Queue({2, 3}), Inputs({2})},
         {{1, OK}},
         State::TRIPPED,
         {1}},
        {"RefusedInputGoesBackAndTheRestGoOn",
         {[] {
              // Unlike the lack of memory above, this refusal concerns one frame only: 2 goes back
              // with C2_BAD_VALUE, the component stays RUNNING and the codec still takes 3.
              TestCodecScript s;
              s.refuseIndex = 2;
              s.refuseStatus = KX2_BAD_VALUE;
              return Script(s);
          }(),
          Queue({1, 2, 3}), Outputs({{1}, {3}}), Inputs({1, 3})},
         {{1, OK}, {2, Returned(C2_BAD_VALUE)}, {3, OK}},
         State::RUNNING,
         {1, 3}},
        {"DuplicateIndicesAreRefused",
         {Queue({1, 1}), Queue({1}), Outputs({{1}}), Inputs({1})},
         {{1, Back{{C2_DUPLICATE, C2_DUPLICATE, C2_OK}, 0}}},
         State::RUNNING,
         {1}},
        {"WorkWithoutInputAndCodecConfig",
         {Queue({W{1, 0, false}, W{2, kCsd}}), Inputs({2})},
         {{1, NO_OUTPUT}, {2, OK}},
         State::RUNNING,
         {2}},
        {"EndOfStreamMarkerAfterTheEmptyEosWorkLeft",
         {Queue({W{1}, EmptyEos(2)}), Queue({3}), Outputs({{1}}), Inputs({1}),
          Outputs({{2, BufFlag::EMPTY | BufFlag::EOS}}), Outputs({{3}}), Inputs({3})},
         {{1, OK}, {2, OK}, {3, OK}},
         State::RUNNING,
         {1, 3}},
        {"DrainThenQueueThenEndOfStreamMarker",
         {Queue({1}), Simple(Step::DRAIN), Queue({3}), Outputs({{1}}), Inputs({1}),
          Outputs({{0, BufFlag::EMPTY | BufFlag::EOS}}), Outputs({{3}}), Inputs({3})},
         {{1, OK}, {3, OK}},
         State::RUNNING,
         {1, 3}},
        {"WorkQueuedBehindAnEmptyEosWithNothingInFlight",
         {Queue({1}), Outputs({{1}}), Inputs({1}), Queue({EmptyEos(2), W{3}}),
          Outputs({{2, BufFlag::EMPTY | BufFlag::EOS}}), Outputs({{3}}), Inputs({3})},
         {{1, OK}, {2, OK}, {3, OK}},
         State::RUNNING,
         {1, 3}},
        {"FrameEndingTheStreamResetWithoutOutput",
         {Queue({W{1, kEos}}), Simple(Step::RESET)},
         {{1, OK}},
         State::STOPPED,
         {1}},
        {"DrainThenOutputEndOfStream",
         {Queue({1, 2}), Simple(Step::DRAIN), Queue({3}), Inputs({1, 2}),
          Outputs({{1}, {2, BufFlag::EOS}}), Outputs({{3}}), Inputs({3})},
         {{1, OK}, {2, OK}, {3, OK}},
         State::RUNNING,
         {1, 2, 3}},
    };
    return kScenarios;
}

class ComponentWorkTest : public ::testing::TestWithParam<size_t> {
  protected:
    // Exists before the test body creates its component, and outlasts the local reference to it.
    ScopedTestCodecs mCodecs;
    std::shared_ptr<RecordingListener> mListener = std::make_shared<RecordingListener>();
};

// Plays the steps one at a time and waits for the component after each. Flush lists are counted as
// they come, while the listener's works are read once at the end.
TEST_P(ComponentWorkTest, EveryQueuedWorkComesBackOnce) {
    const Scenario& scenario = Scenarios()[GetParam()];
    std::shared_ptr<KX2Component> c;
    ASSERT_EQ(KX2Component::Create("c2.vor.avc.decoder", 0, nullptr, nullptr, &c), KX2_OK);
    ASSERT_EQ(c->setListener_vb(mListener, C2_MAY_BLOCK), C2_OK);
    ASSERT_EQ(c->start(), C2_OK);

    std::map<uint64_t, Back> got;
    std::vector<uint64_t> queued;
    // Waits until the component has handled everything posted so far, using a config event without
    // data. Without it a SCRIPT step, which acts at once, could change the codec's behaviour
    // before the works queued ahead of it got there.
    auto barrier = [&] { RunEvent(c, std::make_shared<Event>(C::EVT_CONFIG)); };
    for (const Step& step : scenario.steps) {
        switch (step.kind) {
            case Step::QUEUE: {
                std::list<std::unique_ptr<C2Work>> works;
                for (const W& w : step.works) {
                    works.push_back(MakeWork(w.index, w.input, w.flags));
                    queued.push_back(w.index);
                }
                // Holds for duplicates and for frames the codec refuses too: those failures are
                // reported in the result of each returned work, not by this call.
                ASSERT_EQ(c->queue_nb(&works), C2_OK);
                break;
            }
            case Step::INPUTS:
                mCodecs.log().postInputsDone({step.indices.begin(), step.indices.end()});
                break;
            case Step::OUTPUTS: {
                std::list<std::shared_ptr<KX2Buffer>> outputs;
                for (const Out& o : step.outputs) outputs.push_back(MakeOutput(o));
                mCodecs.log().postOutputsDone(std::move(outputs));
                break;
            }
            case Step::FLUSH: {
                std::list<std::unique_ptr<C2Work>> flushed;
                // The status is not asserted; CodecErrorKeepsEverything makes this call in the
                // ERROR state and checks that the list stays empty.
                c->flush_sm(C2Component::FLUSH_COMPONENT, &flushed);
                for (const auto& w : flushed) got[w->input.ordinal.frameIndex.peeku()].flushed++;
                break;
            }
            case Step::DRAIN:
                // A drain has no frame index of its own, so unlike an empty end-of-stream work it
                // adds nothing to `queued` and nothing is expected back for it.
                ASSERT_EQ(c->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS), C2_OK);
                break;
            case Step::STOP:
                ASSERT_EQ(c->stop(), C2_OK);
                break;
            case Step::RESET:
                ASSERT_EQ(c->reset(), C2_OK);
                break;
            case Step::START:
                ASSERT_EQ(c->start(), C2_OK);
                break;
            case Step::SCRIPT:
                mCodecs.log().setScript(step.script);
                break;
            case Step::ERROR:
                mCodecs.log().postError(-1, "device gone");
                break;
        }
        barrier();
    }
    EXPECT_EQ(c->currentStateId(), scenario.finalState);
    // The listener appends in delivery order, so each frame's results keep their order: frame 1 of
    // MultipleOutputsCutShortByEndOfStream gives C2_OK, then C2_NOT_FOUND.
    for (const auto& w : mListener->take()) {
        got[w->input.ordinal.frameIndex.peeku()].results.push_back(int(w->result));
    }
    EXPECT_EQ(got, scenario.expected);
    // Frames without an input, frames held back to the end and frames the codec refused must not
    // be in this list.
    EXPECT_EQ(mCodecs.log().queuedInputs(), scenario.codecTook);

    // A work comes back at most once, except as the copies of several
    // outputs; outside the dead states every queued work comes back.
    for (uint64_t index : queued) {
        // A component in one of these states keeps its works, so a missing frame is no failure
        // here. The comparison of the maps above still covers it.
        const bool dead =
            scenario.finalState == State::ERROR || scenario.finalState == State::TRIPPED;
        if (!dead) {
            EXPECT_TRUE(got.count(index)) << "frame " << index << " never came back";
        }
    }
}

// One test for each row, named after it. gtest needs these names to be unique and made of letters
// and digits, which binds Scenario::name as well.
INSTANTIATE_TEST_SUITE_P(Scenarios, ComponentWorkTest,
                         ::testing::Range(size_t(0), Scenarios().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(Scenarios()[info.param].name);
                         });

}  // namespace
}  // namespace kx2
