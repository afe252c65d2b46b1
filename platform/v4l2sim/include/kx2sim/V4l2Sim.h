// The simulated video driver: a user-space stand-in for the kernel driver at
// "/dev/video32" (decoder) and "/dev/video33" (encoder), installed in the
// library's device seam. Every other path and descriptor passes to libc.
//
//   kx2sim::Simulator& sim = kx2sim::Install();   // before the store's first Get
//
// Each open of a node is one session with a real eventfd as its descriptor, so
// poll works; every ioctl a session receives is recorded in its trace. An
// engine makes the session's pictures or bitstream: the synthetic one decodes
// access units that start with a small header (MakeAccessUnit) and encodes raw
// frames into recognisable NAL units, with knobs that inject faults and a step
// mode that runs it one unit at a time; the real engines are libavcodec (and
// libx264, libx265 and libvpx through it), each on a thread of its own. The
// first access unit, or raw frame, picks the engine (Knobs::engine).
//
// The simulator stands on the driver's interface alone (driver/): it links
// nothing of the library.
#pragma once

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "driver/KX2V4l2DeviceIo.h"

namespace kx2sim {

constexpr const char* kDecoderNode = "/dev/video32";
constexpr const char* kEncoderNode = "/dev/video33";

enum class Node { kDecoder, kEncoder };

// ---- Synthetic access units --------------------------------------------------
// 'KXSM', u16 version, u16 width, u16 height, u8 bit depth, u8 flags.
constexpr uint32_t kAuMagic = 0x4D53584B;  // "KXSM" as little-endian bytes
constexpr uint16_t kAuVersion = 1;
constexpr uint8_t kAuKeyframe = 0x01;
constexpr uint8_t kAuCorrupt = 0x02;
constexpr uint8_t kAuHoldReference = 0x04;  // released after Knobs::holdReleaseAfter outputs
constexpr uint8_t kAuDrop = 0x08;           // the capture buffer comes back unfilled
constexpr uint8_t kAuRaiseError = 0x10;     // queues Knobs::errorEvent
constexpr int kAuExtraOutputsShift = 5;     // bits 5-7: further outputs for this input

struct AccessUnit {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t bitDepth = 8;
    uint8_t flags = 0;
    uint8_t extraOutputs = 0;  // 0..7
};

// The bytes of one access unit; for AVC and HEVC streams a 4-byte start code
// may precede the header so that the bytes still look like Annex B.
std::vector<uint8_t> MakeAccessUnit(const AccessUnit& au, bool startCode = false,
                                    size_t payloadBytes = 16);

// ---- Fault and behaviour knobs -----------------------------------------------
// Which engine a session runs: kAuto picks the real one unless the first
// access unit is a synthetic one (MakeAccessUnit) or step mode is on; a
// format the real engines do not know stays synthetic.
enum class EngineChoice { kAuto, kSynthetic, kReal };

// A new session copies the knobs of its node; Session::updateKnobs changes a
// live session's own copy.
struct Knobs {
    EngineChoice engine = EngineChoice::kAuto;
    bool failOpen = false;  // open answers ENOENT
    bool discreteFrameSizes = false;
    uint32_t minWidth = 96, minHeight = 96, maxWidth = 4096, maxHeight = 2304;
    // Fail a request: 0 = every call, n = the n-th call only (1-based).
    std::map<unsigned long, uint32_t> failRequests;
    int failErrno = 0;  // the errno those failures set (0: each request's own)
    // Slow answers: a call of the request waits this long (µs) before it is
    // handled; key 0 delays every request.
    std::map<unsigned long, uint32_t> delayRequestsUs;
    std::map<uint32_t, uint32_t> failQbufNth;  // port -> n-th QBUF on it fails
    std::set<uint32_t> failControls;           // S_CTRL ids that fail
    uint32_t failSubscribeNth = 0;
    uint32_t failUnsubscribeNth = 0;
    uint32_t failDqeventNth = 0;
    bool failSessionContinue = false;
    bool failStreamoffCapture = false;
    bool dqbufBadType = false;       // dequeued buffers come back with type 11
    int32_t minCaptureBuffers = -1;  // -1: the node's default (decoder 6, encoder 4)
    int32_t minOutputBuffers = -1;   // -1: 4
    bool echoMinSet = false;         // G_CTRL answers the last count set
    int32_t bFramesMax = -1;         // -1: 1 for H264/HEVC, else 0
    int32_t sliceBytesMax = 0x7FFFFFFF;
    int32_t sliceMbMax = 8160;
    bool singlePlaneCapture = false;  // decoder capture without a metadata plane
    uint32_t metadataSize = 16 * 1024;
    bool stepMode = false;        // the engine runs only in Session::step
    bool sufficientMode = false;  // a new size raises "sufficient" instead of "insufficient"
    bool eosOnLastPicture = false;
    // An input comes back as soon as it is consumed, before its pictures, as
    // decoders do; false returns it after its last output.
    bool returnInputFirst = true;
    uint32_t holdReleaseAfter = 2;
    uint32_t errorEvent = 0x08001005;
    uint32_t encoderDataOffset = 0;
    bool encoderSeparateHeaders = false;  // parameter sets as their own first output (0x80)
    // The synthetic engine's color and aspect-ratio records (a real engine
    // writes the stream's own).
    uint32_t colorRange = 0, colorPrimaries = 1, colorTransfer = 1, colorMatrix = 1;
    bool writeSar = false;
    uint32_t sarWidth = 1, sarHeight = 1;
    // libavcodec's threads in the real decode engine. Tests keep one:
    // ThreadSanitizer reports races inside libavcodec's own frame threads.
    uint32_t decoderThreads = 1;
};

// ---- Trace -------------------------------------------------------------------
struct TraceEntry {
    std::string call;  // e.g. "S_CTRL 0x992027=4", "S_FMT 10 320x240 H264", "QBUF 9"
    unsigned long request = 0;
    uint32_t type = 0;
    uint32_t id = 0;
    int64_t value = 0;
    uint32_t cmd = 0;
    uint32_t flags = 0;
    uint32_t index = 0;
    uint32_t reserved5 = 0;
    uint32_t reserved6 = 0;
    // DQBUF: the buffer's place among the buffers the session finished; any
    // other call: how many it had finished by then. Orders a dequeue against
    // the calls around the moment the buffer was finished.
    uint32_t sequence = 0;
    int result = 0;  // 0 or -1
    int error = 0;   // errno of a failed call
};

class Simulator;

class Session {
  public:
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Node node() const { return mNode; }
    int fd() const { return mFd; }
    bool closed() const;
    bool nonBlocking() const { return mNonBlocking; }

    std::vector<TraceEntry> trace() const;
    // The calls of the trace, without the poll thread's DQBUF and DQEVENT.
    std::vector<std::string> calls(bool withDequeues = false) const;
    void clearTrace();

    void updateKnobs(const std::function<void(Knobs&)>& change);

    // Step mode: runs up to `n` units (one output, one returned input, one
    // event or one flush); returns how many ran.
    size_t step(size_t n = 1);
    // Releases every output the driver still references (queues the events).
    void release();
    // Queues an event of any type (only delivered while subscribed).
    void injectEvent(uint32_t type, const void* payload = nullptr, size_t size = 0);

    size_t queuedCount(uint32_t port) const;
    size_t doneCount(uint32_t port) const;
    size_t pendingEvents() const;
    bool streaming(uint32_t port) const;
    std::set<uint32_t> subscribed() const;
    int32_t control(uint32_t id) const;  // last value set, or -1
    uint32_t width(uint32_t port) const;
    uint32_t height(uint32_t port) const;
    uint32_t pixelFormat(uint32_t port) const;

  private:
    friend class Simulator;
    struct Impl;
    Session(Simulator* sim, Node node, int fd, bool nonBlocking, const Knobs& knobs);

    int ioctl(unsigned long request, void* arg);
    uint32_t readiness();  // POLLIN/POLLOUT/POLLPRI bits
    void close();
    int wakeFd() const { return mFd; }
    // Reads the wake counter back, unless the session (and so its
    // descriptor number) is gone.
    void drainWake();

    Simulator* const mSim;
    const Node mNode;
    const int mFd;
    const bool mNonBlocking;
    std::unique_ptr<Impl> mImpl;
};

class Simulator : public kx2::v4l2::DeviceIo {
  public:
    static Simulator& Get();

    // Knobs copied by the next sessions of a node.
    void setKnobs(Node node, const Knobs& knobs);
    Knobs knobs(Node node) const;
    void updateKnobs(Node node, const std::function<void(Knobs&)>& change);

    // The n-th session opened on a node (0-based), or null.
    std::shared_ptr<Session> session(Node node, size_t n) const;
    std::shared_ptr<Session> lastSession(Node node) const;
    std::vector<std::shared_ptr<Session>> sessions() const;
    size_t openSessions() const;
    // DQBUF calls that blocked past the safety time-out (a missing O_NONBLOCK).
    uint32_t stalls() const;

    // Forgets every session (open ones are closed) and restores default knobs.
    // Call it only while no codec holds a session open: its later close would
    // reach libc with a descriptor number that may belong to another file.
    void reset();

    // DeviceIo.
    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    int poll(struct pollfd* fds, nfds_t nfds, int timeoutMs) override;
    // The library's CPU mappings of shared buffers: counted, then libc's.
    void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override;
    int munmap(void* addr, size_t length) override;
    // How many mappings and unmappings the library made through the seam.
    uint64_t mappings() const { return mMappings.load(); }
    uint64_t unmappings() const { return mUnmappings.load(); }

    void noteStall();

  private:
    Simulator() = default;
    std::shared_ptr<Session> find(int fd) const;

    mutable std::mutex mLock;
    std::map<int, std::shared_ptr<Session>> mOpen;
    std::vector<std::shared_ptr<Session>> mAll;
    Knobs mKnobs[2];
    uint32_t mStalls = 0;
    std::atomic<uint64_t> mMappings{0};
    std::atomic<uint64_t> mUnmappings{0};
};

// Installs the simulator as the process's device seam and returns it. The
// seam's setter is the library's: whatever installs the simulator links the
// library (its static form, or libkxcodec2.so, which exports the setter).
inline Simulator& Install() {
    Simulator& sim = Simulator::Get();
    kx2::v4l2::SetDeviceIoForTesting(&sim);
    return sim;
}
// Restores libc.
inline void Uninstall() { kx2::v4l2::SetDeviceIoForTesting(nullptr); }

}  // namespace kx2sim
