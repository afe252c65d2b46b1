// query_vb with arbitrary stack parameters and heap indices on the
// interface of any component. Queries change nothing, so one interface per
// component serves every input.
//
// Input: u8 component, u8 flags (bit 0: no heap vector), u8 stack count
// (mod 9), that many entries of u8 tag (odd: a null entry) and, for an even
// tag, one parameter (KX2FuzzParam); then heap indices (KX2FuzzParam's index
// encoding) until the input ends, at most 16.
#include <C2Component.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "component/KX2ComponentStore.h"
#include "fuzz/KX2FuzzInput.h"
#include "fuzz/KX2FuzzParam.h"
#include "fuzz/KX2FuzzSetup.h"

using namespace kx2fuzz;

namespace {

constexpr size_t kMaxHeap = 16;

struct Component {
    std::shared_ptr<C2ComponentInterface> intf;
    std::vector<uint32_t> indices;  // what it publishes
};

std::vector<Component> gComponents;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KX2FuzzSetup::QuietLogs();
    std::shared_ptr<kx2::KX2ComponentStore> store = KX2FuzzSetup::StoreOnSimulatedDriver();
    for (const std::string& name : KX2FuzzSetup::ComponentNames()) {
        Component c;
        if (store->createInterface(name, &c.intf) != C2_OK || !c.intf) abort();
        std::vector<std::shared_ptr<C2ParamDescriptor>> descs;
        c.intf->querySupportedParams_nb(&descs);
        for (const auto& d : descs) {
            if (d) c.indices.push_back(d->index());
        }
        gComponents.push_back(std::move(c));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KX2FuzzInput in(data, size);
    const Component& component = gComponents[in.u8() % gComponents.size()];
    const uint8_t flags = in.u8();

    std::vector<std::unique_ptr<KX2FuzzParam>> owned;
    std::vector<C2Param*> stack;
    for (uint8_t n = in.u8() % 9; n > 0; --n) {
        if (in.u8() & 1) {
            stack.push_back(nullptr);
            owned.push_back(nullptr);
            continue;
        }
        owned.push_back(KX2FuzzParam::Read(in, component.indices));
        stack.push_back(owned.back()->get());
    }
    std::vector<C2Param::Index> heapIndices;
    while (!in.empty() && heapIndices.size() < kMaxHeap) {
        heapIndices.push_back(C2Param::Index(KX2FuzzParam::ReadIndex(in, component.indices)));
    }

    std::vector<std::unique_ptr<C2Param>> heap;
    component.intf->query_vb(stack, heapIndices, C2_MAY_BLOCK, (flags & 1) ? nullptr : &heap);

    // An answer fills the client's parameter in place: its size is the
    // client's and stays so.
    for (const auto& p : owned) {
        if (!p) continue;
        if (p->get()->size() != p->declaredSize()) {
            fprintf(stderr, "query_vb changed a stack parameter's size from %u to %zu\n",
                    p->declaredSize(), p->get()->size());
            abort();
        }
        TouchParam(p->get());
    }
    for (const auto& p : heap) TouchParam(p.get());
    return 0;
}
