// 1080p NV12 through the store, the AVC encoder component, the V4L2 codec,
// its poll thread and the simulated driver into libx264, eight works in
// flight; beside it, in the same run, libx264 through libavcodec directly
// with the same settings. Reports the frames per second of both and their
// ratio, and the CPU time of the library's own threads (the component's
// event queue and the codec's poll thread) per frame, also as a share of the
// encoder thread's.
//
//   KX2_LOG_QUIET=1 build/default/bin/bench_real_encode
#include <C2Component.h>
#include <C2Config.h>
#include <C2PlatformSupport.h>
#include <C2Work.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <gralloc_priv.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/KX2TestPictures.h"
#include "component/KX2ComponentStore.h"
#include "driver/KX2V4l2Vendor.h"
#include "kx2sim/V4l2Sim.h"
#include "params/KX2ConfigUtils.h"
#include "platform/v4l2sim/src/AvEncoder.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// Encodes the same 240 frames twice and compares the speed of the two ways. ThroughTheComponent
// queues works and lets Listener pace them, while Direct feeds the same pictures to the encoder in
// a plain loop on the calling thread. Each hands back a Run, and BM_Avc1080pEncode turns the pair
// into counters unless either one carries an error. The comparison holds only while both use the
// same settings, so the component run reads back what its encoder session received. The simulator
// must be installed before the store is first used, which main takes care of.
constexpr uint32_t kW = 1920, kH = 1080;
// Only the size of Direct's capture buffer depends on these two: 1920 * 1088 = 2088960 bytes.
constexpr uint32_t kStride = 1920, kRows = 1088;  // ORNYX_NV12 at 1080p
constexpr int kFrames = 240;
constexpr int kInFlight = 8;
constexpr int kPictures = 8;  // distinct pictures, cycled
constexpr uint32_t kBitrate = 8000000;
constexpr uint32_t kKeyInterval = 30;

using Clock = std::chrono::steady_clock;

std::vector<kx2test::I420> Pictures() {
    std::vector<kx2test::I420> out;
    for (int i = 0; i < kPictures; ++i) out.push_back(kx2test::MovingPicture(kW, kH, uint32_t(i)));
    return out;
}

// CPU time of this process's threads whose names start with one of `prefixes`, in ns.
uint64_t ThreadCpuNs(std::initializer_list<const char*> prefixes) {
    uint64_t total = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string name;
        // A thread may exit between the directory read and this open; the name then stays empty,
        // matches no prefix and adds nothing.
        std::ifstream(task + "/comm") >> name;
        bool match = false;
        for (const char* p : prefixes) match = match || name.rfind(p, 0) == 0;
        if (!match) continue;
        uint64_t ns = 0;
        // The first field of schedstat is the time spent running on a CPU, in nanoseconds, so the
        // later fields are left unread.
        std::ifstream(task + "/schedstat") >> ns;
        total += ns;
    }
    closedir(dir);
    return total;
}

// Counts returned works for the thread that queues them. The callbacks and waitFor share both
// counters under mLock, and every change is followed by a notify so that the waiter tests its
// condition again.
class Listener : public C2Component::Listener {
  public:
    void onWorkDone_nb(std::weak_ptr<C2Component>,
                       std::list<std::unique_ptr<C2Work>> works) override {
        std::lock_guard<std::mutex> lock(mLock);
        for (const auto& w : works) {
            // A failed work still counts as returned below, but one failure is enough to make
            // every later waitFor return false.
            if (w->result != C2_OK) ++mFailed;
        }
        mDone += works.size();
        mCond.notify_all();
    }
    void onTripped_nb(std::weak_ptr<C2Component>,
                      std::vector<std::shared_ptr<C2SettingResult>>) override {}
    void onError_nb(std::weak_ptr<C2Component>, uint32_t) override {
        std::lock_guard<std::mutex> lock(mLock);
        ++mFailed;
        mCond.notify_all();
    }
    // Waits until at least `n` works came back; false on a failure or time-out.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mLock);
        // A failure also ends the wait, so a broken run stops at once instead of sitting out the
        // 60 seconds.
        mCond.wait_for(lock, std::chrono::seconds(60), [&] { return mDone >= n || mFailed; });
        return mDone >= n && !mFailed;
    }

  private:
    std::mutex mLock;
    std::condition_variable mCond;
    size_t mDone = 0;
    size_t mFailed = 0;
};

// The figures of one run. When error is not empty the figures are still 0 and must not be used as
// divisors; Direct leaves libraryNsPerFrame at 0 in any case.
struct Run {
    double fps = 0;
    double libraryNsPerFrame = 0;
    double encoderNsPerFrame = 0;
    std::string error;
};

// Sends one parameter per call, so the status belongs to that parameter alone. The detailed
// failures are dropped.
c2_status_t Config(const std::shared_ptr<C2Component>& comp, C2Param& p) {
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    return comp->intf()->config_vb({&p}, C2_MAY_BLOCK, &failures);
}

// Sets up the component, fills the input blocks, then times the works alone. Each exit after the
// component was created releases it, and the figures are filled in only if all works came back and
// the encoder settings match.
Run ThroughTheComponent(const std::vector<kx2test::I420>& pictures) {
    Run run;
    std::shared_ptr<C2Component> comp;
    if (kx2::KX2ComponentStore::Get()->createComponent("c2.vor.avc.encoder", &comp) != C2_OK) {
        run.error = "no AVC encoder";
        return run;
    }
    auto listener = std::make_shared<Listener>();
    comp->setListener_vb(listener, C2_MAY_BLOCK);
    C2StreamBitrateInfo::output bitrate(0u, kBitrate);
    C2StreamProfileLevelInfo::output pl(0u, C2Config::PROFILE_AVC_HIGH, C2Config::LEVEL_AVC_4_1);
    C2StreamPictureSizeInfo::input size(0u, kW, kH);
    kx2::C2StreamVideoIFramePeriodTuning::output period(0u);
    period.intraPeriod = kKeyInterval;
    for (C2Param* p : std::initializer_list<C2Param*>{&bitrate, &pl, &size, &period}) {
        if (Config(comp, *p) != C2_OK) run.error = "configuration refused";
    }
    // The short circuit keeps start() from being called after a refused parameter, and the inner
    // test keeps the earlier message.
    if (!run.error.empty() || comp->start() != C2_OK) {
        if (run.error.empty()) run.error = "start failed";
        comp->release();
        return run;
    }

    // Twice the works in flight: a block is queued again only after its work came back.
    std::shared_ptr<C2BlockPool> pool;
    android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &pool);
    std::vector<std::shared_ptr<C2GraphicBlock>> blocks(2 * kInFlight);
    for (size_t i = 0; i < blocks.size(); ++i) {
        pool->fetchGraphicBlock(kW, kH, GRALLOC_FMT_ORNYX_NV12,
                                C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE),
                                &blocks[i]);
        if (!blocks[i] || !kx2test::WritePicture(*blocks[i], pictures[i % kPictures])) {
            run.error = "no picture block";
            comp->release();
            return run;
        }
    }
    // Queues frame i as a work of its own with one empty worklet for the output. Timestamps are in
    // microseconds, so a step of 33333 is about 30 frames per second.
    auto queue = [&](int i) {
        auto work = std::make_unique<C2Work>();
        work->input.ordinal.frameIndex = uint64_t(i);
        work->input.ordinal.timestamp = uint64_t(i) * 33333;
        work->worklets.emplace_back(new C2Worklet());
        const auto& block = blocks[size_t(i) % blocks.size()];
        work->input.buffers.push_back(
            C2Buffer::CreateGraphicBuffer(block->share(C2Rect(kW, kH), C2Fence())));
        std::list<std::unique_ptr<C2Work>> works;
        works.push_back(std::move(work));
        return comp->queue_nb(&works) == C2_OK;
    };

    // Taken after start and after the blocks are filled, so that the difference leaves out what
    // these threads spent on setting up.
    const uint64_t libraryBefore = ThreadCpuNs({"EvtQ_", "poll_"});
    const auto begin = Clock::now();
    bool ok = true;
    for (int i = 0; i < kFrames && ok; ++i) {
        // Keeps at most eight works inside. Frame 8 waits for 1 returned work, and frame 16, the
        // first to use block 0 again, waits for 9.
        if (i >= kInFlight) ok = listener->waitFor(size_t(i - kInFlight + 1));
        ok = ok && queue(i);
    }
    // The clock stops only once the last works are back, so the time covers all 240 frames and not
    // just their queueing.
    ok = ok && listener->waitFor(kFrames);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const uint64_t library = ThreadCpuNs({"EvtQ_", "poll_"}) - libraryBefore;
    // No earlier reading is subtracted: this is the thread's total since it started. It has to be
    // read before stop(), since a thread that has exited has no entry under /proc/self/task.
    const uint64_t encoder = ThreadCpuNs({"kx2sim_avenc"});

    // The settings the encoder got, as the direct run uses them.
    auto session = kx2sim::Simulator::Get().lastSession(kx2sim::Node::kEncoder);
    using namespace kx2::v4l2;
    // These values mirror the EncoderConfig in Direct, so a setting changed there must be changed
    // here too. The key interval of 30 appears as 29 P frames, since the key frame itself is not
    // counted. A missing session counts as a mismatch.
    const bool same =
        session && session->control(kCidBitrate) == int32_t(kBitrate) &&
        session->control(kCidH264Profile) == 4 && session->control(kCidH264Level) == 12 &&
        session->control(kCidH264Entropy) == 1 &&
        session->control(kCidNumPFrames) == int32_t(kKeyInterval - 1) &&
        session->control(kCidNumBFrames) <= 0 && session->control(kCidRateControl) == 2;
    comp->stop();
    comp->release();
    if (!ok) {
        run.error = "works failed or did not come back";
    } else if (!same) {
        run.error = "the component set other encoder settings than the direct run uses";
    } else {
        run.fps = kFrames / seconds;
        run.libraryNsPerFrame = double(library) / kFrames;
        run.encoderNsPerFrame = double(encoder) / kFrames;
    }
    return run;
}

// Encodes on the calling thread. The frames are built before the clocks start, while opening the
// encoder and the final flush are inside the timed part.
Run Direct(const std::vector<kx2test::I420>& pictures) {
    Run run;
    kx2sim::EncoderConfig config;
    config.codec = kx2sim::EncodeCodec::kAvc;
    config.width = kW;
    config.height = kH;
    config.bitrate = kBitrate;
    config.keyInterval = kKeyInterval;
    config.profile = "high";
    config.level = "41";
    config.entropy = 1;
    // As many frame buffers as the component run cycles through, so that
    // both read the same amount of memory.
    std::vector<AVFrame*> frames;
    for (size_t n = 0; n < 2 * kInFlight; ++n) {
        const kx2test::I420& pic = pictures[n % pictures.size()];
        AVFrame* f = av_frame_alloc();
        f->format = AV_PIX_FMT_NV12;
        f->width = int(kW);
        f->height = int(kH);
        // Format and size must be set before this call, which allocates from them. Alignment 0
        // lets libavutil choose, so a row may be longer than the picture is wide and the copies
        // below go row by row using linesize.
        av_frame_get_buffer(f, 0);
        for (uint32_t r = 0; r < kH; ++r)
            memcpy(f->data[0] + r * f->linesize[0], &pic.y[r * kW], kW);
        for (uint32_t r = 0; r < kH / 2; ++r) {
            for (uint32_t c = 0; c < kW / 2; ++c) {
                // NV12 keeps both chroma planes in one, U before V: column 1 of a row lands in
                // bytes 2 and 3.
                f->data[1][r * f->linesize[1] + 2 * c] = pic.u[r * (kW / 2) + c];
                f->data[1][r * f->linesize[1] + 2 * c + 1] = pic.v[r * (kW / 2) + c];
            }
        }
        frames.push_back(f);
    }
    // As the engine writes each unit into a capture buffer.
    std::vector<uint8_t> capture(size_t(kStride) * kRows);
    AVPacket* packet = av_packet_alloc();
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    const auto begin = Clock::now();
    kx2sim::AvEncoder encoder;
    std::string error;
    bool ok = encoder.open(config, &error);
    int packets = 0;
    // Takes every packet that is ready, which may be none after a given send. The copy is cut to
    // the buffer's size, and the packet is unreferenced before it is used again.
    auto drain = [&] {
        while (encoder.receive(packet)) {
            memcpy(capture.data(), packet->data, std::min<size_t>(packet->size, capture.size()));
            ++packets;
            av_packet_unref(packet);
        }
    };
    for (int i = 0; i < kFrames && ok; ++i) {
        AVFrame* f = frames[size_t(i) % frames.size()];
        f->pts = i;
        // Forces a key frame at 0, 30, 60 and so on, 8 in 240 frames; the other frames leave the
        // type to the encoder.
        f->pict_type = i % int(kKeyInterval) == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        ok = encoder.send(f);
        drain();
    }
    // The null frame marks the end of the input, so that frames the encoder still holds come out
    // in the last drain.
    ok = ok && encoder.send(nullptr);
    drain();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    av_packet_free(&packet);
    for (AVFrame* f : frames) av_frame_free(&f);
    // Every frame must have given exactly one packet, otherwise the frame rate would be worked out
    // from the wrong count.
    if (!ok || packets != kFrames) {
        run.error = "direct encode failed: " + error;
        return run;
    }
    run.fps = kFrames / seconds;
    // The nanosecond difference may be negative and still add up: from 1.9 s to 3.1 s is 2e9 -
    // 0.8e9 = 1.2e9 ns, or 5e6 ns for each of 240 frames.
    run.encoderNsPerFrame =
        ((cpu1.tv_sec - cpu0.tv_sec) * 1e9 + double(cpu1.tv_nsec - cpu0.tv_nsec)) / kFrames;
    return run;
}

void BM_Avc1080pEncode(benchmark::State& state) {
    // Static, so the repetitions share one set of pictures and drawing them is never part of a
    // run's time.
    static const std::vector<kx2test::I420> pictures = Pictures();
    for (auto _ : state) {
        const Run component = ThroughTheComponent(pictures);
        const Run direct = Direct(pictures);
        if (!component.error.empty() || !direct.error.empty()) {
            state.SkipWithError((component.error + direct.error).c_str());
            return;
        }
        state.counters["fps_component"] = component.fps;
        state.counters["fps_direct"] = direct.fps;
        // Below 1 the component is the slower one: 90 against 100 frames per second gives 0.9.
        state.counters["ratio"] = component.fps / direct.fps;
        state.counters["library_us_per_frame"] = component.libraryNsPerFrame / 1000;
        state.counters["library_share_of_encoder"] =
            component.libraryNsPerFrame / component.encoderNsPerFrame;
        state.counters["encoder_ms_per_frame"] = component.encoderNsPerFrame / 1e6;
        state.counters["direct_ms_per_frame"] = direct.encoderNsPerFrame / 1e6;
    }
}
// One iteration already encodes 240 frames both ways, and the counters are overwritten rather than
// summed. The spread therefore comes from the five repetitions.
BENCHMARK(BM_Avc1080pEncode)->Iterations(1)->Repetitions(5)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // The simulated driver answers for the device nodes before the store's first use.
    kx2sim::Install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kx2sim::Uninstall();
    return 0;
}
