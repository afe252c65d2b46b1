// Works per second through a decoder component: queue_nb, the queue handler,
// a codec that answers every input at once (input done and one output), the
// pending-work queue and delivery to the listener, with eight works in
// flight. Beside it, in the same run, the synchronous round trip through the
// same component's event queue, which every work crosses three times (queue,
// input done, output done), and the asynchronous posts per second through a
// bare event queue; the run ends with works per second as a share of those
// posts, which a busy machine disturbs less than either figure.
#include <C2Component.h>
#include <C2PlatformSupport.h>
#include <C2Work.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "BenchRatioReporter.h"
#include "caps/KX2V4L2DecoderCaps.h"
#include "codec/KX2Codec.h"
#include "codec/KX2CodecFactory.h"
#include "component/KX2Component.h"
#include "runtime/KX2Buffer.h"

namespace {

using kx2::KX2Status;

// Answers every input it takes at once, as a poll thread would: the input
// comes back, then one output for it.
class InstantCodec : public kx2::KX2Codec {
  public:
    InstantCodec(const std::string& name, const std::string& mime, kx2::ComponentKind kind,
                 bool secure, std::shared_ptr<kx2::EventHandler> handler,
                 std::shared_ptr<C2LinearBlock> block)
        : KX2Codec(name, mime, kind, secure, std::move(handler)), mBlock(std::move(block)) {}

    KX2Status init() override { return kx2::KX2_OK; }
    KX2Status getCapabilities(std::shared_ptr<kx2::KX2CodecCapabilities>*) override {
        return kx2::KX2_OK;
    }
    KX2Status configure(const C2Param&) override { return kx2::KX2_OK; }
    KX2Status query(C2Param*) override { return kx2::KX2_OK; }
    KX2Status start(LinearPoolFactory, GraphicPoolFactory) override { return kx2::KX2_OK; }
    KX2Status stop() override { return kx2::KX2_OK; }
    KX2Status flush() override { return kx2::KX2_OK; }
    KX2Status drain() override { return kx2::KX2_OK; }
    KX2Status reconfigure(std::list<std::unique_ptr<C2Param>>) override { return kx2::KX2_OK; }
    KX2Status release() override { return kx2::KX2_OK; }

    KX2Status queueInputs(const std::list<std::shared_ptr<InputBufferPack>>& inputs,
                          ConfigErrorCallback, uint32_t* consumed) override {
        for (const auto& pack : inputs) {
            const uint64_t index = pack->buffer->inputIndex();
            auto in = std::make_shared<InputBuffersDoneInfo>();
            in->frameIndices.push_back(index);
            auto inEvent = std::make_shared<kx2::Event>(EVT_CODEC_INPUTS_DONE);
            inEvent->info().put(kKeyBuffers, std::shared_ptr<kx2::Bundle::Storable>(in));
            handler()->postAsync(inEvent);

            auto output = std::make_shared<kx2::KX2Buffer>(mBlock, 0);
            output->setInputIndex(index);
            output->setTimestamp(pack->buffer->timestamp());
            auto out = std::make_shared<OutputBuffersDoneInfo>();
            out->outputs.push_back(std::move(output));
            auto outEvent = std::make_shared<kx2::Event>(EVT_CODEC_OUTPUTS_DONE);
            outEvent->info().put(kKeyBuffers, std::shared_ptr<kx2::Bundle::Storable>(out));
            handler()->postAsync(outEvent);
        }
        if (consumed) *consumed = uint32_t(inputs.size());
        return kx2::KX2_OK;
    }

  private:
    std::shared_ptr<C2LinearBlock> mBlock;
};

class CountingListener : public C2Component::Listener {
  public:
    void onWorkDone_nb(std::weak_ptr<C2Component>,
                       std::list<std::unique_ptr<C2Work>> works) override {
        {
            std::lock_guard<std::mutex> l(mLock);
            mDone += works.size();
        }
        mCond.notify_all();
    }
    void onTripped_nb(std::weak_ptr<C2Component>,
                      std::vector<std::shared_ptr<C2SettingResult>>) override {}
    void onError_nb(std::weak_ptr<C2Component>, uint32_t) override {}

    void waitFor(uint64_t n) {
        std::unique_lock<std::mutex> l(mLock);
        mCond.wait(l, [&] { return mDone >= n; });
    }

  private:
    std::mutex mLock;
    std::condition_variable mCond;
    uint64_t mDone = 0;
};

struct ComponentRig {
    ComponentRig() {
        std::shared_ptr<C2BlockPool> pool;
        android::GetCodec2BlockPool(C2BlockPool::BASIC_LINEAR, nullptr, &pool);
        pool->fetchLinearBlock(64, C2MemoryUsage(C2MemoryUsage::CPU_READ), &block);
        input = C2Buffer::CreateLinearBuffer(block->share(0, 64, C2Fence()));
        std::shared_ptr<C2LinearBlock> outBlock = block;
        previous = kx2::KX2CodecFactory::SetCodecMaker(
            [outBlock](const std::string& name, const std::string& mime, kx2::ComponentKind kind,
                       bool secure, std::shared_ptr<kx2::EventHandler> handler) {
                return std::unique_ptr<kx2::KX2Codec>(
                    new InstantCodec(name, mime, kind, secure, std::move(handler), outBlock));
            });
        auto caps = std::make_shared<kx2::KX2V4L2DecoderCaps>("video/avc", false);
        kx2::KX2Component::Create("c2.vor.avc.decoder", 0, caps, nullptr, &component);
        component->setListener_vb(listener, C2_MAY_BLOCK);
        component->start();
    }
    ~ComponentRig() {
        component->stop();
        component.reset();
        kx2::KX2CodecFactory::SetCodecMaker(std::move(previous));
    }
    void queue(uint64_t index) {
        auto work = std::make_unique<C2Work>();
        work->input.ordinal.frameIndex = index;
        work->input.ordinal.timestamp = index * 33333;
        work->input.buffers.push_back(input);
        work->worklets.push_back(std::make_unique<C2Worklet>());
        std::list<std::unique_ptr<C2Work>> works;
        works.push_back(std::move(work));
        component->queue_nb(&works);
    }

    std::shared_ptr<C2LinearBlock> block;
    std::shared_ptr<C2Buffer> input;
    kx2::KX2CodecFactory::CodecMaker previous;
    std::shared_ptr<CountingListener> listener = std::make_shared<CountingListener>();
    std::shared_ptr<kx2::KX2Component> component;
};

constexpr uint64_t kInFlight = 8;

void BM_WorksThroughComponent_Depth8(benchmark::State& state) {
    ComponentRig rig;
    uint64_t queued = 0;
    for (auto _ : state) {
        // Keep eight works inside the component: queue one once a slot frees.
        if (queued >= kInFlight) rig.listener->waitFor(queued - kInFlight + 1);
        rig.queue(queued++);
    }
    rig.listener->waitFor(queued);
    state.SetItemsProcessed(static_cast<int64_t>(queued));
}
BENCHMARK(BM_WorksThroughComponent_Depth8)->UseRealTime();

void BM_EventQueueRoundTrip_Component(benchmark::State& state) {
    ComponentRig rig;
    for (auto _ : state) {
        // An event no state takes: the base answers it at once.
        auto event = std::make_shared<kx2::Event>(kx2::KX2Component::EVT_CONFIG);
        rig.component->eventHandler()->postSyncAndWait(event);
        benchmark::DoNotOptimize(event->reply().lookup("status").i32());
    }
}
BENCHMARK(BM_EventQueueRoundTrip_Component)->UseRealTime();

// Asynchronous posts to a bare event queue whose handler only counts them.
class CountingHandler : public kx2::EventHandler {
  public:
    KX2Status onEvent(std::shared_ptr<kx2::Event>) override {
        {
            std::lock_guard<std::mutex> l(mLock);
            ++mCount;
            if (mCount < mWaitingFor) return kx2::KX2_OK;
        }
        mCond.notify_one();
        return kx2::KX2_OK;
    }
    void waitFor(uint64_t n) {
        std::unique_lock<std::mutex> l(mLock);
        mWaitingFor = n;
        mCond.wait(l, [&] { return mCount >= n; });
    }

  private:
    std::mutex mLock;
    std::condition_variable mCond;
    uint64_t mCount = 0;
    uint64_t mWaitingFor = 0;
};

void BM_PostsPerSecond_BareEventQueue(benchmark::State& state) {
    auto queue = std::make_shared<kx2::EventQueue>("EvtQ_bench");
    auto handler = std::make_shared<CountingHandler>();
    handler->attach(queue);
    queue->start();
    constexpr int kBurst = 256;
    uint64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) handler->postAsync(std::make_shared<kx2::Event>(1));
        n += kBurst;
        handler->waitFor(n);
    }
    queue->stop();
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_PostsPerSecond_BareEventQueue)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return kx2bench::RunWithRatios(
        argc, argv,
        {{"works per second / bare event-queue posts per second",
          "BM_WorksThroughComponent_Depth8/real_time", "BM_PostsPerSecond_BareEventQueue/real_time",
          "items_per_second"}});
}
