/*
 * Turns argv into a checked KX2CliOptions, or into a one-line reason why it cannot. Parse() walks
 * the arguments once, storing values and noting which commands each command-specific option
 * belongs to, since the command may come after its options. It then resolves the command, counts
 * its operands, rejects options of other commands and picks the output kind from the file
 * extension. The work is done on a local copy, so *out changes only on success.
 */
#include "KX2CliOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kx2 {
namespace cli {

namespace {

const char kUsage[] =
    "usage: kx2codec [-v] COMMAND ...\n"
    "\n"
    "  kx2codec list\n"
    "      the store's components: kind, media type, aliases\n"
    "  kx2codec info NAME\n"
    "      a component's supported parameters and the values it supports\n"
    "  kx2codec decode IN [-c NAME] [-o OUT.y4m|OUT.yuv] [--format nv12|i420]\n"
    "                     [--verify] [--frames N]\n"
    "      decodes the AVC, HEVC, VP8 or VP9 stream of IN (Annex B, IVF, MP4,\n"
    "      Matroska/WebM); --verify compares every picture with libavcodec's\n"
    "  kx2codec encode IN.y4m -c NAME [-b BITRATE] [--gop N] [--bframes N] [-o OUT]\n"
    "      encodes a 4:2:0 Y4M file; OUT is .h264/.264/.h265/.265/.hevc (Annex B),\n"
    "      .ivf, or .mp4/.mkv/.webm/.mov; BITRATE in bits per second (k, M allowed)\n"
    "\n"
    "  -v            library log lines at every priority (default: warnings and\n"
    "                errors, unless ANDROID_LOG_TAGS says otherwise)\n"
    "  -h, --help    this text\n"
    "\n"
    "Exit status: 0 success, 1 a call, a work or the verification failed, 2 usage.\n";

struct Arg {
    std::string name;   // "-o", "--frames"
    std::string value;  // from "--frames=3"
    bool inlineValue = false;
};

// Only `s` is lowered, so the suffix must be given in lower case: "OUT.Y4M" matches ".y4m".
bool EndsWith(const std::string& s, const char* suffix) {
    const size_t n = strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    }
    return true;
}

// A whole number from `text` within [min, max], with an optional k or M
// multiplier when `scaled`.
bool ParseNumber(const std::string& text, uint64_t min, uint64_t max, bool scaled, uint64_t* out) {
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
    // first character must be a digit.
    if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    // A number too large for strtoull is told apart only by errno, which is why it is cleared
    // before the call.
    if (errno != 0) return false;
    uint64_t multiplier = 1;
    if (scaled && *end) {
        // A suffix other than a lone k or M leaves `end` in place, so "2Mb" fails the end-of-text
        // test below.
        if ((*end == 'k' || *end == 'K') && end[1] == '\0') multiplier = 1000;
        if ((*end == 'm' || *end == 'M') && end[1] == '\0') multiplier = 1000000;
        if (multiplier != 1) ++end;
    }
    if (*end != '\0') return false;
    // Dividing the limit instead of multiplying the value first avoids a 64-bit wrap: with max
    // 4294967295 and M the quotient is 4294, so 4294M passes and 4295M is refused.
    if (v > max / multiplier) return false;
    v *= multiplier;
    if (v < min) return false;
    *out = v;
    return true;
}

}  // namespace

const char* KX2CliOptions::Usage() { return kUsage; }

bool KX2CliOptions::Parse(int argc, char** argv, KX2CliOptions* out, std::string* error) {
    KX2CliOptions o;
    std::vector<std::string> operands;
    bool help = false;
    std::string command;
    // An option met on the line, with the commands that accept it; `count` says how many entries
    // of `only` are meant, as an unfilled second one would read as kHelp.
    struct Seen {
        std::string name;
        Command only[2];
        size_t count;
    };
    std::vector<Seen> seen;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Help only sets a flag, so a bad option elsewhere on the line is still reported as an
        // error.
        if (a == "-h" || a == "--help") {
            help = true;
            continue;
        }
        if (a == "-v" || a == "--verbose") {
            o.verbose = true;
            continue;
        }
        // A lone "-" has size 1 and so counts as a word, not an option. The first word is the
        // command, later ones are operands.
        if (a.size() < 2 || a[0] != '-') {
            if (command.empty())
                command = a;
            else
                operands.push_back(a);
            continue;
        }
        Arg arg{a, "", false};
        const size_t eq = a.find('=');
        // Only the double-dash form splits at '=': "--frames=3" gives name "--frames" and value
        // "3", while "-b=2M" stays whole and is refused as unknown.
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            arg.name = a.substr(0, eq);
            arg.value = a.substr(eq + 1);
            arg.inlineValue = true;
        }
        const std::string& n = arg.name;
        // Takes the inline value if there is one, otherwise consumes the next argument whatever it
        // looks like, advancing the loop's `i`: "-o -v" makes "-v" the output name.
        auto value = [&](std::string* v) {
            if (arg.inlineValue) {
                *v = arg.value;
                return true;
            }
            if (i + 1 >= argc) {
                *error = "option " + n + " needs a value";
                return false;
            }
            *v = argv[++i];
            return true;
        };
        auto flagOnly = [&]() {
            if (!arg.inlineValue) return true;
            *error = "option " + n + " takes no value";
            return false;
        };
        std::string v;
        uint64_t number = 0;
        if (n == "-c") {
            if (!value(&o.component)) return false;
            seen.push_back({n, {Command::kDecode, Command::kEncode}, 2});
        } else if (n == "-o") {
            if (!value(&o.output)) return false;
            seen.push_back({n, {Command::kDecode, Command::kEncode}, 2});
        } else if (n == "--format") {
            if (!value(&v)) return false;
            if (v != "nv12" && v != "i420") {
                *error = "--format takes nv12 or i420, not '" + v + "'";
                return false;
            }
            o.nv12 = v == "nv12";
            seen.push_back({n, {Command::kDecode}, 1});
        } else if (n == "--verify") {
            if (!flagOnly()) return false;
            o.verify = true;
            seen.push_back({n, {Command::kDecode}, 1});
        } else if (n == "--frames") {
            if (!value(&v)) return false;
            // Zero is refused because a stored 0 already stands for all frames.
            if (!ParseNumber(v, 1, UINT32_MAX, false, &number)) {
                *error = "--frames takes a positive number, not '" + v + "'";
                return false;
            }
            o.frames = number;
            seen.push_back({n, {Command::kDecode}, 1});
        } else if (n == "-b") {
            if (!value(&v)) return false;
            if (!ParseNumber(v, 1, UINT32_MAX, true, &number)) {
                *error = "-b takes a bitrate in bits per second (such as 2000000 or 2M), not '" +
                         v + "'";
                return false;
            }
            o.bitrate = uint32_t(number);
            seen.push_back({n, {Command::kEncode}, 1});
        } else if (n == "--gop" || n == "--bframes") {
            if (!value(&v)) return false;
            // Zero B-frames is a valid request but a GOP of zero is not. The INT32_MAX limit keeps
            // the cast to int32_t lossless and leaves -1 to mean unset.
            if (!ParseNumber(v, n == "--gop" ? 1 : 0, INT32_MAX, false, &number)) {
                *error = n + (n == "--gop" ? " takes a positive number" : " takes a number") +
                         ", not '" + v + "'";
                return false;
            }
            (n == "--gop" ? o.gop : o.bframes) = int32_t(number);
            seen.push_back({n, {Command::kEncode}, 1});
        } else {
            *error = "unknown option '" + a + "'";
            return false;
        }
    }

    // Help wins over a missing or unknown command, since it is answered before either is checked.
    if (help) {
        o.command = Command::kHelp;
        *out = o;
        return true;
    }
    if (command.empty()) {
        *error = "no command given";
        return false;
    }
    static const struct {
        const char* name;
        Command command;
        size_t operands;
        const char* operand;
    } kCommands[] = {
        {"list", Command::kList, 0, nullptr},
        {"info", Command::kInfo, 1, "NAME"},
        {"decode", Command::kDecode, 1, "IN"},
        {"encode", Command::kEncode, 1, "IN.y4m"},
    };
    bool known = false;
    for (const auto& c : kCommands) {
        if (command != c.name) continue;
        known = true;
        o.command = c.command;
        if (operands.size() < c.operands) {
            *error = command + " needs " + c.operand;
            return false;
        }
        // Index c.operands is the first surplus word: for "list foo" it is operands[0], for "info
        // A B" it is operands[1].
        if (operands.size() > c.operands) {
            *error = "unexpected argument '" + operands[c.operands] + "'";
            return false;
        }
        if (c.operands) o.input = operands[0];
    }
    if (!known) {
        *error = "unknown command '" + command + "'";
        return false;
    }
    // Options can be held against the command only now: "--gop 30 decode IN" gets this far with
    // its value stored and fails here.
    for (const Seen& s : seen) {
        bool ok = false;
        for (size_t k = 0; k < s.count; ++k) ok = ok || s.only[k] == o.command;
        if (!ok) {
            *error = "option " + s.name + " is not for " + command;
            return false;
        }
    }

    // Without -o, pictureFile stays kNone and the format is not checked against it, so --format
    // nv12 alone is accepted.
    if (o.command == Command::kDecode && !o.output.empty()) {
        if (EndsWith(o.output, ".y4m")) {
            o.pictureFile = PictureFile::kY4m;
        } else if (EndsWith(o.output, ".yuv")) {
            o.pictureFile = PictureFile::kRaw;
        } else {
            *error = "decode writes OUT.y4m or OUT.yuv, not '" + o.output + "'";
            return false;
        }
        if (o.nv12 && o.pictureFile == PictureFile::kY4m) {
            *error = "--format nv12 is for raw .yuv output; Y4M holds planar pictures";
            return false;
        }
    }
    if (o.command == Command::kEncode) {
        if (o.component.empty()) {
            *error = "encode needs -c NAME (kx2codec list shows the encoders)";
            return false;
        }
        if (!o.output.empty()) {
            static const char* const kAnnexB[] = {".h264", ".264", ".avc",
                                                  ".h265", ".265", ".hevc"};
            static const char* const kContainers[] = {".mp4", ".mkv", ".webm", ".mov"};
            for (const char* e : kAnnexB) {
                if (EndsWith(o.output, e)) o.streamFile = StreamFile::kAnnexB;
            }
            for (const char* e : kContainers) {
                if (EndsWith(o.output, e)) o.streamFile = StreamFile::kContainer;
            }
            if (EndsWith(o.output, ".ivf")) o.streamFile = StreamFile::kIvf;
            // kNone doubles as the no-match result of the extension tests above.
            if (o.streamFile == StreamFile::kNone) {
                *error =
                    "encode writes .h264, .264, .avc, .h265, .265, .hevc, .ivf, .mp4, "
                    ".mkv, .webm or .mov, not '" +
                    o.output + "'";
                return false;
            }
        }
    }
    *out = o;
    return true;
}

}  // namespace cli
}  // namespace kx2
