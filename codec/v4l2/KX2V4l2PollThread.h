// The return path of one V4L2 codec instance: the one thread that waits on
// the driver's device node and on the driver wrapper's eventfd, takes every
// finished buffer and every private driver event out of the driver and turns
// each into a component event posted through KX2V4l2Driver::notifyListener:
//
//   finished input   -> EVT_CODEC_INPUTS_DONE  ("buffers": InputBuffersDoneInfo)
//   finished output  -> EVT_CODEC_OUTPUTS_DONE ("buffers": OutputBuffersDoneInfo)
//   resolution/depth -> EVT_CODEC_RECONFIG     ("reconfig": ReconfigParamsInfo)
//   any error        -> EVT_CODEC_ERROR        ("error-code", "error-msg"), and the
//                       loop ends for good
//
// For an output it decides the flags, indices, time stamp, range, crop and
// per-frame infos (the decoder's metadata plane, read with the metadata
// translator). It answers a resources-sufficient event that keeps the picture
// size with the session-continue command, and keeps the reference map: the
// outputs the driver still reads after returning them.
//
//   created --startThread--> looping --stop (flag + eventfd) or error--> ended
//
// Everything the driver hands back (indices, plane counts, offsets, sizes,
// payloads, metadata records) is checked before it is used.
//
// Threads: only this thread dequeues from the device, pops the three buffer
// lists, touches the reference map and the previous output time stamp. The
// event queue is the only hand-over to the component.
#pragma once

#include <C2Config.h>
#include <C2Param.h>
#include <linux/videodev2.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "codec/v4l2/KX2V4L2MetadataTranslator.h"
#include "codec/v4l2/KX2V4l2Types.h"
#include "runtime/KX2Thread.h"

namespace kx2 {

class KX2Buffer;
class KX2V4l2Driver;

class KX2V4l2PollThread : public KX2Thread {
  public:
    // The thread is named "poll_" + `name`; `driver` owns this object and
    // outlives it.
    KX2V4l2PollThread(const std::string& name, KX2V4l2Driver* driver);
    ~KX2V4l2PollThread() override;

    // Sets the stop flag, wakes the poll through the eventfd and joins the
    // thread (an ended loop is just joined). Without a wake-up the loop
    // still ends at its next time-out.
    KX2Status stop();
    // True once the loop has ended (stopped, or ended by an error): nothing
    // takes buffers back from the driver any more.
    bool loopEnded() const { return mLoopEnded.load(); }

    static constexpr int kPollTimeoutMs = 1000;

  protected:
    void threadLoop() override;

  private:
    KX2Status deQueueBufs(const v4l2::PortType& port);
    void dispatchInputBufferToClient(v4l2_buffer& buf);
    void dispatchOutputBufferToClient(v4l2_buffer& buf);
    void addUpdatedInfos(const std::shared_ptr<KX2Buffer>& buffer,
                         std::vector<std::shared_ptr<C2Info>>* infos);
    KX2Status deQueueEvents();
    void dispatchInsufficientEventToClient(void* payload);
    KX2Status releaseBufferReference(void* payload);
    void reportError(KX2Status status, const std::string& message);

    // Reads the metadata plane of a decoded picture into `infos`.
    void extractMetadata(const v4l2_plane& plane, const std::shared_ptr<KX2Buffer>& meta,
                         std::vector<std::shared_ptr<C2Info>>* infos);
    void setCounter(const char* suffix, int64_t value) const;

    KX2V4l2Driver* const mDriver;  // not owned
    const std::string mName;
    const std::shared_ptr<KX2V4L2MetadataTranslator> mTranslator;
    int mDeviceFd = -1;  // read from the driver once, when the loop starts
    std::atomic<bool> mLoopEnded{false};
    // The infos of the picture being dispatched; kept between pictures, empty,
    // for its room.
    std::vector<std::shared_ptr<C2Info>> mInfos;
    std::shared_ptr<C2StreamFrameRateInfo::output> mLastRate;
};

}  // namespace kx2
