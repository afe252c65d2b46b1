// The engine seam of the simulated driver. A session is the V4L2 side of one
// open node: ports, formats, queued and finished buffers, controls, events,
// knobs and the trace. What happens to the buffers in between, decoding
// access units into pictures or encoding raw frames into a bitstream, is an
// engine's: the synthetic engine (access units of the simulator's own making,
// for fault scripts and step mode) or a real one.
//
// The session calls an engine with its lock held; the engine answers through
// EngineHost, whose calls need that same lock. An engine that works on a
// thread of its own, as hardware does, takes EngineHost::lock() around them
// and leaves it while it works, so that the ioctls return at once.
#pragma once

#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "driver/KX2V4l2Vendor.h"
#include "kx2sim/V4l2Sim.h"

namespace kx2sim {

constexpr uint32_t kCapture = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;  // 9
constexpr uint32_t kOutput = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;    // 10

// One buffer as the codec queued it: its v4l2_buffer and a copy of its planes
// (kept in `planes`; b.m.planes is not used once the buffer is stored).
struct SimBuffer {
    v4l2_buffer b{};
    v4l2_plane planes[kx2::v4l2::kMaxPlanes]{};
};

// A port's format as the codec last set it, with the plane sizes the session
// computed for it.
struct PortFormat {
    uint32_t pixelFormat = 0, width = 0, height = 0, numPlanes = 1;
    uint32_t sizeimage[kx2::v4l2::kMaxPlanes] = {}, bytesperline[kx2::v4l2::kMaxPlanes] = {};
};

// The session as an engine sees it. Every call needs lock() held.
class EngineHost {
  public:
    virtual ~EngineHost() = default;

    virtual std::mutex& lock() = 0;
    // The node was closed: the engine stops touching the session.
    virtual bool closed() const = 0;
    virtual Node node() const = 0;
    virtual const Knobs& knobs() const = 0;
    virtual bool streaming(uint32_t port) const = 0;
    virtual const PortFormat& format(uint32_t port) const = 0;
    // The last value the codec set for a control; false when it never set one.
    virtual bool control(uint32_t id, int32_t* value) const = 0;
    // Protected content: the engine writes nothing into the buffers.
    virtual bool secure() const = 0;
    // Which metadata records the codec enabled (kCidOutputMetadata).
    virtual bool cropRecords() const = 0;
    virtual bool colorRecords() const = 0;
    // The frame interval the codec set with S_PARM (seconds per frame as a
    // fraction); false before any.
    virtual bool frameInterval(uint32_t* numerator, uint32_t* denominator) const = 0;
    // Appends a line of the engine's own to the trace, as a driver logs what
    // it does not do.
    virtual void note(const std::string& text) = 0;

    // A port's queued buffers, oldest first; the engine takes them from the
    // front, so that buffers go back in the order they came.
    virtual std::deque<SimBuffer>& queued(uint32_t port) = 0;
    // Hands a finished buffer back to the codec (the port's done-queue).
    virtual void complete(uint32_t port, SimBuffer&& buf) = 0;
    // Queues a driver event; only subscribed types are delivered.
    virtual void queueEvent(uint32_t type, const void* payload, size_t size) = 0;

    // Pictures of this geometry do not fit the capture port: the session raises
    // the resolution-change event the knobs select and waits for the codec to
    // reconfigure the capture port, then calls Engine::formatAccepted.
    virtual void requestCaptureFormat(uint32_t width, uint32_t height, uint32_t bitDepth) = 0;
    virtual bool awaitingCaptureFormat() const = 0;
    // Drops a request whose pictures a flush discarded.
    virtual void cancelCaptureFormat() = 0;

    // Returns a buffer the engine did not use: an input without its payload, a
    // capture buffer without a producer (no input tag, no end of stream).
    void returnUnused(uint32_t port, SimBuffer&& buf) {
        if (port == kOutput) {
            buf.planes[0].bytesused = 0;
        } else {
            for (uint32_t i = 0; i < buf.b.length; ++i) buf.planes[i].bytesused = 0;
            buf.planes[0].reserved[kx2::v4l2::kResInputTag] = 0;
            buf.b.flags = 0;
        }
        complete(port, std::move(buf));
    }
};

// What a session asks of its engine. Every call comes with the session lock
// held, except shutdown.
class Engine {
  public:
    virtual ~Engine() = default;

    // Something the engine may be waiting for happened: a buffer was queued, a
    // port started streaming, a knob changed.
    virtual void kick() = 0;
    // DECODER_CMD stop: end the stream once every queued input is consumed.
    virtual void drain() = 0;
    // DECODER_CMD flush with kFlushFlagsBoth or kFlushFlagsCapture.
    virtual void flush(uint32_t flags) = 0;
    // The capture port was reconfigured after requestCaptureFormat.
    virtual void formatAccepted() = 0;
    // The port streamed off: its queued and finished buffers are gone.
    virtual void streamOff(uint32_t port) = 0;
    // REQBUFS 0 freed the port's buffers.
    virtual void buffersFreed(uint32_t port) = 0;
    // S_CTRL stored a control.
    virtual void controlSet(uint32_t id, int32_t value) = 0;

    // Step mode: runs up to `n` units; returns how many ran. Only the
    // synthetic engine steps.
    virtual size_t step(size_t n) = 0;
    // Releases every output the engine still references.
    virtual void releaseReferences() = 0;

    // The session is closing: stop, and join any thread of the engine's.
    // Called without the session lock; no host call follows it.
    virtual void shutdown() = 0;
};

}  // namespace kx2sim
