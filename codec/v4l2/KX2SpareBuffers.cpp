/*
 * Keeps linear buffers in a locked stack: put pushes up to a limit, and take pops from the newest
 * end until a capacity matches.
 */
#include "codec/v4l2/KX2SpareBuffers.h"

#include <utility>

#include "runtime/KX2Buffer.h"

namespace kx2 {

void KX2SpareBuffers::put(std::shared_ptr<KX2Buffer> buffer) {
    // take calls linear() on whatever it finds in the stack, and this gate is what makes that call
    // valid.
    if (!buffer || buffer->type() != KX2Buffer::kTypeLinear || !buffer->linear()->valid()) return;
    std::lock_guard<KX2SpinLock> l(mLock);
    if (mKept.size() < kMaxKept) mKept.push_back(std::move(buffer));
}

std::shared_ptr<KX2Buffer> KX2SpareBuffers::take(uint32_t capacity) {
    std::vector<std::shared_ptr<KX2Buffer>> gone;
    std::shared_ptr<KX2Buffer> found;
    {
        std::lock_guard<KX2SpinLock> l(mLock);
        // With 4096, 4096 and 8192 stacked and 4096 asked for, the 8192 buffer is dropped, the
        // next one is returned and one stays.
        while (!mKept.empty() && !found) {
            std::shared_ptr<KX2Buffer> b = std::move(mKept.back());
            mKept.pop_back();
            if (b->linear()->capacity() == capacity) {
                found = std::move(b);
            } else {
                gone.push_back(std::move(b));
            }
        }
    }
    // Released without the lock: the last reference frees a block.
    return found;
}

void KX2SpareBuffers::clear() {
    // Declared before the lock, so the buffers are released after the unlock.
    std::vector<std::shared_ptr<KX2Buffer>> gone;
    std::lock_guard<KX2SpinLock> l(mLock);
    gone.swap(mKept);
}

size_t KX2SpareBuffers::size() const {
    std::lock_guard<KX2SpinLock> l(mLock);
    return mKept.size();
}

}  // namespace kx2
