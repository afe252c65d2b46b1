// Host stand-in for the platform's native handle: a small header of three
// integers followed by `numFds` file descriptors and `numInts` integers.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct native_handle {
    int version;  // sizeof(native_handle_t)
    int numFds;
    int numInts;
    int data[0];  // numFds descriptors, then numInts integers
} native_handle_t;

// Largest counts a handle may carry; larger requests are refused.
#define NATIVE_HANDLE_MAX_FDS 1024
#define NATIVE_HANDLE_MAX_INTS 1024

// A new handle with room for the given counts, all words zero; null when a
// count is negative or too large, or memory runs out.
native_handle_t* native_handle_create(int numFds, int numInts);

// A new handle with duplicates of the descriptors and a copy of the integers;
// null on failure (no descriptor is left open then).
native_handle_t* native_handle_clone(const native_handle_t* handle);

// Closes the descriptors of the handle (the handle itself stays). 0, or -EINVAL
// for a null or malformed handle.
int native_handle_close(const native_handle_t* handle);

// Frees the handle without closing its descriptors. 0, or -EINVAL for a
// malformed handle; a null handle is ignored.
int native_handle_delete(native_handle_t* handle);

#ifdef __cplusplus
}
#endif
