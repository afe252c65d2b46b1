// The command line of kx2codec: the command, its operands and options, as
// parsed and checked before any component is touched.
#pragma once

#include <cstdint>
#include <string>

namespace kx2 {
namespace cli {

enum class Command { kHelp, kList, kInfo, kDecode, kEncode };

// What decode writes, by the output file's extension.
enum class PictureFile { kNone, kY4m, kRaw };
// What encode writes, by the output file's extension.
enum class StreamFile { kNone, kAnnexB, kIvf, kContainer };

struct KX2CliOptions {
    Command command = Command::kHelp;
    std::string input;      // IN, or the component of info
    std::string component;  // -c
    std::string output;     // -o
    PictureFile pictureFile = PictureFile::kNone;
    StreamFile streamFile = StreamFile::kNone;
    bool nv12 = false;  // --format nv12 (raw pictures only)
    bool verify = false;
    bool verbose = false;
    uint64_t frames = 0;   // 0: all
    uint32_t bitrate = 0;  // 0: the component's default
    int32_t gop = -1;      // -1: the component's default
    int32_t bframes = -1;  // -1: the component's default

    // Parses argv; false with a one-line reason for a usage error.
    static bool Parse(int argc, char** argv, KX2CliOptions* out, std::string* error);
    static const char* Usage();
};

}  // namespace cli
}  // namespace kx2
