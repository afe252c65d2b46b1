/*
 * Builds each record as zeroed 32-bit words and copies it into the plane in one go, advancing the
 * write position only on success.
 */
#include "MetadataWriter.h"

#include <string.h>

#include <vector>

#include "driver/KX2V4l2Vendor.h"

namespace kx2sim {

bool MetadataWriter::record(uint32_t type, uint32_t size, std::initializer_list<uint32_t> words) {
    constexpr uint32_t kHeaderBytes = kx2::v4l2::kMetaHeaderWords * 4;
    // The position never passes the room, so the subtraction cannot wrap.
    if (!mData || size < kHeaderBytes || size % 4 != 0 || size > mRoom - mAt ||
        words.size() > (size - kHeaderBytes) / 4) {
        return false;
    }
    std::vector<uint32_t> w(size / 4, 0);
    w[0] = size;
    w[3] = type;
    w[4] = size - kHeaderBytes;
    size_t i = kx2::v4l2::kMetaHeaderWords;
    for (uint32_t x : words) w[i++] = x;
    memcpy(mData + mAt, w.data(), size);
    mAt += size;
    return true;
}

}  // namespace kx2sim
