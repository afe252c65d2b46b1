// A scripted video driver behind the device seam, for the targets that feed
// the poll thread: every poll returns the next round of the script, and the
// round holds what the dequeues of that wake-up hand back. When the script
// is used up the next poll wakes the poll fd, so the loop ends as on a stop.
//
// Only the device node is scripted; every other path and descriptor goes to
// libc. Nothing sleeps: each call answers at once.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "driver/KX2V4l2DeviceIo.h"

namespace kx2fuzz {

class KX2FuzzDevice : public kx2::v4l2::DeviceIo {
  public:
    // One dequeued buffer as the driver fills it in.
    struct Buffer {
        v4l2_buffer buf{};
        v4l2_plane planes[VIDEO_MAX_PLANES] = {};
    };

    // What one poll call answers, and what the calls of that wake-up get.
    struct Round {
        int result = 1;  // poll's result; errno is `error` when negative
        int error = 0;
        short deviceEvents = 0;
        short pollFdEvents = 0;
        std::deque<Buffer> capture;  // VIDIOC_DQBUF on port 9, in order
        std::deque<Buffer> output;   // VIDIOC_DQBUF on port 10, in order
        bool hasEvent = false;       // VIDIOC_DQEVENT fails without one
        v4l2_event event{};
        bool commandFails = false;  // VIDIOC_DECODER_CMD
    };

    // Formats the device reports (VIDIOC_G_FMT) for ports 9 and 10.
    struct Formats {
        uint32_t capturePlanes = 1;
        uint32_t captureMetadataSize = 0;  // sizeimage of the last capture plane
        uint32_t outputPlanes = 1;
    };

    static constexpr int kDeviceFd = 0x4B58;  // never a real descriptor here

    void load(std::vector<Round> script, const Formats& formats);
    // Polls the device got that returned device events.
    size_t roundsRun() const;

    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    int poll(struct pollfd* fds, nfds_t nfds, int timeoutMs) override;

  private:
    int dequeue(v4l2_buffer* caller);

    mutable std::mutex mLock;
    std::deque<Round> mScript;
    Round mCurrent;
    Formats mFormats;
    size_t mRounds = 0;
};

}  // namespace kx2fuzz
