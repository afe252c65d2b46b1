// Helpers for driving components in tests: a recording listener, works with
// real input buffers, and moving a component into each of its states.
#pragma once

#include <C2Component.h>
#include <C2PlatformSupport.h>
#include <C2Work.h>
#include <gralloc_priv.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "component/KX2Component.h"
#include "component/KX2ComponentStateMachine.h"
#include "common/KX2TestUtil.h"
#include "component/KX2TestCodec.h"

namespace kx2test {

// Keeps every work the component returns; an optional hook runs first, on
// the component's event thread.
class RecordingListener : public C2Component::Listener {
  public:
    std::function<void(std::weak_ptr<C2Component>)> onDone;

    void onWorkDone_nb(std::weak_ptr<C2Component> component,
                       std::list<std::unique_ptr<C2Work>> works) override {
        if (onDone) onDone(component);
        {
            std::lock_guard<std::mutex> lock(mLock);
            mWorks.splice(mWorks.end(), works);
        }
        mCond.notify_all();
    }
    void onTripped_nb(std::weak_ptr<C2Component>,
                      std::vector<std::shared_ptr<C2SettingResult>>) override {}
    void onError_nb(std::weak_ptr<C2Component>, uint32_t code) override {
        std::lock_guard<std::mutex> lock(mLock);
        mErrors.push_back(code);
    }

    // Waits (bounded) until at least `n` works came back; false on time-out.
    bool waitForWorks(size_t n, uint32_t timeoutMs = 2000) {
        std::unique_lock<std::mutex> lock(mLock);
        return mCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return mWorks.size() >= n; });
    }
    std::list<std::unique_ptr<C2Work>> take() {
        std::lock_guard<std::mutex> lock(mLock);
        return std::move(mWorks);
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mLock);
        return mWorks.size();
    }
    // The codes of onError_nb, in order.
    std::vector<uint32_t> errors() {
        std::lock_guard<std::mutex> lock(mLock);
        return mErrors;
    }

  private:
    std::mutex mLock;
    std::condition_variable mCond;
    std::list<std::unique_ptr<C2Work>> mWorks;
    std::vector<uint32_t> mErrors;
};

// A work with one worklet and, unless `withInput` is false, a linear input
// buffer of 64 bytes.
inline std::unique_ptr<C2Work> MakeWork(uint64_t frameIndex, bool withInput = true,
                                        uint32_t flags = 0) {
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = frameIndex;
    work->input.ordinal.timestamp = frameIndex * 33333;
    work->input.flags = C2FrameData::flags_t(flags);
    work->worklets.push_back(std::make_unique<C2Worklet>());
    if (withInput) {
        std::shared_ptr<C2BlockPool> pool;
        EXPECT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_LINEAR, nullptr, &pool));
        std::shared_ptr<C2LinearBlock> block;
        EXPECT_EQ(C2_OK,
                  pool->fetchLinearBlock(64, C2MemoryUsage(C2MemoryUsage::CPU_READ), &block));
        work->input.buffers.push_back(C2Buffer::CreateLinearBuffer(block->share(0, 64, C2Fence())));
    }
    return work;
}

// A work whose input is one ORNYX_NV12 frame of w x h, cropped to its size.
inline std::unique_ptr<C2Work> MakeFrameWork(uint64_t frameIndex, uint32_t w, uint32_t h) {
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = frameIndex;
    work->input.ordinal.timestamp = frameIndex * 33333;
    work->worklets.push_back(std::make_unique<C2Worklet>());
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(C2_OK, kx2test::BlockPool(C2BlockPool::BASIC_GRAPHIC)
                         ->fetchGraphicBlock(w, h, GRALLOC_FMT_ORNYX_NV12,
                                             C2MemoryUsage(C2MemoryUsage::CPU_READ), &block));
    if (block) {
        work->input.buffers.push_back(
            C2Buffer::CreateGraphicBuffer(block->share(C2Rect(w, h), C2Fence())));
    }
    return work;
}

// Waits (bounded) until the component is in `state`.
inline bool WaitForState(const std::shared_ptr<kx2::KX2Component>& c, uint32_t state,
                         uint32_t timeoutMs = 2000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (c->currentStateId() != state) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs an event synchronously on the component's queue; what every event
// ahead of it did is then done.
inline std::shared_ptr<kx2::Event> RunEvent(const std::shared_ptr<kx2::KX2Component>& c,
                                            std::shared_ptr<kx2::Event> event) {
    c->eventHandler()->postSyncAndWait(event);
    return event;
}

// The reply status of a handled event, or `none` when it has none.
inline int32_t ReplyStatus(const std::shared_ptr<kx2::Event>& event, int32_t none = 9999) {
    kx2::Bundle::Item item = event->reply().lookup("status");
    return item.type() == kx2::Bundle::Item::kInt32 ? item.i32() : none;
}

// Moves a started-or-fresh decoder into `state` (through the client calls
// and the test codec), then clears the codec log.
inline void DriveTo(const std::shared_ptr<kx2::KX2Component>& c, ScopedTestCodecs& codecs,
                    uint32_t state) {
    using State = kx2::KX2Component::State;
    switch (state) {
        case State::STOPPED:
            break;
        case State::RUNNING:
            ASSERT_EQ(c->start(), C2_OK);
            break;
        case State::TRIPPED: {
            ASSERT_EQ(c->start(), C2_OK);
            TestCodecScript script = codecs.log().script();
            script.queueInputs = kx2::KX2_NO_MEMORY;
            codecs.log().setScript(script);
            std::list<std::unique_ptr<C2Work>> works;
            works.push_back(MakeWork(1000));
            ASSERT_EQ(c->queue_nb(&works), C2_OK);
            ASSERT_TRUE(WaitForState(c, State::TRIPPED));
            script.queueInputs = kx2::KX2_OK;
            codecs.log().setScript(script);
            break;
        }
        case State::ERROR:
            ASSERT_EQ(c->start(), C2_OK);
            ASSERT_EQ(codecs.log().postError(-1, "device gone"), kx2::KX2_OK);
            ASSERT_TRUE(WaitForState(c, State::ERROR));
            break;
        case State::RELEASED:
            ASSERT_EQ(c->release(), C2_OK);
            break;
    }
    ASSERT_EQ(c->currentStateId(), state);
    codecs.log().clear();
}

}  // namespace kx2test
