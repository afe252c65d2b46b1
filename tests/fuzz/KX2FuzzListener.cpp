/*
 * Checks the events of one run against what was queued and aborts on the first broken payload. A
 * run starts with begin, which sets the valid frame range and clears the records of what came
 * back; onEvent then fills those records as events arrive, and drain waits until a posted marker
 * has come through the same handler. mLock guards the marker count alone, so begin must not
 * overlap with events still being handled.
 */
#include "fuzz/KX2FuzzListener.h"

#include <C2Buffer.h>

#include <cstdio>
#include <cstdlib>

#include "codec/KX2Codec.h"
#include "fuzz/KX2FuzzParam.h"
#include "runtime/KX2Buffer.h"

namespace kx2fuzz {

using kx2::KX2Buffer;
using kx2::KX2Codec;

namespace {

// Shares the switch in onEvent with the codec's event ids, so it must differ from all of them.
constexpr uint32_t kDrainMarker = 0x4B58F00D;

[[noreturn]] void Broken(const char* what) {
    fprintf(stderr, "poll thread payload: %s\n", what);
    abort();
}

}  // namespace

void KX2FuzzListener::begin(uint64_t firstFrame, uint64_t frames) {
    mFirstFrame = firstFrame;
    mFrames = frames;
    mFramesDone.clear();
    mOutputsDone.clear();
}

KX2FuzzListener::KX2FuzzListener() : mMarker(std::make_shared<kx2::Event>(kDrainMarker)) {}

void KX2FuzzListener::drain() {
    std::unique_lock<std::mutex> lock(mLock);
    // With 3 markers seen the target is 4. Comparing counts means a marker handled before the wait
    // starts is not missed. Two drains at once would pick the same target, so one caller at a
    // time.
    const uint64_t target = mMarkersSeen + 1;
    lock.unlock();
    if (postAsync(mMarker) != kx2::KX2_OK) Broken("cannot post to the listener");
    lock.lock();
    mDrained.wait(lock, [&] { return mMarkersSeen >= target; });
}

void KX2FuzzListener::checkOutput(const std::shared_ptr<KX2Buffer>& output) {
    if (!output) Broken("a null output");
    if (!mOutputsDone.insert(output.get()).second) Broken("an output handed back twice");
    (void)output->flags();
    (void)output->timestamp();
    for (const auto& info : output->infos()) TouchParam(info.get());
    if (const KX2Buffer::Linear* linear = output->linear()) {
        // Summed in 64 bits so that a large offset cannot wrap: 0xFFFFFFF0 plus 0x20 gives
        // 0x100000010, not 0x10.
        if (uint64_t(linear->offset()) + linear->size() > linear->capacity()) {
            Broken("a bitstream range outside its buffer");
        }
    }
    std::shared_ptr<C2Buffer> shared = output->getSharedBuffer();
    // An output may come without a shared buffer; the crop check needs one, so it ends here.
    if (!shared) return;
    for (const auto& info : shared->info()) TouchParam(info.get());
    if (const KX2Buffer::Graphic* graphic = output->graphic()) {
        const auto blocks = shared->data().graphicBlocks();
        if (!blocks.empty()) {
            const C2Rect crop = graphic->crop();
            if (uint64_t(crop.left) + crop.width > blocks[0].width() ||
                uint64_t(crop.top) + crop.height > blocks[0].height()) {
                Broken("a crop outside its picture");
            }
        }
    }
}

kx2::KX2Status KX2FuzzListener::onEvent(std::shared_ptr<kx2::Event> event) {
    switch (event->id()) {
        case KX2Codec::EVT_CODEC_OUTPUTS_DONE: {
            std::shared_ptr<KX2Codec::OutputBuffersDoneInfo> done;
            if (event->info().get(KX2Codec::kKeyBuffers, &done) != kx2::KX2_OK || !done) {
                Broken("outputs done without its record");
            }
            for (const auto& output : done->outputs) checkOutput(output);
            break;
        }
        case KX2Codec::EVT_CODEC_INPUTS_DONE: {
            std::shared_ptr<KX2Codec::InputBuffersDoneInfo> done;
            if (event->info().get(KX2Codec::kKeyBuffers, &done) != kx2::KX2_OK || !done) {
                Broken("inputs done without its record");
            }
            for (uint64_t frame : done->frameIndices) {
                // The range is half open: after begin(10, 3) frames 10 to 12 pass, while 9 and 13
                // abort. With zero frames queued, any index aborts.
                if (frame < mFirstFrame || frame >= mFirstFrame + mFrames) {
                    Broken("a frame index that was never queued");
                }
                if (!mFramesDone.insert(frame).second) Broken("an input handed back twice");
            }
            break;
        }
        case KX2Codec::EVT_CODEC_RECONFIG: {
            std::shared_ptr<KX2Codec::ReconfigParamsInfo> reconfig;
            if (event->info().get(KX2Codec::kKeyReconfig, &reconfig) != kx2::KX2_OK || !reconfig) {
                Broken("a reconfiguration without its record");
            }
            for (const auto& param : reconfig->params) TouchParam(param.get());
            break;
        }
        // An error report is an accepted outcome: its fields are read and dropped, and the run
        // goes on.
        case KX2Codec::EVT_CODEC_ERROR:
            (void)event->info().lookup(KX2Codec::kKeyErrorCode).i32();
            (void)event->info().lookup(KX2Codec::kKeyErrorMsg).str();
            break;
        case kDrainMarker: {
            std::lock_guard<std::mutex> lock(mLock);
            ++mMarkersSeen;
            mDrained.notify_all();
            break;
        }
        default:
            Broken("an unknown event");
    }
    return kx2::KX2_OK;
}

}  // namespace kx2fuzz
