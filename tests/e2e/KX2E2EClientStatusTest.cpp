// What a client sees as statuses: every call return and work result is a
// Codec2 status; a call the component's state does not do answers
// C2_BAD_STATE, and an input it cannot take comes back C2_BAD_VALUE without
// an output while the session goes on.
#include <gralloc_priv.h>
#include <linux/videodev2.h>

#include <map>

#include "KX2E2ETestUtil.h"

namespace {

using kx2e2e::Dump;
using kx2e2e::IndexOf;
using kx2e2e::RunningComponent;
using kx2sim::Node;

// Uses components that were made but never started, one of each kind, so the refusals come from
// the released state alone and not from an earlier run.
TEST(KX2E2EClientStatus, CallsAfterReleaseAreRefusedAsBadState) {
    const std::pair<const char*, Node> components[] = {{"c2.vor.avc.decoder", Node::kDecoder},
                                                       {"c2.vor.hevc.encoder", Node::kEncoder}};
    for (const auto& [name, node] : components) {
        SCOPED_TRACE(name);
        RunningComponent c;
        ASSERT_TRUE(c.make(name, node, /*start=*/false));
        ASSERT_EQ(c.comp->release(), C2_OK);
        std::list<std::unique_ptr<C2Work>> flushed;
        EXPECT_EQ(c.comp->start(), C2_BAD_STATE);
        EXPECT_EQ(c.comp->stop(), C2_BAD_STATE);
        EXPECT_EQ(c.comp->reset(), C2_BAD_STATE);
        EXPECT_EQ(c.comp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed), C2_BAD_STATE);
        EXPECT_EQ(c.comp->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS), C2_BAD_STATE);
        EXPECT_EQ(c.comp->setListener_vb(nullptr, C2_MAY_BLOCK), C2_BAD_STATE);
        // A repeated release is told apart from the other calls: it answers that the work is
        // already done, not that the state is bad.
        EXPECT_EQ(c.comp->release(), C2_DUPLICATE);
    }
}

// A work carrying a picture of w x h shared with `crop`.
std::unique_ptr<C2Work> CroppedFrameWork(uint64_t index, uint32_t w, uint32_t h, C2Rect crop) {
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = index;
    // Timestamps grow with the index so that works stay distinct and ordered, for example 99999
    // for index 3.
    work->input.ordinal.timestamp = index * 33333;
    // The client supplies the worklet; the test later reads the output buffers from it, and
    // expects to find it on refused works too.
    work->worklets.emplace_back(new C2Worklet());
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(C2_OK, kx2test::BlockPool(C2BlockPool::BASIC_GRAPHIC)
                         ->fetchGraphicBlock(w, h, GRALLOC_FMT_ORNYX_NV12,
                                             C2MemoryUsage(C2MemoryUsage::CPU_READ), &block));
    // A failed fetch has already been reported by the expectation above; the work then goes back
    // without a buffer instead of dereferencing a null block.
    if (block) {
        work->input.buffers.push_back(C2Buffer::CreateGraphicBuffer(block->share(crop, C2Fence())));
    }
    return work;
}

// A decoder takes only kAccessUnit and an encoder only kFrame. The last three are graphic blocks
// like kFrame, but with a crop that leaves no usable picture.
enum class Input { kAccessUnit, kLinear, kFrame, kEmptyCrop, kNoWidth, kCropOutside };

std::unique_ptr<C2Work> MakeInput(Input kind, uint64_t index) {
    switch (kind) {
        case Input::kAccessUnit:
            // Only index 0 is a keyframe, so a decoder case has to begin with its access unit; one
            // at index 2 continues the same stream.
            return kx2e2e::MakeAuWork(index, 320, 240, 8, index == 0 ? kx2sim::kAuKeyframe : 0);
        case Input::kLinear:
            return kx2e2e::MakeWork(index, std::vector<uint8_t>(64, 1));
        case Input::kFrame:
            return kx2e2e::MakeFrameWork(index, 320, 240);
        case Input::kEmptyCrop:
            return CroppedFrameWork(index, 320, 240, C2Rect(0, 0));
        case Input::kNoWidth:
            // Zero wide but 240 high, so a check that looks at the height alone would let it
            // through.
            return CroppedFrameWork(index, 320, 240, C2Rect(0, 240));
        case Input::kCropOutside:
            // The crop itself is a valid 16x16, but it starts at column 400 of a picture 320 wide,
            // so it lies wholly to the right of it.
            return CroppedFrameWork(index, 320, 240, C2Rect(16, 16).at(400, 0));
    }
    // Not reached for the enumerators above, as each case returns.
    return nullptr;
}

struct KindCase {
    const char* name;
    const char* component;
    Node node;
    std::vector<Input> inputs;  // queued one call each, frame index = position
};
// Lets a failing parameterized test print the case's name instead of the bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class KX2E2EInputKind : public ::testing::TestWithParam<KindCase> {};

// Queues the inputs of one case one by one, then checks each returned work against what a
// component of that kind takes, and finally compares the driver's count of queued input buffers
// with the number of usable inputs.
TEST_P(KX2E2EInputKind, RefusedInputsComeBackBadValueAndTheSessionGoesOn) {
    const KindCase& param = GetParam();
    RunningComponent c;
    ASSERT_TRUE(c.make(param.component, param.node));
    kx2sim::Session& s = *c.session;
    size_t usable = 0;
    for (size_t i = 0; i < param.inputs.size(); ++i) {
        const Input kind = param.inputs[i];
        // The same rule is applied again when the results are checked, so the two must stay alike.
        // For EncoderGivenEmptyCrops it holds at positions 0 and 4, which makes usable 2 of 5.
        const bool takes =
            param.node == Node::kDecoder ? kind == Input::kAccessUnit : kind == Input::kFrame;
        if (takes) ++usable;
        ASSERT_EQ(c.queue(MakeInput(kind, i)), C2_OK);
        // One at a time, so that what follows a refusal shows the session
        // goes on.
        ASSERT_TRUE(c.listener->waitForWorks(i + 1)) << Dump(s.calls());
    }
    ASSERT_EQ(c.comp->stop(), C2_OK);
    auto done = c.listener->take();
    ASSERT_EQ(done.size(), param.inputs.size());
    EXPECT_TRUE(c.listener->errors().empty());

    std::map<uint64_t, const C2Work*> byIndex;
    // The map holds plain pointers into the works owned by done, so done has to outlive it.
    // Looking works up by frame index keeps the checks independent of the order of return.
    for (const auto& w : done) byIndex[IndexOf(*w)] = w.get();
    // A frame index returned twice would overwrite its entry and leave the map smaller than the
    // list, so equal sizes mean that no index was repeated.
    ASSERT_EQ(byIndex.size(), param.inputs.size());
    for (size_t i = 0; i < param.inputs.size(); ++i) {
        SCOPED_TRACE("work " + std::to_string(i));
        const Input kind = param.inputs[i];
        const bool takes =
            param.node == Node::kDecoder ? kind == Input::kAccessUnit : kind == Input::kFrame;
        const C2Work& w = *byIndex[i];
        const C2Worklet* worklet = kx2e2e::FirstWorklet(w);
        ASSERT_NE(worklet, nullptr);
        EXPECT_EQ(w.result, takes ? C2_OK : C2_BAD_VALUE);
        EXPECT_EQ(worklet->output.buffers.size(), takes ? 1u : 0u);
    }
    // Only what the component takes reached the driver.
    EXPECT_EQ(kx2e2e::CountCalls(s.calls(), "QBUF 10"), usable) << Dump(s.calls());
}

// The cases place refusals before the first usable input, between usable ones and several in a
// row. Each ends with a usable input, so a session broken by a refusal would show up as a missing
// or failed last work. The names become part of the test names, so they must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KX2E2EInputKind,
    ::testing::Values(
        // A linear block before the first frame does not start the encoder.
        KindCase{"EncoderGivenALinearBlock",
                 "c2.vor.avc.encoder",
                 Node::kEncoder,
                 {Input::kLinear, Input::kFrame, Input::kLinear, Input::kFrame}},
        KindCase{"EncoderGivenEmptyCrops",
                 "c2.vor.hevc.encoder",
                 Node::kEncoder,
                 {Input::kFrame, Input::kEmptyCrop, Input::kNoWidth, Input::kCropOutside,
                  Input::kFrame}},
        KindCase{"EncoderFirstFrameWithAnEmptyCrop",
                 "c2.vor.avc.encoder",
                 Node::kEncoder,
                 {Input::kEmptyCrop, Input::kFrame}},
        KindCase{"DecoderGivenAPicture",
                 "c2.vor.avc.decoder",
                 Node::kDecoder,
                 {Input::kAccessUnit, Input::kFrame, Input::kAccessUnit}}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

}  // namespace
