// Host stand-in for the GPU utility library libbralix_utils.so (opened with
// dlopen by name, never linked into the library).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The GPU's aligned size of a picture: rows padded to `alignment` bytes.
// Returns 0 on success.
int compute_fmt_aligned_width_and_height(int width, int height, int planeId, int format,
                                         int samples, int tileMode, int rawFormat, int alignment,
                                         int* alignedWidth, int* alignedHeight);

typedef int (*compute_fmt_aligned_width_and_height_fn)(int, int, int, int, int, int, int, int, int*,
                                                       int*);

#ifdef __cplusplus
}
#endif
