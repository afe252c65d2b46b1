// The store's own parameters ("ion-usage", "describe-color-format") and its
// reflector, with arbitrary bytes: a run of up to 8 operations, after which
// the parameters are configured back to their first values so that every
// input starts from the same store.
//
// Input: operations until the input ends, each a u8 op (op % 4; bit 2: the
// output vector is missing) and its data:
//   0 query_sm: u8 count (mod 5) of stack entries (u8 tag, odd: null; else a
//     KX2FuzzParam), u8 count (mod 5) of heap indices;
//   1 config_sm: u8 count (mod 5) of entries as above;
//   2 querySupportedValues_sm: u8 count (mod 5) of queries, each an index,
//     u16 field offset, u16 field size and u8 query type;
//   3 describe: an index whose core index the reflector describes.
#include <C2Component.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "component/KX2ComponentStore.h"
#include "fuzz/KX2FuzzInput.h"
#include "fuzz/KX2FuzzParam.h"
#include "fuzz/KX2FuzzSetup.h"

using namespace kx2fuzz;

namespace {

constexpr int kMaxOps = 8;

std::shared_ptr<kx2::KX2ComponentStore> gStore;
std::vector<uint32_t> gIndices;                // the store's parameters
std::vector<std::unique_ptr<C2Param>> gFirst;  // their first values

struct Entries {
    std::vector<std::unique_ptr<KX2FuzzParam>> owned;
    std::vector<C2Param*> params;
};

Entries ReadEntries(KX2FuzzInput& in) {
    Entries e;
    for (uint8_t n = in.u8() % 5; n > 0; --n) {
        if (in.u8() & 1) {
            e.params.push_back(nullptr);
            continue;
        }
        e.owned.push_back(KX2FuzzParam::Read(in, gIndices));
        e.params.push_back(e.owned.back()->get());
    }
    return e;
}

void CheckSizesKept(const Entries& e) {
    for (const auto& p : e.owned) {
        if (p->get()->size() != p->declaredSize()) {
            fprintf(stderr, "the store changed a parameter's size from %u to %zu\n",
                    p->declaredSize(), p->get()->size());
            abort();
        }
        TouchParam(p->get());
    }
}

void Restore() {
    std::vector<C2Param*> params;
    for (const auto& p : gFirst) params.push_back(p.get());
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    gStore->config_sm(params, &failures);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KX2FuzzSetup::QuietLogs();
    gStore = KX2FuzzSetup::StoreOnSimulatedDriver();
    std::vector<std::shared_ptr<C2ParamDescriptor>> descs;
    gStore->querySupportedParams_nb(&descs);
    for (const auto& d : descs) {
        if (d) gIndices.push_back(d->index());
    }
    std::vector<C2Param::Index> indices(gIndices.begin(), gIndices.end());
    if (gIndices.empty() || gStore->query_sm({}, indices, &gFirst) != C2_OK) abort();
    Restore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KX2FuzzInput in(data, size);
    for (int ops = 0; !in.empty() && ops < kMaxOps; ++ops) {
        const uint8_t op = in.u8();
        const bool noOutput = op & 4;
        switch (op % 4) {
            case 0: {
                Entries e = ReadEntries(in);
                std::vector<C2Param::Index> indices;
                for (uint8_t n = in.u8() % 5; n > 0; --n) {
                    indices.push_back(C2Param::Index(KX2FuzzParam::ReadIndex(in, gIndices)));
                }
                std::vector<std::unique_ptr<C2Param>> heap;
                gStore->query_sm(e.params, indices, noOutput ? nullptr : &heap);
                CheckSizesKept(e);
                for (const auto& p : heap) TouchParam(p.get());
                break;
            }
            case 1: {
                Entries e = ReadEntries(in);
                std::vector<std::unique_ptr<C2SettingResult>> failures;
                gStore->config_sm(e.params, noOutput ? nullptr : &failures);
                CheckSizesKept(e);
                break;
            }
            case 2: {
                std::vector<C2FieldSupportedValuesQuery> queries;
                for (uint8_t n = in.u8() % 5; n > 0; --n) {
                    const uint32_t index = KX2FuzzParam::ReadIndex(in, gIndices);
                    const uint16_t offset = in.u16();
                    const uint16_t fieldSize = in.u16();
                    const auto type = C2FieldSupportedValuesQuery::type_t(in.u8());
                    queries.emplace_back(C2ParamField(index, offset, fieldSize), type);
                }
                gStore->querySupportedValues_sm(queries);
                for (const auto& q : queries) {
                    if (q.values.type == C2FieldSupportedValues::VALUES ||
                        q.values.type == C2FieldSupportedValues::FLAGS) {
                        Touch(q.values.values.data(),
                              q.values.values.size() * sizeof(q.values.values[0]));
                    }
                }
                break;
            }
            default: {
                const uint32_t index = KX2FuzzParam::ReadIndex(in, gIndices);
                std::shared_ptr<C2ParamReflector> reflector = gStore->getParamReflector();
                std::unique_ptr<C2StructDescriptor> desc =
                    reflector ? reflector->describe(C2Param::CoreIndex(index)) : nullptr;
                if (desc) {
                    for (const C2FieldDescriptor& f : *desc)
                        Touch(f.name().data(), f.name().size());
                }
                break;
            }
        }
    }
    Restore();
    return 0;
}
