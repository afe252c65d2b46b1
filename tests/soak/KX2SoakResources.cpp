/*
 * Reads the process's holdings from /proc and the allocator, so that counts from before and after
 * a piece of work can be compared. Sample() takes one reading, and SampleSettled() repeats it
 * while threads and buffers are still going away. ThreadNames() and describe() turn a mismatch
 * into readable text.
 */
#include "KX2SoakResources.h"

#include <dirent.h>
#include <malloc.h>

// The sanitizer runtimes' count of what is allocated (GCC ships no header
// for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace kx2soak {

namespace {

size_t Entries(const char* folder) {
    size_t n = 0;
    if (DIR* d = opendir(folder)) {
        while (const dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
        }
        closedir(d);
    }
    return n;
}

}  // namespace

KX2SoakResources KX2SoakResources::Sample() {
    // The two folders are counted before the streams below are opened, so those streams do not add
    // to the descriptor count.
    KX2SoakResources r;
    // The directory stream holds a descriptor of its own while it is read.
    r.descriptors = Entries("/proc/self/fd") - 1;
    r.threads = Entries("/proc/self/task");
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        ++r.mappings;
        // The kernel lists a memfd mapping under this name. Lines are counted, so a buffer mapped
        // twice counts twice.
        if (line.find("/memfd:") != std::string::npos) ++r.bufferMappings;
    }
    // The symbol is weak and its address is null when no runtime provides it, so it is tested
    // before the call.
    if (kUnderSanitizer && __sanitizer_get_current_allocated_bytes) {
        r.heapKb = __sanitizer_get_current_allocated_bytes() / 1024;
    } else {
        r.heapKb = mallinfo2().uordblks / 1024;
    }
    std::ifstream status("/proc/self/status");
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            // The line reads like "VmRSS:   81234 kB"; strtoull skips the blanks and stops at the
            // unit, giving 81234.
            r.residentKb = std::strtoull(line.c_str() + 6, nullptr, 10);
            break;
        }
    }
    return r;
}

KX2SoakResources KX2SoakResources::SampleSettled(const KX2SoakResources& expected,
                                                 uint32_t waitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    KX2SoakResources r = Sample();
    // At least one sample is taken, even with a wait of 0. Running out of time is not signalled,
    // so the caller has to compare the result again.
    while (!r.heldNoMoreThan(expected) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        r = Sample();
    }
    return r;
}

std::string KX2SoakResources::ThreadNames() {
    std::string names;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            // A thread may end between being listed and being read; its name then stays empty.
            std::getline(comm, name);
            names += (names.empty() ? "" : ", ") + name;
        }
        closedir(d);
    }
    return names;
}

std::string KX2SoakResources::describe() const {
    char text[192];
    snprintf(text, sizeof(text),
             "fds %zu, maps %zu (buffers %zu), threads %zu, rss %llu kB, heap %llu kB", descriptors,
             mappings, bufferMappings, threads, static_cast<unsigned long long>(residentKb),
             static_cast<unsigned long long>(heapKb));
    return text;
}

}  // namespace kx2soak
