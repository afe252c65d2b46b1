// Writes buffers with known bytes to file dumps, closes them and compares the files with what
// should have been stored. Helpers build linear buffers and pictures; a picture's bytes follow
// from their offsets, so the expected rows can be computed without the buffer. A test takes the
// file name while the dump exists, then resets the dump so the file is closed before it is read
// back. File names carry an id derived from the test name, which the fixture uses to clear files
// before and after each test. Size calculation, file extensions and the choice of dumps by mask
// bit are checked from tables.
#define LOG_TAG "KX2FileDumpTest"

#include <C2Config.h>
#include <C2PlatformSupport.h>
#include <dirent.h>
#include <gralloc_priv.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/KX2TestUtil.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2FileDump.h"

namespace {

using kx2::ComponentKind;
using kx2::KX2Buffer;
using kx2::KX2ComponentDumps;
using kx2::KX2FileDump;
using kx2::PixFormat;

const std::string kDir = KX2_TEST_DUMP_DIR;

// Rounds x up to a multiple of n, for example Align(5, 4) = 8. It divides instead of masking, so n
// need not be a power of two, but it must not be 0 and x + n - 1 must fit in 32 bits.
uint32_t Align(uint32_t x, uint32_t n) { return (x + n - 1) / n * n; }

// A file that cannot be opened and an empty file both give an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    // The stream was opened at its end, so tellg() is the file size.
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Files of the dump folder whose names hold "_<id>_".
std::vector<std::string> FilesOf(uint32_t id) {
    std::vector<std::string> out;
    // The underscores on both sides keep id 123 from matching a file of id 1234.
    std::string tag = "_" + std::to_string(id) + "_";
    // A folder that cannot be opened gives an empty list. The order of the names is whatever
    // readdir() returns.
    if (DIR* d = opendir(kDir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.find(tag) != std::string::npos) out.push_back(kDir + "/" + name);
        }
        closedir(d);
    }
    return out;
}

// Puts the bytes at `offset` in a larger block and narrows the buffer's range to them. The
// capacity must be at least offset plus the byte count, as the copy does not check it.
std::shared_ptr<KX2Buffer> NewLinear(const std::vector<uint8_t>& bytes, uint32_t capacity,
                                     uint32_t offset) {
    std::shared_ptr<C2BlockPool> pool;
    EXPECT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_LINEAR, nullptr, &pool));
    std::shared_ptr<C2LinearBlock> block;
    EXPECT_EQ(C2_OK,
              pool->fetchLinearBlock(capacity, C2MemoryUsage(C2MemoryUsage::CPU_READ), &block));
    {
        // Scoped so that the write mapping is gone before the block is wrapped and read.
        C2WriteView view = block->map().get();
        memcpy(view.data() + offset, bytes.data(), bytes.size());
    }
    auto buffer = std::make_shared<KX2Buffer>(block, 0);
    // The dump has to respect this range: with offset 100 and 8 bytes it must write bytes 100 to
    // 107, not the whole block.
    EXPECT_EQ(buffer->linear()->setRange(offset, bytes.size()), kx2::KX2_OK);
    return buffer;
}

std::shared_ptr<C2GraphicBlock> NewBlock(uint32_t w, uint32_t h, uint32_t format) {
    std::shared_ptr<C2BlockPool> pool;
    EXPECT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &pool));
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(C2_OK,
              pool->fetchGraphicBlock(
                  w, h, format, C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE),
                  &block));
    return block;
}

// A picture whose every byte tells its position: byte i holds i * 7 + 3
// (left as allocated when `fill` is false).
std::shared_ptr<KX2Buffer> NewPicture(uint32_t w, uint32_t h, uint32_t format, bool fill = true) {
    auto buffer = std::make_shared<KX2Buffer>(NewBlock(w, h, format));
    if (!fill) return buffer;
    auto m = buffer->graphic()->map();
    // EXPECT does not leave the function, so the loop below checks the mapping again before it
    // uses it.
    EXPECT_TRUE(m && m->writableBase());
    // Values wrap at 256: byte 36 holds 255 and byte 37 holds 6. The whole mapping is filled,
    // padding included, so padding that slipped into a dump would show.
    for (uint32_t i = 0; m && i < m->size(); ++i) m->writableBase()[i] = uint8_t(i * 7 + 3);
    return buffer;
}

// The same formula as in NewPicture; the two must be changed together.
uint8_t At(size_t i) { return uint8_t(i * 7 + 3); }

// The rows a raw dump holds: `rows` rows of `bytes` at `pitch` from `start`.
void AppendRows(std::vector<uint8_t>* out, size_t start, size_t rows, size_t bytes, size_t pitch) {
    // Offsets count from the start of the mapping, and the bytes between `bytes` and `pitch` are
    // skipped as padding.
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < bytes; ++c) out->push_back(At(start + r * pitch + c));
}

class FileDumpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The result is ignored because the folder usually exists already.
        mkdir(kDir.c_str(), 0755);
        // Files left by an interrupted run would upset the tests that count files.
        for (const auto& f : FilesOf(mId)) unlink(f.c_str());
    }
    void TearDown() override {
        for (const auto& f : FilesOf(mId)) unlink(f.c_str());
    }
    // Each test its own component id (far above the ids components get), so
    // tests running in parallel never share a file.
    uint32_t mId =
        10000 +
        static_cast<uint32_t>(std::hash<std::string>()(
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name()) %
                              100000);
};

TEST_F(FileDumpTest, LinearStreamGetsItsNameAndStartsWithTheCodecData) {
    std::unique_ptr<KX2FileDump> dump;
    ASSERT_EQ(KX2FileDump::Create("video/avc", mId, "input", &dump), kx2::KX2_OK);
    const std::vector<uint8_t> csd = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68};
    const std::vector<uint8_t> frame1 = {0, 0, 0, 1, 0x65, 1, 2, 3};
    const std::vector<uint8_t> frame2 = {0, 0, 1, 0x41, 9};
    // The payload starts at offset 100 of a 4096-byte block, which shows that the dump follows the
    // buffer's range.
    auto first = NewLinear(frame1, 4096, 100);
    // The info has a flexible array, so its length is given at allocation. Attached to the first
    // buffer, its bytes must come out ahead of that buffer's payload.
    auto info = C2StreamInitDataInfo::output::AllocShared(csd.size(), 0u);
    for (size_t i = 0; i < csd.size(); ++i) info->m.value[i] = csd[i];
    ASSERT_EQ(first->addInfo(info), kx2::KX2_OK);
    ASSERT_EQ(dump->write(first), kx2::KX2_OK);
    ASSERT_EQ(dump->write(NewLinear(frame2, 64, 0)), kx2::KX2_OK);
    // Counts the buffers written; the codec data is not counted separately.
    EXPECT_EQ(dump->dumped(), 2u);

    // "<folder>/" + "/YYYYMMDD_HHMMSS" + "_<id>_input.264"
    std::string name = dump->fileName();
    std::string prefix = kDir + "/";
    ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
    std::string rest = name.substr(prefix.size());
    // 15 is 8 date digits, an underscore and 6 time digits.
    ASSERT_EQ(rest.size(), 15u + ("_" + std::to_string(mId) + "_input.264").size()) << rest;
    EXPECT_EQ(rest[8], '_');
    EXPECT_EQ(rest.substr(15), "_" + std::to_string(mId) + "_input.264");
    dump.reset();  // closes the file

    // The parts follow each other without separators: 11 + 8 + 5 = 24 bytes.
    std::vector<uint8_t> expected = csd;
    expected.insert(expected.end(), frame1.begin(), frame1.end());
    expected.insert(expected.end(), frame2.begin(), frame2.end());
    EXPECT_EQ(ReadFile(name), expected);
}

TEST_F(FileDumpTest, RawPicturesStartANewFileAtEveryGeometryChange) {
    std::unique_ptr<KX2FileDump> dump;
    ASSERT_EQ(KX2FileDump::Create("video/raw", mId, "output", &dump), kx2::KX2_OK);
    std::vector<std::string> names;
    // The last step keeps the size and changes the format alone, which must start a new file too.
    struct Step {
        uint32_t w, h, format;
        int count;
    } steps[] = {{64, 36, PixFormat::ORNYX_NV12, 3},
                 {48, 20, PixFormat::ORNYX_NV12, 2},
                 {48, 20, PixFormat::YV12, 1}};
    // Pictures dumped before the current file was begun. That number ends the file name: 0, then
    // 3, then 5.
    uint32_t before = 0;
    for (const Step& s : steps) {
        for (int i = 0; i < s.count; ++i)
            ASSERT_EQ(dump->write(NewPicture(s.w, s.h, s.format)), kx2::KX2_OK);
        std::string n = dump->fileName();
        std::string tail = "_" + std::to_string(mId) + "_output_" + std::to_string(s.w) + "_x_" +
                           std::to_string(s.h) + "_" + PixFormat::Str(s.format) + "_" +
                           std::to_string(before) + ".yuv";
        // Guards the substr() below, whose start would wrap around for a name shorter than the
        // tail.
        ASSERT_GE(n.size(), tail.size());
        EXPECT_EQ(n.substr(n.size() - tail.size()), tail);
        names.push_back(n);
        before += s.count;
    }
    dump.reset();
    EXPECT_EQ(FilesOf(mId).size(), 3u);
    // 64x36 NV12: 36 rows of 64 luma bytes at pitch 128, 18 rows of chroma
    // from row 64 on; three times.
    std::vector<uint8_t> one;
    AppendRows(&one, 0, 36, 64, 128);
    // Chroma starts after 64 rows although 36 are visible, at 64 * 128 = 8192. One picture is 36 *
    // 64 + 18 * 64 = 3456 bytes, which is 64 x 36 x 3 / 2.
    AppendRows(&one, 64 * 128, 18, 64, 128);
    std::vector<uint8_t> three;
    for (int i = 0; i < 3; ++i) three.insert(three.end(), one.begin(), one.end());
    EXPECT_EQ(ReadFile(names[0]), three);
    // 48x20 YV12: luma at pitch 48, then 20 rows of 24 bytes at pitch 32.
    std::vector<uint8_t> yv12;
    AppendRows(&yv12, 0, 20, 48, 48);
    // The 20 rows are two chroma planes of 10 rows each, starting right after the luma at 960. The
    // picture comes to 960 + 480 = 1440 bytes.
    AppendRows(&yv12, 20 * 48, 20, 24, 32);
    EXPECT_EQ(ReadFile(names[2]), yv12);
}

TEST_F(FileDumpTest, FullHdNv12PictureIsItsVisibleBytes) {
    std::unique_ptr<KX2FileDump> dump;
    ASSERT_EQ(KX2FileDump::Create("video/raw", mId, "post_converted", &dump), kx2::KX2_OK);
    // Left unfilled, because this test compares the size alone.
    ASSERT_EQ(dump->write(NewPicture(1920, 1080, PixFormat::ORNYX_NV12, false)), kx2::KX2_OK);
    std::string name = dump->fileName();
    dump.reset();
    // 3110400 bytes; any alignment rows or row padding written by mistake would make the file
    // larger.
    EXPECT_EQ(ReadFile(name).size(), 1920u * 1080 * 3 / 2);
}

TEST_F(FileDumpTest, RgbaAndCompressedPictures) {
    std::unique_ptr<KX2FileDump> dump;
    ASSERT_EQ(KX2FileDump::Create("video/raw", mId, "input", &dump), kx2::KX2_OK);
    auto rgba = NewPicture(20, 6, PixFormat::RGBA8888);
    ASSERT_EQ(dump->write(rgba), kx2::KX2_OK);
    std::string rgbName = dump->fileName();
    // The extension follows the picture's format here: for NV12 and YV12 the same media type gives
    // "yuv".
    EXPECT_EQ(rgbName.substr(rgbName.size() - 4), ".rgb");

    // A compressed picture wrapped from a client's buffer: its payload size
    // is recorded and written.
    auto block = NewBlock(64, 32, PixFormat::ORNYX_NV12_RAKZ);
    {
        KX2Buffer filler(block);
        auto m = filler.graphic()->map();
        (void)m;
    }
    auto c2 = C2Buffer::CreateGraphicBuffer(block->share(C2Rect(64, 32), C2Fence()));
    ASSERT_EQ(dump->write(c2), kx2::KX2_OK);
    std::string rakzName = dump->fileName();
    // The trailing 1 counts the RGBA picture that this dump wrote before.
    EXPECT_NE(rakzName.find("_64_x_32_ORNYX_NV12_RAKZ_1.yuv"), std::string::npos) << rakzName;
    dump.reset();

    std::vector<uint8_t> expectedRgb;
    // 20 pixels of 4 bytes fill the pitch of 80, so there is no padding to skip.
    AppendRows(&expectedRgb, 0, 6, 80, 80);
    EXPECT_EQ(ReadFile(rgbName), expectedRgb);
    // S = 128, F = 16: max(6144, 24576) + 2 x (32 x 128 + 32 x 128 + 4096 + 4096)
    EXPECT_EQ(KX2FileDump::CompressedSizeFor(PixFormat::ORNYX_NV12_RAKZ, 64, 32),
              Align(24576 + 2 * (4096 + 4096 + 4096 + 4096), 4096));
    // A compressed picture is written at its whole computed size, not row by row. Here that is
    // 24576 + 32768 = 57344 bytes, already 14 x 4096.
    EXPECT_EQ(ReadFile(rakzName).size(),
              KX2FileDump::CompressedSizeFor(PixFormat::ORNYX_NV12_RAKZ, 64, 32));
}

TEST_F(FileDumpTest, CompressedSizes) {
    const struct {
        uint32_t format, w, h, size;
    } cases[] = {
        {PixFormat::ORNYX_NV12_RAKZ, 0, 1080, 0},
        {PixFormat::TP10_RAKZ, 1920, 0, 0},
        // Any other format: align4096(1088 x 1920 + 544 x 1920 + 16384 + 4096)
        {PixFormat::TP10_RAKZ, 1920, 1080, Align(1088 * 1920 + 544 * 1920 + 16384 + 4096, 4096)},
        // Large pictures add align262144(512 x W).
        {PixFormat::RGBA8888_RAKZ, 2400, 2400,
         Align(2400 * 2432 + 1200 * 2432 + 8 * 2432 + 4096, 4096) + 1310720},
        // Sizes beyond 32 bits are the largest value, never a wrapped small one.
        {PixFormat::ORNYX_NV12_RAKZ, 65536, 65535, 0xFFFFFFFF},
        {PixFormat::TP10_RAKZ, 0x10000000, 15, 0xFFFFFFFF},
        {PixFormat::ORNYX_NV12_RAKZ, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    // The 2400 x 2400 case adds up to 8778752, which rounds to 8781824; with 1310720 more it is
    // 10092544. In the first overflow case 65536 x 65535 = 4294901760 still fits in 32 bits, but
    // the full sum does not. A width or height of 0 gives 0.
    for (const auto& c : cases) {
        EXPECT_EQ(KX2FileDump::CompressedSizeFor(c.format, c.w, c.h), c.size)
            << PixFormat::Str(c.format) << " " << c.w << "x" << c.h;
    }
}

TEST_F(FileDumpTest, RefusedBuffers) {
    std::unique_ptr<KX2FileDump> dump;
    ASSERT_EQ(KX2FileDump::Create("video/hevc", mId, "output", &dump), kx2::KX2_OK);
    kx2host::LogCapture log;
    // The typed null pointers choose between the two overloads of write(), which report null
    // differently: KX2_ERROR here and KX2_BAD_ARG for a C2Buffer.
    EXPECT_EQ(dump->write(std::shared_ptr<KX2Buffer>()), kx2::KX2_ERROR);
    EXPECT_TRUE(log.contains(ANDROID_LOG_WARN, "FileDump", "Invalid buffer"));
    EXPECT_EQ(dump->write(std::shared_ptr<C2Buffer>()), kx2::KX2_BAD_ARG);
    // The first accepted buffer makes this a dump of linear data, so the picture that follows does
    // not fit.
    ASSERT_EQ(dump->write(NewLinear({1, 2, 3}, 64, 0)), kx2::KX2_OK);
    EXPECT_EQ(dump->write(NewPicture(16, 16, PixFormat::YV12)), kx2::KX2_ERROR);
    EXPECT_TRUE(log.contains(ANDROID_LOG_WARN, "FileDump", "Incompatible buffer"));
    // Refused buffers are not counted.
    EXPECT_EQ(dump->dumped(), 1u);
    EXPECT_EQ(dump->openFile(), kx2::KX2_REFUSED);
    EXPECT_TRUE(log.contains(ANDROID_LOG_WARN, "FileDump", "File already open !"));
    EXPECT_EQ(dump->closeFile(), kx2::KX2_OK);
    // Closing a dump that is already closed succeeds as well.
    EXPECT_EQ(dump->closeFile(), kx2::KX2_OK);
}

TEST_F(FileDumpTest, PlanesOutsideTheMappingAreNotRead) {
    std::unique_ptr<KX2FileDump> dump;
    ASSERT_EQ(KX2FileDump::Create("video/raw", mId, "input", &dump), kx2::KX2_OK);
    // A handle that claims rows wider than the allocation holds.
    auto picture = NewPicture(64, 32, PixFormat::RGBA8888);
    // At 4 bytes per pixel a row would now be 16384 bytes, and 32 rows need 524288, while the
    // visible picture has 64 x 32 x 4 = 8192.
    const_cast<private_handle_t*>(picture->graphic()->handle())->alignedWidth = 4096;
    kx2host::LogCapture log;
    EXPECT_EQ(dump->write(picture), kx2::KX2_ERROR);
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "FileDump", "Avoiding unsafe read"));
    EXPECT_EQ(dump->dumped(), 0u);
    std::string name = dump->fileName();
    dump.reset();
    // Not even the first rows, which would have fitted, are written.
    EXPECT_TRUE(ReadFile(name).empty());
}

TEST_F(FileDumpTest, FixedNameAndFailedOpenIsRetried) {
    // Holds "_<id>_", so the fixture's cleanup finds this file too.
    std::string path = kDir + "/fixed_" + std::to_string(mId) + "_dump.bin";
    std::unique_ptr<KX2FileDump> dump;
    {
        kx2host::LogCapture log;
        ASSERT_EQ(KX2FileDump::Create("video/avc", path, &dump), kx2::KX2_OK);
        EXPECT_TRUE(log.contains(ANDROID_LOG_INFO, "FileDump", "Created File dump: " + path));
    }
    EXPECT_EQ(KX2FileDump::Create("video/avc", path, nullptr), kx2::KX2_BAD_ARG);
    EXPECT_EQ(KX2FileDump::Create("video/avc", 1, "input", nullptr), kx2::KX2_BAD_ARG);
    ASSERT_EQ(dump->write(NewLinear({5, 6, 7}, 64, 0)), kx2::KX2_OK);
    // A path given by the caller is used as it is, without time, id or extension added.
    EXPECT_EQ(std::string(dump->fileName()), path);
    dump.reset();
    EXPECT_EQ(ReadFile(path), (std::vector<uint8_t>{5, 6, 7}));

    std::string missing = kDir + "/no_such_folder_" + std::to_string(mId) + "/x.bin";
    // Creation succeeds although the folder does not exist, because the file is opened by the
    // first write.
    ASSERT_EQ(KX2FileDump::Create("video/avc", missing, &dump), kx2::KX2_OK);
    kx2host::LogCapture log;
    EXPECT_EQ(dump->write(NewLinear({1}, 64, 0)), kx2::KX2_ERROR);
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "FileDump", "Failed to open " + missing));
    // The failure is not remembered: each write attempts the open again and logs its own error.
    EXPECT_EQ(dump->write(NewLinear({1}, 64, 0)), kx2::KX2_ERROR);
    EXPECT_EQ(log.count(ANDROID_LOG_ERROR, "FileDump", "Failed to open"), 2u) << "tried again";
}

// Needs no fixture, as no file is written. The match is exact and case-sensitive:
// "video/x-vnd.on2.vp9" gives "ivf", but the spelling with "VP9" falls back to "bin", as does an
// empty type.
TEST(FileDumpExt, ByMediaType) {
    const struct {
        const char* mime;
        const char* ext;
    } cases[] = {
        {"video/avc", "264"},
        {"video/hevc", "265"},
        {"video/x-vnd.on2.vp8", "ivf"},
        {"video/x-vnd.on2.vp9", "ivf"},
        {"video/mpeg2", "ps"},
        {"video/mp4v-es", "m4v"},
        {"video/raw", "yuv"},
        {"video/x-vnd.on2.VP9", "bin"},
        {"", "bin"},
    };
    for (const auto& c : cases) EXPECT_STREQ(KX2FileDump::ExtForMime(c.mime), c.ext) << c.mime;
}

// ---------------------------------------------------------------------------
// A component's dumps by mask bit

struct MaskCase {
    ComponentKind kind;
    uint32_t bit;
    // The member of KX2ComponentDumps that the bit should fill; `name` is how it appears in the
    // file name.
    const char* slot;  // null: no dump
    const char* name;
    const char* ext;  // of a linear stream written to it
};

TEST_F(FileDumpTest, ComponentDumpsFollowTheMaskBits) {
    // Decoders answer to bits 0x1, 0x2 and 0x4, encoders to 0x10, 0x20 and 0x40. The rows without
    // a slot give one kind a bit of the other and expect no dump.
    const MaskCase cases[] = {
        {ComponentKind::DECODER, 0x1, "input", "input", "264"},
        {ComponentKind::DECODER, 0x2, "output", "output", "yuv"},
        {ComponentKind::DECODER, 0x4, "postConverted", "post_converted", "yuv"},
        {ComponentKind::DECODER, 0x10, nullptr, nullptr, nullptr},
        {ComponentKind::DECODER, 0x40, nullptr, nullptr, nullptr},
        {ComponentKind::ENCODER, 0x10, "input", "input", "yuv"},
        {ComponentKind::ENCODER, 0x20, "output", "output", "264"},
        {ComponentKind::ENCODER, 0x40, "preConverted", "pre_converted", "264"},
        {ComponentKind::ENCODER, 0x1, nullptr, nullptr, nullptr},
        {ComponentKind::ENCODER, 0x4, nullptr, nullptr, nullptr},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << kx2::Str(c.kind) << " bit 0x" << std::hex << c.bit);
        KX2ComponentDumps dumps;
        KX2ComponentDumps::Create(c.bit, c.kind, "video/avc", mId, false, &dumps);
        // These pointers are borrowed from `dumps` and end when it is replaced below.
        std::pair<const char*, KX2FileDump*> slots[] = {
            {"preConverted", dumps.preConverted.get()},
            {"input", dumps.input.get()},
            {"output", dumps.output.get()},
            {"postConverted", dumps.postConverted.get()}};
        for (auto& [slot, dump] : slots) {
            // The null check must come first, since strcmp() does not accept a null pointer.
            bool wanted = c.slot && strcmp(c.slot, slot) == 0;
            EXPECT_EQ(dump != nullptr, wanted) << slot;
            if (!dump) continue;
            // The same linear buffer works for every slot, so one expected content serves the
            // whole table.
            ASSERT_EQ(dump->write(NewLinear({1, 2, 3, 4}, 64, 0)), kx2::KX2_OK);
            std::string tail = "_" + std::to_string(mId) + "_" + c.name + "." + c.ext;
            std::string n = dump->fileName();
            EXPECT_EQ(n.substr(n.size() - tail.size()), tail);
        }
        // Replacing the set destroys its dumps, which closes their files before they are read.
        dumps = KX2ComponentDumps();
        EXPECT_EQ(FilesOf(mId).size(), c.slot ? 1u : 0u);
        for (const auto& f : FilesOf(mId)) {
            EXPECT_EQ(ReadFile(f), (std::vector<uint8_t>{1, 2, 3, 4}));
            // The fixture cleans up once per test, not per case, so each case removes its file to
            // keep the next count right.
            unlink(f.c_str());
        }
    }
}

TEST_F(FileDumpTest, SecureComponentsAreNeverDumped) {
    kx2host::LogCapture log;
    KX2ComponentDumps dumps;
    // 0x77 sets all six bits from the mask test, those of decoders and encoders alike.
    KX2ComponentDumps::Create(0x77, ComponentKind::DECODER, "video/avc", mId, true, &dumps);
    EXPECT_FALSE(dumps.input || dumps.output || dumps.postConverted || dumps.preConverted);
    // One message for the whole call, not one per dump that was asked for.
    EXPECT_EQ(log.count(ANDROID_LOG_INFO, "FileDump", "protected content"), 1u);
    KX2ComponentDumps::Create(0, ComponentKind::DECODER, "video/avc", mId, true, &dumps);
    EXPECT_EQ(log.count(ANDROID_LOG_INFO, "FileDump", "protected content"), 1u)
        << "nothing to say when nothing was asked";
}

}  // namespace
