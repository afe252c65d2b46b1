// Host stand-in for the basic Codec2 types: status codes, blocking modes,
// time and string types. Written for this project from what the library uses.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

typedef std::string C2String;
typedef const char* C2StringLiteral;

enum c2_status_t : int32_t {
    C2_OK = 0,
    C2_BAD_VALUE = EINVAL,    // 22
    C2_BAD_INDEX = ENXIO,     // 6
    C2_CANNOT_DO = ENOTSUP,   // 95
    C2_DUPLICATE = EEXIST,    // 17
    C2_NOT_FOUND = ENOENT,    // 2
    C2_BAD_STATE = EPERM,     // 1
    C2_BLOCKING = EWOULDBLOCK,  // 11
    C2_CANCELED = EINTR,      // 4
    C2_NO_MEMORY = ENOMEM,    // 12
    C2_REFUSED = EACCES,      // 13
    C2_TIMED_OUT = ETIMEDOUT,  // 110
    C2_OMITTED = ENOSYS,      // 38
    C2_CORRUPTED = EFAULT,    // 14
    C2_NO_INIT = ENODEV,      // 19
};

enum c2_blocking_t : int32_t {
    C2_DONT_BLOCK = 0,
    C2_MAY_BLOCK = 1,
};

typedef int64_t c2_nsecs_t;

// The id of a component or interface within its store.
typedef uint32_t c2_node_id_t;

// Marks a class as neither copyable nor movable.
#define C2_DO_NOT_COPY(type)         \
    type(const type&) = delete;      \
    type& operator=(const type&) = delete; \
    type(type&&) = delete;           \
    type& operator=(type&&) = delete

#define C2_PACK __attribute__((aligned(4)))
#define C2_HIDE __attribute__((visibility("hidden")))
#define C2_INTERNAL __attribute__((internal_linkage))
