// Checks the gates that decide whether log lines and trace events are emitted, together with how
// their masks are loaded. Masks come from properties, or from the environment where a property is
// unset, and are kept in the three atomics gC2LogLevel, gC2LogBuffers and gC2TraceLevel. The
// masks, the environment, the properties and the enabled trace tags are process-wide, so a test
// has to establish the state it relies on before it asks a gate. A changed property or variable
// takes effect at the next load, not at once.
#define LOG_TAG "KX2LogTest"

#include <cutils/trace.h>
#include <gtest/gtest.h>

#include <string>

#include "common/KX2TestUtil.h"
#include "runtime/KX2Log.h"
#include "runtime/KX2Trace.h"

namespace {

using kx2::gC2LogBuffers;
using kx2::gC2LogLevel;
using kx2::gC2TraceLevel;

// One pair of mask texts and the seven gate answers it must give. The texts are hexadecimal, so
// "10" means 0x10.
struct MaskCase {
    const char* msg;    // null: property not set
    const char* trace;  // null: property not set
    bool api;
    bool verbose;
    bool compSections;
    bool compCounters;
    bool v4l2BufferSections;
    bool v4l2StreamSections;
    bool v4l2Counters;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MaskCase; it names the failing row. Null texts are replaced because streaming a null char
// pointer is undefined.
void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << "msg=" << (c.msg ? c.msg : "unset") << " trace=" << (c.trace ? c.trace : "unset");
}

class MaskRules : public ::testing::TestWithParam<MaskCase> {
protected:
    void SetUp() override {
        // The environment stands in for properties nobody set; keep it out.
        unsetenv("VENDOR_KX2_LOG_MSG");
        unsetenv("VENDOR_KX2_LOG_BUFFERS");
        unsetenv("VENDOR_KX2_LOG_TRACE");
        // Trace gates stay shut without this tag whatever the mask says, so it has to be on before
        // a row is judged.
        kx2host::SetTraceEnabledTags(ATRACE_TAG_VIDEO);
    }
};

TEST_P(MaskRules, GatesFollowTheMasks) {
    const MaskCase& c = GetParam();
    // The masks must be loaded before the first gate is read, and stay in force until the end of
    // the test body.
    kx2test::ScopedMasks masks(c.msg, nullptr, c.trace);
    EXPECT_EQ(c.api, kx2::log::ApiOn());
    EXPECT_EQ(c.verbose, kx2::log::VerboseOn());
    EXPECT_EQ(c.compSections, kx2::trace::SectionOn(kx2::trace::kComponent));
    EXPECT_EQ(c.compCounters, kx2::trace::CounterOn(kx2::trace::kComponent));
    EXPECT_EQ(c.v4l2BufferSections, kx2::trace::SectionOn(kx2::trace::kV4l2Buffers));
    EXPECT_EQ(c.v4l2StreamSections, kx2::trace::SectionOn(kx2::trace::kV4l2Stream));
    EXPECT_EQ(c.v4l2Counters, kx2::trace::CounterOn(kx2::trace::kV4l2Stream));

    // What the gates say is what reaches the log and the trace.
    kx2host::LogCapture logs;
    kx2host::TraceCapture traces;
    KX2_LOGD("api line");
    KX2_LOGV("verbose line");
    { kx2::trace::Section s(kx2::trace::kComponent, "handleQ"); }
    kx2::trace::Counter(kx2::trace::kComponent, "avcD_1-pendingW", 3);
    kx2::trace::Counter(kx2::trace::kV4l2Stream, "inputsPending", 2);
    EXPECT_EQ(c.api, logs.contains(ANDROID_LOG_DEBUG, LOG_TAG, "api line"));
    EXPECT_EQ(c.verbose, logs.contains(ANDROID_LOG_DEBUG, LOG_TAG, "verbose line"));
    // Begins are counted by name but ends by type alone, so comparing the two also catches a stray
    // end from a closed section. The section sits in its own braces, which puts its end in the
    // capture before the counters are emitted.
    size_t begins = 0, ends = 0, counters = 0;
    for (const auto& r : traces.records()) {
        begins += r.type == 'B' && r.name == "handleQ";
        ends += r.type == 'E';
        counters += r.type == 'C';
    }
    EXPECT_EQ(c.compSections ? 1u : 0u, begins);
    EXPECT_EQ(begins, ends);
    // Both counters may pass: trace "33" expects two records, while "21" expects one, from the
    // V4L2 stream alone.
    EXPECT_EQ((c.compCounters ? 1u : 0u) + (c.v4l2Counters ? 1u : 0u), counters);
}

// In these rows a counter gate opens only when bit 0x1 joins the area's own bit. Trace "10" gives
// component sections without counters, and "11" adds the counters; "20" gives both kinds of V4L2
// section, and "21" adds V4L2 counters along with component sections. The log bits are
// independent: "2" turns on verbose lines while API lines stay off.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskRules,
    ::testing::Values(
        //        msg      trace   api    verb   cSec   cCnt   vBuf   vStr   vCnt
        MaskCase{nullptr, nullptr, false, false, false, false, false, false, false},
        MaskCase{"2", nullptr, false, true, false, false, false, false, false},
        MaskCase{"3", nullptr, true, true, false, false, false, false, false},
        MaskCase{"1", "10", true, false, true, false, false, false, false},
        MaskCase{"0", "1", false, false, true, false, false, true, false},
        MaskCase{"0", "11", false, false, true, true, false, true, false},
        MaskCase{"0", "20", false, false, false, false, true, true, false},
        MaskCase{"0", "21", false, false, true, false, true, true, true},
        MaskCase{"0", "33", false, false, true, true, true, true, true},
        MaskCase{"0x3", "0x33", true, true, true, true, true, true, true},
        MaskCase{"zz", "zz", false, false, false, false, false, false, false}));

// A prefix of 0x is optional, and text that is no number gives 0. Longer numbers lose their high
// bits: "100000002" is 0x100000002, which leaves 2.
TEST(MaskLoading, ParsesHexAndKeepsLow32Bits) {
    struct Row {
        const char* text;
        uint32_t value;
    } rows[] = {{"0", 0}, {"10", 0x10}, {"0x10", 0x10}, {"ff", 0xFF}, {"g", 0},
                {"", 0},  {"1FFFFFFFF", 0xFFFFFFFF}, {"100000002", 2}};
    for (const Row& r : rows) {
        kx2test::ScopedMasks masks(r.text, r.text, r.text);
        EXPECT_EQ(r.value, gC2LogLevel.load()) << r.text;
        EXPECT_EQ(r.value, gC2LogBuffers.load()) << r.text;
        EXPECT_EQ(r.value, gC2TraceLevel.load()) << r.text;
    }
}

// Each change is followed by updateLogLevel() because the level is cached. The property and the
// variable are both removed at the end, and a last load brings the level back to 0 for later
// tests.
TEST(MaskLoading, EnvironmentStandsInForUnsetProperties) {
    setenv("VENDOR_KX2_LOG_MSG", "3", 1);
    kx2host::ClearProperty("vendor.kx2.log.msg");
    kx2::updateLogLevel();
    EXPECT_EQ(3u, gC2LogLevel.load());
    kx2host::SetProperty("vendor.kx2.log.msg", "1");  // a set property wins
    kx2::updateLogLevel();
    EXPECT_EQ(1u, gC2LogLevel.load());
    kx2host::ClearProperty("vendor.kx2.log.msg");
    unsetenv("VENDOR_KX2_LOG_MSG");
    kx2::updateLogLevel();
    EXPECT_EQ(0u, gC2LogLevel.load());
}

// A disabled debug line must not even evaluate its arguments.
TEST(LogHelpers, DisabledDebugLinesFormatNothing) {
    kx2test::ScopedMasks masks("0");
    int evaluated = 0;
    // Each evaluation returns the next number, so the text of a line shows how often arguments
    // were evaluated before it. Errors, warnings and info lines ignore the zero mask and print 1,
    // 2 and 3, which proves one evaluation per line.
    auto arg = [&] { return ++evaluated; };
    KX2_LOGD("value %d", arg());
    KX2_LOGV("value %d", arg());
    EXPECT_EQ(0, evaluated);
    kx2host::LogCapture logs;
    KX2_LOGE("error %d", arg());
    KX2_LOGW("warn %d", arg());
    KX2_LOGI("info %d", arg());
    EXPECT_EQ(3, evaluated);
    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, LOG_TAG, "error 1"));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_WARN, LOG_TAG, "warn 2"));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_INFO, LOG_TAG, "info 3"));
}

// Mask 33 alone would open both gates. Switching the tag back on reopens the component gate with
// no mask reload in between.
TEST(TraceGate, NeedsTheVideoTag) {
    kx2test::ScopedMasks masks("0", nullptr, "33");
    kx2host::SetTraceEnabledTags(0);
    EXPECT_FALSE(kx2::trace::SectionOn(kx2::trace::kComponent));
    EXPECT_FALSE(kx2::trace::CounterOn(kx2::trace::kV4l2Stream));
    kx2host::SetTraceEnabledTags(ATRACE_TAG_VIDEO);
    EXPECT_TRUE(kx2::trace::SectionOn(kx2::trace::kComponent));
}

}  // namespace
