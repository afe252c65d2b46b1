// Host stand-in for unwrapping the gralloc handle of a graphic block.
#pragma once

#include <C2Buffer.h>

namespace android {

// The gralloc native handle inside a graphic block's handle, as a new native
// handle holding the same descriptor numbers (they stay owned by the block:
// release the result with native_handle_delete, never close it). Null for a
// handle that is not a graphic block's.
native_handle_t* UnwrapNativeCodec2GrallocHandle(const C2Handle* handle);

// A graphic block handle around a gralloc native handle (descriptor numbers
// copied, not duplicated), as a graphic allocator makes it. Release with
// native_handle_delete. Null for a malformed handle.
C2Handle* WrapNativeCodec2GrallocHandle(const native_handle_t* handle, uint32_t width,
                                        uint32_t height, uint32_t format);

}  // namespace android
