/*
 * Takes each named component through the same short life again and again and checks that the
 * process does not hold more and more. Cycle creates, feeds, stops and releases one component on
 * the simulated devices, and Run samples the resources of the process after each cycle that
 * succeeds. Later samples are held against the first one, and runs of ten cycles or more also
 * compare early and late memory use. A failure ends the cycles of that component, and the next one
 * still gets its turn.
 */
#include "KX2SoakFlatness.h"

#include <C2Component.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>

#include "KX2SoakWorks.h"
#include "component/KX2ComponentStore.h"
#include "kx2sim/V4l2Sim.h"

namespace kx2soak {

namespace {

using Clock = std::chrono::steady_clock;

// Callbacks may come on threads of the component, so the counts share one mutex with the waiting
// cycle.
class CountingListener : public C2Component::Listener {
  public:
    void onWorkDone_nb(std::weak_ptr<C2Component>,
                       std::list<std::unique_ptr<C2Work>> works) override {
        std::lock_guard<std::mutex> lock(mLock);
        mDone += works.size();
        mCond.notify_all();
    }
    void onTripped_nb(std::weak_ptr<C2Component>,
                      std::vector<std::shared_ptr<C2SettingResult>>) override {}
    void onError_nb(std::weak_ptr<C2Component>, uint32_t) override {
        std::lock_guard<std::mutex> lock(mLock);
        ++mErrors;
        mCond.notify_all();
    }
    // Also returns true on an error, so that a broken component does not use up the whole timeout;
    // the caller has to ask errors() to tell the two apart.
    bool waitFor(size_t n, uint32_t timeoutMs) {
        std::unique_lock<std::mutex> lock(mLock);
        return mCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return mDone >= n || mErrors > 0; });
    }
    size_t errors() {
        std::lock_guard<std::mutex> lock(mLock);
        return mErrors;
    }

  private:
    std::mutex mLock;
    std::condition_variable mCond;
    size_t mDone = 0;
    size_t mErrors = 0;
};

// The synthetic engines: what is measured is the library's, not libavcodec's.
void SetSyntheticEngines() {
    for (kx2sim::Node node : {kx2sim::Node::kDecoder, kx2sim::Node::kEncoder}) {
        kx2sim::Simulator::Get().updateKnobs(
            node, [](kx2sim::Knobs& k) { k.engine = kx2sim::EngineChoice::kSynthetic; });
    }
}

// One cycle; a failure text, or empty.
std::string Cycle(const std::string& name, uint64_t* nextIndex) {
    std::shared_ptr<kx2::KX2ComponentStore> store = kx2::KX2ComponentStore::Get();
    std::shared_ptr<C2Component> comp;
    if (!store || store->createComponent(name, &comp) != C2_OK || !comp) {
        return "the store could not make the component";
    }
    auto listener = std::make_shared<CountingListener>();
    if (comp->setListener_vb(listener, C2_MAY_BLOCK) != C2_OK) return "setListener_vb failed";
    if (comp->start() != C2_OK) return "start failed";
    const bool encoder = name.find("encoder") != std::string::npos;
    constexpr size_t kWorks = 4;
    std::list<std::unique_ptr<C2Work>> works;
    for (size_t i = 0; i < kWorks; ++i) {
        SoakWork w;
        // A decoder's stream starts at another size than the driver's, so
        // that every cycle reconfigures its capture port.
        w.width = encoder ? 320 : 352;
        w.height = encoder ? 240 : 288;
        w.auFlags = i == 0 ? 0x01 : 0;
        w.eos = i + 1 == kWorks;
        works.push_back(KX2SoakWorks::Make((*nextIndex)++, w, encoder, name));
    }
    if (comp->queue_nb(&works) != C2_OK) return "queue_nb failed";
    // The outcome is kept and judged only after stop(), so a component whose works are overdue is
    // still stopped.
    const bool back = listener->waitFor(kWorks, 5000);
    if (comp->stop() != C2_OK) return "stop failed";
    if (!back) return "the works did not come back";
    if (listener->errors() != 0) return "the component reported an error";
    if (comp->release() != C2_OK) return "release failed";
    // Drops this reference before the open sessions are counted.
    comp.reset();
    // The simulator keeps the sessions it opened, with their traces, for
    // tests to look at: they go, so that what stays is the library's.
    if (kx2sim::Simulator::Get().openSessions() != 0) return "a session is still open";
    kx2sim::Simulator::Get().reset();
    // Chosen again after the reset, so that the next cycle does not depend on what the reset left.
    SetSyntheticEngines();
    return std::string();
}

// The median of values[from, to).
uint64_t Median(const std::vector<uint64_t>& values, size_t from, size_t to) {
    // The range is clamped to the values; an empty one gives the last value, or 0 if there are
    // none. With an even count the upper middle is taken: 1 2 3 4 gives index 2, so 3. Sorting a
    // copy keeps the caller's values in cycle order, which the next window relies on.
    if (to > values.size()) to = values.size();
    if (from >= to) return values.empty() ? 0 : values.back();
    std::vector<uint64_t> part(values.begin() + long(from), values.begin() + long(to));
    std::nth_element(part.begin(), part.begin() + long(part.size() / 2), part.end());
    return part[part.size() / 2];
}

// Keeps the peak of each field on its own, so the result may mix several cycles.
void Worst(KX2SoakResources& worst, const KX2SoakResources& r) {
    worst.descriptors = std::max(worst.descriptors, r.descriptors);
    worst.mappings = std::max(worst.mappings, r.mappings);
    worst.bufferMappings = std::max(worst.bufferMappings, r.bufferMappings);
    worst.threads = std::max(worst.threads, r.threads);
    worst.residentKb = std::max(worst.residentKb, r.residentKb);
}

}  // namespace

std::vector<KX2SoakFlatness::KindResult> KX2SoakFlatness::Run(
    const std::vector<std::string>& components, uint32_t cycles) {
    std::vector<KindResult> results;
    // Runs on through all components: a full cycle takes four indices, so the second starts at 4
    // and none is used twice.
    uint64_t nextIndex = 0;
    SetSyntheticEngines();
    for (const std::string& name : components) {
        KindResult k;
        k.component = name;
        // 100 cycles give 10; fewer than 20 give 1, the first cycle.
        const uint32_t warmAt = std::max<uint32_t>(1, cycles / 10);
        std::vector<uint64_t> resident;
        std::vector<uint64_t> heap;
        KX2SoakResources baseline;
        for (uint32_t c = 1; c <= cycles; ++c) {
            const Clock::time_point t = Clock::now();
            const std::string failure = Cycle(name, &nextIndex);
            k.worstCycleMs =
                std::max(k.worstCycleMs,
                         std::chrono::duration<double, std::milli>(Clock::now() - t).count());
            ++k.cycles;
            // A failed cycle is counted and timed but not sampled, so last stays at the cycle
            // before.
            if (!failure.empty()) {
                k.failures.push_back("cycle " + std::to_string(c) + ": " + failure);
                break;
            }
            // The first cycle has no baseline to settle towards, so it is sampled as it is and
            // becomes the baseline.
            const KX2SoakResources r = c == 1 ? KX2SoakResources::Sample()
                                              : KX2SoakResources::SampleSettled(baseline, 2000);
            resident.push_back(r.residentKb);
            heap.push_back(r.heapKb);
            if (c == 1) k.first = baseline = r;
            if (c == warmAt) k.warm = r;
            Worst(k.worst, r);
            k.last = r;
            if (c == 1) continue;
            if (!r.heldNoMoreThan(baseline)) {
                k.failures.push_back("cycle " + std::to_string(c) + ": " + r.describe() +
                                     ", after the first " + k.first.describe());
                break;
            }
            // A thread of the kind before may still have been ending after
            // the first cycle: the fewest seen since is what every later
            // cycle must come back to.
            baseline.threads = std::min(baseline.threads, r.threads);
        }
        if (k.failures.empty() && cycles >= 10) {
            if (k.last.mappings > k.warm.mappings + kMappingMargin) {
                k.failures.push_back("mappings grew from " + std::to_string(k.warm.mappings) +
                                     " to " + std::to_string(k.last.mappings));
            }
            const size_t n = resident.size();
            // The early window skips the first tenth: of 100 samples it takes cycles 11 to 30, and
            // the late one cycles 81 to 100. Medians keep a single odd sample from deciding.
            k.warmResidentKb = Median(resident, n / 10, std::max(n * 3 / 10, n / 10 + 1));
            k.lastResidentKb = Median(resident, n * 4 / 5, n);
            // The larger of a fixed margin and a twentieth of the early value: 200000 kB allows at
            // least 10000 kB of growth.
            const uint64_t margin = std::max<uint64_t>(kResidentMarginKb, k.warmResidentKb / 20);
            if (!kUnderSanitizer && k.lastResidentKb > k.warmResidentKb + margin) {
                k.failures.push_back("resident memory grew from " +
                                     std::to_string(k.warmResidentKb) + " kB to " +
                                     std::to_string(k.lastResidentKb) + " kB (medians)");
            }
            k.warmHeapKb = Median(heap, n / 10, std::max(n * 3 / 10, n / 10 + 1));
            k.lastHeapKb = Median(heap, n * 4 / 5, n);
            const uint64_t heapMargin = std::max<uint64_t>(kHeapMarginKb, k.warmHeapKb / 20);
            // Unlike the resident memory check, this one also applies under a sanitizer.
            if (k.lastHeapKb > k.warmHeapKb + heapMargin) {
                k.failures.push_back("heap in use grew from " + std::to_string(k.warmHeapKb) +
                                     " kB to " + std::to_string(k.lastHeapKb) + " kB (medians)");
            }
        }
        results.push_back(std::move(k));
    }
    return results;
}

}  // namespace kx2soak
