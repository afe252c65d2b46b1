// The host log prints the lines that ANDROID_LOG_TAGS or the program's
// minimum priority let through, in logcat form, while captures still see
// every line.
#include <gtest/gtest.h>
#include <kx2host/android_host.h>
#include <log/log.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

namespace {

// What the log writes to stderr while it lives.
class StderrCapture {
  public:
    StderrCapture() {
        fflush(stderr);
        mFile = memfd_create("kx2stderr", MFD_CLOEXEC);
        mSaved = dup(STDERR_FILENO);
        if (mFile >= 0 && mSaved >= 0) dup2(mFile, STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        std::string out;
        char buf[512];
        ssize_t n;
        lseek(mFile, 0, SEEK_SET);
        while ((n = read(mFile, buf, sizeof(buf))) > 0) out.append(buf, size_t(n));
        return out;
    }

  private:
    void restore() {
        if (mSaved < 0) return;
        fflush(stderr);
        dup2(mSaved, STDERR_FILENO);
        close(mSaved);
        mSaved = -1;
    }
    int mFile = -1;
    int mSaved = -1;
};

// Echo on and no filter for the test; the process's own settings after it.
class HostLog : public ::testing::Test {
  protected:
    void SetUp() override {
        kx2host::SetLogEcho(true);
        mPreviousMinimum = __android_log_set_minimum_priority(ANDROID_LOG_DEFAULT);
    }
    void TearDown() override {
        kx2host::SetLogTags(nullptr);
        __android_log_set_minimum_priority(mPreviousMinimum);
        const char* quiet = getenv("KX2_LOG_QUIET");
        kx2host::SetLogEcho(!(quiet && strcmp(quiet, "1") == 0));
    }
    int32_t mPreviousMinimum = ANDROID_LOG_DEFAULT;
};

struct FilterCase {
    const char* spec;  // ANDROID_LOG_TAGS
    int32_t minimum;   // set by the program; ANDROID_LOG_DEFAULT: none
    const char* printed;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << '"' << c.spec << "\" minimum " << c.minimum;
}

class HostLogFilter : public HostLog, public ::testing::WithParamInterface<FilterCase> {};

// The same five lines under every filter.
TEST_P(HostLogFilter, PrintsWhatTheFilterLetsThrough) {
    const FilterCase& c = GetParam();
    kx2host::SetLogTags(c.spec);
    __android_log_set_minimum_priority(c.minimum);
    kx2host::LogCapture captured;
    StderrCapture err;
    __android_log_print(ANDROID_LOG_DEBUG, "KX2Comp", "comp debug");
    __android_log_print(ANDROID_LOG_INFO, "KX2Comp", "comp info");
    __android_log_print(ANDROID_LOG_WARN, "KX2Comp", "comp warn %d", 1);
    __android_log_print(ANDROID_LOG_INFO, "KX2CompStore", "store info");
    __android_log_print(ANDROID_LOG_ERROR, "KX2CompStore", "store error");
    EXPECT_EQ(err.text(), c.printed);
    EXPECT_EQ(captured.lines().size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Specs, HostLogFilter,
    ::testing::Values(
        FilterCase{"", ANDROID_LOG_DEFAULT,
                   "D/KX2Comp: comp debug\nI/KX2Comp: comp info\nW/KX2Comp: comp warn 1\n"
                   "I/KX2CompStore: store info\nE/KX2CompStore: store error\n"},
        FilterCase{"*:w", ANDROID_LOG_DEFAULT,
                   "W/KX2Comp: comp warn 1\nE/KX2CompStore: store error\n"},
        FilterCase{"KX2Comp:d *:s", ANDROID_LOG_DEFAULT,
                   "D/KX2Comp: comp debug\nI/KX2Comp: comp info\nW/KX2Comp: comp warn 1\n"},
        // Tags not named keep the default: every line.
        FilterCase{"KX2Comp:e", ANDROID_LOG_DEFAULT,
                   "I/KX2CompStore: store info\nE/KX2CompStore: store error\n"},
        // A tag alone is shown at every priority; upper case letters count.
        FilterCase{"  KX2CompStore\t*:S ", ANDROID_LOG_DEFAULT,
                   "I/KX2CompStore: store info\nE/KX2CompStore: store error\n"},
        FilterCase{"", ANDROID_LOG_WARN, "W/KX2Comp: comp warn 1\nE/KX2CompStore: store error\n"},
        // The variable's default wins over the program's, a tag over both.
        FilterCase{"*:i", ANDROID_LOG_WARN,
                   "I/KX2Comp: comp info\nW/KX2Comp: comp warn 1\n"
                   "I/KX2CompStore: store info\nE/KX2CompStore: store error\n"},
        FilterCase{"KX2CompStore:e", ANDROID_LOG_SILENT, "E/KX2CompStore: store error\n"}));

TEST_F(HostLog, EntriesThatDoNotParseAreNamedAndLeftOut) {
    StderrCapture err;
    kx2host::SetLogTags("*:x KX2Comp:ww :d *:e");
    __android_log_print(ANDROID_LOG_WARN, "KX2Comp", "comp warn");
    __android_log_print(ANDROID_LOG_ERROR, "KX2Comp", "comp error");
    EXPECT_EQ(err.text(),
              "ANDROID_LOG_TAGS: ignoring \"*:x\"\nANDROID_LOG_TAGS: ignoring \"KX2Comp:ww\"\n"
              "ANDROID_LOG_TAGS: ignoring \":d\"\nE/KX2Comp: comp error\n");
}

TEST_F(HostLog, IsLoggableAnswersAsThePrintDoes) {
    kx2host::SetLogTags("KX2Comp:i");
    EXPECT_FALSE(__android_log_is_loggable(ANDROID_LOG_DEBUG, "KX2Comp", ANDROID_LOG_VERBOSE));
    EXPECT_TRUE(__android_log_is_loggable(ANDROID_LOG_INFO, "KX2Comp", ANDROID_LOG_VERBOSE));
    // Where nothing is set the caller's default decides.
    EXPECT_FALSE(__android_log_is_loggable(ANDROID_LOG_INFO, "KX2Prop", ANDROID_LOG_WARN));
    EXPECT_TRUE(__android_log_is_loggable(ANDROID_LOG_WARN, "KX2Prop", ANDROID_LOG_WARN));
    EXPECT_EQ(__android_log_set_minimum_priority(ANDROID_LOG_ERROR), ANDROID_LOG_DEFAULT);
    EXPECT_EQ(__android_log_get_minimum_priority(), ANDROID_LOG_ERROR);
    EXPECT_FALSE(__android_log_is_loggable(ANDROID_LOG_WARN, "KX2Prop", ANDROID_LOG_VERBOSE));
}

}  // namespace
