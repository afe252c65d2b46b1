// kx2codec run as a user runs it: usage errors and their exit codes, clear
// one-line failures for files and components it cannot use, decodes of
// generated streams that --verify finds equal to libavcodec's, and encodes
// that decode back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Runs the kx2codec program as a child process and judges it by exit status, stdout and stderr.
// Exec does the spawning and gathers a Result, Kx2codec fixes the program path, and the tests pick
// lines out of the captured text. Decodes are checked through the program's own --verify option or
// against files written by the ffmpeg program, and encoded files are fed back into a decode.
// Captured output goes through temporary files that Exec removes again before it returns.
extern char** environ;

namespace {

const std::string kStreams = KX2_CLIENT_STREAMS;

// The client's container files, and the generated streams of the tests.
std::string Stream(const std::string& name) { return kStreams + "/" + name; }
std::string TestStream(const std::string& name) { return std::string(KX2_STREAM_DIR) + "/" + name; }

// The process id keeps test processes that run side by side apart. Within one process the same
// name gives the same path, so a file has to be finished with before its name is used again.
std::string TempPath(const std::string& name) {
    const char* dir = getenv("KX2_TEST_TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/kx2codec-" + std::to_string(getpid()) + "-" + name;
}

// A file that cannot be opened gives an empty string, just like an empty file. Callers for whom
// that matters have to check, as the comparison with ffmpeg does.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final newline does not add an empty last line: "a\nb\n" gives two lines. Blank lines in
// between are kept, so the line counts in the tests include them.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

struct Result {
    // Stays at -1 too when the program could not be started or was ended by a signal, so a crash
    // cannot pass for one of the expected statuses.
    int status = -1;  // exit status, or -1 when the program did not exit
    std::string out;
    std::string err;
};

// The environment a user has: the library's lines printed as kx2codec
// filters them (the suite may keep its own quiet).
std::vector<char*> UserEnvironment() {
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        // The lengths 14 and 17 take in the "=", so a variable whose name merely starts the same
        // way is kept.
        if (strncmp(*e, "KX2_LOG_QUIET=", 14) != 0 && strncmp(*e, "ANDROID_LOG_TAGS=", 17) != 0) {
            // Copies the pointer, not the text: the result is valid as long as the environment of
            // this process is left unchanged.
            env.push_back(*e);
        }
    }
    // posix_spawn finds the end of the environment by this null pointer.
    env.push_back(nullptr);
    return env;
}

// Runs `program` with `args`, stdout and stderr to files.
Result Exec(const std::string& program, const std::vector<std::string>& args) {
    // With files instead of pipes nobody has to read while the child runs, so waitpid cannot hang
    // on a child that is blocked by a full pipe.
    const std::string outPath = TempPath("stdout"), errPath = TempPath("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its input gets end of file at once instead of waiting for a terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The path is the same for each call in this process, so O_TRUNC makes sure that no earlier
    // output is left in front of the new.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The array points into program and args, which outlive the spawn. The casts are needed
    // because posix_spawn takes non-const char pointers.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Result run;
    pid_t pid = -1;
    std::vector<char*> env = UserEnvironment();
    // posix_spawn returns 0 on success and an error number otherwise. It does not search PATH, so
    // program has to be a path.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) == 0) {
        int wstatus = 0;
        // WEXITSTATUS has a meaning only after a normal exit, hence the WIFEXITED test before it.
        if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
            run.status = WEXITSTATUS(wstatus);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return run;
}

Result Kx2codec(const std::vector<std::string>& args) { return Exec(KX2CODEC_PATH, args); }

std::string Describe(const Result& run) {
    return "exit " + std::to_string(run.status) + "\n--- stdout\n" + run.out + "--- stderr\n" +
           run.err;
}

// The client's own lines on stderr (the library's, logcat style, aside).
std::vector<std::string> ClientLines(const std::string& err) {
    std::vector<std::string> out;
    for (const auto& line : Lines(err)) {
        // rfind with position 0 can match at the start of the line only, which makes it a prefix
        // test.
        if (line.rfind("kx2codec: ", 0) == 0) out.push_back(line);
    }
    return out;
}

struct ArgCase {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* name;
    std::vector<std::string> args;
    int status;
    // A fragment, not the whole line; it is searched for anywhere in the message.
    const char* says;  // in the one line kx2codec writes to stderr
};

// GoogleTest finds this function by the argument's type and prints the name in failure messages
// instead of the bytes of the struct.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

class KX2CodecCliArgs : public ::testing::TestWithParam<ArgCase> {};

// A command line kx2codec cannot carry out: one line that says why, and the
// exit status that tells a usage error (2) from a failure (1).
TEST_P(KX2CodecCliArgs, RefusesWithOneLineAndItsStatus) {
    const ArgCase& c = GetParam();
    const Result run = Kx2codec(c.args);
    EXPECT_EQ(run.status, c.status) << Describe(run);
    const std::vector<std::string> lines = ClientLines(run.err);
    // Asserted because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u) << Describe(run);
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << Describe(run);
    // A refused command must not have reached the verdict that --verify prints.
    EXPECT_EQ(run.out.find("verify:"), std::string::npos) << Describe(run);
    // Nothing else: neither the library nor FFmpeg adds its own lines.
    EXPECT_EQ(Lines(run.err).size(), 1u) << Describe(run);
}

// Defined below kStreams on purpose of order: strings at namespace scope are built from top to
// bottom, and Stream reads kStreams.
const std::string kAvc = Stream("avc.mp4");
const std::string kY4m = Stream("frames.y4m");

// Status 2 also covers a component that is unknown or does not suit the command, the media type or
// the output file. Status 1 is left for inputs that are missing, damaged, of the wrong kind or in
// a codec no component decodes.
INSTANTIATE_TEST_SUITE_P(
    Cases, KX2CodecCliArgs,
    ::testing::Values(
        ArgCase{"NoCommand", {}, 2, "no command given"},
        ArgCase{"UnknownCommand", {"play", kAvc}, 2, "unknown command 'play'"},
        ArgCase{"DecodeWithoutInput", {"decode"}, 2, "decode needs IN"},
        ArgCase{"InfoWithoutName", {"info"}, 2, "info needs NAME"},
        ArgCase{"ListWithOperand", {"list", "x"}, 2, "unexpected argument 'x'"},
        ArgCase{"UnknownOption", {"decode", kAvc, "--fast"}, 2, "unknown option '--fast'"},
        ArgCase{"OptionWithoutValue", {"decode", kAvc, "-o"}, 2, "option -o needs a value"},
        ArgCase{"FlagWithValue", {"decode", kAvc, "--verify=yes"}, 2, "takes no value"},
        ArgCase{"ZeroFrames", {"decode", kAvc, "--frames", "0"}, 2, "--frames takes a positive"},
        ArgCase{"UnknownFormat", {"decode", kAvc, "--format=rgb"}, 2, "nv12 or i420"},
        ArgCase{"PictureFileKind", {"decode", kAvc, "-o", "x.png"}, 2, "OUT.y4m or OUT.yuv"},
        ArgCase{"Nv12IntoY4m",
                {"decode", kAvc, "-o", "x.y4m", "--format", "nv12"},
                2,
                "Y4M holds planar"},
        ArgCase{"EncoderOptionOnDecode", {"decode", kAvc, "-b", "1M"}, 2, "-b is not for decode"},
        ArgCase{"EncodeWithoutComponent", {"encode", kY4m}, 2, "encode needs -c NAME"},
        ArgCase{"BadBitrate",
                {"encode", kY4m, "-c", "c2.vor.avc.encoder", "-b", "fast"},
                2,
                "-b takes a bitrate"},
        ArgCase{"NegativeBFrames",
                {"encode", kY4m, "-c", "c2.vor.avc.encoder", "--bframes", "-1"},
                2,
                "--bframes takes a number"},
        ArgCase{"StreamFileKind",
                {"encode", kY4m, "-c", "c2.vor.avc.encoder", "-o", "x.txt"},
                2,
                "encode writes"},
        ArgCase{"UnknownComponentInfo",
                {"info", "c2.vor.none.decoder"},
                2,
                "unknown component 'c2.vor.none.decoder'"},
        ArgCase{"UnknownComponentDecode",
                {"decode", kAvc, "-c", "c2.vor.avc.decoder.fast"},
                2,
                "unknown component 'c2.vor.avc.decoder.fast'"},
        ArgCase{"EncoderForDecode",
                {"decode", kAvc, "-c", "c2.vor.avc.encoder"},
                2,
                "c2.vor.avc.encoder is an encoder"},
        ArgCase{"OtherMediaType",
                {"decode", kAvc, "-c", "c2.vor.hevc.decoder"},
                2,
                "c2.vor.hevc.decoder decodes video/hevc"},
        ArgCase{"SecureDecoderPictures",
                {"decode", kAvc, "-c", "c2.vor.avc.decoder.secure", "--verify"},
                2,
                "keeps its pictures from the CPU"},
        ArgCase{"DecoderForEncode",
                {"encode", kY4m, "-c", "c2.vor.avc.decoder"},
                2,
                "encode needs an encoder"},
        ArgCase{"Vp8IntoAnnexB",
                {"encode", kY4m, "-c", "c2.vor.vp8.encoder", "-o", "x.h264"},
                2,
                "Annex B holds AVC or HEVC"},
        ArgCase{"AvcIntoIvf",
                {"encode", kY4m, "-c", "c2.vor.avc.encoder", "-o", "x.ivf"},
                2,
                "IVF holds VP8 or VP9"},
        ArgCase{"MissingFile", {"decode", Stream("missing.mp4")}, 1, "No such file"},
        ArgCase{
            "TruncatedFile", {"decode", Stream("truncated.mp4"), "--verify"}, 1, "truncated.mp4: "},
        ArgCase{"NoComponentForCodec",
                {"decode", Stream("mpeg4.avi")},
                1,
                "its video stream is mpeg4; no component decodes it"},
        ArgCase{"NotY4m", {"encode", kAvc, "-c", "c2.vor.avc.encoder"}, 1, "not a Y4M file"},
        ArgCase{"MissingY4m",
                {"encode", Stream("missing.y4m"), "-c", "c2.vor.avc.encoder"},
                1,
                "No such file"}),
    [](const ::testing::TestParamInfo<ArgCase>& info) { return std::string(info.param.name); });

TEST(KX2CodecCli, HelpAndListSucceed) {
    const Result help = Kx2codec({"decode", "--help"});
    EXPECT_EQ(help.status, 0) << Describe(help);
    // Help goes to stdout with status 0, even though decode is given without the input it
    // otherwise needs.
    EXPECT_EQ(help.out.rfind("usage: kx2codec", 0), 0u) << Describe(help);
    EXPECT_EQ(help.err, "");

    const Result list = Kx2codec({"list"});
    EXPECT_EQ(list.status, 0) << Describe(list);
    // The leading newline ties the name to the start of a line and the trailing space ends it, so
    // a longer name cannot match.
    EXPECT_NE(list.out.find("\nc2.vor.vp9.decoder.secure "), std::string::npos) << Describe(list);
    // A literal count: it changes whenever a component is added to or removed from the store.
    EXPECT_NE(list.out.find("\n20 components\n"), std::string::npos) << Describe(list);
    // Warnings and errors only: the store's start-up says nothing.
    EXPECT_EQ(list.err, "") << Describe(list);
}

// The interface's answers, with enumerated values by name.
TEST(KX2CodecCli, InfoNamesProfilesAndLevels) {
    const Result info = Kx2codec({"info", "c2.vor.hevc.encoder"});
    EXPECT_EQ(info.status, 0) << Describe(info);
    EXPECT_EQ(info.out.rfind("c2.vor.hevc.encoder: encoder, video/hevc, rank 256, ", 0), 0u)
        << Describe(info);
    // The fragments span line breaks and indentation, so they tie a value to its parameter: the
    // profile has to stand directly below coded.pl. The required and strict marks on raw.size
    // correspond to its attribute word of 7.
    for (const char* text : {"  coded.pl (0xD2000808)\n    profile: PROFILE_HEVC_MAIN",
                             "\n    level: LEVEL_HEVC_MAIN_1", "  coded.bitrate (0xD2001000)",
                             "  raw.size (0xC2001800) [required, strict]\n    width: "}) {
        EXPECT_NE(info.out.find(text), std::string::npos) << text << "\n" << Describe(info);
    }
}

// Every stream kind the generator makes decodes to pictures equal to
// libavcodec's own decode.
class KX2CodecCliVerify : public ::testing::TestWithParam<const char*> {};

TEST_P(KX2CodecCliVerify, EveryPictureMatches) {
    const std::string name = GetParam();
    // An underscore in the name selects the directory: the generator's raw streams have one, the
    // client's container files use hyphens. A container file named with an underscore would be
    // looked for in the wrong place.
    const Result run =
        Kx2codec({"decode", name.find('_') != std::string::npos ? TestStream(name) : Stream(name),
                  "--verify"});
    EXPECT_EQ(run.status, 0) << Describe(run);
    const std::vector<std::string> out = Lines(run.out);
    // Exactly two lines are expected, the summary with its error count and then the verdict.
    ASSERT_EQ(out.size(), 2u) << Describe(run);
    EXPECT_NE(out[0].find(", 0 errors"), std::string::npos) << Describe(run);
    EXPECT_EQ(out[1].rfind("verify: all ", 0), 0u) << Describe(run);
    EXPECT_NE(out[1].find(" pictures match libavcodec"), std::string::npos) << Describe(run);
    // A decode that yields no pictures would have nothing to differ in; this keeps "all 0" from
    // passing.
    EXPECT_EQ(out[1].find("all 0 "), std::string::npos) << Describe(run);
    EXPECT_EQ(run.err, "") << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Streams, KX2CodecCliVerify,
                         ::testing::Values(
                             // Raw Annex B and IVF, from the tests' generator.
                             "avc_176x144.h264", "avc_640x360.h264", "avc_bframes_176x144.h264",
                             "avc_crop_200x108.h264", "avc_640x360_then_176x144.h264",
                             "hevc_176x144.hevc", "hevc_640x360.hevc", "hevc_main10_176x144.hevc",
                             "vp8_176x144.ivf", "vp8_640x360.ivf", "vp9_176x144.ivf",
                             "vp9_640x360.ivf", "vp9_p2_176x144.ivf",
                             // MP4 and Matroska/WebM.
                             "avc.mp4", "avc-crop.mkv", "hevc.mkv", "hevc-main10.mp4", "vp8.webm",
                             "vp9.webm"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names may hold letters, digits and underscores, so
                             // "avc-crop.mkv" becomes "avc_crop_mkv". Two files that differ in
                             // punctuation alone would end up with the same name, which GoogleTest
                             // rejects.
                             std::string n = info.param;
                             for (char& ch : n) {
                                 // isalnum is undefined for negative values, which a plain char
                                 // can have, hence the cast.
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

// The pictures kx2codec writes are the ones ffmpeg's own decode writes, in
// both the Y4M and the raw form.
TEST(KX2CodecCli, WrittenPicturesAreTheDecodedOnes) {
    const std::string y4m = TempPath("out.y4m"), yuv = TempPath("out.yuv");
    const std::string refY4m = TempPath("ref.y4m"), refYuv = TempPath("ref.yuv");
    const std::string in = Stream("avc-crop.mkv");
    // Pairs a kx2codec command with the ffmpeg output options that should give the same pictures.
    // The passthrough mode keeps ffmpeg from repeating or dropping frames to even out the
    // timestamps, which would change the count.
    struct Case {
        std::vector<std::string> decode;
        std::string out, ref;
        std::vector<std::string> reference;
    } cases[] = {
        {{"decode", in, "-o", y4m},
         y4m,
         refY4m,
         {"-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe"}},
        {{"decode", in, "-o", yuv, "--format", "nv12"},
         yuv,
         refYuv,
         {"-fps_mode", "passthrough", "-pix_fmt", "nv12", "-f", "rawvideo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const Result run = Kx2codec(c.decode);
        ASSERT_EQ(run.status, 0) << Describe(run);
        std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-i", in};
        // ffmpeg applies options to the file that follows them, so the reference options go after
        // the input and before the output path.
        args.insert(args.end(), c.reference.begin(), c.reference.end());
        args.push_back(c.ref);
        const Result ref = Exec(KX2_FFMPEG_PATH, args);
        ASSERT_EQ(ref.status, 0) << Describe(ref);
        const std::string got = ReadFile(c.out), want = ReadFile(c.ref);
        // ReadFile returns an empty string for a missing file, and two empty strings would compare
        // as equal.
        ASSERT_FALSE(want.empty());
        if (c.out == y4m) {
            // The headers differ in what each writes beyond size and rate;
            // the frames must not.
            ASSERT_EQ(got.rfind("YUV4MPEG2 W180 H100 F30:1 ", 0), 0u) << got.substr(0, 80);
            // The comparison starts at the first frame marker in both files and runs to the end,
            // which covers the later markers and the pictures. Both positions are asserted because
            // compare throws when its start lies beyond the string.
            const size_t a = got.find("FRAME"), b = want.find("FRAME");
            ASSERT_NE(a, std::string::npos);
            ASSERT_NE(b, std::string::npos);
            EXPECT_TRUE(got.compare(a, std::string::npos, want, b, std::string::npos) == 0);
        } else {
            // Raw video has no header, so the files must agree from the first byte. The sizes are
            // compared apart because they print usefully on failure; the contents go through
            // EXPECT_TRUE, which does not dump the binary data.
            EXPECT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want);
        }
        unlink(c.out.c_str());
        unlink(c.ref.c_str());
    }
}

// What an encoder writes decodes, through the library and libavcodec alike,
// to as many pictures as went in.
struct RoundTrip {
    const char* encoder;
    // The ending tells kx2codec which kind of file to write, since the command line carries no
    // other choice of container.
    const char* file;
    std::vector<std::string> options;
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.encoder << " to " << c.file; }

class KX2CodecCliRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(KX2CodecCliRoundTrip, EncodedStreamDecodesToEveryFrame) {
    const RoundTrip& c = GetParam();
    const std::string out = TempPath(c.file);
    std::vector<std::string> args = {"encode", kY4m, "-c", c.encoder, "-o", out};
    // The row's options come last, after the encoder and output that are the same in form for each
    // row.
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result enc = Kx2codec(args);
    ASSERT_EQ(enc.status, 0) << Describe(enc);
    // The source file holds 12 frames. The same number is expected of the decode below, so a frame
    // lost on either side shows.
    EXPECT_NE(enc.out.find(": 12 frames in "), std::string::npos) << Describe(enc);
    EXPECT_NE(enc.out.find(", 0 errors"), std::string::npos) << Describe(enc);
    // Nothing from the client or the library (the encoders behind the
    // simulated driver may speak for themselves).
    for (const auto& line : Lines(enc.err)) {
        EXPECT_NE(line.rfind("kx2codec: ", 0), 0u) << Describe(enc);
        // Logcat's brief format starts with a priority letter and a slash, as in "W/tag", so a
        // slash in second place marks a line of the library.
        EXPECT_FALSE(line.size() > 2 && line[1] == '/') << Describe(enc);
    }

    const Result dec = Kx2codec({"decode", out, "--verify"});
    // Removed before the checks, so that the file is gone whatever they find.
    unlink(out.c_str());
    EXPECT_EQ(dec.status, 0) << Describe(dec);
    EXPECT_NE(dec.out.find("verify: all 12 pictures match libavcodec"), std::string::npos)
        << Describe(dec);
}

// The rows cover raw Annex B, MP4, Matroska, IVF and WebM. B frames are asked for with the AVC
// encoder alone, as the encoder's rules refuse them for other media types.
INSTANTIATE_TEST_SUITE_P(
    Encoders, KX2CodecCliRoundTrip,
    ::testing::Values(RoundTrip{"c2.vor.avc.encoder", "avc.h264", {"-b", "500k", "--gop", "5"}},
                      RoundTrip{"c2.vor.avc.encoder", "avc.mp4", {"--bframes", "1"}},
                      RoundTrip{"c2.vor.hevc.encoder", "hevc.mkv", {"-b", "400k"}},
                      RoundTrip{"c2.vor.vp8.encoder", "vp8.ivf", {"--gop", "4"}},
                      RoundTrip{"c2.vor.vp8.encoder", "vp8.webm", {}}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) {
        // Named after the file, because the encoder appears in more than one row while the file
        // names differ.
        std::string n = info.param.file;
        for (char& ch : n) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

}  // namespace
