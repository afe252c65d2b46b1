// The store's first Get beside building the 20 capability tables alone.
//
// Get runs once per process, so each figure is taken in a fresh process (the
// program runs itself again) and the median of several processes is printed,
// together with the ratio: what Get costs beyond building the tables is the
// start-up of one temporary codec per registry row. Both the elapsed time and
// the processor time of the process are given: on a busy machine the
// elapsed time of Get also holds the waits for the poll threads to be
// scheduled, which its processor time does not.
//
//   bench_store_startup [RUNS]
//   bench_store_startup --parts [ROUNDS]
//
// --parts splits what Get adds in one process, after a first round has
// warmed it: the 20 temporary codecs' init (device open, event
// subscriptions, poll thread start, probing), their capability tables, their
// destruction (poll thread stopped and joined, subscriptions undone, device
// closed), and beside them 20 bare threads started with the same handshake
// and joined at once, the part of a poll thread's life no codec work is in.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "caps/KX2V4L2DecoderCaps.h"
#include "caps/KX2V4L2EncoderCaps.h"
#include "codec/KX2Codec.h"
#include "codec/KX2CodecFactory.h"
#include "component/KX2ComponentRegistry.h"
#include "component/KX2ComponentStore.h"
#include "kx2sim/V4l2Sim.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double MicrosSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double CpuMicros() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// One process's figure, in microseconds, printed on stdout.
int MeasureOnce(const char* what) {
    if (strcmp(what, "get") == 0) {
        kx2sim::Install();
        const double cpu = CpuMicros();
        const auto start = Clock::now();
        auto store = kx2::KX2ComponentStore::Get();
        const double us = MicrosSince(start);
        if (!store) return 1;
        printf("%.1f %.1f\n", us, CpuMicros() - cpu);
        return 0;
    }
    if (strcmp(what, "tables") == 0) {
        // The same tables Get builds: one per registry row.
        const double cpu = CpuMicros();
        const auto start = Clock::now();
        std::vector<std::shared_ptr<kx2::KX2CodecCapabilities>> tables;
        for (const auto& row : kx2::KX2ComponentRegistry::mMap) {
            const kx2::KX2ComponentEntry& e = row.second;
            if (e.kind == kx2::ComponentKind::DECODER) {
                tables.push_back(std::make_shared<kx2::KX2V4L2DecoderCaps>(e.mime, e.secure));
            } else {
                tables.push_back(std::make_shared<kx2::KX2V4L2EncoderCaps>(e.mime, e.secure));
            }
        }
        const double us = MicrosSince(start);
        printf("%.1f %.1f\n", us, CpuMicros() - cpu);
        return 0;
    }
    return 2;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int MeasureParts(int rounds) {
    kx2sim::Install();
    std::vector<double> init, caps, destroy, threads;
    for (int round = 0; round <= rounds; ++round) {
        double initUs = 0, capsUs = 0, destroyUs = 0;
        for (const auto& row : kx2::KX2ComponentRegistry::mMap) {
            const kx2::KX2ComponentEntry& e = row.second;
            std::unique_ptr<kx2::KX2Codec> codec;
            auto start = Clock::now();
            if (kx2::KX2CodecFactory::CreateCodec(e.implementation, row.first, e.mime, e.kind,
                                                  e.secure, nullptr, &codec) != kx2::KX2_OK ||
                !codec || codec->init() != kx2::KX2_OK) {
                fprintf(stderr, "codec %s did not start\n", row.first.c_str());
                return 1;
            }
            initUs += MicrosSince(start);
            std::shared_ptr<kx2::KX2CodecCapabilities> table;
            start = Clock::now();
            codec->getCapabilities(&table);
            capsUs += MicrosSince(start);
            start = Clock::now();
            codec.reset();
            destroyUs += MicrosSince(start);
        }
        const auto start = Clock::now();
        for (size_t i = 0; i < kx2::KX2ComponentRegistry::mMap.size(); ++i) {
            std::mutex lock;
            std::condition_variable cond;
            bool running = false;
            std::unique_lock<std::mutex> held(lock);
            std::thread thread([&] {
                {
                    std::lock_guard<std::mutex> l(lock);
                    running = true;
                }
                cond.notify_all();
            });
            cond.wait(held, [&] { return running; });
            held.unlock();
            thread.join();
        }
        if (round == 0) continue;  // the warm-up
        init.push_back(initUs);
        caps.push_back(capsUs);
        destroy.push_back(destroyUs);
        threads.push_back(MicrosSince(start));
    }
    printf(
        "20 temporary codecs, median of %d rounds: init %.0f us, capability tables %.0f us, "
        "destruction %.0f us; 20 bare threads started and joined %.0f us\n",
        rounds, Median(init), Median(caps), Median(destroy), Median(threads));
    return 0;
}

// Runs this program with --once=WHAT and reads its figures.
bool RunChild(const char* self, const char* what, double* us, double* cpu) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string arg = std::string("--once=") + what;
    char* argv[] = {const_cast<char*>(self), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    char text[64] = {};
    ssize_t n = read(fds[0], text, sizeof(text) - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    char* rest = nullptr;
    *us = strtod(text, &rest);
    *cpu = strtod(rest, nullptr);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 9;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--once=", 7) == 0) return MeasureOnce(argv[i] + 7);
        if (strcmp(argv[i], "--parts") == 0) {
            return MeasureParts(i + 1 < argc ? std::max(1, atoi(argv[i + 1])) : 9);
        }
        runs = std::max(1, atoi(argv[i]));
    }
    std::vector<double> get, tables, getCpu, tablesCpu;
    for (int i = 0; i < runs; ++i) {
        double us = 0, cpu = 0;
        if (!RunChild("/proc/self/exe", "get", &us, &cpu)) {
            fprintf(stderr, "the Get run failed\n");
            return 1;
        }
        get.push_back(us);
        getCpu.push_back(cpu);
        if (!RunChild("/proc/self/exe", "tables", &us, &cpu)) {
            fprintf(stderr, "the tables run failed\n");
            return 1;
        }
        tables.push_back(us);
        tablesCpu.push_back(cpu);
    }
    const double g = Median(get), t = Median(tables);
    const double gc = Median(getCpu), tc = Median(tablesCpu);
    printf(
        "KX2ComponentStore::Get %.0f us, the 20 capability tables alone %.0f us, "
        "ratio %.2f (median of %d processes each)\n",
        g, t, t > 0 ? g / t : 0.0, runs);
    printf("processor time: Get %.0f us, the tables alone %.0f us, ratio %.2f\n", gc, tc,
           tc > 0 ? gc / tc : 0.0);
    return 0;
}
