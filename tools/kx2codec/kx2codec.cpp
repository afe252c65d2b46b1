// kx2codec: a host client of libkxcodec2.so. It drives the library the way
// the media service does (the exported store, components, works and a
// listener) with the simulated video driver and its real engines installed
// in the device seam, and decodes or encodes real files through it.
#include <log/log.h>

#include <cstdio>
#include <string>

#include "KX2CliCatalog.h"
#include "KX2CliDecoder.h"
#include "KX2CliEncoder.h"
#include "KX2CliOptions.h"
#include "kx2sim/V4l2Sim.h"

extern "C" {
#include <libavutil/log.h>
}

using kx2::cli::Command;
using kx2::cli::KX2CliCatalog;
using kx2::cli::KX2CliOptions;

int main(int argc, char** argv) {
    // Results and errors interleave in the order they happen, whatever
    // stdout is connected to.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    KX2CliOptions options;
    std::string error;
    if (!KX2CliOptions::Parse(argc, argv, &options, &error)) {
        fprintf(stderr, "kx2codec: %s (kx2codec --help shows the usage)\n", error.c_str());
        return 2;
    }
    if (options.command == Command::kHelp) {
        fputs(KX2CliOptions::Usage(), stdout);
        return 0;
    }
    // The library's own lines: warnings and errors unless asked for more;
    // ANDROID_LOG_TAGS, when it says something, decides over both.
    __android_log_set_minimum_priority(options.verbose ? ANDROID_LOG_VERBOSE : ANDROID_LOG_WARN);
    // kx2codec says itself, in one line, why a file cannot be read; FFmpeg's
    // own lines (the demuxer's, the simulated driver's engines') only with -v.
    av_log_set_level(options.verbose ? AV_LOG_WARNING : AV_LOG_QUIET);

    kx2sim::Install();  // before the store's first use
    KX2CliCatalog catalog;
    if (!catalog.open()) {
        fprintf(stderr, "kx2codec: no component store\n");
        return 1;
    }
    if (!options.component.empty() || options.command == Command::kInfo) {
        const std::string& name =
            options.command == Command::kInfo ? options.input : options.component;
        if (!catalog.find(name)) {
            fprintf(stderr, "kx2codec: unknown component '%s' (kx2codec list shows them)\n",
                    name.c_str());
            return 2;
        }
    }
    switch (options.command) {
        case Command::kList:
            return catalog.printList();
        case Command::kInfo:
            return catalog.printInfo(options.input);
        case Command::kDecode:
            return kx2::cli::KX2CliDecoder(catalog, options).run();
        case Command::kEncode:
            return kx2::cli::KX2CliEncoder(catalog, options).run();
        case Command::kHelp:
            break;
    }
    return 0;
}
