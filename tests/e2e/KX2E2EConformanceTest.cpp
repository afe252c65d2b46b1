// The store driven as a Codec2 framework and its conformance suites drive a
// vendor store: every listed component and interface by name, every published
// parameter read and written back, the lifecycle calls in allowed and refused
// orders, real streams through every decoder the way the framework feeds them
// (codec config first, flushes, drains, thumbnails, a size change) and raw
// frames through every encoder at the sizes such suites try. Only the public
// surface is used: the store, C2Component, C2ComponentInterface, works and a
// listener.
#include <C2Config.h>
#include <gralloc_priv.h>
#include <linux/videodev2.h>

#include <cstring>
#include <map>
#include <set>

#include "KX2E2ETestUtil.h"
#include "common/KX2TestPictures.h"
#include "params/KX2ConfigUtils.h"
#include "streams/KX2TestStreams.h"

namespace {

using kx2e2e::IndexOf;
using kx2e2e::RunningComponent;
using kx2sim::Node;
using kx2streams::StreamUnit;

constexpr uint32_t kEos = C2FrameData::FLAG_END_OF_STREAM;
constexpr uint32_t kCsd = C2FrameData::FLAG_CODEC_CONFIG;
// Real engines under a sanitizer on a loaded machine: generous, never timed.
constexpr uint32_t kWaitMs = 60000;

// Every status a Codec2 caller may be handed.
bool IsC2Status(int32_t s) {
    static const std::set<int32_t> kStatuses = {
        C2_OK,        C2_BAD_STATE, C2_NOT_FOUND, C2_BAD_INDEX, C2_BLOCKING,
        C2_NO_MEMORY, C2_REFUSED,   C2_CORRUPTED, C2_DUPLICATE, C2_NO_INIT,
        C2_BAD_VALUE, C2_OMITTED,   C2_CANNOT_DO, C2_TIMED_OUT};
    return kStatuses.count(s) != 0;
}

struct Row {
    const char* name;
    C2Component::kind_t kind;
    const char* mediaType;
};
const char kAvc[] = "video/avc";
const char kHevc[] = "video/hevc";
const char kVp8[] = "video/x-vnd.on2.vp8";
const char kVp9[] = "video/x-vnd.on2.vp9";
constexpr C2Component::kind_t kDec = C2Component::KIND_DECODER;
constexpr C2Component::kind_t kEnc = C2Component::KIND_ENCODER;
// What the store must list, in its order.
const Row kRows[] = {
    {"OMX.tarn.video.decoder.avc", kDec, kAvc},
    {"OMX.tarn.video.decoder.avc.secure", kDec, kAvc},
    {"OMX.tarn.video.decoder.hevc", kDec, kHevc},
    {"OMX.tarn.video.decoder.hevc.secure", kDec, kHevc},
    {"OMX.tarn.video.decoder.vp8", kDec, kVp8},
    {"OMX.tarn.video.decoder.vp9", kDec, kVp9},
    {"OMX.tarn.video.decoder.vp9.secure", kDec, kVp9},
    {"OMX.tarn.video.encoder.avc", kEnc, kAvc},
    {"OMX.tarn.video.encoder.hevc", kEnc, kHevc},
    {"OMX.tarn.video.encoder.vp8", kEnc, kVp8},
    {"c2.vor.avc.decoder", kDec, kAvc},
    {"c2.vor.avc.decoder.secure", kDec, kAvc},
    {"c2.vor.avc.encoder", kEnc, kAvc},
    {"c2.vor.hevc.decoder", kDec, kHevc},
    {"c2.vor.hevc.decoder.secure", kDec, kHevc},
    {"c2.vor.hevc.encoder", kEnc, kHevc},
    {"c2.vor.vp8.decoder", kDec, kVp8},
    {"c2.vor.vp8.encoder", kEnc, kVp8},
    {"c2.vor.vp9.decoder", kDec, kVp9},
    {"c2.vor.vp9.decoder.secure", kDec, kVp9},
};

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    std::string s = info.param.name;
    for (char& c : s) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return s;
}

std::shared_ptr<C2ComponentStore> Store() { return kx2::KX2ComponentStore::Get(); }

// A heap parameter of `index` read from `intf`, or null.
std::unique_ptr<C2Param> Query(C2ComponentInterface& intf, uint32_t index, c2_status_t* status) {
    std::vector<std::unique_ptr<C2Param>> heap;
    *status = intf.query_vb({}, {C2Param::Index(index)}, C2_MAY_BLOCK, &heap);
    if (heap.size() != 1 || !heap.front()) return nullptr;
    return std::move(heap.front());
}

std::vector<uint8_t> BytesOf(const C2Param& p) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&p);
    return std::vector<uint8_t>(b, b + p.size());
}

// ---- The store ---------------------------------------------------------------------

TEST(KX2E2EConformanceStore, ListsEveryComponentAndItsInterfaceAgreesWithTheTraits) {
    auto store = Store();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->getName(), "vor.c2.store");
    const auto traits = store->listComponents();
    ASSERT_EQ(traits.size(), std::size(kRows));
    for (size_t i = 0; i < traits.size(); ++i) {
        const Row& row = kRows[i];
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(traits[i]);
        EXPECT_EQ(traits[i]->name, row.name);
        EXPECT_EQ(traits[i]->domain, C2Component::DOMAIN_VIDEO);
        EXPECT_EQ(traits[i]->kind, row.kind);
        EXPECT_EQ(traits[i]->mediaType, row.mediaType);
        EXPECT_EQ(traits[i]->rank, 256u);
        EXPECT_TRUE(traits[i]->aliases.empty());

        std::shared_ptr<C2ComponentInterface> intf;
        ASSERT_EQ(store->createInterface(row.name, &intf), C2_OK);
        ASSERT_TRUE(intf);
        EXPECT_EQ(intf->getName(), row.name);
        std::shared_ptr<C2Component> comp;
        ASSERT_EQ(store->createComponent(row.name, &comp), C2_OK);
        ASSERT_TRUE(comp && comp->intf());
        EXPECT_EQ(comp->intf()->getName(), row.name);
        // The component and the interface take ids from one sequence.
        EXPECT_NE(comp->intf()->getId(), intf->getId());

        // Kind and domain, where published, say what the traits say.
        C2ComponentKindSetting kind;
        C2ComponentDomainSetting domain;
        std::vector<C2Param*> stack = {&kind, &domain};
        comp->intf()->query_vb(stack, {}, C2_MAY_BLOCK, nullptr);
        if (kind) {
            EXPECT_EQ(kind.value, row.kind);
        }
        if (domain) {
            EXPECT_EQ(domain.value, C2Component::DOMAIN_VIDEO);
        }
        // A coded media type, where published, is the traits' one.
        const uint32_t coded = row.kind == kDec
                                   ? uint32_t(C2PortMediaTypeSetting::input::PARAM_TYPE)
                                   : uint32_t(C2PortMediaTypeSetting::output::PARAM_TYPE);
        c2_status_t status;
        if (auto media = Query(*comp->intf(), coded, &status)) {
            const char* s = static_cast<const C2PortMediaTypeSetting*>(media.get())->m.value;
            EXPECT_EQ(std::string(s, strnlen(s, media->size() - sizeof(C2Param))), row.mediaType);
        }
    }
}

TEST(KX2E2EConformanceStore, UnknownNamesAreNotFoundAndLeaveTheOutputEmpty) {
    auto store = Store();
    ASSERT_TRUE(store);
    for (const char* name : {"", "c2.vor.avc.decoder.x", "C2.VOR.AVC.DECODER", "c2.vor.avc",
                             "c2.android.avc.decoder", "OMX.tarn.video.decoder.av1"}) {
        SCOPED_TRACE(name);
        std::shared_ptr<C2Component> comp;
        EXPECT_EQ(store->createComponent(name, &comp), C2_NOT_FOUND);
        EXPECT_FALSE(comp);
        std::shared_ptr<C2ComponentInterface> intf;
        EXPECT_EQ(store->createInterface(name, &intf), C2_NOT_FOUND);
        EXPECT_FALSE(intf);
    }
}

TEST(KX2E2EConformanceStore, StoreParametersReadWriteBackAndAnswerSupportedValues) {
    auto store = Store();
    ASSERT_TRUE(store);
    std::vector<std::shared_ptr<C2ParamDescriptor>> descs;
    ASSERT_EQ(store->querySupportedParams_nb(&descs), C2_OK);
    ASSERT_FALSE(descs.empty());
    for (const auto& desc : descs) {
        ASSERT_TRUE(desc);
        SCOPED_TRACE(desc->name());
        std::vector<std::unique_ptr<C2Param>> heap;
        ASSERT_EQ(store->query_sm({}, {desc->index()}, &heap), C2_OK);
        ASSERT_EQ(heap.size(), 1u);
        ASSERT_TRUE(heap.front());
        // The setters fill in what follows from the fields written; what
        // they made reads back and writes back unchanged.
        std::vector<std::unique_ptr<C2Param>> first, second;
        for (auto* out : {&first, &second}) {
            std::vector<std::unique_ptr<C2SettingResult>> failures;
            EXPECT_EQ(store->config_sm({heap.front().get()}, &failures), C2_OK);
            EXPECT_TRUE(failures.empty());
            ASSERT_EQ(store->query_sm({}, {desc->index()}, out), C2_OK);
            ASSERT_EQ(out->size(), 1u);
            heap.front() = C2Param::Copy(*out->front());
        }
        EXPECT_EQ(BytesOf(*second.front()), BytesOf(*first.front()));
    }
    // The ion usage's fields: each answers with a Codec2 status.
    C2StoreIonUsageInfo usage;
    std::vector<C2FieldSupportedValuesQuery> fields = {
        C2FieldSupportedValuesQuery::Possible(C2ParamField(&usage, &usage.usage)),
        C2FieldSupportedValuesQuery::Possible(C2ParamField(&usage, &usage.capacity)),
        C2FieldSupportedValuesQuery::Current(C2ParamField(&usage, &usage.minAlignment))};
    EXPECT_EQ(store->querySupportedValues_sm(fields), C2_OK);
    for (const auto& q : fields) EXPECT_EQ(q.status, C2_OK);
    // An unknown store index.
    std::vector<std::unique_ptr<C2Param>> heap;
    EXPECT_NE(store->query_sm({}, {C2Param::Index(0xE0007F00)}, &heap), C2_OK);
    EXPECT_TRUE(heap.empty());
}

// ---- Every component's parameters ----------------------------------------------------

class KX2E2EConformanceParams : public ::testing::TestWithParam<Row> {};

// The fields of a published parameter, from the store's reflector.
std::vector<C2FieldDescriptor> FieldsOf(uint32_t index) {
    std::vector<C2FieldDescriptor> out;
    auto reflector = Store()->getParamReflector();
    if (!reflector) return out;
    auto desc = reflector->describe(C2Param::CoreIndex(index & C2Param::CORE_INDEX_MASK));
    if (!desc) return out;
    for (const C2FieldDescriptor& f : *desc) out.push_back(f);
    return out;
}

TEST_P(KX2E2EConformanceParams, EveryPublishedParameterReadsBackWhatIsWrittenBack) {
    const Row& row = GetParam();
    std::shared_ptr<C2ComponentInterface> intf;
    ASSERT_EQ(Store()->createInterface(row.name, &intf), C2_OK);
    std::vector<std::shared_ptr<C2ParamDescriptor>> descs;
    ASSERT_EQ(intf->querySupportedParams_nb(&descs), C2_OK);
    ASSERT_FALSE(descs.empty());
    std::vector<std::string> unreadable;
    for (const auto& desc : descs) {
        ASSERT_TRUE(desc);
        const uint32_t index = uint32_t(desc->index());
        SCOPED_TRACE(desc->name() + " 0x" + [&] {
            char b[16];
            snprintf(b, sizeof(b), "%08X", index);
            return std::string(b);
        }());
        c2_status_t status;
        std::unique_ptr<C2Param> param = Query(*intf, index, &status);
        EXPECT_TRUE(IsC2Status(status)) << status;
        if (!param) {
            EXPECT_NE(status, C2_OK) << "nothing read, yet success";
            unreadable.push_back(desc->name());
            continue;
        }
        EXPECT_EQ(status, C2_OK);
        EXPECT_EQ(uint32_t(param->index()), index);
        const std::vector<uint8_t> before = BytesOf(*param);
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        status = intf->config_vb({param.get()}, C2_MAY_BLOCK, &failures);
        EXPECT_TRUE(IsC2Status(status)) << status;
        // The value read is a value the component takes.
        EXPECT_EQ(status, C2_OK);
        std::unique_ptr<C2Param> again = Query(*intf, index, &status);
        ASSERT_TRUE(again);
        EXPECT_EQ(BytesOf(*again), before) << "changed by writing it back";

        // Every field answers its supported values with a Codec2 status.
        for (const C2FieldDescriptor& f : FieldsOf(index)) {
            if (f.extent() != 1) continue;
            const C2ParamField field(index, uint32_t(sizeof(C2Param) + f.offset()),
                                     uint32_t(f.size()));
            std::vector<C2FieldSupportedValuesQuery> q = {
                C2FieldSupportedValuesQuery::Possible(field),
                C2FieldSupportedValuesQuery::Current(field)};
            const c2_status_t s = intf->querySupportedValues_vb(q, C2_MAY_BLOCK);
            EXPECT_TRUE(s == C2_OK || s == C2_BAD_INDEX) << f.name() << " " << s;
            for (const auto& one : q) EXPECT_TRUE(IsC2Status(one.status)) << f.name();
        }
    }
    // What a component publishes it can read.
    EXPECT_TRUE(unreadable.empty()) << ::testing::PrintToString(unreadable);
}

TEST_P(KX2E2EConformanceParams, UnknownIndicesAreBadIndexAndTheOthersStillApply) {
    const Row& row = GetParam();
    std::shared_ptr<C2ComponentInterface> intf;
    ASSERT_EQ(Store()->createInterface(row.name, &intf), C2_OK);
    // A stream parameter no table knows (core index 0x7F00).
    constexpr uint32_t kUnknown = 0xD2007F00;
    std::vector<std::unique_ptr<C2Param>> heap;
    EXPECT_EQ(intf->query_vb({}, {C2Param::Index(kUnknown)}, C2_MAY_BLOCK, &heap), C2_BAD_INDEX);
    EXPECT_TRUE(heap.empty());

    C2StreamPictureSizeInfo::output bogus(0u, 16, 16);
    // Rewrite the index to the unknown one: same layout, no owner.
    *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&bogus) + 4) = kUnknown;
    C2StreamBitrateInfo::output bitrate(0u, 0);
    c2_status_t status;
    auto current = Query(*intf, bitrate.index(), &status);
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    EXPECT_EQ(intf->config_vb({&bogus}, C2_MAY_BLOCK, &failures), C2_BAD_INDEX);
    if (current) {
        C2StreamBitrateInfo::output next(0u, 384000);
        failures.clear();
        EXPECT_EQ(intf->config_vb({&bogus, &next}, C2_MAY_BLOCK, &failures), C2_BAD_INDEX);
        auto after = Query(*intf, bitrate.index(), &status);
        ASSERT_TRUE(after);
        EXPECT_EQ(static_cast<C2StreamBitrateInfo::output*>(after.get())->value, 384000u);
    }
}

TEST_P(KX2E2EConformanceParams, ValuesAboveTheirRangeAreRefusedWholeIfAtAll) {
    const Row& row = GetParam();
    std::shared_ptr<C2ComponentInterface> intf;
    ASSERT_EQ(Store()->createInterface(row.name, &intf), C2_OK);
    std::vector<std::shared_ptr<C2ParamDescriptor>> descs;
    ASSERT_EQ(intf->querySupportedParams_nb(&descs), C2_OK);
    size_t tried = 0;
    for (const auto& desc : descs) {
        if (desc->isReadOnly()) continue;
        const uint32_t index = uint32_t(desc->index());
        for (const C2FieldDescriptor& f : FieldsOf(index)) {
            if (f.extent() != 1 ||
                (f.type() != C2FieldDescriptor::UINT32 && f.type() != C2FieldDescriptor::INT32)) {
                continue;
            }
            const uint32_t offset = uint32_t(sizeof(C2Param) + f.offset());
            std::vector<C2FieldSupportedValuesQuery> q = {
                C2FieldSupportedValuesQuery::Current(C2ParamField(index, offset, 4))};
            if (intf->querySupportedValues_vb(q, C2_MAY_BLOCK) != C2_OK ||
                q[0].values.type != C2FieldSupportedValues::RANGE) {
                continue;
            }
            const bool isSigned = f.type() == C2FieldDescriptor::INT32;
            const int64_t max =
                isSigned ? int64_t(q[0].values.range.max.i32) : int64_t(q[0].values.range.max.u32);
            const int64_t limit = isSigned ? INT32_MAX : UINT32_MAX;
            if (max >= limit) continue;
            c2_status_t status;
            std::unique_ptr<C2Param> param = Query(*intf, index, &status);
            if (!param || param->size() < offset + 4) continue;
            SCOPED_TRACE(desc->name() + "." + f.name() + " above " + std::to_string(max));
            const std::vector<uint8_t> before = BytesOf(*param);
            const uint32_t above = uint32_t(max + 1);
            memcpy(reinterpret_cast<uint8_t*>(param.get()) + offset, &above, 4);
            std::vector<std::unique_ptr<C2SettingResult>> failures;
            const c2_status_t configured = intf->config_vb({param.get()}, C2_MAY_BLOCK, &failures);
            EXPECT_TRUE(IsC2Status(configured)) << configured;
            std::unique_ptr<C2Param> again = Query(*intf, index, &status);
            ASSERT_TRUE(again);
            // Values are not checked against their ranges, and the rules may
            // fold one into others; a refused one leaves the old value.
            if (configured != C2_OK) {
                EXPECT_EQ(BytesOf(*again), before) << "a refused value was kept";
            }
            ++tried;
        }
    }
    // Encoders publish bounded controls (rate, quality, periods).
    if (row.kind == kEnc) {
        EXPECT_GT(tried, 0u) << "no bounded field";
    }
}

INSTANTIATE_TEST_SUITE_P(Components, KX2E2EConformanceParams, ::testing::ValuesIn(kRows), RowName);

// ---- Lifecycle ------------------------------------------------------------------------

class KX2E2EConformanceLifecycle : public ::testing::TestWithParam<Row> {};

std::list<std::unique_ptr<C2Work>> OneEmptyEos() {
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(kx2e2e::MakeWork(0, {}, kEos));
    return works;
}

TEST_P(KX2E2EConformanceLifecycle, EveryOrderOfCallsGetsItsStatus) {
    const Row& row = GetParam();
    std::shared_ptr<C2Component> comp;
    ASSERT_EQ(Store()->createComponent(row.name, &comp), C2_OK);
    auto listener = std::make_shared<kx2e2e::Listener>();
    std::list<std::unique_ptr<C2Work>> flushed;

    // Refused while stopped.
    EXPECT_EQ(comp->stop(), C2_BAD_STATE);
    EXPECT_EQ(comp->reset(), C2_OK);
    EXPECT_EQ(comp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed), C2_BAD_STATE);
    EXPECT_EQ(comp->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS), C2_BAD_STATE);
    auto works = OneEmptyEos();
    EXPECT_EQ(comp->queue_nb(&works), C2_BAD_STATE);
    EXPECT_EQ(works.size(), 1u);
    EXPECT_EQ(comp->setListener_vb(listener, C2_MAY_BLOCK), C2_OK);

    // Started: a second start, a new listener and release are refused.
    ASSERT_EQ(comp->start(), C2_OK);
    EXPECT_EQ(comp->start(), C2_BAD_STATE);
    EXPECT_EQ(comp->setListener_vb(std::make_shared<kx2e2e::Listener>(), C2_MAY_BLOCK),
              C2_BAD_STATE);
    EXPECT_EQ(comp->release(), C2_BAD_STATE);
    EXPECT_EQ(comp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed), C2_OK);
    EXPECT_TRUE(flushed.empty());
    EXPECT_EQ(comp->announce_nb({}), C2_OMITTED);

    // Start and stop again and again, by stop and by reset.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(comp->stop(), C2_OK);
        EXPECT_EQ(comp->stop(), C2_BAD_STATE);
        ASSERT_EQ(comp->start(), C2_OK);
        EXPECT_EQ(comp->reset(), C2_OK);
        EXPECT_EQ(comp->reset(), C2_OK);
        ASSERT_EQ(comp->start(), C2_OK);
    }
    // An empty end of stream comes back on the last started session.
    works = OneEmptyEos();
    EXPECT_EQ(comp->queue_nb(&works), C2_OK);
    EXPECT_TRUE(works.empty());
    ASSERT_TRUE(listener->waitForWorks(1, kWaitMs));
    EXPECT_EQ(comp->stop(), C2_OK);
    auto done = listener->take();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(kx2e2e::IsEos(*done.front()));
    EXPECT_EQ(done.front()->result, C2_OK);

    // Released: every call is refused with a Codec2 status.
    EXPECT_EQ(comp->release(), C2_OK);
    EXPECT_EQ(comp->release(), C2_DUPLICATE);
    EXPECT_EQ(comp->start(), C2_BAD_STATE);
    EXPECT_EQ(comp->stop(), C2_BAD_STATE);
    EXPECT_EQ(comp->reset(), C2_BAD_STATE);
    EXPECT_EQ(comp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed), C2_BAD_STATE);
    EXPECT_EQ(comp->drain_nb(C2Component::DRAIN_COMPONENT_NO_EOS), C2_BAD_STATE);
    works = OneEmptyEos();
    EXPECT_EQ(comp->queue_nb(&works), C2_BAD_STATE);
    EXPECT_EQ(comp->setListener_vb(nullptr, C2_MAY_BLOCK), C2_BAD_STATE);
    ASSERT_TRUE(comp->intf());
    EXPECT_EQ(comp->intf()->getName(), row.name);
    std::weak_ptr<C2Component> weak = comp;
    comp.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(listener->take().empty());
}

INSTANTIATE_TEST_SUITE_P(Components, KX2E2EConformanceLifecycle, ::testing::ValuesIn(kRows),
                         RowName);

// ---- Decoders with real streams ------------------------------------------------------

struct DecStream {
    const char* name;
    const char* component;
    const char* file;
    const char* decoder;  // libavcodec's
};
const DecStream kDecStreams[] = {
    {"avc", "c2.vor.avc.decoder", "avc_176x144.h264", "h264"},
    {"hevc", "c2.vor.hevc.decoder", "hevc_176x144.hevc", "hevc"},
    {"vp8", "c2.vor.vp8.decoder", "vp8_176x144.ivf", "vp8"},
    {"vp9", "c2.vor.vp9.decoder", "vp9_176x144.ivf", "vp9"},
};

// Start codes and NAL types of an Annex B unit.
struct Nal {
    size_t begin, end;  // with its start code
    uint32_t type;
};
std::vector<Nal> SplitNals(const std::vector<uint8_t>& b, bool hevc) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            starts.push_back(i > 0 && b[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<Nal> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t begin = starts[k];
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
        size_t h = begin;
        while (h < end && b[h] == 0) ++h;
        ++h;  // the 1
        if (h >= end) continue;
        out.push_back({begin, end, hevc ? uint32_t(b[h] >> 1) & 0x3F : uint32_t(b[h]) & 0x1F});
    }
    return out;
}

bool IsParameterSet(uint32_t type, bool hevc) {
    return hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
}

// A stream as a framework's extractor hands it over: the parameter sets of
// the first unit as the codec config, and the access units without them.
struct FedStream {
    std::vector<uint8_t> csd;  // empty for VP8 and VP9
    std::vector<std::vector<uint8_t>> units;
    std::vector<kx2streams::Reference> refs;  // per unit
};

FedStream Feed(const DecStream& s) {
    FedStream f;
    const std::vector<StreamUnit> units = kx2streams::ReadStream(s.file);
    f.refs = kx2streams::DecodeReference(s.decoder, units);
    const bool annexB = s.decoder[0] == 'h';
    const bool hevc = std::string(s.decoder) == "hevc";
    for (size_t i = 0; i < units.size(); ++i) {
        const std::vector<uint8_t>& b = units[i].bytes;
        if (!annexB) {
            f.units.push_back(b);
            continue;
        }
        std::vector<uint8_t> au;
        for (const Nal& n : SplitNals(b, hevc)) {
            const bool ps = IsParameterSet(n.type, hevc);
            if (ps && i == 0) f.csd.insert(f.csd.end(), b.begin() + n.begin, b.begin() + n.end);
            // Later units keep theirs, as a stream with repeated headers does.
            if (!ps || i != 0) au.insert(au.end(), b.begin() + n.begin, b.begin() + n.end);
        }
        f.units.push_back(au);
    }
    return f;
}

// Sync frames of the stream, by unit.
std::vector<size_t> SyncUnits(const FedStream& f) {
    std::vector<size_t> out;
    for (size_t i = 0; i < f.refs.size(); ++i) {
        if (f.refs[i].keyFrame) out.push_back(i);
    }
    return out;
}

// Works as they came back, by frame index; indices seen twice are counted.
// An encoder's codec config comes as a copy of the first frame's work; it
// is kept apart.
struct Back {
    std::map<uint64_t, std::unique_ptr<C2Work>> works;
    std::vector<std::unique_ptr<C2Work>> configs;
    std::vector<uint64_t> duplicates;
    std::vector<uint64_t> order;  // without the codec configs
    size_t configsFirst = 0;      // codec configs before any other work
    void add(std::list<std::unique_ptr<C2Work>> list) {
        for (auto& w : list) {
            const C2Worklet* worklet = kx2e2e::FirstWorklet(*w);
            if (worklet && worklet->output.buffers.size() == 1 &&
                (worklet->output.flags & C2FrameData::FLAG_CODEC_CONFIG)) {
                configsFirst += order.empty();
                configs.push_back(std::move(w));
                continue;
            }
            const uint64_t i = IndexOf(*w);
            order.push_back(i);
            if (!works.emplace(i, std::move(w)).second) duplicates.push_back(i);
        }
    }
    const C2Work* get(uint64_t i) const {
        auto it = works.find(i);
        return it == works.end() ? nullptr : it->second.get();
    }
    size_t eosCount() const {
        size_t n = 0;
        for (const auto& [i, w] : works) n += kx2e2e::IsEos(*w);
        return n;
    }
};

const C2Buffer* OutputOf(const C2Work& w) {
    const C2Worklet* worklet = kx2e2e::FirstWorklet(w);
    if (!worklet || worklet->output.buffers.empty()) return nullptr;
    return worklet->output.buffers.front().get();
}

class Decoder {
  public:
    explicit Decoder(const DecStream& s) : mStream(s), mFed(Feed(s)) {}
    bool make() { return mC.make(mStream.component, Node::kDecoder); }
    const FedStream& fed() const { return mFed; }
    RunningComponent& c() { return mC; }

    void queue(uint64_t index, const std::vector<uint8_t>& bytes, uint32_t flags = 0) {
        ASSERT_EQ(mC.queue(kx2e2e::MakeWork(index, bytes, flags)), C2_OK);
        ++mQueued;
    }
    void queueCsd(uint64_t index) {
        if (!mFed.csd.empty()) queue(index, mFed.csd, kCsd);
    }
    // Units [from, to) as works `first`...; at most 8 in flight, as a client
    // with a few input buffers.
    void queueUnits(size_t from, size_t to, uint64_t first, uint32_t lastFlags = 0) {
        for (size_t u = from; u < to; ++u) {
            ASSERT_TRUE(kx2e2e::WaitUntil(
                [&] { return mQueued < mC.listener->count() + mTaken + 8; }, kWaitMs))
                << "works stopped coming back";
            queue(first + (u - from), mFed.units[u], u + 1 == to ? lastFlags : 0);
        }
    }
    // Everything queued is back.
    void waitAll() {
        ASSERT_TRUE(mC.listener->waitForWorks(mQueued - mTaken, kWaitMs))
            << mC.listener->count() + mTaken << " of " << mQueued;
    }
    void collect(Back* back) {
        auto list = mC.listener->take();
        mTaken += list.size();
        note(list);
        back->add(std::move(list));
    }
    void flushInto(Back* back) {
        std::list<std::unique_ptr<C2Work>> flushed;
        ASSERT_EQ(mC.comp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed), C2_OK);
        mTaken += flushed.size();
        note(flushed);
        back->add(std::move(flushed));
    }
    // Indices that came back more than once over the whole run.
    std::vector<uint64_t> returnedTwice() const { return mTwice; }
    size_t queued() const { return mQueued; }

  private:
    const DecStream mStream;
    const FedStream mFed;
    RunningComponent mC;
    size_t mQueued = 0;
    size_t mTaken = 0;
    std::set<uint64_t> mSeen;
    std::vector<uint64_t> mTwice;

    void note(const std::list<std::unique_ptr<C2Work>>& list) {
        for (const auto& w : list) {
            if (!mSeen.insert(IndexOf(*w)).second) mTwice.push_back(IndexOf(*w));
        }
    }
};

void ExpectPictureOf(const C2Work* w, const kx2streams::Reference& ref) {
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->result, C2_OK);
    const C2Buffer* out = OutputOf(*w);
    ASSERT_EQ(out != nullptr, ref.picture);
    if (!out) return;
    kx2streams::Picture got;
    std::string error;
    ASSERT_TRUE(kx2streams::ReadPicture(*out, &got, &error)) << error;
    EXPECT_EQ(got.width, ref.shown.width);
    EXPECT_EQ(got.height, ref.shown.height);
    EXPECT_EQ(got.planes, ref.shown.planes);
    // The crop the client shows is the picture's.
    auto blocks = out->data().graphicBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks.front().crop().width, ref.shown.width);
    EXPECT_EQ(blocks.front().crop().height, ref.shown.height);
    // Color aspects go with every picture.
    EXPECT_TRUE(kx2e2e::InfoOf(*out, C2StreamColorAspectsInfo::CORE_INDEX));
}

class KX2E2EConformanceDecode : public ::testing::TestWithParam<DecStream> {};

std::string DecName(const ::testing::TestParamInfo<DecStream>& info) { return info.param.name; }

// The codec config first, then every unit; the end of stream on an empty
// work after them or on the last unit; an empty work without flags in the
// middle.
TEST_P(KX2E2EConformanceDecode, CodecConfigThenEveryUnitWithEitherEndOfStream) {
    for (const bool eosOnLast : {false, true}) {
        SCOPED_TRACE(eosOnLast ? "end of stream on the last unit" : "empty end-of-stream work");
        Decoder d(GetParam());
        const FedStream& f = d.fed();
        ASSERT_FALSE(f.units.empty());
        ASSERT_TRUE(d.make());
        const bool csd = !f.csd.empty();
        d.queueCsd(0);
        const uint64_t base = csd ? 1 : 0;
        const size_t half = f.units.size() / 2;
        d.queueUnits(0, half, base);
        // An empty work with no flags in mid stream: it comes back with no picture.
        const uint64_t emptyIndex = 1000;
        d.queue(emptyIndex, {});
        d.queueUnits(half, f.units.size(), base + half, eosOnLast ? kEos : 0);
        const uint64_t eosIndex = base + f.units.size();
        if (!eosOnLast) d.queue(eosIndex, {}, kEos);
        d.waitAll();
        Back back;
        d.collect(&back);
        EXPECT_EQ(d.c().comp->stop(), C2_OK);
        d.collect(&back);
        EXPECT_TRUE(back.duplicates.empty()) << ::testing::PrintToString(back.duplicates);
        EXPECT_EQ(back.works.size(), d.queued());
        EXPECT_EQ(back.eosCount(), 1u);
        if (csd) {
            const C2Work* w = back.get(0);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->result, C2_OK);
            EXPECT_EQ(OutputOf(*w), nullptr);
        }
        const C2Work* empty = back.get(emptyIndex);
        ASSERT_NE(empty, nullptr);
        EXPECT_TRUE(IsC2Status(empty->result));
        EXPECT_EQ(OutputOf(*empty), nullptr);
        for (size_t u = 0; u < f.units.size(); ++u) {
            SCOPED_TRACE("unit " + std::to_string(u));
            ExpectPictureOf(back.get(base + u), f.refs[u]);
        }
        const C2Work* last = back.get(eosOnLast ? base + f.units.size() - 1 : eosIndex);
        ASSERT_NE(last, nullptr);
        EXPECT_TRUE(kx2e2e::IsEos(*last));
        // The end of stream is the last work to come back.
        EXPECT_EQ(back.order.back(), IndexOf(*last));
    }
}

// A thumbnail: codec config and one sync frame carrying the end of stream;
// an empty end of stream alone right after start.
TEST_P(KX2E2EConformanceDecode, ThumbnailAndAnEndOfStreamAloneComeBack) {
    Decoder d(GetParam());
    const FedStream& f = d.fed();
    ASSERT_TRUE(d.make());
    d.queue(0, {}, kEos);
    d.waitAll();
    Back alone;
    d.collect(&alone);
    ASSERT_EQ(alone.works.size(), 1u);
    EXPECT_TRUE(kx2e2e::IsEos(*alone.get(0)));
    EXPECT_EQ(alone.get(0)->result, C2_OK);
    EXPECT_EQ(d.c().comp->stop(), C2_OK);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(d.c().comp->start(), C2_OK);
        d.queueCsd(1);
        d.queue(2, f.units[0], kEos);
        d.waitAll();
        Back back;
        d.collect(&back);
        EXPECT_EQ(d.c().comp->stop(), C2_OK);
        d.collect(&back);
        EXPECT_TRUE(back.duplicates.empty());
        const C2Work* thumb = back.get(2);
        ASSERT_NE(thumb, nullptr);
        EXPECT_TRUE(kx2e2e::IsEos(*thumb));
        ExpectPictureOf(thumb, f.refs[0]);
    }
}

// Flush mid stream: every work comes back once, from the flush or the
// listener; the decode resumes from the next sync frame with the codec
// config sent again. A flush right after start hands back nothing.
TEST_P(KX2E2EConformanceDecode, FlushMidStreamAndResumeFromTheNextSyncFrame) {
    Decoder d(GetParam());
    const FedStream& f = d.fed();
    const std::vector<size_t> syncs = SyncUnits(f);
    ASSERT_GE(syncs.size(), 3u);
    ASSERT_TRUE(d.make());
    Back back;
    d.flushInto(&back);
    EXPECT_TRUE(back.works.empty());

    d.queueCsd(0);
    const size_t stopAt = syncs[1] + 3;
    d.queueUnits(0, stopAt, 1);
    d.flushInto(&back);
    // Flushed works whose inputs the codec still held arrive afterwards.
    ASSERT_TRUE(kx2e2e::WaitUntil(
        [&] { return back.works.size() + d.c().listener->count() >= d.queued(); }, kWaitMs))
        << back.works.size() + d.c().listener->count() << " of " << d.queued();
    d.collect(&back);
    EXPECT_EQ(back.works.size(), d.queued());
    EXPECT_TRUE(back.duplicates.empty()) << ::testing::PrintToString(back.duplicates);
    for (const auto& [i, w] : back.works) EXPECT_TRUE(IsC2Status(w->result));

    const size_t resume = syncs[2];
    const uint64_t base = 100;
    d.queueCsd(base - 1);
    d.queueUnits(resume, f.units.size(), base, kEos);
    d.waitAll();
    Back after;
    d.collect(&after);
    EXPECT_EQ(d.c().comp->stop(), C2_OK);
    d.collect(&after);
    EXPECT_TRUE(after.duplicates.empty());
    EXPECT_EQ(after.eosCount(), 1u);
    for (size_t u = resume; u < f.units.size(); ++u) {
        SCOPED_TRACE("unit " + std::to_string(u));
        ExpectPictureOf(after.get(base + (u - resume)), f.refs[u]);
    }
}

// Drain with and without an end of stream: every work queued before comes
// back, and the decode goes on after it.
TEST_P(KX2E2EConformanceDecode, DrainReturnsEveryWorkAndTheDecodeGoesOn) {
    for (const auto mode :
         {C2Component::DRAIN_COMPONENT_WITH_EOS, C2Component::DRAIN_COMPONENT_NO_EOS}) {
        SCOPED_TRACE(mode == C2Component::DRAIN_COMPONENT_WITH_EOS ? "with eos" : "no eos");
        Decoder d(GetParam());
        const FedStream& f = d.fed();
        const std::vector<size_t> syncs = SyncUnits(f);
        ASSERT_GE(syncs.size(), 2u);
        ASSERT_TRUE(d.make());
        d.queueCsd(0);
        d.queueUnits(0, syncs[1], 1);
        EXPECT_EQ(d.c().comp->drain_nb(mode), C2_OK);
        d.waitAll();
        Back back;
        d.collect(&back);
        EXPECT_EQ(back.works.size(), d.queued());
        for (size_t u = 0; u < syncs[1]; ++u) ExpectPictureOf(back.get(1 + u), f.refs[u]);

        d.queueUnits(syncs[1], f.units.size(), 1 + syncs[1], kEos);
        d.waitAll();
        d.collect(&back);
        EXPECT_EQ(d.c().comp->stop(), C2_OK);
        d.collect(&back);
        EXPECT_TRUE(back.duplicates.empty());
        EXPECT_EQ(back.works.size(), d.queued());
        for (size_t u = syncs[1]; u < f.units.size(); ++u) {
            SCOPED_TRACE("unit " + std::to_string(u));
            ExpectPictureOf(back.get(1 + u), f.refs[u]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, KX2E2EConformanceDecode, ::testing::ValuesIn(kDecStreams),
                         DecName);

// A stream that changes size at a sync frame: every picture at its size, its
// crop with it.
TEST(KX2E2EConformanceAdaptive, APictureSizeChangeMidStreamKeepsEveryWork) {
    const DecStream s{"avc", "c2.vor.avc.decoder", "avc_640x360_then_176x144.h264", "h264"};
    Decoder d(s);
    const FedStream& f = d.fed();
    ASSERT_TRUE(d.make());
    d.queueCsd(0);
    d.queueUnits(0, f.units.size(), 1, kEos);
    d.waitAll();
    Back back;
    d.collect(&back);
    EXPECT_EQ(d.c().comp->stop(), C2_OK);
    d.collect(&back);
    EXPECT_TRUE(back.duplicates.empty());
    EXPECT_EQ(back.works.size(), d.queued());
    EXPECT_EQ(back.eosCount(), 1u);
    for (size_t u = 0; u < f.units.size(); ++u) {
        SCOPED_TRACE("unit " + std::to_string(u));
        ExpectPictureOf(back.get(1 + u), f.refs[u]);
    }
}

// ---- Encoders -------------------------------------------------------------------------

struct EncCodec {
    const char* name;
    const char* component;
    bool parameterSets;
};
const EncCodec kEncCodecs[] = {
    {"avc", "c2.vor.avc.encoder", true},
    {"hevc", "c2.vor.hevc.encoder", true},
    {"vp8", "c2.vor.vp8.encoder", false},
};

class Encoder {
  public:
    explicit Encoder(const EncCodec& codec) : mCodec(codec) {}
    ~Encoder() {
        if (mComp) mComp->release();
    }
    bool create() {
        return Store()->createComponent(mCodec.component, &mComp) == C2_OK && mComp &&
               mComp->setListener_vb(mListener, C2_MAY_BLOCK) == C2_OK;
    }
    c2_status_t config(std::vector<C2Param*> params) {
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        return mComp->intf()->config_vb(params, C2_MAY_BLOCK, &failures);
    }
    C2Component& comp() { return *mComp; }
    C2ComponentInterface& intf() { return *mComp->intf(); }
    void queueFrame(uint64_t index, uint32_t w, uint32_t h, uint32_t flags = 0) {
        auto work = kx2e2e::MakeFrameWork(index, w, h, flags);
        ASSERT_FALSE(work->input.buffers.empty());
        auto blocks = work->input.buffers.front()->data().graphicBlocks();
        ASSERT_EQ(blocks.size(), 1u);
        (void)blocks;
        queue(std::move(work));
    }
    void queue(std::unique_ptr<C2Work> work) {
        std::list<std::unique_ptr<C2Work>> works;
        works.push_back(std::move(work));
        ASSERT_EQ(mComp->queue_nb(&works), C2_OK);
        ++mQueued;
    }
    void waitAll() {
        ASSERT_TRUE(mListener->waitForWorks(mQueued - mTaken, kWaitMs))
            << mListener->count() + mTaken << " of " << mQueued;
    }
    void collect(Back* back) {
        auto list = mListener->take();
        mTaken += list.size();
        back->add(std::move(list));
    }
    void flushInto(Back* back) {
        std::list<std::unique_ptr<C2Work>> flushed;
        ASSERT_EQ(mComp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed), C2_OK);
        mTaken += flushed.size();
        back->add(std::move(flushed));
    }
    size_t queued() const { return mQueued; }
    size_t returned() { return mListener->count() + mTaken; }
    // Collects until a work with the end of stream is there.
    void collectUntilEos(Back* back) {
        ASSERT_TRUE(kx2e2e::WaitUntil(
            [&] {
                collect(back);
                return back->eosCount() > 0;
            },
            kWaitMs))
            << "no end of stream came back";
    }
    std::vector<uint32_t> errors() { return mListener->errors(); }

  private:
    const EncCodec mCodec;
    std::shared_ptr<C2Component> mComp;
    std::shared_ptr<kx2e2e::Listener> mListener = std::make_shared<kx2e2e::Listener>();
    size_t mQueued = 0;
    size_t mTaken = 0;
};

// The bitstream bytes of a returned work.
size_t OutputBytes(const C2Work& w) {
    const C2Buffer* out = OutputOf(w);
    if (!out) return 0;
    auto blocks = out->data().linearBlocks();
    return blocks.empty() ? 0 : blocks.front().size();
}

class KX2E2EConformanceEncode : public ::testing::TestWithParam<EncCodec> {};

std::string EncName(const ::testing::TestParamInfo<EncCodec>& info) { return info.param.name; }

// Rate, frame rate and sync-frame period before start, a sync-frame request
// and a new rate while running; both ends of stream.
TEST_P(KX2E2EConformanceEncode, ControlsBeforeAndWhileRunningAndEitherEndOfStream) {
    const EncCodec& codec = GetParam();
    constexpr uint32_t kW = 176, kH = 144;
    for (const bool eosOnLast : {false, true}) {
        SCOPED_TRACE(eosOnLast ? "end of stream on the last frame" : "empty end-of-stream work");
        Encoder e(codec);
        ASSERT_TRUE(e.create());
        C2StreamPictureSizeInfo::input size(0u, kW, kH);
        C2StreamBitrateInfo::output bitrate(0u, 256000);
        C2StreamFrameRateInfo::output rate(0u, 30.0f);
        kx2::C2StreamVideoIFramePeriodTuning::output period(0u);
        period.intraPeriod = 5;
        C2PrependHeaderModeSetting prepend(C2_FALSE);
        ASSERT_EQ(e.config({&size, &bitrate, &rate, &period, &prepend}), C2_OK);
        C2StreamFrameRateInfo::output rateBack(0u, 0.0f);
        C2StreamBitrateInfo::output bitrateBack(0u, 0);
        ASSERT_EQ(e.intf().query_vb({&rateBack, &bitrateBack}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
        EXPECT_EQ(rateBack.value, 30.0f);
        EXPECT_EQ(bitrateBack.value, 256000u);
        ASSERT_EQ(e.comp().start(), C2_OK);
        for (uint64_t i = 0; i < 6; ++i) e.queueFrame(i, kW, kH);
        ASSERT_TRUE(kx2e2e::WaitUntil([&] { return e.returned() >= 6; }, kWaitMs));
        C2StreamRequestSyncFrameTuning::output request(0u, C2_TRUE);
        C2StreamBitrateInfo::output lower(0u, 128000);
        EXPECT_EQ(e.config({&request, &lower}), C2_OK);
        for (uint64_t i = 6; i < 12; ++i) e.queueFrame(i, kW, kH, eosOnLast && i == 11 ? kEos : 0);
        if (!eosOnLast) e.queue(kx2e2e::MakeWork(12, {}, kEos));
        // Codec config comes back as a work of its own for AVC and HEVC.
        Back back;
        e.collectUntilEos(&back);
        EXPECT_EQ(e.comp().stop(), C2_OK);
        e.collect(&back);
        EXPECT_TRUE(back.duplicates.empty());
        // The parameter sets once, ahead of every frame.
        EXPECT_EQ(back.configs.size(), codec.parameterSets ? 1u : 0u);
        EXPECT_EQ(back.configsFirst, back.configs.size());
        EXPECT_EQ(back.eosCount(), 1u);
        for (uint64_t i = 0; i < 12; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            const C2Work* w = back.get(i);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->result, C2_OK);
        }
        const C2Work* last = back.get(eosOnLast ? 11 : 12);
        ASSERT_NE(last, nullptr);
        EXPECT_TRUE(kx2e2e::IsEos(*last));
    }
}

// A work with no buffer and no flags, and one with an empty buffer list,
// come back and the session goes on; a flush mid stream returns every work
// once.
TEST_P(KX2E2EConformanceEncode, EmptyWorksAndAFlushMidStream) {
    const EncCodec& codec = GetParam();
    constexpr uint32_t kW = 176, kH = 144;
    Encoder e(codec);
    ASSERT_TRUE(e.create());
    C2StreamPictureSizeInfo::input size(0u, kW, kH);
    ASSERT_EQ(e.config({&size}), C2_OK);
    ASSERT_EQ(e.comp().start(), C2_OK);
    for (uint64_t i = 0; i < 3; ++i) e.queueFrame(i, kW, kH);
    e.queue(kx2e2e::MakeWork(3, {}));  // no buffer, no flags
    auto nullBuffer = kx2e2e::MakeWork(4, {});
    nullBuffer->input.buffers.push_back(nullptr);
    e.queue(std::move(nullBuffer));
    for (uint64_t i = 5; i < 10; ++i) e.queueFrame(i, kW, kH);
    Back back;
    e.flushInto(&back);
    ASSERT_TRUE(kx2e2e::WaitUntil(
        [&] {
            e.collect(&back);
            return back.works.size() >= e.queued();
        },
        kWaitMs))
        << back.works.size() << " of " << e.queued();
    EXPECT_TRUE(back.duplicates.empty()) << ::testing::PrintToString(back.duplicates);
    for (uint64_t i = 0; i < 10; ++i) {
        const C2Work* w = back.get(i);
        ASSERT_NE(w, nullptr) << i;
        EXPECT_TRUE(IsC2Status(w->result)) << i;
    }
    EXPECT_EQ(OutputOf(*back.get(3)), nullptr);
    EXPECT_EQ(OutputOf(*back.get(4)), nullptr);

    // And the session goes on.
    for (uint64_t i = 10; i < 14; ++i) e.queueFrame(i, kW, kH, i == 13 ? kEos : 0);
    Back after;
    e.collectUntilEos(&after);
    EXPECT_EQ(e.comp().stop(), C2_OK);
    e.collect(&after);
    EXPECT_TRUE(after.duplicates.empty());
    for (uint64_t i = 10; i < 14; ++i) {
        const C2Work* w = after.get(i);
        ASSERT_NE(w, nullptr) << i;
        EXPECT_EQ(w->result, C2_OK) << i;
        EXPECT_GT(OutputBytes(*w), 0u) << i;
    }
    EXPECT_TRUE(kx2e2e::IsEos(*after.get(13)));
}

INSTANTIATE_TEST_SUITE_P(Codecs, KX2E2EConformanceEncode, ::testing::ValuesIn(kEncCodecs), EncName);

// Sizes conformance suites try: the configuration is refused with a failure,
// or the encode runs and every work comes back.
struct EncSize {
    EncCodec codec;
    uint32_t w, h;
};
std::vector<EncSize> EncSizes() {
    std::vector<EncSize> out;
    const std::pair<uint32_t, uint32_t> sizes[] = {{52, 18}, {365, 365}, {484, 362}, {1920, 1080},
                                                   {2, 2},   {16, 16},   {8192, 16}};
    for (const EncCodec& c : kEncCodecs) {
        for (const auto& [w, h] : sizes) out.push_back({c, w, h});
    }
    return out;
}

class KX2E2EConformanceEncodeSize : public ::testing::TestWithParam<EncSize> {};

TEST_P(KX2E2EConformanceEncodeSize, IsRefusedOrEveryWorkComesBack) {
    const EncSize& p = GetParam();
    Encoder e(p.codec);
    ASSERT_TRUE(e.create());
    C2StreamPictureSizeInfo::input size(0u, p.w, p.h);
    C2StreamPictureSizeInfo::input before(0u, 0, 0);
    ASSERT_EQ(e.intf().query_vb({&before}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
    const c2_status_t status = e.config({&size});
    C2StreamPictureSizeInfo::input after(0u, 0, 0);
    ASSERT_EQ(e.intf().query_vb({&after}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
    if (status != C2_OK) {
        EXPECT_TRUE(IsC2Status(status)) << status;
        EXPECT_EQ(after.width, before.width);
        EXPECT_EQ(after.height, before.height);
        return;
    }
    EXPECT_EQ(after.width, p.w);
    EXPECT_EQ(after.height, p.h);
    ASSERT_EQ(e.comp().start(), C2_OK);
    constexpr uint64_t kFrames = 3;
    for (uint64_t i = 0; i < kFrames; ++i) e.queueFrame(i, p.w, p.h, i + 1 == kFrames ? kEos : 0);
    // Every frame comes back, or the codec reports an error and the stop
    // hands back what it held.
    Back back;
    auto settled = [&] {
        e.collect(&back);
        if (!e.errors().empty()) return true;
        if (back.works.size() < kFrames) return false;
        bool refused = false;
        for (const auto& [i, w] : back.works) refused |= w->result != C2_OK;
        return refused || back.eosCount() > 0;
    };
    ASSERT_TRUE(kx2e2e::WaitUntil(settled, kWaitMs)) << back.works.size() << " of " << kFrames;
    const bool failed = !e.errors().empty();
    for (uint32_t code : e.errors()) EXPECT_TRUE(IsC2Status(int32_t(code))) << code;
    EXPECT_TRUE(IsC2Status(e.comp().stop()));
    e.collect(&back);
    EXPECT_TRUE(back.duplicates.empty());
    for (uint64_t i = 0; i < kFrames; ++i) {
        const C2Work* w = back.get(i);
        ASSERT_NE(w, nullptr) << i;
        EXPECT_TRUE(IsC2Status(w->result)) << i;
    }
    // The last frame carried the end of stream: it ends the stream whether it
    // was encoded or refused.
    EXPECT_TRUE(kx2e2e::IsEos(*back.get(kFrames - 1)));
    // A run that encodes does so for every frame, or fails each with an error.
    size_t ok = 0;
    for (uint64_t i = 0; i < kFrames; ++i) ok += back.get(i)->result == C2_OK;
    if (ok > 0 && !failed) {
        for (uint64_t i = 0; i < kFrames; ++i) {
            const C2Work* w = back.get(i);
            EXPECT_EQ(w->result, C2_OK) << i;
            EXPECT_GT(OutputBytes(*w), 0u) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, KX2E2EConformanceEncodeSize, ::testing::ValuesIn(EncSizes()),
                         [](const ::testing::TestParamInfo<EncSize>& info) {
                             return std::string(info.param.codec.name) + "_" +
                                    std::to_string(info.param.w) + "x" +
                                    std::to_string(info.param.h);
                         });

}  // namespace

namespace {

// Knobs for the sessions opened while the object lives; restored after.
class ScopedKnobs {
  public:
    template <typename F>
    ScopedKnobs(Node node, F change) : mNode(node), mBefore(kx2sim::Simulator::Get().knobs(node)) {
        kx2sim::Simulator::Get().updateKnobs(node, change);
    }
    ~ScopedKnobs() { kx2sim::Simulator::Get().setKnobs(mNode, mBefore); }

  private:
    const Node mNode;
    const kx2sim::Knobs mBefore;
};

// A driver that cannot stream: the start, or the first frame's delayed
// start, fails with a Codec2 status, and queued works still come back.
TEST(KX2E2EConformanceStartFailure, IsACodec2StatusAndEveryQueuedWorkComesBack) {
    for (const Node node : {Node::kDecoder, Node::kEncoder}) {
        const bool decoder = node == Node::kDecoder;
        SCOPED_TRACE(decoder ? "decoder" : "encoder");
        ScopedKnobs knobs(node, [](kx2sim::Knobs& k) { k.failRequests[VIDIOC_STREAMON] = 0; });
        std::shared_ptr<C2Component> comp;
        ASSERT_EQ(
            Store()->createComponent(decoder ? "c2.vor.avc.decoder" : "c2.vor.avc.encoder", &comp),
            C2_OK);
        auto listener = std::make_shared<kx2e2e::Listener>();
        ASSERT_EQ(comp->setListener_vb(listener, C2_MAY_BLOCK), C2_OK);
        const c2_status_t started = comp->start();
        EXPECT_TRUE(IsC2Status(started)) << started;
        if (started == C2_OK) {
            std::list<std::unique_ptr<C2Work>> works;
            for (uint64_t i = 0; i < 2; ++i) {
                works.push_back(decoder ? kx2e2e::MakeAuWork(i, 176, 144)
                                        : kx2e2e::MakeFrameWork(i, 176, 144));
            }
            EXPECT_EQ(comp->queue_nb(&works), C2_OK);
            EXPECT_TRUE(listener->waitForWorks(2, kWaitMs)) << listener->count();
            EXPECT_TRUE(IsC2Status(comp->stop()));
            for (const auto& w : listener->take()) EXPECT_TRUE(IsC2Status(w->result)) << w->result;
        }
        comp->release();
    }
}

// A work without a worklet comes back refused; the works around it decode.
TEST(KX2E2EConformanceOddWork, AWorkWithoutAWorkletComesBackRefused) {
    RunningComponent c;
    ASSERT_TRUE(c.make("c2.vor.avc.decoder", Node::kDecoder));
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(kx2e2e::MakeAuWork(0, 176, 144));
    auto noWorklet = kx2e2e::MakeAuWork(1, 176, 144);
    noWorklet->worklets.clear();
    works.push_back(std::move(noWorklet));
    works.push_back(kx2e2e::MakeAuWork(2, 176, 144, 8, 0, kEos));
    EXPECT_EQ(c.comp->queue_nb(&works), C2_OK);
    ASSERT_TRUE(c.listener->waitForWorks(3, kWaitMs)) << c.listener->count();
    EXPECT_EQ(c.comp->stop(), C2_OK);
    Back back;
    back.add(c.listener->take());
    ASSERT_EQ(back.works.size(), 3u);
    EXPECT_TRUE(back.duplicates.empty());
    EXPECT_NE(back.get(1)->result, C2_OK);
    EXPECT_TRUE(IsC2Status(back.get(1)->result));
    EXPECT_EQ(back.get(0)->result, C2_OK);
    EXPECT_NE(OutputOf(*back.get(0)), nullptr);
    EXPECT_TRUE(kx2e2e::IsEos(*back.get(2)));
}

// The output block pool a framework configures reads back, and the decode
// runs with it.
TEST(KX2E2EConformanceBlockPool, TheConfiguredOutputPoolReadsBackAndTheDecodeRuns) {
    RunningComponent c;
    ASSERT_TRUE(c.make("c2.vor.avc.decoder", Node::kDecoder, false));
    auto pools = C2PortBlockPoolsTuning::output::AllocUnique(1);
    pools->m.values[0] = C2BlockPool::BASIC_GRAPHIC;
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    EXPECT_EQ(c.comp->intf()->config_vb({pools.get()}, C2_MAY_BLOCK, &failures), C2_OK);
    std::vector<std::unique_ptr<C2Param>> heap;
    EXPECT_EQ(c.comp->intf()->query_vb({}, {C2PortBlockPoolsTuning::output::PARAM_TYPE},
                                       C2_MAY_BLOCK, &heap),
              C2_OK);
    ASSERT_EQ(heap.size(), 1u);
    auto* back = static_cast<C2PortBlockPoolsTuning::output*>(heap.front().get());
    ASSERT_GE(back->flexCount(), 1u);
    EXPECT_EQ(back->m.values[0], uint64_t(C2BlockPool::BASIC_GRAPHIC));
    ASSERT_EQ(c.comp->start(), C2_OK);
    ASSERT_EQ(c.queue(kx2e2e::MakeAuWork(0, 176, 144, 8, 0, kEos)), C2_OK);
    ASSERT_TRUE(c.listener->waitForWorks(1, kWaitMs));
    auto done = c.listener->take();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(OutputOf(*done.front()), nullptr);
}

// After the end of stream a flush, and the stream again from its start,
// decodes again (a player looping or seeking back); so it does after a flush
// before the end of stream came back, and (with `idleDrain`) after a drain
// with nothing left in the codec.
void RunAgainAfterAnEndOfStream(const DecStream& s, bool idleDrain) {
    Decoder d(s);
    const FedStream& f = d.fed();
    ASSERT_TRUE(d.make());
    // Codec config and the end of stream, nothing else.
    d.queueCsd(0);
    d.queue(1, {}, kEos);
    d.waitAll();
    Back first;
    d.collect(&first);
    EXPECT_EQ(first.eosCount(), 1u);
    const size_t units = std::min<size_t>(f.units.size(), 13);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint64_t base = 10 + round * 100;
        Back before;
        std::set<uint64_t> flushed;
        if (round == 1) {
            // A flush while the end of stream is on its way.
            d.queueCsd(base - 3);
            d.queueUnits(0, 4, base - 100 + 50);
            d.queue(base - 2, {}, kEos);
            flushed = {base - 2, base - 50, base - 49, base - 48, base - 47};
            if (!f.csd.empty()) flushed.insert(base - 3);
        }
        d.flushInto(&before);
        ASSERT_TRUE(kx2e2e::WaitUntil(
            [&] {
                d.collect(&before);
                for (uint64_t i : flushed) {
                    if (!before.get(i)) return false;
                }
                return true;
            },
            kWaitMs))
            << "flushed works missing: " << ::testing::PrintToString(before.order);
        EXPECT_TRUE(before.duplicates.empty());
        if (idleDrain) {
            EXPECT_EQ(d.c().comp->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS), C2_OK);
        }
        d.queueCsd(base - 1);
        d.queueUnits(0, units, base, kEos);
        d.waitAll();
        Back b;
        d.collect(&b);
        EXPECT_TRUE(b.duplicates.empty());
        // The end of stream on the last unit only: none carried over.
        for (const auto& [i, w] : b.works) {
            EXPECT_EQ(kx2e2e::IsEos(*w), i == base + units - 1) << "work " << i;
        }
        for (size_t u = 0; u < units; ++u) {
            SCOPED_TRACE("unit " + std::to_string(u));
            ExpectPictureOf(b.get(base + u), f.refs[u]);
        }
    }
    EXPECT_EQ(d.c().comp->stop(), C2_OK);
    EXPECT_TRUE(d.returnedTwice().empty()) << ::testing::PrintToString(d.returnedTwice());
}

TEST_P(KX2E2EConformanceDecode, AfterAnEndOfStreamOrAFlushTheStreamDecodesAgain) {
    RunAgainAfterAnEndOfStream(GetParam(), false);
}

// A drain with nothing in the codec asks nothing of the driver, whose end of
// stream would otherwise arrive once the next works are pending and complete
// them before, and without, their pictures.
TEST_P(KX2E2EConformanceDecode, ADrainWithNothingPendingLeavesTheNextWorksTheirPictures) {
    RunAgainAfterAnEndOfStream(GetParam(), true);
}

// An encoder: an end of stream alone first, a flush and a drain before any
// frame, then sessions of frames, each ended and flushed.
TEST_P(KX2E2EConformanceEncode, AfterAnEndOfStreamOrAFlushFramesEncodeAgain) {
    const EncCodec& codec = GetParam();
    Encoder e(codec);
    ASSERT_TRUE(e.create());
    C2StreamPictureSizeInfo::input size(0u, 176, 144);
    ASSERT_EQ(e.config({&size}), C2_OK);
    ASSERT_EQ(e.comp().start(), C2_OK);
    e.queue(kx2e2e::MakeWork(0, {}, kEos));
    Back first;
    e.collectUntilEos(&first);
    Back fb;
    e.flushInto(&fb);
    EXPECT_EQ(e.comp().drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS), C2_OK);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint64_t base = 10 + round * 100;
        for (uint64_t i = 0; i < 4; ++i) e.queueFrame(base + i, 176, 144, i == 3 ? kEos : 0);
        Back b;
        e.collectUntilEos(&b);
        for (uint64_t i = 0; i < 4; ++i) {
            const C2Work* w = b.get(base + i);
            ASSERT_NE(w, nullptr) << i;
            EXPECT_EQ(w->result, C2_OK);
            EXPECT_GT(OutputBytes(*w), 0u);
        }
        e.flushInto(&fb);
    }
    EXPECT_EQ(e.comp().stop(), C2_OK);
}

}  // namespace
