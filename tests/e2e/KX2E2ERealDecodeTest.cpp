// Real streams through the decoders, as a Codec2 client would feed them: every
// picture compared with libavcodec decoding the same access units directly.
#include <C2Config.h>
#include <gralloc_priv.h>
#include <sys/mman.h>

#include <map>
#include <random>
#include <tuple>

#include "KX2E2ERealUtil.h"
#include "KX2E2ETestUtil.h"
#include "driver/KX2V4l2Vendor.h"
#include "runtime/KX2Types.h"
#include "streams/KX2TestStreams.h"

namespace {

using kx2e2e::ExpectPicture;
using kx2e2e::IndexOf;
using kx2e2e::QueueUnits;
using kx2e2e::Returned;
using kx2e2e::RunningComponent;
using kx2sim::Node;
using kx2streams::Picture;
using kx2streams::Reference;
using kx2streams::StreamUnit;

// The limit for each waitForWorks in these tests. A work that never comes back then ends the test
// with a failed assertion instead of a hang.
constexpr uint32_t kWaitMs = kx2e2e::kStreamWaitMs;

// Pairs a store component with the libavcodec decoder that makes the reference. The decoder name
// does more than open libavcodec: IsVp reads its first letter and RealDecodeSizes builds file
// names from it, so a new codec has to fit both.
struct Codec {
    const char* component;
    const char* decoder;  // libavcodec's
};
const Codec kAvc{"c2.vor.avc.decoder", "h264"};
const Codec kHevc{"c2.vor.hevc.decoder", "hevc"};
const Codec kVp8{"c2.vor.vp8.decoder", "vp8"};
const Codec kVp9{"c2.vor.vp9.decoder", "vp9"};

// One test stream with the codec it belongs to. The name becomes part of a gtest test name, so it
// may hold only letters, digits and underscores and must be unique in the table.
struct Stream {
    const char* name;
    const char* file;
    Codec codec;
};
// The order matters: kFlushStreams and kDamageStreams pick entries by position. Add new streams at
// the end, or adjust those two tables. An entry put in front would shift index 5 from hevc176 to
// avcSizeChange without any compile error.
const Stream kStreams[] = {
    {"avc176", "avc_176x144.h264", kAvc},
    {"avc640", "avc_640x360.h264", kAvc},
    {"avcBFrames", "avc_bframes_176x144.h264", kAvc},
    {"avcCrop", "avc_crop_200x108.h264", kAvc},
    {"avcSizeChange", "avc_640x360_then_176x144.h264", kAvc},
    {"hevc176", "hevc_176x144.hevc", kHevc},
    {"hevc640", "hevc_640x360.hevc", kHevc},
    {"hevcMain10", "hevc_main10_176x144.hevc", kHevc},
    {"vp8_176", "vp8_176x144.ivf", kVp8},
    {"vp8_640", "vp8_640x360.ivf", kVp8},
    {"vp9_176", "vp9_176x144.ivf", kVp9},
    {"vp9_640", "vp9_640x360.ivf", kVp9},
    {"vp9Profile2", "vp9_p2_176x144.ivf", kVp9},
};

// gtest finds this by its name and prints the file for a failing parameter; without it the struct
// would be dumped as raw bytes.
void PrintTo(const Stream& stream, std::ostream* os) { *os << stream.file; }

// Tells the codecs apart by the first letter of the libavcodec name: "vp8" and "vp9" give true,
// "h264" and "hevc" give false.
bool IsVp(const Codec& codec) { return codec.decoder[0] == 'v'; }

// Compares field by field, so a failure names the aspect that differs. The text in `what` tells
// which work it was.
void ExpectAspects(const C2ColorAspectsStruct& got, const C2ColorAspectsStruct& want,
                   const std::string& what) {
    EXPECT_EQ(got.range, want.range) << what;
    EXPECT_EQ(got.primaries, want.primaries) << what;
    EXPECT_EQ(got.transfer, want.transfer) << what;
    EXPECT_EQ(got.matrix, want.matrix) << what;
}

// The color aspects a stream's H.273 codes stand for, as Codec2 names them.
C2ColorAspectsStruct AspectsOf(const Reference& ref) {
    C2ColorAspectsStruct a;
    // The range is a plain flag in the reference, so this side yields full or limited but never
    // unspecified.
    a.range = ref.fullRange ? C2Color::RANGE_FULL : C2Color::RANGE_LIMITED;
    const std::map<int, C2Color::primaries_t> primaries = {{1, C2Color::PRIMARIES_BT709},
                                                           {2, C2Color::PRIMARIES_UNSPECIFIED},
                                                           {9, C2Color::PRIMARIES_BT2020}};
    // Code 1 is the BT.709 transfer. Codec2 has no separate name for it and covers it with 170M,
    // which has the same curve. Codes 9, 16 and 9 for primaries, transfer and matrix thus give
    // BT2020, ST2084 and BT2020.
    const std::map<int, C2Color::transfer_t> transfers = {{1, C2Color::TRANSFER_170M},
                                                          {2, C2Color::TRANSFER_UNSPECIFIED},
                                                          {16, C2Color::TRANSFER_ST2084}};
    const std::map<int, C2Color::matrix_t> matrices = {
        {1, C2Color::MATRIX_BT709}, {2, C2Color::MATRIX_UNSPECIFIED}, {9, C2Color::MATRIX_BT2020}};
    // A code missing from the map becomes OTHER, not UNSPECIFIED. Primaries 5, for example, would
    // give PRIMARIES_OTHER, so a stream using a new code fails its comparison until the maps know
    // it, unless the component reports OTHER too.
    a.primaries =
        primaries.count(ref.primaries) ? primaries.at(ref.primaries) : C2Color::PRIMARIES_OTHER;
    a.transfer =
        transfers.count(ref.transfer) ? transfers.at(ref.transfer) : C2Color::TRANSFER_OTHER;
    a.matrix = matrices.count(ref.matrix) ? matrices.at(ref.matrix) : C2Color::MATRIX_OTHER;
    return a;
}

// The color aspects the component reported with a picture.
const C2ColorAspectsStruct* ReportedAspects(const C2Buffer& buffer) {
    // The cast is made only after the parameter type has matched, since the list may hold infos of
    // other types. The pointer returned belongs to the buffer's info, so use it only while the
    // work that holds the buffer is alive.
    for (const auto& info : buffer.info()) {
        if (info && uint32_t(info->index()) == C2StreamColorAspectsInfo::output::PARAM_TYPE) {
            return static_cast<const C2StreamColorAspectsInfo::output*>(info.get());
        }
    }
    // No color aspects on this buffer. The caller has to check for null before it compares.
    return nullptr;
}

// Every input came back before the pictures made from it.
void ExpectInputsBeforeTheirPictures(const kx2sim::Session& s) {
    // Maps an input's tag to the trace position at which the driver gave that input back. The tag
    // travels in reserved5 and is the same on the input and on the pictures made from it.
    std::map<uint32_t, uint32_t> inputDone;
    for (const auto& e : s.trace()) {
        // Only dequeues that succeeded count, as a failed one returned no buffer. emplace keeps
        // the first return of a tag and ignores later ones.
        if (e.request == VIDIOC_DQBUF && e.result == 0 &&
            e.type == V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE)
            inputDone.emplace(e.reserved5, e.sequence);
    }
    for (const auto& e : s.trace()) {
        // Tag 0 belongs to no input, because the tags start at 1 for the first work. Such capture
        // buffers have no input to be ordered against.
        if (e.request != VIDIOC_DQBUF || e.result != 0 ||
            e.type != V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE || e.reserved5 == 0) {
            continue;
        }
        // A missing entry means the trace shows no return of that input at all. The assertion
        // stops here, since the iterator could not be read below.
        auto it = inputDone.find(e.reserved5);
        ASSERT_NE(it, inputDone.end())
            << "a picture for tag " << e.reserved5 << " before its input";
        // Both numbers come from the same trace, so they order events across the two ports. An
        // input returned at 40 allows its picture at 41 or later.
        EXPECT_LT(it->second, e.sequence) << "tag " << e.reserved5;
    }
}

// ---- Every stream, both ends of stream, both outputs ---------------------------

using RunParam = std::tuple<Stream, bool /*eosOnLastWork*/, bool /*planarOutput*/>;

// Runs over 13 streams, two ways to end a stream and two output layouts, 52 tests in all.
class RealDecode : public ::testing::TestWithParam<RunParam> {};

// The same access units go through libavcodec first and then through the component. Results are
// matched by work index, so the check does not depend on the order in which works return.
TEST_P(RealDecode, EveryPictureEqualsTheReferenceOnce) {
    const auto& [stream, eosOnLastWork, planar] = GetParam();
    const std::vector<StreamUnit> units = kx2streams::ReadStream(stream.file);
    ASSERT_FALSE(units.empty()) << stream.file;
    const std::vector<Reference> refs = kx2streams::DecodeReference(stream.codec.decoder, units);
    // One reference entry per unit is what lets refs[i] stand for work i below, even in the
    // B-frame stream, where pictures are not shown in decoding order.
    ASSERT_EQ(refs.size(), units.size());

    RunningComponent c;
    ASSERT_TRUE(c.make(stream.codec.component, Node::kDecoder));
    // Taken from the first reference picture and used for the whole stream. It turns on the color
    // aspect checks further down.
    const bool tenBit = refs.front().shown.bitDepth > 8;
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    if (planar) {
        // The planar layout is requested before any work is queued, so the first picture already
        // has to come in it. Without this the component gives its own layout, which the other half
        // of the runs expects.
        C2StreamPixelFormatInfo::output format(0u, kx2::PixFormat::YV12);
        ASSERT_EQ(c.comp->intf()->config_vb({&format}, C2_MAY_BLOCK, &failures), C2_OK);
    }
    // For VP streams the client's default color aspects lead the stream's (a
    // container's description would come there); this client has none.
    if (IsVp(stream.codec)) {
        C2StreamColorAspectsTuning::output none(
            0u, C2Color::RANGE_UNSPECIFIED, C2Color::PRIMARIES_UNSPECIFIED,
            C2Color::TRANSFER_UNSPECIFIED, C2Color::MATRIX_UNSPECIFIED);
        ASSERT_EQ(c.comp->intf()->config_vb({&none}, C2_MAY_BLOCK, &failures), C2_OK);
    }
    QueueUnits(c, units, 0, eosOnLastWork);
    // When the last unit does not carry the end of stream, one more work does, with the index
    // after the last unit. With 30 units that makes 31 works, 0 to 30; with the flag on the last
    // unit it stays at 30.
    const size_t expected = units.size() + (eosOnLastWork ? 0 : 1);
    ASSERT_TRUE(c.listener->waitForWorks(expected, kWaitMs));
    Returned back;
    back.add(c.listener->take());
    EXPECT_TRUE(back.duplicates.empty());
    // With no duplicates and exactly this many distinct works, none is missing and none is extra.
    EXPECT_EQ(back.works.size(), expected);
    EXPECT_TRUE(c.listener->errors().empty());

    if (tenBit) {
        // Made BT.2020 / PQ; a VP9 bitstream carries only the matrix and range
        // of that (the rest would be the container's).
        const C2ColorAspectsStruct made = AspectsOf(refs.front());
        // Checks the reference before the component. If the file had lost its color description,
        // both sides could agree on unspecified values and the comparison below would prove
        // nothing.
        EXPECT_EQ(made.range, C2Color::RANGE_LIMITED);
        EXPECT_EQ(made.matrix, C2Color::MATRIX_BT2020);
        if (!IsVp(stream.codec)) {
            EXPECT_EQ(made.primaries, C2Color::PRIMARIES_BT2020);
            EXPECT_EQ(made.transfer, C2Color::TRANSFER_ST2084);
        }
    }
    for (uint64_t i = 0; i < units.size(); ++i) {
        ASSERT_TRUE(refs[i].picture) << "the reference decodes every unit, " << i;
        // This comes before the null check so that a missing work or picture is judged against the
        // reference first, and is not just skipped.
        ExpectPicture(back.get(i), refs[i], planar, i);
        const C2Work* work = back.get(i);
        // Without a buffer there is no handle to look at. The checks that follow dereference both
        // the work and its first buffer.
        if (!work || kx2e2e::FirstWorklet(*work)->output.buffers.empty()) continue;
        const C2Buffer& out = *kx2e2e::FirstWorklet(*work)->output.buffers.front();
        // The format is read from the gralloc handle, so it is what was really allocated and not
        // what the component says about it.
        const auto* handle =
            reinterpret_cast<const private_handle_t*>(out.data().graphicBlocks().front().handle());
        // The component's own layout depends on the bit depth: the TP10 format above 8 bits, the
        // NV12 one otherwise. In a planar run YV12 is expected at either depth.
        const uint32_t own = refs[i].shown.bitDepth > 8 ? uint32_t(GRALLOC_FMT_TP10_RAKZ)
                                                        : uint32_t(GRALLOC_FMT_ORNYX_NV12_RAKZ);
        EXPECT_EQ(uint32_t(handle->format), planar ? uint32_t(GRALLOC_FMT_YV12) : own) << i;
        if (tenBit) {
            const auto* reported = ReportedAspects(out);
            // An assertion, because the pointer is dereferenced next. Every ten-bit picture must
            // bring its own aspects, not only the first.
            ASSERT_NE(reported, nullptr) << i;
            ExpectAspects(*reported, AspectsOf(refs[i]), "work " + std::to_string(i));
        }
    }
    if (eosOnLastWork) {
        // Here the end of stream shares a work with the last unit, so the flag has to be on that
        // work along with its picture.
        const C2Work* last = back.get(units.size() - 1);
        ASSERT_NE(last, nullptr);
        EXPECT_TRUE(kx2e2e::IsEos(*last));
    } else {
        // The separate end of stream has the index after the last unit and no access unit, so it
        // must come back with the flag and without a picture.
        const C2Work* eos = back.get(units.size());
        ASSERT_NE(eos, nullptr);
        EXPECT_TRUE(kx2e2e::IsEos(*eos));
        EXPECT_TRUE(kx2e2e::FirstWorklet(*eos)->output.buffers.empty());
    }
    // Called after all works are back, so the trace holds the return of every input the pictures
    // were made from.
    ExpectInputsBeforeTheirPictures(*c.session);
}

// Gives names such as avc176_eosOnLast_yv12. Each of the three parameters needs its own part, or
// gtest would refuse the suite for duplicate names.
std::string RunName(const ::testing::TestParamInfo<RunParam>& info) {
    const auto& [stream, eosOnLastWork, planar] = info.param;
    return std::string(stream.name) + (eosOnLastWork ? "_eosOnLast" : "_eosApart") +
           (planar ? "_yv12" : "_own");
}

INSTANTIATE_TEST_SUITE_P(Streams, RealDecode,
                         ::testing::Combine(::testing::ValuesIn(kStreams), ::testing::Bool(),
                                            ::testing::Bool()),
                         RunName);

// ---- A secure decoder -------------------------------------------------------

// The first bytes of a picture's luma, read from its memory.
std::vector<uint8_t> FirstLumaBytes(const C2Buffer& buffer, size_t n) {
    // Gives an empty vector whenever the memory cannot be read. A caller that compares with n
    // bytes then fails and does not take an unreadable picture for an unwritten one.
    auto blocks = buffer.data().graphicBlocks();
    if (blocks.empty()) return {};
    const auto* h = reinterpret_cast<const private_handle_t*>(blocks.front().handle());
    if (!h || h->fd < 0 || h->size < n) return {};
    // mmap takes only page-aligned file offsets, and the handle's offset need not be one. The
    // mapping therefore starts at 0 and covers offset plus n bytes, and the offset is added to the
    // pointer afterwards.
    const size_t length = size_t(h->offset) + n;
    void* p = mmap(nullptr, length, PROT_READ, MAP_SHARED, h->fd, 0);
    if (p == MAP_FAILED) return {};
    // The bytes are copied out before munmap, as the mapping is gone when the function returns.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(p) + h->offset,
                               static_cast<const uint8_t*>(p) + h->offset + n);
    munmap(p, length);
    return bytes;
}

// The host has no protected memory: a secure session decodes, for the sizes,
// the order and the metadata, but leaves the pictures unwritten.
TEST(RealDecodeSecure, EveryWorkComesBackWithAPictureLeftUnwritten) {
    const std::vector<StreamUnit> units = kx2streams::ReadStream("avc_176x144.h264");
    ASSERT_FALSE(units.empty());
    RunningComponent c;
    ASSERT_TRUE(c.make("c2.vor.avc.decoder.secure", Node::kDecoder));
    QueueUnits(c, units, 0, false);
    ASSERT_TRUE(c.listener->waitForWorks(units.size() + 1, kWaitMs));
    Returned back;
    back.add(c.listener->take());
    EXPECT_TRUE(back.duplicates.empty());
    ASSERT_EQ(back.works.size(), units.size() + 1);
    for (uint64_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE("work " + std::to_string(i));
        const C2Work* work = back.get(i);
        ASSERT_NE(work, nullptr);
        EXPECT_EQ(work->result, C2_OK);
        const C2Worklet* worklet = kx2e2e::FirstWorklet(*work);
        ASSERT_EQ(worklet->output.buffers.size(), 1u);
        const C2Buffer& out = *worklet->output.buffers.front();
        // The crop shows that the decoder really parsed the stream, although the pixels stay
        // unwritten.
        const C2Rect crop = out.data().graphicBlocks().front().crop();
        EXPECT_EQ(crop.width, 176u);
        EXPECT_EQ(crop.height, 144u);
        // 176 bytes are the first luma row of a picture this wide. All of them must still be zero.
        EXPECT_EQ(FirstLumaBytes(out, 176), std::vector<uint8_t>(176, 0));
    }
}

// ---- Both sizes twice, with no end of stream between them -------------------

using SizesParam = std::tuple<Codec, bool /*sufficientMode*/>;

// Runs each codec with the simulator's sufficientMode knob on and off.
class RealDecodeSizes : public ::testing::TestWithParam<SizesParam> {};

TEST_P(RealDecodeSizes, EveryPictureAtItsSize) {
    const auto& [codec, sufficient] = GetParam();
    // Set before the component is made, so that its session runs with the value from the start.
    // The init capture copies `sufficient` because a C++17 lambda cannot capture a structured
    // binding by name.
    kx2sim::Simulator::Get().updateKnobs(
        Node::kDecoder, [s = sufficient](kx2sim::Knobs& k) { k.sufficientMode = s; });
    // The knobs belong to the one simulator all tests share, so the value is put back even when an
    // assertion leaves the test early. `restore` is declared before the component and so destroyed
    // after it, which keeps the knob steady while the session lives.
    struct Restore {
        ~Restore() {
            kx2sim::Simulator::Get().updateKnobs(
                Node::kDecoder, [](kx2sim::Knobs& k) { k.sufficientMode = false; });
        }
    } restore;
    // File names are derived from the decoder name: h264 becomes avc_176x144.h264, hevc becomes
    // hevc_176x144.hevc, and vp9 becomes vp9_176x144.ivf.
    const std::string ext = std::string(codec.decoder) == "h264"   ? "h264"
                            : std::string(codec.decoder) == "hevc" ? "hevc"
                                                                   : "ivf";
    const std::string prefix = std::string(codec.decoder) == "h264" ? "avc" : codec.decoder;
    const std::string small = prefix + "_176x144." + ext, large = prefix + "_640x360." + ext;
    const auto smallUnits = kx2streams::ReadStream(small),
               largeUnits = kx2streams::ReadStream(large);
    ASSERT_FALSE(smallUnits.empty());
    ASSERT_FALSE(largeUnits.empty());
    std::vector<StreamUnit> units;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    // The order is small, large, small, large, with no end of stream at the joints. The second
    // round also covers going back to a size that was used before.
    for (int round = 0; round < 2; ++round) {
        for (const auto* part : {&smallUnits, &largeUnits}) {
            units.insert(units.end(), part->begin(), part->end());
            const std::pair<uint32_t, uint32_t> size =
                part == &smallUnits ? std::make_pair(176u, 144u) : std::make_pair(640u, 360u);
            // Keeps `sizes` parallel to `units`, one entry per access unit, so that sizes[i] is
            // the size work i must have.
            sizes.insert(sizes.end(), part->size(), size);
        }
    }
    // The reference decodes the joined list as one stream, with the same size changes in the
    // middle as the component sees.
    const std::vector<Reference> refs = kx2streams::DecodeReference(codec.decoder, units);
    ASSERT_EQ(refs.size(), units.size());

    RunningComponent c;
    ASSERT_TRUE(c.make(codec.component, Node::kDecoder));
    QueueUnits(c, units, 0, false);
    ASSERT_TRUE(c.listener->waitForWorks(units.size() + 1, kWaitMs));
    Returned back;
    back.add(c.listener->take());
    EXPECT_TRUE(back.duplicates.empty());
    EXPECT_EQ(back.works.size(), units.size() + 1);
    for (uint64_t i = 0; i < units.size(); ++i) {
        ASSERT_TRUE(refs[i].picture) << i;
        // Checks the reference size against the file the unit came from. If the units and sizes
        // fell out of step, this would show it apart from any component error.
        EXPECT_EQ(std::make_pair(refs[i].shown.width, refs[i].shown.height), sizes[i]) << i;
        ExpectPicture(back.get(i), refs[i], false, i);
    }
    // Each change of size went through the capture port's reconfiguration.
    EXPECT_EQ(kx2e2e::CountCalls(c.session->calls(), "STREAMOFF 9"), 4u);
    // Type 9 is the multi-planar capture queue in V4L2 and 10 the output queue. Four parts give
    // four capture stops, the opening part included, while the input queue must keep streaming
    // through all of them, in both modes.
    EXPECT_EQ(kx2e2e::CountCalls(c.session->calls(), "STREAMOFF 10"), 0u);
}

std::string SizesName(const ::testing::TestParamInfo<SizesParam>& info) {
    const auto& [codec, sufficient] = info.param;
    return std::string(codec.decoder) + (sufficient ? "_sufficient" : "_insufficient");
}

void PrintTo(const Codec& codec, std::ostream* os) { *os << codec.component; }

INSTANTIATE_TEST_SUITE_P(Codecs, RealDecodeSizes,
                         ::testing::Combine(::testing::Values(kAvc, kHevc, kVp8, kVp9),
                                            ::testing::Bool()),
                         SizesName);

// ---- Flush mid-stream, then on from the next sync frame ---------------------

class RealDecodeFlush : public ::testing::TestWithParam<Stream> {};

// After a flush the decoder has no earlier pictures to predict from, so the test goes on at a sync
// frame and compares with a reference that starts there too.
TEST_P(RealDecodeFlush, WhatFollowsEqualsTheReferenceFromTheSyncFrame) {
    const Stream& stream = GetParam();
    constexpr uint64_t kBeforeFlush = 30;
    const std::vector<StreamUnit> units = kx2streams::ReadStream(stream.file);
    ASSERT_GT(units.size(), kBeforeFlush);
    const std::vector<Reference> whole = kx2streams::DecodeReference(stream.codec.decoder, units);
    // The first key frame at or after unit 30, found in a reference decode of the whole stream.
    // Units between 30 and it are never queued: with the key frame at 36, work 36 follows work 29.
    uint64_t sync = kBeforeFlush;
    while (sync < units.size() && !whole[sync].keyFrame) ++sync;
    ASSERT_LT(sync, units.size()) << "no sync frame after the flush";
    const std::vector<StreamUnit> rest(units.begin() + long(sync), units.end());
    // A second reference decode, from the sync frame on and with a fresh decoder. Here refs[i]
    // belongs to work sync + i, not to work i.
    const std::vector<Reference> refs = kx2streams::DecodeReference(stream.codec.decoder, rest);

    RunningComponent c;
    ASSERT_TRUE(c.make(stream.codec.component, Node::kDecoder));
    QueueUnits(c, std::vector<StreamUnit>(units.begin(), units.begin() + kBeforeFlush), 0, false,
               false, kBeforeFlush);
    std::list<std::unique_ptr<C2Work>> flushed;
    ASSERT_EQ(c.comp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed), C2_OK);
    // The trace length just after the flush returned. The flush command must lie before it, which
    // shows it was sent within the call and not later.
    const size_t flushCall = c.session->trace().size();
    Returned back;
    // Has to come before the wait below, which takes back.works.size() as the number of works the
    // flush handed over.
    back.add(std::move(flushed));
    QueueUnits(c, rest, sync, false, true, 16, c.listener->count());
    // Works given back by the flush do not come through the listener. If 12 of the 30 came from
    // the flush and 20 units follow, the listener gets 18 + 20 + 1 = 39, the last being the end of
    // stream.
    ASSERT_TRUE(
        c.listener->waitForWorks(kBeforeFlush - back.works.size() + rest.size() + 1, kWaitMs));
    back.add(c.listener->take());
    EXPECT_TRUE(back.duplicates.empty());
    // Every work queued before the flush came back once, one way or the other.
    for (uint64_t i = 0; i < kBeforeFlush; ++i) EXPECT_NE(back.get(i), nullptr) << i;
    for (uint64_t i = 0; i < rest.size(); ++i) {
        ASSERT_TRUE(refs[i].picture) << i;
        ExpectPicture(back.get(sync + i), refs[i], false, sync + i);
    }
    EXPECT_EQ(back.works.size(), kBeforeFlush + rest.size() + 1);
    // Nothing the driver finished after the flush came from before it.
    const auto trace = c.session->trace();
    // Stays 0 if no such command is in the trace; the check below then covers the whole run and
    // not just the part after the flush.
    uint32_t flushedAt = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        // Looks for the first flush of both ports. A flush of the capture port alone also occurs,
        // when the size changes, and must not be taken for this one.
        if (trace[i].request == VIDIOC_DECODER_CMD && trace[i].cmd == kx2::v4l2::kDecCmdFlush &&
            trace[i].flags == kx2::v4l2::kFlushFlagsBoth) {
            flushedAt = trace[i].sequence;
            EXPECT_LT(i, flushCall);
            break;
        }
    }
    for (const auto& e : trace) {
        if (e.request == VIDIOC_DQBUF && e.result == 0 && e.sequence >= flushedAt &&
            e.type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE && e.reserved5 != 0) {
            // Tags are the work index plus one, so the 30 works before the flush have tags 1 to
            // 30. A later picture must therefore have a tag of 31 or more.
            EXPECT_GT(e.reserved5, kBeforeFlush) << "a picture of input tag " << e.reserved5;
        }
    }
}

// By position in kStreams: avc176, avcBFrames, hevc176, vp8_176 and vp9_176.
const Stream kFlushStreams[] = {kStreams[0], kStreams[2], kStreams[5], kStreams[8], kStreams[10]};

INSTANTIATE_TEST_SUITE_P(Streams, RealDecodeFlush, ::testing::ValuesIn(kFlushStreams),
                         [](const ::testing::TestParamInfo<Stream>& info) {
                             return std::string(info.param.name);
                         });

// ---- Stop or reset mid-stream, then a whole stream again ---------------------

class RealDecodeStop : public ::testing::TestWithParam<bool /*reset*/> {};

// Stop and reset must both return the works in flight and close the session, and must both allow a
// new start on the same component.
TEST_P(RealDecodeStop, EveryWorkComesBackAndTheNextStartDecodesAfresh) {
    const bool reset = GetParam();
    const std::vector<StreamUnit> units = kx2streams::ReadStream("avc_bframes_176x144.h264");
    ASSERT_GT(units.size(), 30u);
    const std::vector<Reference> refs = kx2streams::DecodeReference("h264", units);
    RunningComponent c;
    ASSERT_TRUE(c.make("c2.vor.avc.decoder", Node::kDecoder));
    QueueUnits(c, std::vector<StreamUnit>(units.begin(), units.begin() + 30), 0, false, false, 30);
    ASSERT_EQ(reset ? c.comp->reset() : c.comp->stop(), C2_OK);
    // The works reach the client through the listener, whichever of the two calls was made. The
    // wait allows for callbacks that are still on their way.
    ASSERT_TRUE(c.listener->waitForWorks(30, kWaitMs));
    Returned first;
    first.add(c.listener->take());
    EXPECT_TRUE(first.duplicates.empty());
    EXPECT_EQ(first.works.size(), 30u);
    EXPECT_TRUE(c.session->closed());

    // A new start is a new session: nothing of the old stream remains.
    ASSERT_EQ(c.comp->start(), C2_OK);
    // c.session still points to the closed session, so the new one is asked from the simulator.
    // Being a different object, it shows that start opened the device anew.
    auto session = kx2sim::Simulator::Get().lastSession(Node::kDecoder);
    ASSERT_NE(session, c.session);
    // Indices start at 100, so a work left over from the first run, 0 to 29, could not be mistaken
    // for one of these.
    QueueUnits(c, units, 100, false);
    ASSERT_TRUE(c.listener->waitForWorks(units.size() + 1, kWaitMs));
    Returned second;
    second.add(c.listener->take());
    EXPECT_TRUE(second.duplicates.empty());
    for (uint64_t i = 0; i < units.size(); ++i) {
        ASSERT_TRUE(refs[i].picture);
        ExpectPicture(second.get(100 + i), refs[i], false, 100 + i);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, RealDecodeStop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "reset" : "stop");
                         });

// ---- A damaged stream ----------------------------------------------------------

class RealDecodeDamage : public ::testing::TestWithParam<Stream> {};

// Damages three units and expects the component to match libavcodec on the same damaged bytes,
// which sets what counts as right for each work.
TEST_P(RealDecodeDamage, WorksComeBackAndTheDecodeGoesOn) {
    const Stream& stream = GetParam();
    std::vector<StreamUnit> units = kx2streams::ReadStream(stream.file);
    ASSERT_GT(units.size(), 30u);
    // Bytes flipped in one unit, another cut short, a third replaced by noise.
    std::vector<uint8_t>& flipped = units[5].bytes;
    // Inverts up to eight bytes from the middle of the unit. The second condition keeps the loop
    // inside a unit shorter than that.
    for (size_t i = flipped.size() / 2; i < flipped.size() / 2 + 8 && i < flipped.size(); ++i)
        flipped[i] ^= 0xFF;
    units[10].bytes.resize(units[10].bytes.size() / 2);
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 noise(42);
    for (uint8_t& b : units[15].bytes) b = uint8_t(noise());
    const std::vector<Reference> refs = kx2streams::DecodeReference(stream.codec.decoder, units);

    RunningComponent c;
    ASSERT_TRUE(c.make(stream.codec.component, Node::kDecoder));
    QueueUnits(c, units, 0, false);
    ASSERT_TRUE(c.listener->waitForWorks(units.size() + 1, kWaitMs));
    Returned back;
    back.add(c.listener->take());
    EXPECT_TRUE(back.duplicates.empty());
    EXPECT_EQ(back.works.size(), units.size() + 1);
    // Damage in the stream is a matter for the single works. It must not be reported as an error
    // of the component.
    EXPECT_TRUE(c.listener->errors().empty());

    // Tags of the pictures on which the driver set its corrupt flag, collected from the trace for
    // comparison with the flags on the works.
    std::set<uint32_t> flaggedCorrupt;
    for (const auto& e : c.session->trace()) {
        if (e.request == VIDIOC_DQBUF && e.result == 0 &&
            e.type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE &&
            (e.flags & kx2::v4l2::kBufFlagDataCorrupt))
            flaggedCorrupt.insert(e.reserved5);
    }
    size_t damaged = 0;
    for (uint64_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE("work " + std::to_string(i));
        const C2Work* work = back.get(i);
        ASSERT_NE(work, nullptr);
        const bool hasPicture = !kx2e2e::FirstWorklet(*work)->output.buffers.empty();
        // The decoder is libavcodec's: whatever it makes of the damage, the
        // component hands over the same pictures, concealed ones included.
        EXPECT_EQ(hasPicture, refs[i].picture);
        if (hasPicture) ExpectPicture(work, refs[i], false, i);
        if (refs[i].damaged) {
            ++damaged;
            // Damage may reach the client in two ways, as an error result or as the corrupt flag
            // on the output. Either is accepted, but not silence.
            const bool clientSeesCorrupt =
                (kx2e2e::FirstWorklet(*work)->output.flags & C2FrameData::FLAG_CORRUPT) != 0;
            EXPECT_TRUE(work->result != C2_OK || clientSeesCorrupt)
                << "neither an error result nor the corrupt flag";
        }
        // The flag the client sees is the driver's, on the work it belongs to.
        if (work->result == C2_OK) {
            // Compared in both directions: no flag is lost and none is added. Work 5 has tag 6.
            // Works with an error result are left out.
            EXPECT_EQ((kx2e2e::FirstWorklet(*work)->output.flags & C2FrameData::FLAG_CORRUPT) != 0,
                      flaggedCorrupt.count(uint32_t(i + 1)) != 0);
        }
    }
    // Guards the test itself: if libavcodec noticed nothing, the checks on damaged works would
    // never have run.
    EXPECT_GT(damaged, 0u) << "the damage went unnoticed";
    // From the next sync frame on the stream decodes clean.
    for (uint64_t i = 24; i < units.size(); ++i) EXPECT_FALSE(refs[i].damaged) << i;
}

// By position in kStreams: avc176, hevc176, vp8_176 and vp9_176, one small stream for each codec.
const Stream kDamageStreams[] = {kStreams[0], kStreams[5], kStreams[8], kStreams[10]};

INSTANTIATE_TEST_SUITE_P(Streams, RealDecodeDamage, ::testing::ValuesIn(kDamageStreams),
                         [](const ::testing::TestParamInfo<Stream>& info) {
                             return std::string(info.param.name);
                         });

// A drain while the decoder is still on the first units, then more units
// ending with an end of stream of their own: each end of stream comes back,
// the second on the work that carried it.
TEST(RealDecodeEnds, ADrainAndALaterEndOfStreamBothComeBack) {
    const std::vector<StreamUnit> units = kx2streams::ReadStream("avc_176x144.h264");
    ASSERT_GE(units.size(), 15u);
    const std::vector<Reference> refs = kx2streams::DecodeReference("h264", units);
    // Unit 12 is the first one queued after the drain, so it has to be decodable without the units
    // that are left out.
    ASSERT_TRUE(refs[12].keyFrame);
    RunningComponent c;
    ASSERT_TRUE(c.make(kAvc.component, Node::kDecoder));
    ASSERT_EQ(c.queue(kx2e2e::MakeWork(0, units[0].bytes)), C2_OK);
    ASSERT_EQ(c.queue(kx2e2e::MakeWork(1, units[1].bytes)), C2_OK);
    // Queued behind works 0 and 1, without waiting for them. The drain adds no work of its own:
    // the wait below is for the five queued works only.
    ASSERT_EQ(c.comp->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS), C2_OK);
    // The decoder drained, the client goes on from a sync frame.
    for (uint64_t i = 2; i < 5; ++i) {
        // Works 2, 3 and 4 carry units 12, 13 and 14, and only the last has the flag. That is why
        // at least 15 units are needed.
        const uint32_t flags = i == 4 ? uint32_t(C2FrameData::FLAG_END_OF_STREAM) : 0u;
        ASSERT_EQ(c.queue(kx2e2e::MakeWork(i, units[10 + i].bytes, flags)), C2_OK);
    }
    ASSERT_TRUE(c.listener->waitForWorks(5, kWaitMs));
    Returned back;
    back.add(c.listener->take());
    EXPECT_TRUE(back.duplicates.empty());
    for (uint64_t i = 0; i < 5; ++i) {
        // Works 0 and 1 match the references of the same number, the later ones those ten further
        // on: work 3 is compared with refs[13].
        ExpectPicture(back.get(i), refs[i < 2 ? i : 10 + i], false, i);
        ASSERT_NE(back.get(i), nullptr);
        // Works 0 and 1 come back without the flag although the drain was asked for with an end of
        // stream. Only work 4, which was queued with it, has it.
        EXPECT_EQ(kx2e2e::IsEos(*back.get(i)), i == 4) << "work " << i;
    }
    EXPECT_EQ(c.comp->stop(), C2_OK);
}

}  // namespace
