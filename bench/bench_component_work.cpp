// Works per second through a decoder component: queue_nb, the queue handler,
// a codec that answers every input at once (input done and one output), the
// pending-work queue and delivery to the listener, with eight works in
// flight. The client sleeps until some of its works came back (1, 4 or 6 of
// the 8) and then refills every free slot in one queue_nb; beside it, the
// client this benchmark used to have, one work per queue_nb. In the same run,
// the synchronous round trip through the same component's event queue (two
// wake-ups, as one round of the client costs once the event thread ran dry;
// given as eight works per round trip) and the asynchronous posts per second
// through a bare event queue. The run ends with works per second as a share
// of each of those, which a busy machine disturbs less than either figure.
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
#include <vector>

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
            // Only the delivery the client waits for wakes it: a wake-up
            // per delivery would cost the delivering thread a system call
            // each while the client is still on its way.
            if (mWaitingFor == 0 || mDone < mWaitingFor) return;
            mWaitingFor = 0;
        }
        mCond.notify_one();
    }
    void onTripped_nb(std::weak_ptr<C2Component>,
                      std::vector<std::shared_ptr<C2SettingResult>>) override {}
    void onError_nb(std::weak_ptr<C2Component>, uint32_t) override {}

    // Returns the number of works done so far, once it reaches n.
    uint64_t waitFor(uint64_t n) {
        std::unique_lock<std::mutex> l(mLock);
        if (mDone < n) {
            mWaitingFor = n;
            mCond.wait(l, [&] { return mDone >= n; });
        }
        return mDone;
    }

  private:
    std::mutex mLock;
    std::condition_variable mCond;
    uint64_t mDone = 0;
    uint64_t mWaitingFor = 0;  // 0: nobody waits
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
    // Queues the works first, first + 1, ..., first + count - 1 in one call.
    void queue(uint64_t first, uint64_t count = 1) {
        std::list<std::unique_ptr<C2Work>> works;
        for (uint64_t index = first; index < first + count; ++index) {
            auto work = std::make_unique<C2Work>();
            work->input.ordinal.frameIndex = index;
            work->input.ordinal.timestamp = index * 33333;
            work->input.buffers.push_back(input);
            work->worklets.push_back(std::make_unique<C2Worklet>());
            works.push_back(std::move(work));
        }
        component->queue_nb(&works);
    }

    std::shared_ptr<C2LinearBlock> block;
    std::shared_ptr<C2Buffer> input;
    kx2::KX2CodecFactory::CodecMaker previous;
    std::shared_ptr<CountingListener> listener = std::make_shared<CountingListener>();
    std::shared_ptr<kx2::KX2Component> component;
};

constexpr uint64_t kInFlight = 8;

// The client sleeps until at least `refill_at` of its eight works came back,
// then refills every free slot in one queue_nb: each of its wake-ups serves
// that many works or more. At 1 it wakes as soon as a work comes back; at 6
// the component still holds two works while the client wakes, so the event
// thread has work until the refill arrives.
void BM_WorksThroughComponent_Depth8(benchmark::State& state) {
    const uint64_t refillAt = static_cast<uint64_t>(state.range(0));
    ComponentRig rig;
    uint64_t queued = 0;
    uint64_t done = 0;
    for (auto _ : state) {
        if (queued - done > kInFlight - refillAt) {
            done = rig.listener->waitFor(queued - (kInFlight - refillAt));
        }
        const uint64_t count = kInFlight - (queued - done);
        rig.queue(queued, count);
        queued += count;
    }
    rig.listener->waitFor(queued);
    state.SetItemsProcessed(static_cast<int64_t>(queued));
}
BENCHMARK(BM_WorksThroughComponent_Depth8)
    ->ArgName("refill_at")
    ->Arg(1)
    ->Arg(4)
    ->Arg(6)
    ->UseRealTime();

// The client this benchmark had at first: one work per queue_nb, and a wait
// for every single slot (its listener then also woke it for every delivery).
// Kept for comparison with the figures taken with it.
void BM_WorksThroughComponent_Depth8_OneAtATime(benchmark::State& state) {
    ComponentRig rig;
    uint64_t queued = 0;
    for (auto _ : state) {
        if (queued >= kInFlight) rig.listener->waitFor(queued - kInFlight + 1);
        rig.queue(queued++);
    }
    rig.listener->waitFor(queued);
    state.SetItemsProcessed(static_cast<int64_t>(queued));
}
BENCHMARK(BM_WorksThroughComponent_Depth8_OneAtATime)->UseRealTime();

// A round trip wakes two sleeping threads, as one round of the depth-8 client
// does once the event thread has run dry: the client waits for works to come
// back, the event thread for works to be queued. Its items are eight works per
// round trip, the most eight works in flight can give when each round costs
// these two wake-ups.
void BM_EventQueueRoundTrip_Component(benchmark::State& state) {
    ComponentRig rig;
    for (auto _ : state) {
        // An event no state takes: the base answers it at once.
        auto event = std::make_shared<kx2::Event>(kx2::KX2Component::EVT_CONFIG);
        rig.component->eventHandler()->postSyncAndWait(event);
        benchmark::DoNotOptimize(event->reply().lookup("status").i32());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kInFlight));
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
    const std::string bare = "BM_PostsPerSecond_BareEventQueue/real_time";
    const std::string trip = "BM_EventQueueRoundTrip_Component/real_time";
    std::vector<kx2bench::RatioReporter::Ratio> ratios;
    for (const char* refillAt : {"1", "4", "6"}) {
        const std::string works =
            std::string("BM_WorksThroughComponent_Depth8/refill_at:") + refillAt + "/real_time";
        ratios.push_back({std::string("refill at ") + refillAt +
                              ": works per second / bare event-queue posts per second",
                          works, bare, "items_per_second"});
        ratios.push_back({std::string("refill at ") + refillAt +
                              ": works per second / eight works per event-queue round trip",
                          works, trip, "items_per_second"});
    }
    ratios.push_back({"one work per queue_nb: works per second / bare event-queue posts per second",
                      "BM_WorksThroughComponent_Depth8_OneAtATime/real_time", bare,
                      "items_per_second"});
    return kx2bench::RunWithRatios(argc, argv, std::move(ratios));
}
