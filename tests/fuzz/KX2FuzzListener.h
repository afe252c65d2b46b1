// Stands where the component takes the poll thread's events: it reads every
// payload as the component would and stops the process (abort, so the
// fuzzer keeps the input) when a payload breaks what the component relies
// on: an input or output handed back twice in one run, a frame index that
// was never queued, a range or crop outside its buffer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "runtime/KX2EventQueue.h"

namespace kx2 {
class KX2Buffer;
}

namespace kx2fuzz {

class KX2FuzzListener : public kx2::EventHandler {
  public:
    KX2FuzzListener();

    // Frames [firstFrame, firstFrame + frames) were queued for this run.
    void begin(uint64_t firstFrame, uint64_t frames);
    // Returns once every event posted before it has been handled and let go.
    void drain();

    kx2::KX2Status onEvent(std::shared_ptr<kx2::Event> event) override;

  private:
    void checkOutput(const std::shared_ptr<kx2::KX2Buffer>& output);

    // One marker for every drain: the queue lets go of it without freeing
    // anything, so an input's memory is all back before it ends (and the
    // fuzzer need not look for leaks after each one).
    const std::shared_ptr<kx2::Event> mMarker;
    std::mutex mLock;
    std::condition_variable mDrained;
    uint64_t mMarkersSeen = 0;

    uint64_t mFirstFrame = 0;
    uint64_t mFrames = 0;
    std::set<uint64_t> mFramesDone;
    std::set<const kx2::KX2Buffer*> mOutputsDone;
};

}  // namespace kx2fuzz
