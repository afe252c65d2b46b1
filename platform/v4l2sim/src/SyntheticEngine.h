// The synthetic engine: decodes access units of the simulator's own making
// (MakeAccessUnit: size, bit depth and flags that script resolution changes,
// several outputs, held references, corrupt and dropped pictures and error
// events) and encodes raw frames into recognisable parameter sets and slices.
// It runs inside the ioctl that makes progress possible, or one unit at a time
// in step mode, so that tests can order every return exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "Engine.h"

namespace kx2sim {

class SyntheticEngine : public Engine {
  public:
    explicit SyntheticEngine(EngineHost& host);

    void kick() override;
    void drain() override;
    void flush(uint32_t flags) override;
    void formatAccepted() override;
    void streamOff(uint32_t port) override;
    void buffersFreed(uint32_t port) override;
    void controlSet(uint32_t id, int32_t value) override;
    size_t step(size_t n) override;
    void releaseReferences() override;
    void shutdown() override {}

    // A drain was asked for and its end-of-stream buffer has not gone back yet.
    bool drainPending() const { return !mEosDue.empty(); }

    // Reads the header of a synthetic access unit (at offset 0, or after a
    // 3- or 4-byte start code); false when the bytes carry none.
    static bool ParseHeader(const uint8_t* data, size_t size, AccessUnit* au);

  private:
    enum class Action { kOutput, kDrop, kReturnInput, kError, kHeaders };
    enum class Step { kNone, kInternal, kVisible };
    struct Held {
        uint32_t fd;
        uint32_t tag;
        uint32_t left;
    };

    void run();
    Step processOne();
    Step startInput();
    Step runAction();
    bool parseFront(const SimBuffer& input, AccessUnit* au);
    uint32_t pictureOutputs() const { return 1u + mFrontAu.extraOutputs; }
    bool separateHeaders() const;
    void countDownHeld();
    void producePicture(const SimBuffer& input, SimBuffer& buf, uint32_t outputIndex);
    void writeMetadata(v4l2_plane& plane, const AccessUnit& au);
    void encode(const SimBuffer& input, SimBuffer& buf, bool headersOnly);
    // Returns the queued buffers and drops the ends of stream due, up to the
    // counts given: a flush answered late (step mode) acts on what was
    // queued when it was asked for, not on what came after it.
    void doFlush(uint32_t flags, size_t inputs = SIZE_MAX, size_t captures = SIZE_MAX,
                 size_t eosDue = SIZE_MAX);
    // The front input's next step is done; the input is once none is left.
    void popAction();
    // The front input is given up (a flush, the port stopped).
    void abandonActions();
    // The inputs queued and not started yet.
    size_t notStarted() const;
    // An end of stream due once `inputs` inputs are done.
    void eosAfter(uint64_t inputs);

    EngineHost& mHost;
    std::deque<std::pair<Action, uint32_t>> mActions;  // for the front input
    AccessUnit mFrontAu;
    bool mFrontEos = false;
    SimBuffer mFrontInput;  // the input whose actions run
    bool mAcceptFront = false;
    AccessUnit mAwaitingAu;
    uint32_t mBitDepth = 8;
    // Each end of stream asked for (a drain, an input that carries one) comes
    // back as its own buffer once the inputs queued before the request are
    // done: the count of started inputs it waits for, oldest first.
    std::deque<uint64_t> mEosDue;
    uint64_t mStarted = 0;      // inputs whose processing began
    uint64_t mFinished = 0;     // inputs whose last step is done
    bool mFrontQueued = false;  // the started input is still in the queue (not returned)
    // Step mode: the flush to run at the next step (flags 0: none), with
    // what was queued and due when it was asked for.
    struct PendingFlush {
        uint32_t flags = 0;
        size_t inputs = 0;
        size_t captures = 0;
        size_t eosDue = 0;
    };
    PendingFlush mPendingFlush;
    std::vector<Held> mHeld;
    uint64_t mEncodedFrames = 0;
    uint32_t mPictures = 0;
    bool mForceKeyframe = false;
};

}  // namespace kx2sim
