// Helpers for end-to-end runs with real media: works carrying a generated
// stream's access units, the pictures that come back compared with
// libavcodec's own decode, and an encoder's output read and decoded again as
// a client's muxer and player would.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "KX2E2ETestUtil.h"
#include "common/KX2AvDecoder.h"
#include "common/KX2TestPictures.h"
#include "streams/KX2TestStreams.h"

namespace kx2e2e {

// Decodes and encodes are slow under the sanitizers; nothing waits on time otherwise.
constexpr uint32_t kStreamWaitMs = 120000;
// The time stamp step of the works MakeWork and MakeBlockWork build.
constexpr uint64_t kWorkTimestampStep = 33333;
constexpr uint32_t kInitDataCoreIndex = 0x10809;

// ---- Decoders ----------------------------------------------------------------

// Works come back keyed by frame index; `duplicates` counts any index seen twice.
struct Returned {
    std::map<uint64_t, std::unique_ptr<C2Work>> works;
    std::vector<uint64_t> duplicates;

    void add(std::list<std::unique_ptr<C2Work>> list) {
        for (auto& work : list) {
            const uint64_t index = IndexOf(*work);
            if (!works.emplace(index, std::move(work)).second) duplicates.push_back(index);
        }
    }
    const C2Work* get(uint64_t index) const {
        auto it = works.find(index);
        return it == works.end() ? nullptr : it->second.get();
    }
};

// Queues `units` as works `first`, `first` + 1, ... (time stamps from the
// index); the end of stream on the last one, or on an empty work after them.
// Like a client with a few input buffers, it keeps at most `inFlight` works
// queued and not yet back (counting the listener's works from `returnedBase`).
inline void QueueUnits(RunningComponent& c, const std::vector<kx2streams::StreamUnit>& units,
                       uint64_t first, bool eosOnLastWork, bool endOfStream = true,
                       size_t inFlight = 16, size_t returnedBase = 0) {
    std::vector<std::unique_ptr<C2Work>> works;
    for (size_t i = 0; i < units.size(); ++i) {
        const bool last = i + 1 == units.size();
        works.push_back(MakeWork(
            first + i, units[i].bytes,
            endOfStream && eosOnLastWork && last ? uint32_t(C2FrameData::FLAG_END_OF_STREAM) : 0u));
    }
    if (endOfStream && !eosOnLastWork) {
        works.push_back(MakeWork(first + units.size(), {}, C2FrameData::FLAG_END_OF_STREAM));
    }
    for (size_t queued = 0; queued < works.size(); ++queued) {
        ASSERT_TRUE(WaitUntil(
            [&] { return queued < c.listener->count() - returnedBase + inFlight; }, kStreamWaitMs))
            << "works stopped coming back";
        ASSERT_EQ(c.queue(std::move(works[queued])), C2_OK);
    }
}

// The picture of a returned work, checked against the reference one.
inline void ExpectPicture(const C2Work* work, const kx2streams::Reference& ref, bool converted,
                          uint64_t index) {
    SCOPED_TRACE("work " + std::to_string(index));
    ASSERT_NE(work, nullptr) << "never came back";
    EXPECT_EQ(work->result, C2_OK);
    const C2Worklet* worklet = FirstWorklet(*work);
    ASSERT_NE(worklet, nullptr);
    EXPECT_EQ(worklet->output.ordinal.timestamp.peeku(), index * kWorkTimestampStep);
    EXPECT_EQ(worklet->output.ordinal.frameIndex.peeku(), index);
    ASSERT_EQ(worklet->output.buffers.size(), 1u);
    kx2streams::Picture got;
    std::string error;
    ASSERT_TRUE(kx2streams::ReadPicture(*worklet->output.buffers.front(), &got, &error)) << error;
    EXPECT_EQ(got.width, ref.shown.width);
    EXPECT_EQ(got.height, ref.shown.height);
    if (converted) {
        EXPECT_EQ(got.bitDepth, 8u);
        EXPECT_EQ(got.planes, ref.shown.planes8);
    } else {
        EXPECT_EQ(got.bitDepth, ref.shown.bitDepth);
        EXPECT_EQ(got.planes, ref.shown.planes);
    }
}

// ---- Encoders ----------------------------------------------------------------

// An encoder work carrying a block of `format`, w x h, shared over `crop`,
// holding `pic` when given.
inline std::unique_ptr<C2Work> MakeBlockWork(uint64_t index, uint32_t format, uint32_t w,
                                             uint32_t h, C2Rect crop, const kx2test::I420* pic,
                                             uint32_t flags = 0) {
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = index;
    work->input.ordinal.timestamp = index * kWorkTimestampStep;
    work->input.flags = C2FrameData::flags_t(flags);
    work->worklets.emplace_back(new C2Worklet());
    std::shared_ptr<C2BlockPool> pool = kx2test::BlockPool(C2BlockPool::BASIC_GRAPHIC);
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(pool->fetchGraphicBlock(
                  w, h, format, C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE),
                  &block),
              C2_OK);
    if (!block) return work;
    if (pic) {
        EXPECT_TRUE(kx2test::WritePicture(*block, *pic));
    }
    work->input.buffers.push_back(C2Buffer::CreateGraphicBuffer(block->share(crop, C2Fence())));
    return work;
}

// One returned work as a client reads it.
struct EncodedWork {
    uint64_t index = 0;
    c2_status_t result = C2_OK;
    bool eos = false;
    bool codecConfig = false;
    uint64_t timestamp = 0;
    bool hasOutput = false;
    std::vector<uint8_t> bytes;
    bool sync = false;
    bool hasInitData = false;
    std::vector<uint8_t> initData;
};

inline EncodedWork ReadEncoded(const C2Work& work) {
    EncodedWork r;
    r.index = IndexOf(work);
    r.result = work.result;
    const C2Worklet* worklet = FirstWorklet(work);
    if (!worklet) return r;
    r.eos = (worklet->output.flags & C2FrameData::FLAG_END_OF_STREAM) != 0;
    r.codecConfig = (worklet->output.flags & C2FrameData::FLAG_CODEC_CONFIG) != 0;
    r.timestamp = worklet->output.ordinal.timestamp.peeku();
    for (const auto& update : worklet->output.configUpdate) {
        if (update &&
            (uint32_t(update->index()) & C2Param::CORE_INDEX_MASK) == kInitDataCoreIndex) {
            r.hasInitData = true;
            const uint8_t* p = reinterpret_cast<const uint8_t*>(update.get()) + 8;
            r.initData.assign(p, p + update->size() - 8);
        }
    }
    if (worklet->output.buffers.empty() || !worklet->output.buffers.front()) return r;
    const C2Buffer& out = *worklet->output.buffers.front();
    r.hasOutput = true;
    auto blocks = out.data().linearBlocks();
    if (!blocks.empty()) {
        C2ReadView view = blocks.front().map().get();
        if (view.data()) r.bytes.assign(view.data(), view.data() + view.capacity());
    }
    auto type = InfoOf(out, C2StreamPictureTypeInfo::CORE_INDEX);
    r.sync = type && (static_cast<const C2StreamPictureTypeInfo*>(type.get())->value &
                      C2Config::SYNC_FRAME) != 0;
    return r;
}

// The parameter sets a client got with its first output.
inline std::vector<uint8_t> InitDataOf(const std::vector<EncodedWork>& works) {
    for (const EncodedWork& r : works) {
        if (r.hasInitData) return r.initData;
    }
    return {};
}

// Decodes the outputs in the order they came back, with the parameter sets
// the client got as the decoder's extradata and taken off the front of the
// first output, as a muxer would store them: the stream then decodes only
// if those parameter sets are complete. Pictures in display order.
inline std::vector<kx2test::DecodedPicture> DecodeEncoded(const std::string& codec,
                                                          const std::vector<EncodedWork>& works,
                                                          bool* ok) {
    *ok = false;
    const std::vector<uint8_t> csd = InitDataOf(works);
    kx2test::AvDecoder decoder(codec);
    std::vector<kx2test::DecodedPicture> pictures;
    if (!decoder.open(csd)) {
        ADD_FAILURE() << "the decoder refused the codec config";
        return pictures;
    }
    bool first = true;
    for (const EncodedWork& r : works) {
        if (!r.hasOutput || r.bytes.empty() || r.codecConfig) continue;
        std::vector<uint8_t> packet = r.bytes;
        if (first && !csd.empty() && packet.size() > csd.size() &&
            std::equal(csd.begin(), csd.end(), packet.begin())) {
            packet.erase(packet.begin(), packet.begin() + csd.size());
        }
        first = false;
        if (!decoder.decode(packet, int64_t(r.timestamp), &pictures)) {
            ADD_FAILURE() << "work " << r.index << " does not decode";
            return pictures;
        }
    }
    *ok = decoder.drain(&pictures);
    return pictures;
}

// Every decoded picture against the frame of its time stamp.
inline void ExpectPictures(const std::vector<kx2test::DecodedPicture>& pictures, uint32_t w,
                           uint32_t h, size_t count, double minPsnr) {
    ASSERT_EQ(pictures.size(), count);
    std::set<uint64_t> seen;
    for (const kx2test::DecodedPicture& d : pictures) {
        const uint64_t index = uint64_t(d.pts) / kWorkTimestampStep;
        SCOPED_TRACE("picture " + std::to_string(index));
        EXPECT_TRUE(seen.insert(index).second);
        EXPECT_EQ(d.picture.width, w);
        EXPECT_EQ(d.picture.height, h);
        if (minPsnr > 0) {
            EXPECT_GE(kx2test::Psnr(d.picture, kx2test::MovingPicture(w, h, index)), minPsnr);
        }
    }
}

}  // namespace kx2e2e
