// Loads libkxcodec2.so once, as the media service does: immediately bound
// (Android's loader never binds lazily), with the platform's own libraries
// already in the process. Prints the time the load took; under callgrind,
// tools/count-instructions.sh counts the instructions inside
// kx2_bench_load_library.
//
//   bench_library_load [PATH_OF_LIBKXCODEC2]
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>

extern "C" __attribute__((noinline)) void* kx2_bench_load_library(const char* path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

int main(int argc, char** argv) {
    // On a device these belong to the platform and are loaded long before.
    for (const char* platform :
         {"libkx2platform_android.so", "libkx2platform_codec2.so", "libwyMetaData.so"}) {
        if (!dlopen(platform, RTLD_NOW | RTLD_GLOBAL)) {
            fprintf(stderr, "cannot load %s: %s\n", platform, dlerror());
            return 1;
        }
    }
    const char* path = argc > 1 ? argv[1] : "libkxcodec2.so";
    const auto start = std::chrono::steady_clock::now();
    void* library = kx2_bench_load_library(path);
    const auto end = std::chrono::steady_clock::now();
    if (!library) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    printf("loaded %s in %.0f us\n", path,
           std::chrono::duration<double, std::micro>(end - start).count());
    return 0;
}
