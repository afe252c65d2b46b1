// Host stand-in for unwrapping the gralloc handle of a graphic block.
#pragma once

#include <C2Buffer.h>

namespace android {

// The gralloc native handle inside a graphic block's handle, as a new native
// handle holding the same descriptor numbers (they stay owned by the block:
// release the result with native_handle_delete, never close it). Null for a
// handle that is not a graphic block's.
native_handle_t* UnwrapNativeCodec2GrallocHandle(const C2Handle* handle);

}  // namespace android
