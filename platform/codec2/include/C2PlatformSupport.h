// Host stand-in for the platform's block-pool access.
#pragma once

#include <C2Buffer.h>

#include <memory>

class C2Component;

namespace android {

// Pools by local id: C2BlockPool::BASIC_LINEAR (0) hands out memfd-backed
// linear blocks, C2BlockPool::BASIC_GRAPHIC (1) gralloc-style graphic blocks.
// C2_NOT_FOUND for any other id, C2_BAD_VALUE for a null output.
c2_status_t GetCodec2BlockPool(C2BlockPool::local_id_t id,
                               std::shared_ptr<const C2Component> component,
                               std::shared_ptr<C2BlockPool>* pool);

}  // namespace android
