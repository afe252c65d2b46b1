// Example client of libkxcodec2.so.
//
// Installs the simulated video driver, then uses the component store the way
// the Codec2 media service does: lists the components, reads the store's
// parameters, creates a component interface and queries it, creates and
// starts a component and, for a decoder, decodes a few synthetic access units
// and an end of stream through it. Prints what each step answered; exits
// non-zero when any call fails, a work comes back with an error, the
// component reports one, or a decode does not finish.
#include <C2Buffer.h>
#include <C2Component.h>
#include <C2Config.h>
#include <C2PlatformSupport.h>
#include <C2Work.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component/KX2ComponentStore.h"
#include "kx2sim/V4l2Sim.h"

namespace {

// Kinds other than decoder and encoder share one word, so the component listing has text for
// whatever kind the store returns.
const char* KindName(C2Component::kind_t kind) {
    switch (kind) {
        case C2Component::KIND_DECODER:
            return "decoder";
        case C2Component::KIND_ENCODER:
            return "encoder";
        default:
            return "other";
    }
}

// Prints a call's status; true when it succeeded.
bool Report(const char* call, c2_status_t err) {
    // The status is printed before it is judged, so a failed call shows its code in the output
    // too.
    printf("%s: status %d\n", call, err);
    return err == C2_OK;
}

// Returns true only when both queries gave C2_OK and the picture size was really answered. A
// failed first query does not end the function, so the size is still asked for and printed.
bool QueryInterface(const std::shared_ptr<C2ComponentInterface>& intf) {
    std::vector<std::shared_ptr<C2ParamDescriptor>> params;
    c2_status_t err = intf->querySupportedParams_nb(&params);
    printf("  %s: %zu supported parameters (status %d)\n", intf->getName().c_str(), params.size(),
           err);
    bool ok = err == C2_OK;
    // At most eight parameters are shown, to keep the output short; the count printed above covers
    // the whole list.
    for (size_t i = 0; i < params.size() && i < 8; ++i) {
        printf("    0x%08X %s\n", static_cast<uint32_t>(params[i]->index()),
               params[i]->name().c_str());
    }

    // The query writes its answer into this object in place, through the pointer in the stack
    // list. No index is asked for on the heap, so the heap list is there only because the call
    // takes one.
    C2StreamPictureSizeInfo::output size(0u, 0u, 0u);
    std::vector<C2Param*> stack = {&size};
    std::vector<std::unique_ptr<C2Param>> heap;
    err = intf->query_vb(stack, {}, C2_MAY_BLOCK, &heap);
    // This tests whether the parameter is valid, not whether its numbers are non-zero. A query
    // invalidates a parameter it cannot answer, while an answered size of 0x0 still passes.
    if (size) {
        printf("  output picture size: %ux%u (status %d)\n", size.width, size.height, err);
    } else {
        printf("  output picture size: not answered (status %d)\n", err);
    }
    return ok && err == C2_OK && size;
}

// Collects finished works and wakes the client.
class Listener : public C2Component::Listener {
  public:
    // Called by the component, possibly on a thread of its own and with several works in one
    // batch. The lock is held for the whole batch, so the client sees its counters move in one
    // step.
    void onWorkDone_nb(std::weak_ptr<C2Component>,
                       std::list<std::unique_ptr<C2Work>> works) override {
        std::lock_guard<std::mutex> lock(mLock);
        for (auto& work : works) {
            // Only the first worklet is looked at, because MakeWork gives each work exactly one.
            const C2Worklet* worklet =
                work->worklets.empty() ? nullptr : work->worklets.front().get();
            uint32_t width = 0, height = 0;
            bool eos = false;
            if (worklet) {
                eos = (worklet->output.flags & C2FrameData::FLAG_END_OF_STREAM) != 0;
                if (!worklet->output.buffers.empty() && worklet->output.buffers.front()) {
                    auto blocks = worklet->output.buffers.front()->data().graphicBlocks();
                    if (!blocks.empty()) {
                        // The crop is the visible part of the block, so padding added for
                        // alignment does not show up in the printed size.
                        width = blocks.front().crop().width;
                        height = blocks.front().crop().height;
                    }
                }
            }
            // A width of zero stands for a work without a picture. The temporary string behind
            // c_str() lives until the end of this full expression, so the pointer is still good
            // while printf reads it.
            printf("  work %llu done: result %d, %s%s\n",
                   static_cast<unsigned long long>(work->input.ordinal.frameIndex.peeku()),
                   work->result,
                   width
                       ? (std::to_string(width) + "x" + std::to_string(height) + " picture").c_str()
                       : "no picture",
                   eos ? ", end of stream" : "");
            // Failed works are counted as well. Otherwise one bad work would keep waitFor()
            // waiting for a count that is never reached.
            ++mDone;
            if (eos) mEos = true;
            if (work->result != C2_OK) mFailed = true;
        }
        mCond.notify_all();
    }
    void onTripped_nb(std::weak_ptr<C2Component>,
                      std::vector<std::shared_ptr<C2SettingResult>>) override {
        std::lock_guard<std::mutex> lock(mLock);
        printf("  component tripped\n");
        mFailed = true;
    }
    void onError_nb(std::weak_ptr<C2Component>, uint32_t code) override {
        std::lock_guard<std::mutex> lock(mLock);
        printf("  component error %u\n", code);
        mFailed = true;
    }

    // A work came back with an error, or the component reported one.
    bool failed() {
        // The callbacks may still be running on another thread, so the flag is read under their
        // lock.
        std::lock_guard<std::mutex> lock(mLock);
        return mFailed;
    }

    // Waits until `count` works came back and one carried the end of stream.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mLock);
        // The condition is tested before the first sleep, so works that came back before this call
        // are not missed, and it is tested again after each wake-up. After five seconds the result
        // is whatever the condition gives then.
        return mCond.wait_for(lock, std::chrono::seconds(5),
                              [&] { return mDone >= count && mEos; });
    }

  private:
    // Guards the three result fields below, which the callbacks write and the client reads.
    std::mutex mLock;
    std::condition_variable mCond;
    size_t mDone = 0;
    bool mEos = false;
    bool mFailed = false;
};

// Builds one input work. Empty bytes give a work without an input buffer, which is how the end of
// stream is sent alone. Returns null when no block can be fetched or mapped.
std::unique_ptr<C2Work> MakeWork(uint64_t index, const std::vector<uint8_t>& bytes, bool eos,
                                 const std::shared_ptr<C2BlockPool>& pool) {
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = index;
    // Timestamps rise evenly with the index: work 0 gets 0, work 2 gets 66666.
    work->input.ordinal.timestamp = index * 33333;
    work->input.flags = eos ? C2FrameData::FLAG_END_OF_STREAM : C2FrameData::flags_t(0);
    // The component puts its output into this worklet, so it has to be there before the work is
    // queued.
    work->worklets.emplace_back(new C2Worklet());
    if (!bytes.empty()) {
        std::shared_ptr<C2LinearBlock> block;
        C2MemoryUsage usage = {C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE, 0};
        if (pool->fetchLinearBlock(uint32_t(bytes.size()), usage, &block) != C2_OK || !block) {
            return nullptr;
        }
        // get() waits until the block may be written; a failed mapping shows as a null data
        // pointer.
        C2WriteView view = block->map().get();
        if (!view.data()) return nullptr;
        memcpy(view.data(), bytes.data(), bytes.size());
        // The buffer keeps its own reference to the block, so the local one may go out of scope.
        // The copy is finished by now, so an empty fence is enough.
        work->input.buffers.push_back(
            C2Buffer::CreateLinearBuffer(block->share(0, uint32_t(bytes.size()), C2Fence())));
    }
    return work;
}

// Decodes three synthetic access units and an end of stream.
bool Decode(const std::shared_ptr<C2Component>& component,
            const std::shared_ptr<Listener>& listener) {
    std::shared_ptr<C2BlockPool> pool;
    if (android::GetCodec2BlockPool(C2BlockPool::BASIC_LINEAR, component, &pool) != C2_OK) {
        fprintf(stderr, "no linear block pool\n");
        return false;
    }
    std::list<std::unique_ptr<C2Work>> works;
    c2_status_t err;
    // Only the first unit carries the keyframe flag; the other two follow it at the same size.
    const kx2sim::AccessUnit frames[] = {
        {320, 240, 8, kx2sim::kAuKeyframe, 0},
        {320, 240, 8, 0, 0},
        {320, 240, 8, 0, 0},
    };
    uint64_t index = 0;
    for (const auto& au : frames) {
        auto work = MakeWork(index++, kx2sim::MakeAccessUnit(au, true), false, pool);
        if (!work) {
            fprintf(stderr, "no input block\n");
            return false;
        }
        works.push_back(std::move(work));
    }
    // No null check is needed here: with empty bytes MakeWork skips the block, and only the block
    // steps can return null.
    works.push_back(MakeWork(index++, {}, true, pool));
    // Counted beforehand, because the call may move the works out of the list.
    const size_t queued = works.size();
    err = component->queue_nb(&works);
    printf("queue_nb(%zu works): status %d\n", queued, err);
    if (err != C2_OK) return false;
    // The index has also counted the end of stream, so with three units this waits for four works.
    const bool finished = listener->waitFor(index);
    printf("decode %s\n", finished ? "finished" : "did not finish in time");
    return finished;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = argc > 1 ? argv[1] : "c2.vor.avc.decoder";
    kx2sim::Install();  // before the store is first used

    std::shared_ptr<kx2::KX2ComponentStore> store = kx2::KX2ComponentStore::Get();
    if (!store) {
        fprintf(stderr, "no component store\n");
        return 1;
    }
    printf("store %s\n", store->getName().c_str());

    auto traits = store->listComponents();
    printf("%zu components:\n", traits.size());
    bool decoder = false;
    for (const auto& t : traits) {
        printf("  %-36s %-8s %-22s rank %u\n", t->name.c_str(), KindName(t->kind),
               t->mediaType.c_str(), t->rank);
        // Stays false for an encoder or an unlisted name; such a component is only started and
        // stopped.
        if (t->name == name && t->kind == C2Component::KIND_DECODER) decoder = true;
    }

    C2StoreIonUsageInfo ionUsage;
    std::vector<C2Param*> storeParams = {&ionUsage};
    std::vector<std::unique_ptr<C2Param>> heap;
    c2_status_t err = store->query_sm(storeParams, {}, &heap);
    printf(
        "ion-usage: usage=0x%llx capacity=%u heap-mask=0x%x alloc-flags=0x%x align=%u "
        "(status %d)\n",
        static_cast<unsigned long long>(ionUsage.usage), ionUsage.capacity, ionUsage.heapMask,
        ionUsage.allocFlags, ionUsage.minAlignment, err);
    bool ok = err == C2_OK;

    std::shared_ptr<C2ComponentInterface> intf;
    err = store->createInterface(name, &intf);
    printf("createInterface(%s): status %d\n", name.c_str(), err);
    ok = err == C2_OK && ok;
    // The call stands to the left of the && so that it runs even after an earlier failure. The
    // steps below keep this order too: a failure is remembered, but later steps are still tried
    // and printed.
    if (intf) ok = QueryInterface(intf) && ok;

    std::shared_ptr<C2Component> component;
    err = store->createComponent(name, &component);
    printf("createComponent(%s): status %d\n", name.c_str(), err);
    ok = err == C2_OK && ok;
    if (component) {
        // The listener is set while the component is stopped.
        auto listener = std::make_shared<Listener>();
        ok = Report("setListener_vb", component->setListener_vb(listener, C2_MAY_BLOCK)) && ok;
        // Stop belongs to a successful start, whereas release follows in either case.
        if (Report("start", component->start())) {
            if (decoder) ok = Decode(component, listener) && ok;
            ok = Report("stop", component->stop()) && ok;
        } else {
            ok = false;
        }
        ok = Report("release", component->release()) && ok;
        // Read after stop and release, so an error reported while shutting down counts as well.
        ok = !listener->failed() && ok;
    }
    component.reset();
    intf.reset();
    printf("%s\n", ok ? "done" : "failed");
    return ok ? 0 : 1;
}
