// What the parameter registry logs while the library loads, for the log mask
// this binary's environment sets ("vendor.kx2.log.msg" read from
// VENDOR_KX2_LOG_MSG). The binary does not link the library's symbols: it
// loads the library itself once a log capture is in place, so that the lines
// of the load-time initialisation can be seen.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kx2host/android_host.h"

// Each binary of this source names its suite after its mask, so that the
// test names stay apart.
#ifndef KX2_LOAD_LOG_SUITE
#define KX2_LOAD_LOG_SUITE RegistryLoadLogAnyMask
#endif

namespace {

constexpr const char* kTag = "KX2ConfigUtils";
constexpr int kDebug = 3;  // log priorities
constexpr int kWarn = 5;
constexpr int kError = 6;

// The text is parsed as hexadecimal with or without a 0x prefix, so "3" sets bits 0 and 1. An
// unset variable, or text with no hex digits, gives mask 0, and the tests then expect silence.
uint32_t MaskFromEnvironment() {
    const char* value = getenv("VENDOR_KX2_LOG_MSG");
    return value ? uint32_t(strtoul(value, nullptr, 16)) : 0u;
}

// All state is static because load-time initialisation runs once per process: one load and one
// capture serve each test of the suite, and the tests only count lines in what was captured.
class RegistryLoadLog : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // RTLD_NOLOAD asks whether the library is already resident without loading it. This has to
        // come before the real dlopen, after which the answer would be yes in any case.
        sLoadedBefore = dlopen("libkxcodec2.so", RTLD_NOW | RTLD_NOLOAD) != nullptr;
        // The capture must exist before the next line, since the registry's load-time code runs
        // inside dlopen and its lines would otherwise be lost.
        sCapture = new kx2host::LogCapture();
        sLibrary = dlopen("libkxcodec2.so", RTLD_NOW | RTLD_LOCAL);
        // dlerror describes the latest failure of the dl functions, so its text is copied at once
        // and shown later by SetUp.
        if (sLibrary == nullptr) sError = dlerror();
    }
    // The library stays loaded: its tables live until the process ends.
    static void TearDownTestSuite() {
        delete sCapture;
        sCapture = nullptr;
    }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no count is taken from a
        // capture that began too late or a library that did not load.
        ASSERT_FALSE(sLoadedBefore) << "the library was loaded before the capture began";
        ASSERT_NE(nullptr, sLibrary) << sError;
    }

    static size_t Count(int priority, const std::string& text) {
        return sCapture->count(priority, kTag, text);
    }

    static bool sLoadedBefore;
    static void* sLibrary;
    static std::string sError;
    static kx2host::LogCapture* sCapture;
};

bool RegistryLoadLog::sLoadedBefore = false;
void* RegistryLoadLog::sLibrary = nullptr;
std::string RegistryLoadLog::sError;
kx2host::LogCapture* RegistryLoadLog::sCapture = nullptr;

using KX2_LOAD_LOG_SUITE = RegistryLoadLog;

// KX2_LOAD_LOG_SUITE is an alias of the fixture, which lets the build choose the suite name. These
// counts do not look at the mask: registration errors and warnings must be absent under any mask.
TEST_F(KX2_LOAD_LOG_SUITE, NoFieldIsMissing) {
    EXPECT_EQ(0u, Count(kError, "Failed to register field"));
    EXPECT_EQ(0u, Count(kError, "is already mapped"));
    EXPECT_EQ(0u, Count(kWarn, "Missing Field info"));
    EXPECT_EQ(0u, Count(kWarn, "Missing Property"));
    EXPECT_EQ(0u, Count(kError, "Failed to allocate Param Reflector"));
}

TEST_F(KX2_LOAD_LOG_SUITE, RegisteredParamsFollowBitZero) {
    const bool on = (MaskFromEnvironment() & 0x1) != 0;
    EXPECT_EQ(on ? 1u : 0u,
              Count(kDebug, "------------- Registered params ---------------------------------"));
    // The 33 parameters hold 51 fields together, since some have several: the tile layout has five
    // and the colour aspects have four.
    EXPECT_EQ(on ? 33u : 0u, Count(kDebug, "Registered Param : ID="));
    EXPECT_EQ(on ? 51u : 0u, Count(kDebug, "\t\t\tfield: "));
    EXPECT_EQ(on ? 33u : 0u, Count(kDebug, "\t\tSupported-for: "));
    EXPECT_EQ(on ? 1u : 0u, Count(kDebug,
                                  "Registered Param : ID=d2001000 KEY=coded.bitrate "
                                  "(output-bitrate)"));
    EXPECT_EQ(on ? 1u : 0u, Count(kDebug,
                                  "Registered Param : ID=52012007 "
                                  "KEY=coding.temporal-layering "
                                  "(coding.temporal-layering)"));
    // The nested tile fields and the flexible fields are located.
    EXPECT_EQ(on ? 1u : 0u, Count(kDebug,
                                  "\t\t\tfield: tile.width size=4 off=8 type=2 "
                                  "extent=1 isFlex=0"));
    EXPECT_EQ(on ? 1u : 0u, Count(kDebug,
                                  "\t\t\tfield: tile.height size=4 off=12 type=2 "
                                  "extent=1 isFlex=0"));
    EXPECT_EQ(on ? 1u : 0u, Count(kDebug,
                                  "\t\t\tfield: bitrate-ratios size=4 off=16 type=7 "
                                  "extent=0 isFlex=1"));
    EXPECT_EQ(on ? 2u : 0u, Count(kDebug,
                                  "\t\t\tfield: value size=1 off=8 type=100 "
                                  "extent=0 isFlex=1"));
    EXPECT_EQ(on ? 1u : 0u, Count(kDebug,
                                  "\t\t\tfield: value size=1 off=8 type=101 "
                                  "extent=0 isFlex=1"));
    // Only the tile layout has five fields, so this line occurs once.
    EXPECT_EQ(on ? 1u : 0u, Count(kDebug, "\t\tNum-fields: 5"));
    // Rows for any kind (11), the decoder (7) and the encoder (15).
    EXPECT_EQ(on ? 11u : 0u, Count(kDebug, "\t\tSupported-for: DECODER  ENCODER"));
    // Partial matching makes this text hit the any-kind lines as well, hence 11 + 7 = 18. The
    // encoder text below has two spaces before ENCODER and so leaves the any-kind lines out.
    EXPECT_EQ(on ? 18u : 0u, Count(kDebug, "\t\tSupported-for: DECODER  "));
    EXPECT_EQ(on ? 15u : 0u, Count(kDebug, "\t\tSupported-for:  ENCODER"));
}

TEST_F(KX2_LOAD_LOG_SUITE, VerboseLinesFollowBitOne) {
    const uint32_t mask = MaskFromEnvironment();
    // Bit 1 is tested apart from bit 0: with mask 2 these lines appear while the list of
    // registered parameters stays silent.
    const bool verbose = (mask & 0x2) != 0;
    EXPECT_EQ(verbose ? 33u : 0u, Count(kDebug, "Registering Param "));
    EXPECT_EQ(verbose ? 1u : 0u,
              Count(kDebug, "Registering Param output-bitrate [id=d2001000] [key=coded.bitrate]"));
    EXPECT_EQ(verbose ? 51u : 0u, Count(kDebug, "\t\tfield: name="));
    EXPECT_EQ(verbose ? 1u : 0u, Count(kDebug, "------------- Registered properties"));
    EXPECT_EQ(verbose ? 51u : 0u, Count(kDebug, ">>> prop["));
    // Property ids are printed in hexadecimal, so 35 is property 53. Kind 0 marks a mapping that
    // holds for any kind.
    EXPECT_EQ(verbose ? 1u : 0u,
              Count(kDebug, ">>> prop[35 : Bitrate]\tkind=0\tparam[d2001000 : output-bitrate]"));
    // Property 49 (hex 31) is mapped twice, once per kind: the decoder's entry leads to the output
    // parameter and the encoder's, below, to the input one.
    EXPECT_EQ(verbose ? 1u : 0u, Count(kDebug,
                                       ">>> prop[31 : PixelFormat]\tkind=1\tparam[d2001802 : "
                                       "output-raw-pixel-format]"));
    EXPECT_EQ(verbose ? 1u : 0u, Count(kDebug,
                                       ">>> prop[31 : PixelFormat]\tkind=2\tparam[c2001802 : "
                                       "input-raw-pixel-format]"));
}

TEST_F(KX2_LOAD_LOG_SUITE, QuietWithoutMask) {
    // Only bits 0 and 1 cause a skip; a mask with just other bits set must still leave the
    // registry quiet.
    if (MaskFromEnvironment() & 0x3) GTEST_SKIP() << "a log mask is set";
    EXPECT_EQ(0u, Count(0, "")) << "the registry logged with log mask 0";
}

}  // namespace
