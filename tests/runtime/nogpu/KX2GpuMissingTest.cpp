// The engine when a GPU library cannot be loaded or lacks an entry point.
// Runs in its own process with the library folder of its case (KX2_GPU_MISSING)
// first on the library path.
#define LOG_TAG "KX2GpuMissingTest"

#include <C2PlatformSupport.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/KX2TestUtil.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2ColorConverter.h"

namespace {

// The loader takes the library path from the environment at start only: run
// this process again with the case's folder first, before any test runs.
__attribute__((constructor)) void PlaceCaseFolderFirst() {
    const char* current = getenv("LD_LIBRARY_PATH");
    if (current && strcmp(current, KX2_GPU_LIBRARY_PATH) == 0) return;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<char*> argv;
    for (size_t at = 0; at < cmdline.size(); at += strlen(&cmdline[at]) + 1) {
        argv.push_back(&cmdline[at]);
    }
    argv.push_back(nullptr);
    setenv("LD_LIBRARY_PATH", KX2_GPU_LIBRARY_PATH, 1);
    execv("/proc/self/exe", argv.data());
    perror("execv");  // keeps running with the old path; the tests then fail
}

using kx2::KX2GBLEngine;
using kx2::PixFormat;

struct MissingCase {
    const char* name;
    std::vector<std::string> expected;  // error lines, in order, as prefixes
    std::vector<std::string> absent;    // texts no line may hold
};

const MissingCase kCases[] = {
    {"gbl_unloadable",
     {"KX2GBLEngine: open libGBL2.so failed (", "), gbl disabled"},
     {"sopen", "dlsym"}},
    {"utils_unloadable",
     {"KX2GBLEngine: sopen libbralix_utils.so failed (", "), gbl disabled"},
     {"open libGBL2.so", "dlsym"}},
    {"gbl_partial",
     {"KX2GBLEngine: dlsym gblFinish failed, disable gbl engine"},
     {"open libGBL2.so", "sopen", "dlsym gblDestroySurface", "dlsym compute"}},
};

const MissingCase& CurrentCase() {
    for (const MissingCase& c : kCases) {
        if (strcmp(KX2_GPU_MISSING, c.name) == 0) return c;
    }
    ADD_FAILURE() << "unknown case " << KX2_GPU_MISSING;
    return kCases[0];
}

TEST(GpuMissing, LoadingDisablesTheEngineWithItsMessage) {
    const MissingCase& c = CurrentCase();
    kx2host::LogCapture log;
    KX2GBLEngine engine;
    EXPECT_FALSE(engine.enabled());
    std::vector<kx2host::LogLine> errors;
    for (const auto& line : log.lines()) {
        if (line.priority == ANDROID_LOG_ERROR) errors.push_back(line);
    }
    ASSERT_EQ(errors.size(), 1u) << "one failure, one line";
    EXPECT_EQ(errors[0].tag, "KX2GBLEngine");
    size_t at = 0;
    for (const std::string& part : c.expected) {
        size_t found = errors[0].message.find(part, at);
        EXPECT_NE(found, std::string::npos) << errors[0].message << " lacks " << part;
        if (found != std::string::npos) at = found + part.size();
    }
    for (const std::string& text : c.absent) {
        EXPECT_EQ(log.count(0, nullptr, text), 0u) << text;
    }
}

TEST(GpuMissing, EveryConfigurationAndConversionFails) {
    KX2GBLEngine engine;
    kx2host::LogCapture log;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(engine.configure({34, 18, PixFormat::YV12, 48, 0},
                                   {34, 18, PixFormat::ORNYX_NV12, 128, 0}),
                  -1);
        std::vector<uint8_t> src(4096), dst(8192);
        EXPECT_EQ(engine.convert(3, src.data(), 0, 4096, 4, dst.data(), 0, 8192), -1);
    }
    EXPECT_EQ(
        log.count(ANDROID_LOG_ERROR, "KX2GBLEngine", "configure: configure failed, gbl disabled"),
        2u);
    EXPECT_EQ(log.count(ANDROID_LOG_ERROR, "KX2GBLEngine",
                        "convert:  can't do color conversion now (enable 0, config 0)"),
              2u);
}

std::shared_ptr<kx2::KX2Buffer> NewPicture(uint32_t w, uint32_t h, uint32_t format) {
    std::shared_ptr<C2BlockPool> pool;
    EXPECT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &pool));
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(C2_OK, pool->fetchGraphicBlock(w, h, format, C2MemoryUsage(C2MemoryUsage::CPU_READ),
                                             &block));
    return std::make_shared<kx2::KX2Buffer>(block);
}

// The converter keeps the pair it failed to configure: the first conversion
// fails configuring, the later ones with the same buffers in the engine.
TEST(GpuMissing, ConverterFailsToConfigureThenToConvert) {
    auto src = NewPicture(34, 18, PixFormat::YV12);
    auto dst = NewPicture(34, 18, PixFormat::ORNYX_NV12);
    kx2::KX2ColorConverter converter;
    kx2host::LogCapture log;
    EXPECT_EQ(converter.convert(src->graphic(), dst->graphic()), kx2::KX2_ERROR);
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2ColorConverter",
                             "convert: configure gbl engine failed"));
    log.clear();
    EXPECT_EQ(converter.convert(src->graphic(), dst->graphic()), kx2::KX2_ERROR);
    EXPECT_FALSE(log.contains(ANDROID_LOG_ERROR, nullptr, "configure"));
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2GBLEngine",
                             "convert:  can't do color conversion now (enable 0, config 0)"));
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2ColorConverter", "convert: convert failed"));
}

}  // namespace
