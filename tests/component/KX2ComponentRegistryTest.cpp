// The registry's twenty rows in listing order, and lookups by name.
#include <gtest/gtest.h>
#include <log/log.h>

#include <string>
#include <vector>

#include "component/KX2ComponentRegistry.h"
#include "kx2host/android_host.h"

namespace {

using kx2::ComponentKind;
using kx2::KX2ComponentEntry;
using kx2::KX2ComponentRegistry;

// The keys are collected in the map's own iteration order and compared with the sorted list at the
// end. Byte order puts capitals first, so the "OMX." names come before the "c2." ones, and a
// ".secure" name follows the plain name it extends. A new row needs its name inserted here at its
// sorted place.
TEST(KX2ComponentRegistry, TwentyRowsInByteOrder) {
    const std::vector<std::string> names = {
        "OMX.tarn.video.decoder.avc",
        "OMX.tarn.video.decoder.avc.secure",
        "OMX.tarn.video.decoder.hevc",
        "OMX.tarn.video.decoder.hevc.secure",
        "OMX.tarn.video.decoder.vp8",
        "OMX.tarn.video.decoder.vp9",
        "OMX.tarn.video.decoder.vp9.secure",
        "OMX.tarn.video.encoder.avc",
        "OMX.tarn.video.encoder.hevc",
        "OMX.tarn.video.encoder.vp8",
        "c2.vor.avc.decoder",
        "c2.vor.avc.decoder.secure",
        "c2.vor.avc.encoder",
        "c2.vor.hevc.decoder",
        "c2.vor.hevc.decoder.secure",
        "c2.vor.hevc.encoder",
        "c2.vor.vp8.decoder",
        "c2.vor.vp8.encoder",
        "c2.vor.vp9.decoder",
        "c2.vor.vp9.decoder.secure",
    };
    std::vector<std::string> listed;
    for (const auto& row : KX2ComponentRegistry::mMap) {
        listed.push_back(row.first);
        SCOPED_TRACE(row.first);
        EXPECT_EQ(row.second.implementation, kx2::CodecImplType::V4L2);
        // Legacy names carry an "X" before the tag of their "c2." twin.
        const bool legacy = row.first.rfind("OMX.", 0) == 0;
        EXPECT_EQ(row.second.tag[0] == 'X', legacy);
        EXPECT_EQ(row.second.secure, row.first.find(".secure") != std::string::npos);
        EXPECT_EQ(row.second.kind == ComponentKind::ENCODER,
                  row.first.find("encoder") != std::string::npos);
    }
    // One comparison covers the number of rows, their spelling and their order.
    EXPECT_EQ(listed, names);
}

TEST(KX2ComponentRegistry, LookupByExactName) {
    // The rows pair both name families with both kinds. Only the first one is secure, so it is the
    // one that checks that flag as true.
    struct Case {
        const char* name;
        ComponentKind kind;
        const char* mime;
        bool secure;
        const char* tag;
    };
    const Case cases[] = {
        {"c2.vor.hevc.decoder.secure", ComponentKind::DECODER, "video/hevc", true, "hevcDSec"},
        {"c2.vor.vp8.encoder", ComponentKind::ENCODER, "video/x-vnd.on2.vp8", false, "vp8E"},
        {"OMX.tarn.video.decoder.vp9", ComponentKind::DECODER, "video/x-vnd.on2.vp9", false,
         "Xvp9D"},
        {"OMX.tarn.video.encoder.avc", ComponentKind::ENCODER, "video/avc", false, "XavcE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KX2ComponentEntry e;
        // A failed lookup ends the test here, so that the fields of an unfilled entry are not
        // compared.
        ASSERT_EQ(KX2ComponentRegistry::GetEntryForName(c.name, &e), kx2::KX2_OK);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.implementation, kx2::CodecImplType::V4L2);
        EXPECT_EQ(e.mime, c.mime);
        EXPECT_EQ(e.secure, c.secure);
        EXPECT_EQ(e.tag, c.tag);
    }
}

TEST(KX2ComponentRegistry, UnknownNamesAndMissingOutput) {
    kx2host::LogCapture log;
    KX2ComponentEntry e;
    // A marker value: a lookup that fails must leave the caller's entry as it was.
    e.tag = "untouched";
    // Near misses: wrong case, a trailing blank, an empty name and a mere prefix. None may match,
    // so a name has to agree in full and in case.
    for (const char* name : {"C2.VOR.AVC.DECODER", "c2.vor.avc.decoder ", "", "c2.vor"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KX2ComponentRegistry::GetEntryForName(name, &e), kx2::KX2_NOT_FOUND);
        EXPECT_EQ(e.tag, "untouched");
    }
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2Registry",
                             "Could not locate component by name C2.VOR.AVC.DECODER"));
    EXPECT_EQ(KX2ComponentRegistry::GetEntryForName("c2.vor.avc.decoder", nullptr),
              kx2::KX2_BAD_ARG);
    // Neither the name nor the output is usable here, and the null output decides the answer:
    // KX2_BAD_ARG, not KX2_NOT_FOUND.
    EXPECT_EQ(KX2ComponentRegistry::GetEntryForName("nothing", nullptr), kx2::KX2_BAD_ARG);
}

}  // namespace
