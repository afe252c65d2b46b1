/*
 * Answers device calls from a queue of prepared rounds, so a poll loop runs without hardware. Each
 * scripted poll moves the front round into mCurrent, and the ioctls that follow draw their
 * buffers, event and command result from it until the next poll. The script and the current round
 * are shared under mLock, which dequeue expects its caller to hold already.
 */
#include "fuzz/KX2FuzzDevice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kx2fuzz {

namespace {

bool IsDeviceNode(const char* path) {
    return path && (strcmp(path, "/dev/video32") == 0 || strcmp(path, "/dev/video33") == 0);
}

}  // namespace

void KX2FuzzDevice::load(std::vector<Round> script, const Formats& formats) {
    std::lock_guard<std::mutex> lock(mLock);
    mScript.assign(std::make_move_iterator(script.begin()), std::make_move_iterator(script.end()));
    // An empty round, so a dequeue made before the first poll finds nothing left from an earlier
    // script.
    mCurrent = Round();
    mFormats = formats;
    mRounds = 0;
}

size_t KX2FuzzDevice::roundsRun() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mRounds;
}

int KX2FuzzDevice::open(const char* path, int flags) {
    // Both nodes share one descriptor, so later calls cannot tell which was opened.
    if (IsDeviceNode(path)) return kDeviceFd;
    return ::open(path, flags);
}

int KX2FuzzDevice::close(int fd) {
    if (fd == kDeviceFd) return 0;
    return ::close(fd);
}

int KX2FuzzDevice::poll(struct pollfd* fds, nfds_t nfds, int timeoutMs) {
    bool scripted = false;
    for (nfds_t i = 0; i < nfds; ++i) scripted = scripted || fds[i].fd == kDeviceFd;
    if (!scripted) return ::poll(fds, nfds, timeoutMs);

    std::lock_guard<std::mutex> lock(mLock);
    for (nfds_t i = 0; i < nfds; ++i) fds[i].revents = 0;
    if (mScript.empty()) {
        // The end of the script stands for a stop request on the poll fd.
        for (nfds_t i = 0; i < nfds; ++i) {
            if (fds[i].fd != kDeviceFd) fds[i].revents = POLLIN;
        }
        return 1;
    }
    // Whatever the previous wake-up left undequeued is dropped here. A round counts even when its
    // result is zero or negative; the closing wake-up above does not.
    mCurrent = std::move(mScript.front());
    mScript.pop_front();
    ++mRounds;
    for (nfds_t i = 0; i < nfds; ++i) {
        fds[i].revents = fds[i].fd == kDeviceFd ? mCurrent.deviceEvents : mCurrent.pollFdEvents;
    }
    if (mCurrent.result < 0) errno = mCurrent.error;
    return mCurrent.result;
}

int KX2FuzzDevice::dequeue(v4l2_buffer* caller) {
    std::deque<Buffer>& queue =
        caller->type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE ? mCurrent.capture : mCurrent.output;
    if (queue.empty()) {
        errno = EAGAIN;
        return -1;
    }
    Buffer next = queue.front();
    queue.pop_front();
    // A driver writes at most the planes the caller offers, whatever count
    // it reports back.
    v4l2_plane* planes = caller->m.planes;
    // Read before the copy below overwrites length. If the caller offers 1 plane and the scripted
    // buffer says 3, one plane is copied while the caller reads back 3.
    const uint32_t room = caller->length < VIDEO_MAX_PLANES ? caller->length : VIDEO_MAX_PLANES;
    *caller = next.buf;
    caller->m.planes = planes;
    if (planes) memcpy(planes, next.planes, room * sizeof(v4l2_plane));
    return 0;
}

int KX2FuzzDevice::ioctl(int fd, unsigned long request, void* arg) {
    if (fd != kDeviceFd) return ::ioctl(fd, request, arg);
    std::lock_guard<std::mutex> lock(mLock);
    switch (request) {
        case VIDIOC_G_FMT: {
            auto* fmt = static_cast<v4l2_format*>(arg);
            const bool capture = fmt->type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
            fmt->fmt.pix_mp.num_planes =
                uint8_t(capture ? mFormats.capturePlanes : mFormats.outputPlanes);
            // These bounds keep the index inside plane_fmt: 2 planes put the size in plane_fmt[1],
            // while a single plane gets none.
            if (capture && mFormats.capturePlanes >= 2 &&
                mFormats.capturePlanes <= VIDEO_MAX_PLANES) {
                fmt->fmt.pix_mp.plane_fmt[mFormats.capturePlanes - 1].sizeimage =
                    mFormats.captureMetadataSize;
            }
            return 0;
        }
        case VIDIOC_DQBUF:
            return dequeue(static_cast<v4l2_buffer*>(arg));
        case VIDIOC_DQEVENT:
            if (!mCurrent.hasEvent) {
                errno = ENOENT;
                return -1;
            }
            *static_cast<v4l2_event*>(arg) = mCurrent.event;
            // One event per round: a second dequeue before the next poll fails with ENOENT.
            mCurrent.hasEvent = false;
            return 0;
        case VIDIOC_DECODER_CMD:
            if (mCurrent.commandFails) {
                errno = EIO;
                return -1;
            }
            return 0;
        default:
            // Formats, controls, subscriptions: accepted.
            return 0;
    }
}

}  // namespace kx2fuzz
