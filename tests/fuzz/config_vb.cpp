// config_vb with arbitrary parameter bytes on a fresh interface of any
// component, then what the component does with the configuration when it
// starts (collect the changed parameters and build them from the new
// values), and the configured parameters read back.
//
// Input: u8 component, u8 setup (bits 0-2: interface state mod 5, bit 3: no
// failure vector), then up to 8 entries of u8 tag (odd: a null entry) and,
// for an even tag, one parameter (KX2FuzzParam).
#include <C2Component.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "component/KX2ComponentInterface.h"
#include "component/KX2ComponentStore.h"
#include "fuzz/KX2FuzzInput.h"
#include "fuzz/KX2FuzzParam.h"
#include "fuzz/KX2FuzzSetup.h"

using namespace kx2fuzz;
using kx2::KX2ComponentInterface;

namespace {

constexpr size_t kMaxParams = 8;

struct Component {
    std::string name;
    std::vector<uint32_t> indices;  // what it publishes
};

std::shared_ptr<kx2::KX2ComponentStore> gStore;
std::vector<Component> gComponents;

std::vector<uint32_t> Published(C2ComponentInterface& intf) {
    std::vector<std::shared_ptr<C2ParamDescriptor>> descs;
    intf.querySupportedParams_nb(&descs);
    std::vector<uint32_t> indices;
    for (const auto& d : descs) {
        if (d) indices.push_back(d->index());
    }
    return indices;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KX2FuzzSetup::QuietLogs();
    gStore = KX2FuzzSetup::StoreOnSimulatedDriver();
    for (const std::string& name : KX2FuzzSetup::ComponentNames()) {
        std::shared_ptr<C2ComponentInterface> intf;
        if (gStore->createInterface(name, &intf) != C2_OK || !intf) abort();
        gComponents.push_back({name, Published(*intf)});
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KX2FuzzInput in(data, size);
    const Component& component = gComponents[in.u8() % gComponents.size()];
    const uint8_t setup = in.u8();

    std::shared_ptr<C2ComponentInterface> c2intf;
    if (gStore->createInterface(component.name, &c2intf) != C2_OK || !c2intf) abort();
    auto* intf = static_cast<KX2ComponentInterface*>(c2intf.get());
    intf->notifyState(KX2ComponentInterface::ComponentState((setup & 7) % 5));

    std::vector<std::unique_ptr<KX2FuzzParam>> owned;
    std::vector<C2Param*> params;
    while (!in.empty() && params.size() < kMaxParams) {
        if (in.u8() & 1) {
            params.push_back(nullptr);
            continue;
        }
        owned.push_back(KX2FuzzParam::Read(in, component.indices));
        params.push_back(owned.back()->get());
    }
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    intf->config_vb(params, C2_MAY_BLOCK, (setup & 8) ? nullptr : &failures);

    // What the component pushes to its codec when it starts: the changed
    // parameters and those without a default, built from the new values.
    std::vector<std::unique_ptr<C2Param>> collected;
    intf->queryParam(
        collected, KX2ComponentInterface::kSelectDirty | KX2ComponentInterface::kSelectNotDefault);
    for (const auto& p : collected) TouchParam(p.get());
    // And what a client reads back of what it configured.
    std::vector<C2Param::Index> configured;
    for (C2Param* p : params) {
        if (p) configured.push_back(p->index());
    }
    std::vector<std::unique_ptr<C2Param>> heap;
    intf->query_vb({}, configured, C2_MAY_BLOCK, &heap);
    for (const auto& p : heap) TouchParam(p.get());
    return 0;
}
