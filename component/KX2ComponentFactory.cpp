// Hands a Codec2 loader a factory for one fixed component name and forwards its requests to the
// shared component store. Both create methods fetch the store on each call, so a store that is
// absent fails only that request, with C2_NO_INIT. The two C entry points allocate and delete the
// factory.
#define LOG_TAG "KX2Comp"

#include "component/KX2ComponentFactory.h"

#include <new>

#include "component/KX2ComponentStore.h"
#include "runtime/KX2Log.h"

namespace kx2 {

namespace {
// The factory keeps this pointer and not a copy, so the name must live as long as the library; a
// literal does.
constexpr const char* kFactoryComponent = "c2.vor.avc.encoder";
}  // namespace

c2_status_t KX2ComponentFactory::createComponent(c2_node_id_t id,
                                                 std::shared_ptr<C2Component>* const component,
                                                 ComponentDeleter deleter) {
    (void)id;
    (void)deleter;
    updateLogLevel();
    KX2_LOGI("createComponent(): %s", mName);
    std::shared_ptr<KX2ComponentStore> store = KX2ComponentStore::Get();
    if (!store) {
        KX2_LOGE("createComponent: Failed to get Store !");
        return C2_NO_INIT;
    }
    return store->createComponent(mName, component);
}

c2_status_t KX2ComponentFactory::createInterface(
    c2_node_id_t id, std::shared_ptr<C2ComponentInterface>* const interface,
    InterfaceDeleter deleter) {
    (void)id;
    (void)deleter;
    KX2_LOGI("createInterface(): %s", mName);
    std::shared_ptr<KX2ComponentStore> store = KX2ComponentStore::Get();
    if (!store) {
        KX2_LOGE("createInterface: Failed to get Store !");
        return C2_NO_INIT;
    }
    return store->createInterface(mName, interface);
}

}  // namespace kx2

extern "C" C2ComponentFactory* CreateCodec2Factory() {
    KX2_LOGI("in %s", "CreateCodec2Factory");
    // With nothrow, running out of memory gives the loader a null factory instead of an exception
    // crossing the C entry point.
    return new (std::nothrow) kx2::KX2ComponentFactory(kx2::kFactoryComponent);
}

extern "C" void DestroyCodec2Factory(C2ComponentFactory* factory) {
    KX2_LOGI("in %s", "DestroyCodec2Factory");
    delete factory;
}
