// Helpers for end-to-end runs: components made by the store with the
// simulated driver installed, works carrying synthetic access units or raw
// frames, and a listener that records what comes back and the errors.
#pragma once

#include <C2Buffer.h>
#include <C2Component.h>
#include <C2Config.h>
#include <C2PlatformSupport.h>
#include <C2Work.h>
#include <dirent.h>
#include <gralloc_priv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/KX2TestUtil.h"
#include "component/KX2Component.h"
#include "component/KX2ComponentStore.h"
#include "kx2sim/V4l2Sim.h"

namespace kx2e2e {

using Clock = std::chrono::steady_clock;

// Records finished works, in the order they came, and reported errors.
class Listener : public C2Component::Listener {
  public:
    void onWorkDone_nb(std::weak_ptr<C2Component>,
                       std::list<std::unique_ptr<C2Work>> works) override {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mWorks.splice(mWorks.end(), works);
        }
        mCond.notify_all();
    }
    void onTripped_nb(std::weak_ptr<C2Component>,
                      std::vector<std::shared_ptr<C2SettingResult>>) override {}
    void onError_nb(std::weak_ptr<C2Component>, uint32_t code) override {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mErrors.push_back(code);
        }
        mCond.notify_all();
    }

    bool waitForWorks(size_t n, uint32_t timeoutMs = 3000) {
        std::unique_lock<std::mutex> lock(mLock);
        return mCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return mWorks.size() >= n; });
    }
    bool waitForErrors(size_t n, uint32_t timeoutMs = 3000) {
        std::unique_lock<std::mutex> lock(mLock);
        return mCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return mErrors.size() >= n; });
    }
    std::list<std::unique_ptr<C2Work>> take() {
        std::lock_guard<std::mutex> lock(mLock);
        return std::move(mWorks);
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mLock);
        return mWorks.size();
    }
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

// Waits (bounded) until `done` holds.
template <typename Pred>
bool WaitUntil(Pred done, uint32_t timeoutMs = 3000) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A work whose input is `bytes` in a linear block (no buffer when empty).
inline std::unique_ptr<C2Work> MakeWork(uint64_t index, const std::vector<uint8_t>& bytes,
                                        uint32_t flags = 0) {
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = index;
    work->input.ordinal.timestamp = index * 33333;
    work->input.flags = C2FrameData::flags_t(flags);
    work->worklets.emplace_back(new C2Worklet());
    if (!bytes.empty()) {
        std::shared_ptr<C2BlockPool> pool = kx2test::BlockPool(C2BlockPool::BASIC_LINEAR);
        std::shared_ptr<C2LinearBlock> block;
        C2MemoryUsage usage = {C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE, 0};
        EXPECT_EQ(C2_OK, pool->fetchLinearBlock(uint32_t(bytes.size()), usage, &block));
        if (!block) return work;
        C2WriteView view = block->map().get();
        EXPECT_NE(view.data(), nullptr);
        if (view.data()) memcpy(view.data(), bytes.data(), bytes.size());
        work->input.buffers.push_back(
            C2Buffer::CreateLinearBuffer(block->share(0, uint32_t(bytes.size()), C2Fence())));
    }
    return work;
}

// A decoder work carrying one synthetic access unit.
inline std::unique_ptr<C2Work> MakeAuWork(uint64_t index, uint16_t w, uint16_t h, uint8_t depth = 8,
                                          uint8_t auFlags = 0, uint32_t flags = 0) {
    kx2sim::AccessUnit au{w, h, depth, auFlags, 0};
    return MakeWork(index, kx2sim::MakeAccessUnit(au, true), flags);
}

// An encoder work carrying one frame of w x h (ORNYX_NV12 unless `format`).
inline std::unique_ptr<C2Work> MakeFrameWork(uint64_t index, uint32_t w, uint32_t h,
                                             uint32_t flags = 0,
                                             uint32_t format = GRALLOC_FMT_ORNYX_NV12) {
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = index;
    work->input.ordinal.timestamp = index * 33333;
    work->input.flags = C2FrameData::flags_t(flags);
    work->worklets.emplace_back(new C2Worklet());
    std::shared_ptr<C2BlockPool> pool = kx2test::BlockPool(C2BlockPool::BASIC_GRAPHIC);
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(C2_OK,
              pool->fetchGraphicBlock(
                  w, h, format, C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE),
                  &block));
    if (block) {
        work->input.buffers.push_back(
            C2Buffer::CreateGraphicBuffer(block->share(C2Rect(w, h), C2Fence())));
    }
    return work;
}

// The frame index of a returned work.
inline uint64_t IndexOf(const C2Work& work) { return work.input.ordinal.frameIndex.peeku(); }

inline const C2Worklet* FirstWorklet(const C2Work& work) {
    return work.worklets.empty() ? nullptr : work.worklets.front().get();
}

inline bool IsEos(const C2Work& work) {
    const C2Worklet* w = FirstWorklet(work);
    return w && (w->output.flags & C2FrameData::FLAG_END_OF_STREAM) != 0;
}

// The info of `coreIndex` on a buffer, or null.
inline std::shared_ptr<const C2Info> InfoOf(const C2Buffer& buffer, uint32_t coreIndex) {
    for (const auto& info : buffer.info()) {
        if (info && (uint32_t(info->index()) & C2Param::CORE_INDEX_MASK) == coreIndex) {
            return info;
        }
    }
    return nullptr;
}

// The number of open descriptors of this process.
inline size_t OpenDescriptors() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// A component of the store, started with a recording listener; released and
// gone with the object.
struct RunningComponent {
    std::shared_ptr<C2Component> comp;
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    std::shared_ptr<kx2sim::Session> session;

    // Makes the component; once started, the session is the last one opened
    // on `node` (a component left stopped has none).
    bool make(const std::string& name, kx2sim::Node node, bool start = true) {
        auto store = kx2::KX2ComponentStore::Get();
        if (!store) return false;
        if (store->createComponent(name, &comp) != C2_OK || !comp) return false;
        const size_t before = kx2sim::Simulator::Get().sessions().size();
        if (comp->setListener_vb(listener, C2_MAY_BLOCK) != C2_OK) return false;
        if (!start) return true;
        if (comp->start() != C2_OK) return false;
        session = kx2sim::Simulator::Get().lastSession(node);
        if (kx2sim::Simulator::Get().sessions().size() == before) {
            ADD_FAILURE() << "no session opened for " << name;
        }
        return session && !session->closed();
    }
    std::shared_ptr<kx2::KX2Component> kx2() const {
        return std::static_pointer_cast<kx2::KX2Component>(comp);
    }
    c2_status_t queue(std::unique_ptr<C2Work> work) {
        std::list<std::unique_ptr<C2Work>> works;
        works.push_back(std::move(work));
        return comp->queue_nb(&works);
    }
    ~RunningComponent() {
        if (comp) {
            comp->release();
            comp.reset();
        }
    }
};

// Step mode for the decoder sessions opened while the object lives; the
// knobs it found are restored.
class StepMode {
  public:
    explicit StepMode(bool returnInputFirst = false, kx2sim::Node node = kx2sim::Node::kDecoder)
        : mNode(node), mBefore(kx2sim::Simulator::Get().knobs(node)) {
        kx2sim::Simulator::Get().updateKnobs(node, [&](kx2sim::Knobs& k) {
            k.stepMode = true;
            k.returnInputFirst = returnInputFirst;
        });
    }
    ~StepMode() { kx2sim::Simulator::Get().setKnobs(mNode, mBefore); }

  private:
    const kx2sim::Node mNode;
    const kx2sim::Knobs mBefore;
};

// Runs `call` on its own thread while stepping `session` until it returns;
// false when it did not return in time.
template <typename Call>
bool RunWhileStepping(kx2sim::Session& session, Call call, uint32_t timeoutMs = 3000) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        call();
        done = true;
    });
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done && Clock::now() < until) {
        session.step(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool finished = done;
    t.join();  // the call was given its own bounded waits
    return finished;
}

// Steps until `done()` holds; false on time-out.
template <typename Pred>
bool StepUntil(kx2sim::Session& session, Pred done, uint32_t timeoutMs = 3000) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > until) return false;
        session.step(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Steps until the listener holds `n` works; false on time-out.
inline bool StepUntilWorks(kx2sim::Session& session, Listener& listener, size_t n,
                           uint32_t timeoutMs = 3000) {
    return StepUntil(
        session, [&] { return listener.count() >= n; }, timeoutMs);
}

// A trace's calls, one a line, for failure messages.
inline std::string Dump(const std::vector<std::string>& calls) {
    std::string s;
    for (const auto& c : calls) s += c + "\n";
    return s;
}

// The calls of a trace that start with `prefix`.
inline std::vector<std::string> CallsStartingWith(const std::vector<std::string>& calls,
                                                  const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& c : calls) {
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    }
    return out;
}

inline size_t CountCalls(const std::vector<std::string>& calls, const std::string& prefix) {
    return CallsStartingWith(calls, prefix).size();
}

}  // namespace kx2e2e
