// The factory a Codec2 loader finds through the library's exported entry
// points. It makes one component, "c2.vor.avc.encoder", through the store,
// which assigns the id and the deleter: the node id and deleter a caller
// passes are not used.
#pragma once

#include <C2Component.h>

#include "runtime/KX2Types.h"

namespace kx2 {

class KX2ComponentFactory : public C2ComponentFactory {
  public:
    explicit KX2ComponentFactory(const char* name) : mName(name) {}
    ~KX2ComponentFactory() override {}

    // Reloads the log masks, then the store's createComponent for the
    // factory's name; KX2_NO_INIT without a store.
    c2_status_t createComponent(c2_node_id_t id, std::shared_ptr<C2Component>* const component,
                                ComponentDeleter deleter) override;
    // The store's createInterface for the factory's name; KX2_NO_INIT
    // without a store.
    c2_status_t createInterface(c2_node_id_t id,
                                std::shared_ptr<C2ComponentInterface>* const interface,
                                InterfaceDeleter deleter) override;

    const char* name() const { return mName; }

  private:
    const char* mName;
};

}  // namespace kx2

// The entry points a Codec2 loader looks for. The caller owns the factory
// and hands it back to DestroyCodec2Factory; null is ignored.
extern "C" __attribute__((visibility("default"))) C2ComponentFactory* CreateCodec2Factory();
extern "C" __attribute__((visibility("default"))) void DestroyCodec2Factory(
    C2ComponentFactory* factory);
