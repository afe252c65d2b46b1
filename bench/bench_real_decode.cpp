// Real 1080p streams through a decoder component, as a client with eight works
// in flight drives it (store, component, V4L2 codec, poll thread, simulated
// driver and its libavcodec engine), beside libavcodec decoding the same
// stream directly with one copy of each picture into an NV12 buffer; the same
// run, the same stream, the same decoder thread count. Each iteration decodes
// the stream both ways and times each.
//
// Counters: fps of the component and of the direct decode and their ratio;
// the CPU time of the library's own threads (the component's event queue and
// the codec's poll thread) per frame, and as a share of the CPU the decoding
// thread used for the same pictures.
//
// The streams are made on request:
//   cmake --build --preset default --target kx2_bench_streams bench_real_decode
#include <C2Buffer.h>
#include <C2Component.h>
#include <C2PlatformSupport.h>
#include <C2Work.h>
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "component/KX2ComponentStore.h"
#include "kx2sim/V4l2Sim.h"
#include "streams/KX2TestStreams.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kInFlight = 8;
constexpr uint32_t kWaitMs = 60000;

struct Case {
    const char* component;
    const char* decoder;
    const char* file;
};
const Case kCases[] = {
    {"c2.vor.avc.decoder", "h264", "avc_1920x1080.h264"},
    {"c2.vor.hevc.decoder", "hevc", "hevc_1920x1080.hevc"},
};

// Counts the works that come back and the pictures they carry. The client
// lets go of them on its own thread, as one handing pictures on would.
class Listener : public C2Component::Listener {
  public:
    void onWorkDone_nb(std::weak_ptr<C2Component>,
                       std::list<std::unique_ptr<C2Work>> works) override {
        std::lock_guard<std::mutex> lock(mLock);
        for (const auto& work : works) {
            ++mWorks;
            if (!work->worklets.empty() && !work->worklets.front()->output.buffers.empty())
                ++mPictures;
        }
        mDone.splice(mDone.end(), works);
        mCond.notify_all();
    }
    // Lets go of the works back so far.
    void release() {
        std::list<std::unique_ptr<C2Work>> done;
        std::lock_guard<std::mutex> lock(mLock);
        done.swap(mDone);
    }
    void onTripped_nb(std::weak_ptr<C2Component>,
                      std::vector<std::shared_ptr<C2SettingResult>>) override {}
    void onError_nb(std::weak_ptr<C2Component>, uint32_t) override {}

    // Waits until more than `n` works are back; false on a time-out.
    bool waitBeyond(size_t n) {
        std::unique_lock<std::mutex> lock(mLock);
        return mCond.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return mWorks > n; });
    }
    size_t pictures() {
        std::lock_guard<std::mutex> lock(mLock);
        return mPictures;
    }

  private:
    std::mutex mLock;
    std::condition_variable mCond;
    size_t mWorks = 0, mPictures = 0;
    std::list<std::unique_ptr<C2Work>> mDone;
};

// A work carrying one access unit in a linear block, as a client queues it.
std::unique_ptr<C2Work> MakeWork(uint64_t index, const std::vector<uint8_t>& bytes, bool last) {
    static std::shared_ptr<C2BlockPool> sPool;
    if (!sPool) android::GetCodec2BlockPool(C2BlockPool::BASIC_LINEAR, nullptr, &sPool);
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = index;
    work->input.ordinal.timestamp = index * 33333;
    work->input.flags = last ? C2FrameData::FLAG_END_OF_STREAM : C2FrameData::flags_t(0);
    work->worklets.emplace_back(new C2Worklet());
    std::shared_ptr<C2LinearBlock> block;
    C2MemoryUsage usage = {C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE, 0};
    if (!sPool || sPool->fetchLinearBlock(uint32_t(bytes.size()), usage, &block) != C2_OK) {
        return nullptr;
    }
    C2WriteView view = block->map().get();
    if (!view.data()) return nullptr;
    memcpy(view.data(), bytes.data(), bytes.size());
    work->input.buffers.push_back(
        C2Buffer::CreateLinearBuffer(block->share(0, uint32_t(bytes.size()), C2Fence())));
    return work;
}

// CPU time of this process's threads, in nanoseconds, by thread id and name.
struct ThreadTime {
    std::string name;
    uint64_t ns;
};
std::map<int, ThreadTime> ThreadTimes() {
    std::map<int, ThreadTime> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        const int tid = atoi(e->d_name);
        if (tid <= 0) continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm"), sched(base + "/schedstat");
        ThreadTime t{};
        uint64_t runNs = 0;
        if (!std::getline(comm, t.name) || !(sched >> runNs)) continue;
        t.ns = runNs;
        out[tid] = t;
    }
    closedir(dir);
    return out;
}

// CPU the threads whose names start with one of `prefixes` used between two
// readings.
uint64_t CpuOf(const std::map<int, ThreadTime>& before, const std::map<int, ThreadTime>& after,
               std::initializer_list<const char*> prefixes) {
    uint64_t sum = 0;
    for (const auto& [tid, t] : after) {
        bool match = false;
        for (const char* p : prefixes) match = match || t.name.rfind(p, 0) == 0;
        if (!match) continue;
        auto it = before.find(tid);
        sum += t.ns - (it != before.end() ? it->second.ns : 0);
    }
    return sum;
}

// libavcodec directly: every unit decoded, every picture copied once into an
// NV12 buffer. Returns the pictures made.
size_t DecodeDirect(const Case& c, const std::vector<kx2streams::StreamUnit>& units, int threads,
                    std::vector<uint8_t>* nv12) {
    const AVCodec* codec = avcodec_find_decoder_by_name(c.decoder);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = threads;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> bytes;
    size_t pictures = 0;
    auto receive = [&] {
        while (avcodec_receive_frame(context, frame) >= 0) {
            const size_t w = size_t(frame->width), h = size_t(frame->height);
            nv12->resize(w * h * 3 / 2);
            for (size_t r = 0; r < h; ++r)
                memcpy(nv12->data() + r * w, frame->data[0] + r * frame->linesize[0], w);
            uint8_t* uv = nv12->data() + w * h;
            for (size_t r = 0; r < h / 2; ++r) {
                const uint8_t* cb = frame->data[1] + r * frame->linesize[1];
                const uint8_t* cr = frame->data[2] + r * frame->linesize[2];
                for (size_t x = 0; x < w / 2; ++x) {
                    uv[r * w + 2 * x] = cb[x];
                    uv[r * w + 2 * x + 1] = cr[x];
                }
            }
            ++pictures;
            av_frame_unref(frame);
        }
    };
    for (size_t i = 0; i < units.size(); ++i) {
        bytes.assign(units[i].bytes.begin(), units[i].bytes.end());
        bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = bytes.data();
        packet->size = int(units[i].bytes.size());
        packet->pts = int64_t(i);
        avcodec_send_packet(context, packet);
        receive();
    }
    avcodec_send_packet(context, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pictures;
}

// Through the store's component, eight works in flight, the end of stream on
// the last work. Returns the pictures delivered.
size_t DecodeThroughComponent(const std::vector<kx2streams::StreamUnit>& units,
                              C2Component& component, Listener& listener) {
    for (size_t queued = 0; queued < units.size(); ++queued) {
        if (queued >= kInFlight && !listener.waitBeyond(queued - kInFlight)) return 0;
        listener.release();
        std::list<std::unique_ptr<C2Work>> works;
        works.push_back(MakeWork(queued, units[queued].bytes, queued + 1 == units.size()));
        if (!works.front() || component.queue_nb(&works) != C2_OK) return 0;
    }
    if (!listener.waitBeyond(units.size() - 1)) return 0;
    return listener.pictures();
}

void BM_RealDecode1080p(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    const int threads = int(state.range(1));
    const std::vector<kx2streams::StreamUnit> units = kx2streams::ReadStream(c.file);
    if (units.empty()) {
        state.SkipWithError(
            "no stream: cmake --build --preset default --target kx2_bench_streams first");
        return;
    }
    state.SetLabel(std::string(c.decoder) + " " + std::to_string(units.size()) + " frames, " +
                   std::to_string(threads) + " decoder thread(s)");
    kx2sim::Simulator::Get().updateKnobs(kx2sim::Node::kDecoder, [threads](kx2sim::Knobs& k) {
        k.decoderThreads = uint32_t(threads);
    });
    std::vector<uint8_t> nv12;
    double directSeconds = 0, componentSeconds = 0;
    uint64_t libraryNs = 0, engineNs = 0;
    size_t directPictures = 0, componentPictures = 0;
    for (auto _ : state) {
        const auto d0 = Clock::now();
        directPictures += DecodeDirect(c, units, threads, &nv12);
        directSeconds += std::chrono::duration<double>(Clock::now() - d0).count();

        std::shared_ptr<C2Component> component;
        auto listener = std::make_shared<Listener>();
        if (kx2::KX2ComponentStore::Get()->createComponent(c.component, &component) != C2_OK ||
            component->setListener_vb(listener, C2_MAY_BLOCK) != C2_OK ||
            component->start() != C2_OK) {
            state.SkipWithError("the component did not start");
            return;
        }
        const auto before = ThreadTimes();
        const auto t0 = Clock::now();
        const size_t pictures = DecodeThroughComponent(units, *component, *listener);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const auto after = ThreadTimes();
        component->release();
        component.reset();
        if (pictures != units.size()) {
            state.SkipWithError("not every work came back with its picture");
            return;
        }
        componentPictures += pictures;
        componentSeconds += seconds;
        libraryNs += CpuOf(before, after, {"EvtQ_", "poll_"});
        // The engine's thread, and libavcodec's, which it starts and names.
        engineNs += CpuOf(before, after, {"kx2sim_avdec"});
        state.SetIterationTime(seconds);
    }
    const double componentFps = componentPictures / componentSeconds;
    const double directFps = directPictures / directSeconds;
    state.counters["fps_component"] = componentFps;
    state.counters["fps_direct"] = directFps;
    state.counters["ratio"] = componentFps / directFps;
    state.counters["lib_cpu_us_per_frame"] = libraryNs / 1000.0 / double(componentPictures);
    state.counters["lib_cpu_share"] = engineNs ? double(libraryNs) / double(engineNs) : 0;
}

BENCHMARK(BM_RealDecode1080p)
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->ArgNames({"codec", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    kx2sim::Install();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kx2sim::Simulator::Get().reset();
    kx2sim::Uninstall();
    return 0;
}
