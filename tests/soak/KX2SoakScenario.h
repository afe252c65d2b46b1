// One soak scenario: a component, the simulated driver's behaviour and the
// client's actions, all drawn from one seed. The same seed draws the same
// scenario; a subset of its actions (the shrinker's) runs as drawn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx2soak {

// How the simulated driver behaves for the scenario's sessions.
struct SoakDriver {
    bool stepMode = false;  // the engine runs only when the soak steps it
    bool returnInputFirst = true;
    bool sufficientMode = false;  // a new size raises "sufficient" instead of "insufficient"
    bool eosOnLastPicture = false;
    bool separateHeaders = false;  // an encoder's parameter sets come as their own output
    int32_t minCaptureBuffers = -1;
    uint32_t holdReleaseAfter = 2;
    uint32_t errorEvent = 0x08001005;  // what an access unit that raises an error raises
    // One ioctl that fails on its n-th call, with this errno.
    unsigned long failRequest = 0;
    uint32_t failNth = 0;
    int failErrno = 0;
    // Slow answers: every call of `slowRequest` (0: of every request) takes
    // this long.
    unsigned long slowRequest = 0;
    uint32_t slowUs = 0;
};

enum class SoakActionKind : uint8_t {
    kQueue,  // 1 to 8 works in one call
    kBurst,  // tens of works in one call, then an empty end of stream
    kFlush,
    kDrain,
    kStop,
    kStart,
    kReset,
    kRelease,
    kConfig,  // a parameter change while running
    kQuery,
    kWait,         // the client does nothing for `arg` ms
    kAwait,        // the client waits (bounded) for every work queued so far
    kStall,        // the driver stops answering
    kResume,       // and answers again
    kDriverEvent,  // the driver raises an event of its own (`arg`)
    kSessionSize,  // an encoder session's picture size: stop, configure `width` x `height`, start
};

// What a driver event action raises.
enum SoakDriverEvent : uint32_t {
    kEventError = 0,         // the scenario's error event
    kEventZeroSize = 1,      // a size change to 0x0
    kEventHugeSize = 2,      // a size change to 65535x65535
    kEventUnknown = 3,       // an event the codec subscribed but does not handle
    kEventStrayRelease = 4,  // a reference release for a buffer the codec does not hold
};

// The parameter a configuration action changes.
enum SoakConfig : uint32_t {
    kConfigBitrate = 0,
    kConfigSyncFrame = 1,
    kConfigFrameRate = 2,
    kConfigOperatingRate = 3,
    kConfigPriority = 4,
    kConfigOutputYv12 = 5,  // a decoder's client asks for planar output
    kConfigCount = 6,
};

struct SoakWork {
    bool empty = false;  // no input buffer at all
    bool eos = false;    // FLAG_END_OF_STREAM
    bool codecConfig = false;
    uint16_t width = 0, height = 0;
    uint8_t auFlags = 0;  // a decoder's synthetic access unit flags
    uint8_t extraOutputs = 0;
    bool yv12 = false;  // an encoder frame in a format it converts
};

struct SoakAction {
    SoakActionKind kind = SoakActionKind::kWait;
    std::vector<SoakWork> works;  // kQueue, kBurst
    uint32_t arg = 0;
    uint16_t width = 0, height = 0;  // kSessionSize
};

struct KX2SoakScenario {
    uint64_t seed = 0;
    std::string component;
    bool encoder = false;
    bool secure = false;
    uint16_t width = 0, height = 0;  // the stream's first picture size
    // A real stream (a generated test stream) instead of synthetic access
    // units: each data work carries its next unit, and the driver decodes
    // with its real engine.
    std::string stream;
    // An encoder on the driver's real engine (libx264, libx265, libvpx)
    // instead of the synthetic one.
    bool realEncode = false;
    SoakDriver driver;
    // The last stop of the scenario is a reset instead; and it comes while
    // the driver does not answer.
    bool endWithReset = false;
    bool endStalled = false;
    std::vector<SoakAction> actions;

    // Draws a scenario from `seed` for one of `components` (the store's
    // names; an ".encoder" in a name makes an encoder, ".secure" a secure one).
    static KX2SoakScenario Draw(uint64_t seed, const std::vector<std::string>& components);

    // The failing-driver sweep: one client script (start, queue with a size
    // change, flush, queue to an end of stream, configure, query, drain,
    // stop, start, queue, reset, release) on a decoder and on an encoder,
    // with each request the codec issues failing on one of its first calls
    // with each errno, and with the driver falling silent before each call.
    // Case `n` of `SweepCases()`.
    static size_t SweepCases();
    static KX2SoakScenario Sweep(size_t n);

    // The scenario as text, one action a line; `keep` (when given) marks
    // the actions that run.
    std::string describe(const std::vector<bool>* keep = nullptr) const;
};

const char* ActionName(SoakActionKind kind);
// "VIDIOC_QBUF" ...
const char* RequestName(unsigned long request);

}  // namespace kx2soak
