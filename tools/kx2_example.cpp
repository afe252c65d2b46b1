// Example client of libkxcodec2.so.
//
// Installs the simulated video driver, then uses the component store the way
// the Codec2 media service does: lists the components, reads the store's
// parameters, creates a component interface and queries it, and creates and
// starts a component. Prints what each step answered; exits non-zero when the
// store cannot be reached.
#include <C2Component.h>
#include <C2Config.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "component/KX2ComponentStore.h"
#include "kx2sim/V4l2Sim.h"

namespace {

const char* KindName(C2Component::kind_t kind) {
    switch (kind) {
        case C2Component::KIND_DECODER: return "decoder";
        case C2Component::KIND_ENCODER: return "encoder";
        default: return "other";
    }
}

void QueryInterface(const std::shared_ptr<C2ComponentInterface>& intf) {
    std::vector<std::shared_ptr<C2ParamDescriptor>> params;
    c2_status_t err = intf->querySupportedParams_nb(&params);
    printf("  %s: %zu supported parameters (status %d)\n", intf->getName().c_str(), params.size(),
           err);
    for (size_t i = 0; i < params.size() && i < 8; ++i) {
        printf("    0x%08X %s\n", static_cast<uint32_t>(params[i]->index()),
               params[i]->name().c_str());
    }

    C2StreamPictureSizeInfo::output size(0u, 0u, 0u);
    std::vector<C2Param*> stack = {&size};
    std::vector<std::unique_ptr<C2Param>> heap;
    err = intf->query_vb(stack, {}, C2_MAY_BLOCK, &heap);
    if (size) {
        printf("  output picture size: %ux%u (status %d)\n", size.width, size.height, err);
    } else {
        printf("  output picture size: not answered (status %d)\n", err);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = argc > 1 ? argv[1] : "c2.vor.avc.decoder";
    kx2sim::Install();  // before the store is first used

    std::shared_ptr<kx2::KX2ComponentStore> store = kx2::KX2ComponentStore::Get();
    if (!store) {
        fprintf(stderr, "no component store\n");
        return 1;
    }
    printf("store %s\n", store->getName().c_str());

    auto traits = store->listComponents();
    printf("%zu components:\n", traits.size());
    for (const auto& t : traits) {
        printf("  %-36s %-8s %-22s rank %u\n", t->name.c_str(), KindName(t->kind),
               t->mediaType.c_str(), t->rank);
    }

    C2StoreIonUsageInfo ionUsage;
    std::vector<C2Param*> storeParams = {&ionUsage};
    std::vector<std::unique_ptr<C2Param>> heap;
    c2_status_t err = store->query_sm(storeParams, {}, &heap);
    printf("ion-usage: usage=0x%llx capacity=%u heap-mask=0x%x alloc-flags=0x%x align=%u "
           "(status %d)\n",
           static_cast<unsigned long long>(ionUsage.usage), ionUsage.capacity, ionUsage.heapMask,
           ionUsage.allocFlags, ionUsage.minAlignment, err);

    std::shared_ptr<C2ComponentInterface> intf;
    err = store->createInterface(name, &intf);
    printf("createInterface(%s): status %d\n", name.c_str(), err);
    if (intf) QueryInterface(intf);

    std::shared_ptr<C2Component> component;
    err = store->createComponent(name, &component);
    printf("createComponent(%s): status %d\n", name.c_str(), err);
    if (component) {
        err = component->start();
        printf("start: status %d\n", err);
        if (err == C2_OK) printf("stop: status %d\n", component->stop());
        printf("release: status %d\n", component->release());
    }
    component.reset();
    intf.reset();
    return 0;
}
