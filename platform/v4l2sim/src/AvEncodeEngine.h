// The real encode engine: raw NV12 frames from the output port into libx264
// (AVC), libx265 (HEVC) or libvpx (VP8) through libavcodec, bitstream into the
// capture port. It works on a thread of its own, as hardware does: QBUF
// returns at once and finished buffers become ready later.
//
// What the codec set reaches the encoder: bitrate and rate-control mode,
// frame rate, sync-frame period and B-frames, profile and level, entropy
// coding, header mode, slices, intra refresh, sync-frame requests, bitrate
// changes while running and the color description. It places key frames
// itself, alike for every encoder: the first, one every sync-frame period
// and one on each request, which restarts the period. A control it cannot
// honour is accepted and noted in the session's trace ("ENGINE not honoured
// ..."), as a driver would log it.
//
// Each output carries the input tag and time stamp of the frame it encodes
// (through B-frame reordering), the key-frame flags on key frames; in the
// separate header mode the parameter sets come first as their own buffer
// (codec config, more outputs follow for that input). An input goes back as
// soon as the encoder has taken its frame. A drain, or an input with the end
// of stream, empties the encoder and ends with an empty end-of-stream buffer.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AvEncoder.h"
#include "Engine.h"

namespace kx2sim {

class FdMapping;

class AvEncodeEngine : public Engine {
  public:
    // Null when the capture port's format is none the engine encodes.
    static std::unique_ptr<Engine> Create(EngineHost& host);

    explicit AvEncodeEngine(EngineHost& host, EncodeCodec codec);
    ~AvEncodeEngine() override;

    void kick() override;
    void drain() override;
    void flush(uint32_t flags) override;
    void formatAccepted() override {}
    void streamOff(uint32_t port) override;
    void buffersFreed(uint32_t port) override;
    void controlSet(uint32_t id, int32_t value) override;
    size_t step(size_t) override { return 0; }
    void releaseReferences() override {}
    void shutdown() override;

  private:
    // The settings the controls and formats give now.
    static EncoderConfig ConfigFrom(const EngineHost& host, EncodeCodec codec);
    // False when the engine cannot do what `value` of control `id` asks.
    static bool Honoured(EncodeCodec codec, uint32_t id, int32_t value);

    // What an input asks for, fixed when it was queued: a control set after
    // a QBUF applies from the next frame queued.
    struct Stamp {
        EncoderConfig config;
        bool key = false;
        bool separateHeaders = false;
    };
    // A finished unit waiting for a capture buffer.
    struct Output {
        std::vector<uint8_t> bytes;
        uint32_t tag = 0;
        timeval timestamp{};
        uint32_t flags = 0;
    };
    // The mapping of an input whose frame the encoder reads in place.
    struct FrameHold;
    // An input on its way back: the encoder may still read its frame.
    struct Held {
        SimBuffer buffer;
        std::shared_ptr<FrameHold> hold;  // null: the encoder took a copy
        uint64_t streamStops;             // the port's stream-off count when it was taken
    };
    struct Meta {
        uint32_t tag;
        timeval timestamp;
    };

    static void ReleaseHold(void* opaque, uint8_t* data);

    // The worker, with the host lock held (released while it encodes).
    void loop();
    bool deliverOutput();
    void sendEos();
    void encodeFront(std::unique_lock<std::mutex>& lock);
    // An end of stream due once `inputs` inputs are taken.
    void eosAfter(uint64_t inputs);
    void finishDrain(std::unique_lock<std::mutex>& lock);
    void resetEncoder(std::unique_lock<std::mutex>& lock);
    void releaseHeld(bool force);
    void failInput(SimBuffer&& input, const std::string& why);
    void flushNotes();

    // The worker, lock released: only it touches the encoder and what goes
    // with it.
    bool prepareEncoder(const Stamp& stamp, std::vector<Output>* out, std::string* error);
    bool submit(const SimBuffer& input, const Stamp& stamp, const PortFormat& format,
                std::vector<Output>* out, std::shared_ptr<FrameHold>* hold, std::string* error);
    void collect(std::vector<Output>* out);
    void flushEncoder(std::vector<Output>* out);
    void closeEncoder();
    std::shared_ptr<FdMapping> mapInput(int fd, uint32_t offset, uint32_t length);

    EngineHost& mHost;
    const EncodeCodec mCodec;
    std::condition_variable mCv;
    std::thread mThread;

    // Guarded by the host lock.
    bool mStop = false;
    std::deque<Stamp> mStamps;  // one per queued input, in step with host.queued(kOutput)
    bool mSyncRequest = false;
    std::deque<Output> mOutputs;
    std::vector<Held> mHeld;
    uint64_t mFlushes = 0;       // counts flushes, so a worker back from encoding sees one
    uint64_t mStreamStops = 0;   // counts stream-offs and frees of the output port
    bool mResetPending = false;  // the encoder goes, with what it holds
    uint32_t mFlushDonePending = 0;
    // Each end of stream asked for (a drain, an input that carries one) is
    // its own, due once this many inputs are taken, in due order.
    std::deque<uint64_t> mEosDue;
    uint64_t mConsumed = 0;
    bool mEosPending = false;
    bool mEosOnLastOutput = false;

    // The worker's own.
    AvEncoder mEncoder;
    std::unique_ptr<EncoderConfig> mRequested;  // what the open encoder was asked for
    bool mSeparateHeaders = false;
    std::vector<uint8_t> mLastHeaders;  // the parameter sets last put in the stream
    bool mHeadersSent = false;          // by the open encoder
    int64_t mNextPts = 0;
    uint32_t mSinceKey = 0;           // frames sent since the last key frame; 0: none yet
    std::map<int64_t, Meta> mMeta;    // frames inside the encoder, by pts
    std::vector<std::string> mNotes;  // trace lines for when the lock is back
    struct InputMap {
        dev_t dev;
        ino_t ino;
        uint32_t offset, length;
        std::shared_ptr<FdMapping> map;
    };
    std::list<InputMap> mInputMaps;  // most recently used first
};

}  // namespace kx2sim
