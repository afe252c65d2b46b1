// The real decode engine: FFmpeg's libavcodec decodes each input buffer as the
// codec queued it (an Annex B access unit for AVC and HEVC, one frame for VP8
// and VP9) on a thread of its own, as the hardware would, so that QBUF returns
// at once and finished buffers and events become ready later.
//
// An input goes back as soon as its bytes are consumed, before its pictures.
// The first picture, and every change of coded size or bit depth, raises the
// resolution-change event and waits for the capture port's reconfiguration.
// Each picture is written in the capture layout the codec chose, carries the
// tag and time stamp of the access unit it came from (through the decoder's
// reordering) and a metadata plane with the stream's crop window, bit depths,
// aspect ratio and color description. A drain ends with an empty end-of-stream
// buffer after the last picture; a flush forgets everything queued before it.
// In a secure session nothing is written into the pictures: the host has no
// protected memory, and protected content is not for the CPU.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "Engine.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kx2sim {

class AvDecodeEngine : public Engine {
  public:
    // Null when libavcodec has no decoder for the session's compressed format.
    static std::unique_ptr<Engine> Create(EngineHost& host);
    ~AvDecodeEngine() override;

    void kick() override;
    void drain() override;
    void flush(uint32_t flags) override;
    void formatAccepted() override;
    void streamOff(uint32_t port) override;
    void buffersFreed(uint32_t port) override;
    void controlSet(uint32_t, int32_t) override {}
    size_t step(size_t) override { return 0; }
    void releaseReferences() override {}
    void shutdown() override;

  private:
    // What a picture needs of the access unit it came from.
    struct Origin {
        uint32_t tag;
        timeval timestamp;
    };
    struct Geometry {
        uint32_t width = 0, height = 0, bitDepth = 0;
        bool operator==(const Geometry& o) const {
            return width == o.width && height == o.height && bitDepth == o.bitDepth;
        }
        bool operator!=(const Geometry& o) const { return !(*this == o); }
    };
    // A decoded picture, or an access unit the decoder refused (no frame).
    struct Pending {
        AVFrame* frame;
        int64_t pts;
        bool failed;
    };
    // What writing a picture needs of the session, read under its lock.
    struct Target {
        PortFormat capture;
        bool secure;
        bool cropRecords;
        bool colorRecords;
    };
    // A capture buffer the thread is writing without the lock.
    enum class InFlight { kNone, kWriting, kFlushed, kDiscarded };

    AvDecodeEngine(EngineHost& host, AVCodecContext* context);
    void loop();
    // An end of stream due once `inputs` inputs are consumed.
    void eosAfter(uint64_t inputs);
    bool interrupted(uint64_t generation) const;
    // Steps of the loop; each is entered and left with the lock held in `lock`.
    void forget();
    void consumeInput(std::unique_lock<std::mutex>& lock);
    void decode(std::unique_lock<std::mutex>& lock, const AVPacket* packet);
    void outputPicture(std::unique_lock<std::mutex>& lock);
    void endOfStream(std::unique_lock<std::mutex>& lock);
    // Takes the oldest capture buffer once the port streams with the accepted
    // format; false when a flush or stop came first.
    bool takeCaptureBuffer(std::unique_lock<std::mutex>& lock, uint64_t generation, SimBuffer* buf);
    // Hands back the buffer the thread wrote, unless a flush or stream-off
    // claimed it meanwhile.
    void finishCapture(SimBuffer&& buf);
    // Writes the picture and its metadata (without the lock); false when the
    // capture buffer cannot take it.
    bool writePicture(const AVFrame& frame, const Geometry& geometry, const Target& target,
                      SimBuffer& buf);
    void writeMetadata(const AVFrame& frame, const Geometry& geometry, const Target& target,
                       SimBuffer& buf);

    EngineHost& mHost;
    std::condition_variable mWake;
    std::thread mThread;

    // Guarded by the session lock.
    bool mStop = false;
    uint64_t mGeneration = 0;  // a flush or stream-off of the input side
    // Each end of stream asked for (a drain, an input that carries one) is
    // its own, due once this many inputs are consumed, in due order.
    std::deque<uint64_t> mEosDue;
    uint64_t mConsumed = 0;  // inputs taken from the queue
    InFlight mInFlight = InFlight::kNone;

    // The thread's own.
    AVCodecContext* mContext;
    bool mOpened = true;  // false: every access unit is refused
    AVPacket* mPacket = nullptr;
    uint64_t mSeenGeneration = 0;
    std::vector<uint8_t> mBitstream;
    int64_t mNextPts = 0;
    std::map<int64_t, Origin> mOrigins;  // by the packet's pts
    std::deque<Pending> mPictures;       // decoded, not yet written
    bool mDecoderDrained = false;        // the end of stream is what is left
    Geometry mAccepted;                  // the capture format the codec last took
    uint32_t mPictureCount = 0;
};

}  // namespace kx2sim
