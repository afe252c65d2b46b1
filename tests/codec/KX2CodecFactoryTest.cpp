// The codec factory's choices (implementation type, kind, output slot, an
// installed maker replacing and destroying a held codec) and the base
// metadata translator.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/KX2Codec.h"
#include "codec/KX2CodecFactory.h"
#include "codec/v4l2/KX2V4l2Decoder.h"
#include "codec/v4l2/KX2V4l2Encoder.h"

namespace {

using kx2::CodecImplType;
using kx2::ComponentKind;
using kx2::KX2Codec;
using kx2::KX2CodecFactory;
using kx2::KX2Status;

// A codec that only counts its destruction.
class CountingCodec : public KX2Codec {
  public:
    // Secure flag, MIME type, kind and handler are fixed, whatever the maker was asked for. The
    // counter behind `destroyed` is not owned and must outlive the codec.
    CountingCodec(const std::string& name, int* destroyed)
        : KX2Codec(name, "video/avc", ComponentKind::DECODER, false, nullptr),
          mDestroyed(destroyed) {}
    ~CountingCodec() override { ++*mDestroyed; }
    // This and the following overrides report success without touching their output arguments.
    KX2Status init() override { return kx2::KX2_OK; }
    KX2Status getCapabilities(std::shared_ptr<kx2::KX2CodecCapabilities>*) override {
        return kx2::KX2_OK;
    }
    KX2Status configure(const C2Param&) override { return kx2::KX2_OK; }
    KX2Status query(C2Param*) override { return kx2::KX2_OK; }
    KX2Status start(LinearPoolFactory, GraphicPoolFactory) override { return kx2::KX2_OK; }
    KX2Status stop() override { return kx2::KX2_OK; }
    KX2Status queueInputs(const std::list<std::shared_ptr<InputBufferPack>>&, ConfigErrorCallback,
                          uint32_t*) override {
        return kx2::KX2_OK;
    }
    KX2Status flush() override { return kx2::KX2_OK; }
    KX2Status drain() override { return kx2::KX2_OK; }
    KX2Status reconfigure(std::list<std::unique_ptr<C2Param>>) override { return kx2::KX2_OK; }
    KX2Status release() override { return kx2::KX2_OK; }

  private:
    int* mDestroyed;
};

// Installs a maker for the scope of a test.
class ScopedMaker {
  public:
    // SetCodecMaker returns the maker it replaces, which is kept here for the destructor to put
    // back.
    explicit ScopedMaker(KX2CodecFactory::CodecMaker maker)
        : mPrevious(KX2CodecFactory::SetCodecMaker(std::move(maker))) {}
    // Runs on an early return from a failed ASSERT too, so later tests get the previous maker. A
    // test declares its ScopedMaker after the locals its lambda captures by reference; the maker
    // is then removed before those locals die.
    ~ScopedMaker() { KX2CodecFactory::SetCodecMaker(std::move(mPrevious)); }

  private:
    KX2CodecFactory::CodecMaker mPrevious;
};

TEST(KX2CodecFactory, ChoosesByTypeAndKind) {
    int destroyed = 0;
    std::vector<std::string> asked;
    ScopedMaker maker([&](const std::string& name, const std::string& mime, ComponentKind kind,
                          bool secure, std::shared_ptr<kx2::EventHandler>) {
        asked.push_back(name + " " + mime + " " + kx2::Str(kind) + (secure ? " secure" : ""));
        return std::make_unique<CountingCodec>(name, &destroyed);
    });
    struct Case {
        const char* what;
        uint32_t type;
        ComponentKind kind;
        KX2Status status;
        bool made;
    };
    // KX2_OK alone does not mean that a codec exists: an unsupported kind or implementation type
    // also returns it and leaves the slot empty. A caller has to check the pointer as well.
    const Case cases[] = {
        {"decoder", 1, ComponentKind::DECODER, kx2::KX2_OK, true},
        {"encoder", 1, ComponentKind::ENCODER, kx2::KX2_OK, true},
        {"filter", 1, ComponentKind::FILTER, kx2::KX2_OK, false},
        {"other kind", 1, ComponentKind::OTHER, kx2::KX2_OK, false},
        {"other type", 2, ComponentKind::DECODER, kx2::KX2_OK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh, empty slot for each row, so a codec made for an earlier row cannot be mistaken
        // for this row's result.
        std::unique_ptr<KX2Codec> codec;
        EXPECT_EQ(KX2CodecFactory::CreateCodec(CodecImplType(c.type), "avcD_0", "video/avc", c.kind,
                                               true, nullptr, &codec),
                  c.status);
        EXPECT_EQ(codec != nullptr, c.made);
    }
    // Only the decoder and encoder rows reached the maker; the other three were turned away before
    // it was called.
    EXPECT_EQ(asked.size(), 2u);
    // A null slot is reported with the same status as a maker that returns nothing.
    EXPECT_EQ(KX2CodecFactory::CreateCodec(CodecImplType::V4L2, "x", "video/avc",
                                           ComponentKind::DECODER, false, nullptr, nullptr),
              kx2::KX2_NO_MEMORY);
    EXPECT_EQ(asked.size(), 2u);  // nothing made for a null slot
}

TEST(KX2CodecFactory, NewCodecReplacesAndDestroysTheHeldOne) {
    int destroyed = 0;
    ScopedMaker maker([&](const std::string& name, const std::string&, ComponentKind, bool,
                          std::shared_ptr<kx2::EventHandler>) {
        return std::make_unique<CountingCodec>(name, &destroyed);
    });
    std::unique_ptr<KX2Codec> codec;
    ASSERT_EQ(KX2CodecFactory::CreateCodec(CodecImplType::V4L2, "first", "video/avc",
                                           ComponentKind::DECODER, false, nullptr, &codec),
              kx2::KX2_OK);
    // The slot still holds "first". Storing "second" in it destroys the old codec, which takes the
    // count to 1 while the new one lives on.
    ASSERT_EQ(KX2CodecFactory::CreateCodec(CodecImplType::V4L2, "second", "video/avc",
                                           ComponentKind::DECODER, false, nullptr, &codec),
              kx2::KX2_OK);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(codec->name(), "second");
    codec.reset();
    EXPECT_EQ(destroyed, 2);
}

TEST(KX2CodecFactory, AFailingMakerMakesNothing) {
    int destroyed = 0;
    // Made directly, not through the factory, so the slot is occupied before the failing call.
    std::unique_ptr<KX2Codec> held = std::make_unique<CountingCodec>("held", &destroyed);
    {
        // The null result becomes an empty codec pointer. The inner scope puts the previous maker
        // back before the held codec is examined.
        ScopedMaker maker([](const std::string&, const std::string&, ComponentKind, bool,
                             std::shared_ptr<kx2::EventHandler>) { return nullptr; });
        EXPECT_EQ(KX2CodecFactory::CreateCodec(CodecImplType::V4L2, "avcE_0", "video/avc",
                                               ComponentKind::ENCODER, false, nullptr, &held),
                  kx2::KX2_NO_MEMORY);
    }
    // On failure the slot keeps its old codec: the factory replaces the held one only once it has
    // a new one.
    ASSERT_TRUE(held);
    EXPECT_EQ(held->name(), "held");
    EXPECT_EQ(destroyed, 0);
}

// No ScopedMaker is installed here, so the factory uses its own makers. The test therefore depends
// on the other tests having restored what they replaced.
TEST(KX2CodecFactory, BuiltInCodecsAreTheV4l2DecoderAndEncoder) {
    struct Case {
        ComponentKind kind;
        bool decoder;
        const char* node;
    };
    const Case cases[] = {{ComponentKind::DECODER, true, "/dev/video32"},
                          {ComponentKind::ENCODER, false, "/dev/video33"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(kx2::Str(c.kind));
        int destroyed = 0;
        // The slot is filled first, which shows that built-in codecs replace a held codec just as
        // an installed maker's do.
        std::unique_ptr<KX2Codec> codec = std::make_unique<CountingCodec>("held", &destroyed);
        ASSERT_EQ(KX2CodecFactory::CreateCodec(CodecImplType::V4L2, "avc_0", "video/avc", c.kind,
                                               true, nullptr, &codec),
                  kx2::KX2_OK);
        EXPECT_EQ(destroyed, 1);
        // Decoder and encoder share this base class, so the cast succeeds for both rows; the
        // decoder cast below tells them apart.
        auto* v4l2 = dynamic_cast<kx2::KX2V4l2Codec*>(codec.get());
        ASSERT_NE(v4l2, nullptr);
        EXPECT_EQ(dynamic_cast<kx2::KX2V4l2Decoder*>(codec.get()) != nullptr, c.decoder);
        EXPECT_EQ(codec->kind(), c.kind);
        EXPECT_EQ(codec->mime(), "video/avc");
        EXPECT_TRUE(codec->secure());
        EXPECT_EQ(v4l2->devicePath(), c.node);
        // Construction opens nothing.
        EXPECT_EQ(v4l2->driver()->driverFd(), -1);
        EXPECT_EQ(v4l2->driver()->pollFd(), -1);
    }
}

TEST(KX2Codec, BaseTranslatorWritesAndReadsNothing) {
    int destroyed = 0;
    CountingCodec codec("avcD_1", &destroyed);
    EXPECT_EQ(codec.name(), "avcD_1");
    EXPECT_EQ(codec.mime(), "video/avc");
    EXPECT_EQ(codec.kind(), ComponentKind::DECODER);
    EXPECT_FALSE(codec.handler());
    // Stays alive to the end of the test, so the translator compared with it last cannot simply
    // have reused its address.
    std::shared_ptr<kx2::KX2MetadataTranslator> t = codec.getMetadataTranslator();
    ASSERT_TRUE(t);
    // The first four bytes are 7 and the rest 0. A flatten that wrote from the start of the buffer
    // would change the byte checked below.
    uint8_t buffer[16] = {7, 7, 7, 7};
    // Holds one entry beforehand: flatten has to refuse without adding to the caller's list or
    // clearing it.
    std::vector<C2Param::Type> unhandled = {C2Param::Type(0x1809)};
    EXPECT_EQ(t->flatten(buffer, sizeof(buffer), {}, {}, &unhandled), kx2::KX2_CANNOT_DO);
    std::vector<std::shared_ptr<C2Info>> infos;
    std::vector<std::shared_ptr<C2InfoBuffer>> infoBuffers;
    // The buffer is non-null and 16 bytes long, but the base translator recognises no metadata in
    // it and leaves both output lists empty.
    EXPECT_EQ(t->extract(buffer, sizeof(buffer), nullptr, &infos, &infoBuffers),
              kx2::KX2_CORRUPTED);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(unhandled.size(), 1u);
    EXPECT_TRUE(infos.empty());
    EXPECT_TRUE(infoBuffers.empty());
    // Each call hands out a translator of its own.
    EXPECT_NE(codec.getMetadataTranslator(), t);
}

}  // namespace
