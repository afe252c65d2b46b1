// Host stand-in for native handles.
#include <cutils/native_handle.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The version doubles as a format check, and the bounds on both counts keep later loops and copies
// within what native_handle_create can allocate.
bool WellFormed(const native_handle_t* h) {
    return h && h->version == static_cast<int>(sizeof(native_handle_t)) && h->numFds >= 0 &&
           h->numInts >= 0 && h->numFds <= NATIVE_HANDLE_MAX_FDS &&
           h->numInts <= NATIVE_HANDLE_MAX_INTS;
}

}  // namespace

extern "C" native_handle_t* native_handle_create(int numFds, int numInts) {
    if (numFds < 0 || numInts < 0 || numFds > NATIVE_HANDLE_MAX_FDS ||
        numInts > NATIVE_HANDLE_MAX_INTS) {
        return nullptr;
    }
    // For 2 descriptors and 3 integers, with 4-byte ints, this is 12 + 4 * 5 = 32 bytes.
    const size_t bytes = sizeof(native_handle_t) + sizeof(int) * (size_t(numFds) + numInts);
    auto* h = static_cast<native_handle_t*>(calloc(1, bytes));
    if (!h) return nullptr;
    h->version = sizeof(native_handle_t);
    h->numFds = numFds;
    h->numInts = numInts;
    return h;
}

extern "C" native_handle_t* native_handle_clone(const native_handle_t* handle) {
    if (!WellFormed(handle)) return nullptr;
    native_handle_t* copy = native_handle_create(handle->numFds, handle->numInts);
    if (!copy) return nullptr;
    for (int i = 0; i < handle->numFds; ++i) {
        // dup fails on a negative descriptor, so a handle with an unused -1 slot can't be cloned.
        copy->data[i] = dup(handle->data[i]);
        if (copy->data[i] < 0) {
            // Undoes only the duplicates already made: a failure at i = 2 closes slots 0 and 1.
            for (int j = 0; j < i; ++j) close(copy->data[j]);
            free(copy);
            return nullptr;
        }
    }
    memcpy(&copy->data[handle->numFds], &handle->data[handle->numFds],
           sizeof(int) * size_t(handle->numInts));
    return copy;
}

extern "C" int native_handle_close(const native_handle_t* handle) {
    if (!WellFormed(handle)) return -EINVAL;
    for (int i = 0; i < handle->numFds; ++i) {
        // Negative slots are skipped. The slots keep their numbers afterwards, so a handle must be
        // closed only once.
        if (handle->data[i] >= 0) close(handle->data[i]);
    }
    return 0;
}

// Descriptors stay open, so an owner calls native_handle_close first, while the handle can still
// be read.
extern "C" int native_handle_delete(native_handle_t* handle) {
    if (!handle) return 0;
    if (handle->version != static_cast<int>(sizeof(native_handle_t))) return -EINVAL;
    free(handle);
    return 0;
}
