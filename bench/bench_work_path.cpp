// Works through a 1080p decoder or encoder component made by the store, with
// the simulated driver's synthetic engine answering inside each queueing call
// (its instant mode) and eight works in flight.
//
//   bench_work_path                                  works per second (Google Benchmark)
//   bench_work_path --path=decoder|encoder --works=N runs exactly N works and exits
//
// The second form is what tools/count-instructions.sh runs under callgrind:
// the difference between two work counts is the cost of the works alone.
#include <C2Buffer.h>
#include <C2Component.h>
#include <C2PlatformSupport.h>
#include <C2Work.h>
#include <benchmark/benchmark.h>
#include <gralloc_priv.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component/KX2ComponentStore.h"
#include "kx2sim/V4l2Sim.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint64_t kInFlight = 8;
// Inputs are made once and queued in turn, as a client recycles its own.
constexpr size_t kInputRing = 16;

enum class Path { kDecoder, kEncoder };

// Counts finished works and lets them go at once, as a client that has
// rendered or written them does.
class Listener : public C2Component::Listener {
  public:
    void onWorkDone_nb(std::weak_ptr<C2Component>,
                       std::list<std::unique_ptr<C2Work>> works) override {
        const uint64_t n = works.size();
        works.clear();
        {
            std::lock_guard<std::mutex> l(mLock);
            mDone += n;
            if (mDone < mWaitingFor) return;
        }
        mCond.notify_one();
    }
    void onTripped_nb(std::weak_ptr<C2Component>,
                      std::vector<std::shared_ptr<C2SettingResult>>) override {}
    void onError_nb(std::weak_ptr<C2Component>, uint32_t code) override {
        fprintf(stderr, "component error %u\n", code);
        std::lock_guard<std::mutex> l(mLock);
        mFailed = true;
        mCond.notify_one();
    }

    // False when the component reported an error.
    bool waitFor(uint64_t n) {
        std::unique_lock<std::mutex> l(mLock);
        mWaitingFor = n;
        mCond.wait(l, [&] { return mDone >= n || mFailed; });
        return !mFailed;
    }

  private:
    std::mutex mLock;
    std::condition_variable mCond;
    uint64_t mDone = 0;
    uint64_t mWaitingFor = 0;
    bool mFailed = false;
};

std::shared_ptr<C2Buffer> MakeAccessUnit() {
    std::shared_ptr<C2BlockPool> pool;
    android::GetCodec2BlockPool(C2BlockPool::BASIC_LINEAR, nullptr, &pool);
    const std::vector<uint8_t> bytes =
        kx2sim::MakeAccessUnit({uint16_t(kWidth), uint16_t(kHeight), 8, 0, 0}, true, 2048);
    std::shared_ptr<C2LinearBlock> block;
    if (!pool ||
        pool->fetchLinearBlock(uint32_t(bytes.size()),
                               C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE),
                               &block) != C2_OK) {
        return nullptr;
    }
    C2WriteView view = block->map().get();
    if (!view.data()) return nullptr;
    memcpy(view.data(), bytes.data(), bytes.size());
    return C2Buffer::CreateLinearBuffer(block->share(0, uint32_t(bytes.size()), C2Fence()));
}

std::shared_ptr<C2Buffer> MakeFrame() {
    std::shared_ptr<C2BlockPool> pool;
    android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &pool);
    std::shared_ptr<C2GraphicBlock> block;
    if (!pool ||
        pool->fetchGraphicBlock(kWidth, kHeight, GRALLOC_FMT_ORNYX_NV12,
                                C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE),
                                &block) != C2_OK) {
        return nullptr;
    }
    return C2Buffer::CreateGraphicBuffer(block->share(C2Rect(kWidth, kHeight), C2Fence()));
}

class Rig {
  public:
    explicit Rig(Path path) {
        // Raw frames would pick the real encode engine: both paths run the
        // synthetic one, which answers inside each queueing call.
        kx2sim::Simulator& sim = kx2sim::Install();
        for (kx2sim::Node node : {kx2sim::Node::kDecoder, kx2sim::Node::kEncoder}) {
            kx2sim::Knobs knobs = sim.knobs(node);
            knobs.engine = kx2sim::EngineChoice::kSynthetic;
            sim.setKnobs(node, knobs);
        }
        auto store = kx2::KX2ComponentStore::Get();
        const char* name = path == Path::kDecoder ? "c2.vor.avc.decoder" : "c2.vor.avc.encoder";
        if (!store || store->createComponent(name, &mComp) != C2_OK || !mComp ||
            mComp->setListener_vb(mListener, C2_MAY_BLOCK) != C2_OK || mComp->start() != C2_OK) {
            fprintf(stderr, "cannot start %s\n", name);
            mComp.reset();
            return;
        }
        for (size_t i = 0; i < kInputRing; ++i) {
            mInputs.push_back(path == Path::kDecoder ? MakeAccessUnit() : MakeFrame());
            if (!mInputs.back()) {
                fprintf(stderr, "cannot make inputs\n");
                mComp.reset();
                return;
            }
        }
    }
    ~Rig() {
        if (mComp) {
            mComp->stop();
            mComp->release();
            mComp.reset();
        }
    }
    bool ok() const { return mComp != nullptr; }

    // Queues one work, first waiting while eight are inside the component.
    bool queueNext() {
        if (mQueued >= kInFlight && !mListener->waitFor(mQueued - kInFlight + 1)) return false;
        auto work = std::make_unique<C2Work>();
        work->input.ordinal.frameIndex = mQueued;
        work->input.ordinal.timestamp = mQueued * 33333;
        work->input.buffers.push_back(mInputs[mQueued % mInputs.size()]);
        work->worklets.push_back(std::make_unique<C2Worklet>());
        std::list<std::unique_ptr<C2Work>> works;
        works.push_back(std::move(work));
        ++mQueued;
        return mComp->queue_nb(&works) == C2_OK;
    }
    bool finish() { return mListener->waitFor(mQueued); }
    uint64_t queued() const { return mQueued; }

  private:
    std::shared_ptr<C2Component> mComp;
    std::shared_ptr<Listener> mListener = std::make_shared<Listener>();
    std::vector<std::shared_ptr<C2Buffer>> mInputs;
    uint64_t mQueued = 0;
};

void RunPath(benchmark::State& state, Path path) {
    Rig rig(path);
    if (!rig.ok()) {
        state.SkipWithError("component did not start");
        return;
    }
    for (auto _ : state) {
        if (!rig.queueNext()) {
            state.SkipWithError("queue failed");
            break;
        }
    }
    rig.finish();
    state.SetItemsProcessed(int64_t(rig.queued()));
}

void BM_DecoderWorks_Depth8(benchmark::State& state) { RunPath(state, Path::kDecoder); }
BENCHMARK(BM_DecoderWorks_Depth8)->UseRealTime();

void BM_EncoderWorks_Depth8(benchmark::State& state) { RunPath(state, Path::kEncoder); }
BENCHMARK(BM_EncoderWorks_Depth8)->UseRealTime();

// The counting form: exactly `works` works through one path.
int RunCount(Path path, uint64_t works) {
    Rig rig(path);
    if (!rig.ok()) return 1;
    for (uint64_t i = 0; i < works; ++i) {
        if (!rig.queueNext()) return 1;
    }
    return rig.finish() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    const char* works = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--path=", 7) == 0) path = argv[i] + 7;
        if (strncmp(argv[i], "--works=", 8) == 0) works = argv[i] + 8;
    }
    if (path || works) {
        if (!path || !works || (strcmp(path, "decoder") != 0 && strcmp(path, "encoder") != 0)) {
            fprintf(stderr, "usage: %s --path=decoder|encoder --works=N\n", argv[0]);
            return 2;
        }
        return RunCount(strcmp(path, "decoder") == 0 ? Path::kDecoder : Path::kEncoder,
                        strtoull(works, nullptr, 10));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
