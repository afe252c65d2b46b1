// Helpers for tests that run against the simulated video driver: a global
// environment that installs it, shared-memory buffers as the driver sees them
// and raw ioctl helpers through the device seam.
#pragma once

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/KX2V4l2DeviceIo.h"
#include "driver/KX2V4l2Vendor.h"
#include "kx2sim/V4l2Sim.h"

namespace kx2test {

// Installs the simulator for the whole binary; fails the run if any blocking
// dequeue stalled.
class SimEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { kx2sim::Install(); }
    void TearDown() override {
        // The stall count is read before reset() and Uninstall(), while the simulator still holds
        // the state of the run.
        EXPECT_EQ(kx2sim::Simulator::Get().stalls(), 0u);
        kx2sim::Simulator::Get().reset();
        kx2sim::Uninstall();
    }
};

// A memfd of `size` bytes, closed with the object.
class ShmBuffer {
  public:
    // Failure is not reported here: the descriptor stays or becomes -1, which a caller can see
    // through fd().
    explicit ShmBuffer(size_t size) : mSize(size) {
        mFd = memfd_create("kx2test", MFD_CLOEXEC);
        // A new memfd has length zero. Without this step, touching the mapping would raise SIGBUS.
        if (mFd >= 0 && ftruncate(mFd, static_cast<off_t>(size)) != 0) {
            ::close(mFd);
            mFd = -1;
        }
    }
    ~ShmBuffer() {
        if (mFd >= 0) ::close(mFd);
    }
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    int fd() const { return mFd; }
    size_t size() const { return mSize; }

    // Maps the buffer for this call only. The mapping is shared, so the bytes are visible to
    // whoever uses the descriptor. The caller keeps offset + n within size(). A failed assertion
    // leaves only this function, not the calling test.
    void write(size_t offset, const void* data, size_t n) {
        uint8_t* p = map();
        ASSERT_NE(p, nullptr);
        memcpy(p + offset, data, n);
        munmap(p, mSize);
    }
    // Returns an empty vector when mapping fails, so a comparison with expected bytes fails as
    // well.
    std::vector<uint8_t> read(size_t offset, size_t n) {
        std::vector<uint8_t> out(n);
        uint8_t* p = map();
        if (!p) return {};
        memcpy(out.data(), p + offset, n);
        munmap(p, mSize);
        return out;
    }

  private:
    // Maps the whole buffer from its start; callers add their own offset and unmap with mSize.
    uint8_t* map() {
        void* p = mmap(nullptr, mSize, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, 0);
        return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    int mFd = -1;
    size_t mSize;
};

inline kx2::v4l2::DeviceIo& Io() { return kx2::v4l2::GetDeviceIo(); }

// Raw ioctl helpers on one device descriptor.
struct RawDevice {
    // Borrowed: nothing in this struct opens or closes it.
    int fd = -1;

    // Fills the multi-planar view of the format, so `type` has to be an MPLANE type. Whatever the
    // driver adjusts is dropped with `f`; gfmt() reads back the format in force.
    int sfmt(uint32_t type, uint32_t w, uint32_t h, uint32_t fourcc) {
        v4l2_format f{};
        f.type = type;
        f.fmt.pix_mp.width = w;
        f.fmt.pix_mp.height = h;
        f.fmt.pix_mp.pixelformat = fourcc;
        return Io().ioctl(fd, VIDIOC_S_FMT, &f);
    }
    // The ioctl result is dropped, so a caller judges the call by the fields it gets.
    v4l2_format gfmt(uint32_t type) {
        v4l2_format f{};
        f.type = type;
        Io().ioctl(fd, VIDIOC_G_FMT, &f);
        return f;
    }
    // In V4L2 a count of zero releases the buffers of that queue.
    int reqbufs(uint32_t type, uint32_t count, uint32_t memory = V4L2_MEMORY_USERPTR) {
        v4l2_requestbuffers r{};
        r.type = type;
        r.count = count;
        r.memory = memory;
        return Io().ioctl(fd, VIDIOC_REQBUFS, &r);
    }
    int stream(uint32_t type, bool on) {
        // These ioctls take a pointer to an int, so the type is copied into one.
        int t = static_cast<int>(type);
        return Io().ioctl(fd, on ? VIDIOC_STREAMON : VIDIOC_STREAMOFF, &t);
    }
    int subscribe(uint32_t type, bool on = true) {
        v4l2_event_subscription s{};
        s.type = type;
        return Io().ioctl(fd, on ? VIDIOC_SUBSCRIBE_EVENT : VIDIOC_UNSUBSCRIBE_EVENT, &s);
    }
    int subscribeAll() {
        for (uint32_t t : {0x08001001u, 0x08001002u, 0x08001003u, 0x08001004u, 0x08001006u,
                           0x08001007u, 0x08001005u, 0x08001008u, 0x0800100Au}) {
            // Stops at the first refused event; subscriptions made before it remain.
            if (subscribe(t) != 0) return -1;
        }
        return 0;
    }
    int decoderCmd(uint32_t cmd, uint32_t flags = 0) {
        v4l2_decoder_cmd c{};
        c.cmd = cmd;
        c.flags = flags;
        return Io().ioctl(fd, VIDIOC_DECODER_CMD, &c);
    }
    int sctrl(uint32_t id, int32_t value) {
        v4l2_control c{};
        c.id = id;
        c.value = value;
        return Io().ioctl(fd, VIDIOC_S_CTRL, &c);
    }
    // Queues an input whose first `bytes.size()` bytes are written into `mem`.
    int queueInput(uint32_t index, ShmBuffer& mem, const std::vector<uint8_t>& bytes,
                   uint32_t inputTag, uint32_t flags = 0, uint64_t timestampUs = 0) {
        // An input without bytes is not mapped at all, which lets a test queue a buffer that
        // carries only flags.
        if (!bytes.empty()) mem.write(0, bytes.data(), bytes.size());
        v4l2_plane plane{};
        plane.bytesused = static_cast<uint32_t>(bytes.size());
        plane.length = static_cast<uint32_t>(mem.size());
        // The memory is named by its descriptor in a reserved word of the plane; the user pointer
        // stays zero.
        plane.reserved[kx2::v4l2::kResFd] = static_cast<uint32_t>(mem.fd());
        plane.reserved[kx2::v4l2::kResMarker] = kx2::v4l2::kInputMarker;
        plane.reserved[kx2::v4l2::kResInputTag] = inputTag;
        v4l2_buffer b{};
        b.index = index;
        b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
        b.memory = V4L2_MEMORY_USERPTR;
        // For multi-planar buffers this is the number of planes, not a size in bytes.
        b.length = 1;
        b.m.planes = &plane;
        b.flags = flags;
        // Splits microseconds into a timeval: 1500000 becomes 1 second and 500000 microseconds.
        b.timestamp.tv_sec = static_cast<time_t>(timestampUs / 1000000);
        b.timestamp.tv_usec = static_cast<suseconds_t>(timestampUs % 1000000);
        return Io().ioctl(fd, VIDIOC_QBUF, &b);
    }
    // Queues a raw encoder input of the whole buffer.
    int queueRawInput(uint32_t index, ShmBuffer& mem, uint32_t inputTag, uint32_t flags = 0,
                      uint64_t timestampUs = 0) {
        v4l2_plane plane{};
        // A raw picture counts as filling the whole buffer, so its contents must be written before
        // this call.
        plane.bytesused = static_cast<uint32_t>(mem.size());
        plane.length = static_cast<uint32_t>(mem.size());
        plane.reserved[kx2::v4l2::kResFd] = static_cast<uint32_t>(mem.fd());
        plane.reserved[kx2::v4l2::kResMarker] = kx2::v4l2::kInputMarker;
        plane.reserved[kx2::v4l2::kResInputTag] = inputTag;
        v4l2_buffer b{};
        b.index = index;
        b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
        b.memory = V4L2_MEMORY_USERPTR;
        b.length = 1;
        b.m.planes = &plane;
        b.flags = flags;
        b.timestamp.tv_sec = static_cast<time_t>(timestampUs / 1000000);
        b.timestamp.tv_usec = static_cast<suseconds_t>(timestampUs % 1000000);
        return Io().ioctl(fd, VIDIOC_QBUF, &b);
    }
    // Queues a capture buffer; `meta` adds the metadata plane.
    int queueCapture(uint32_t index, ShmBuffer& mem, uint32_t outputTag,
                     ShmBuffer* meta = nullptr) {
        // Kept on the stack: the pointer passed below is only good for the duration of the ioctl.
        // An unused second entry stays zero.
        v4l2_plane planes[2] = {};
        planes[0].length = static_cast<uint32_t>(mem.size());
        planes[0].reserved[kx2::v4l2::kResFd] = static_cast<uint32_t>(mem.fd());
        planes[0].reserved[kx2::v4l2::kResOutputTag] = outputTag;
        if (meta) {
            planes[1].length = static_cast<uint32_t>(meta->size());
            planes[1].reserved[kx2::v4l2::kResFd] = static_cast<uint32_t>(meta->fd());
        }
        v4l2_buffer b{};
        b.index = index;
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        b.memory = V4L2_MEMORY_USERPTR;
        // The plane count tells the driver whether to look at the metadata plane.
        b.length = meta ? 2 : 1;
        b.m.planes = planes;
        return Io().ioctl(fd, VIDIOC_QBUF, &b);
    }
    struct Dequeued {
        int result = -1;
        int error = 0;
        v4l2_buffer b{};
        v4l2_plane planes[8] = {};
    };
    // `length` is the number of planes offered and must not exceed the eight in Dequeued.
    // Afterwards the planes are read from `planes`, not through b.m.planes, which is cleared.
    Dequeued dqbuf(uint32_t type, uint32_t length = 8) {
        Dequeued d;
        d.b.type = type;
        d.b.memory = V4L2_MEMORY_USERPTR;
        d.b.length = length;
        d.b.m.planes = d.planes;
        d.result = Io().ioctl(fd, VIDIOC_DQBUF, &d.b);
        // errno means something only after a failure, and it has to be read before another call
        // can change it.
        d.error = d.result < 0 ? errno : 0;
        d.b.m.planes = nullptr;  // the copy must not point into a moved object
        return d;
    }
    struct Event {
        int result = -1;
        int error = 0;
        v4l2_event ev{};
    };
    Event dqevent() {
        Event e;
        e.result = Io().ioctl(fd, VIDIOC_DQEVENT, &e.ev);
        e.error = e.result < 0 ? errno : 0;
        return e;
    }
    // A timeout and a failed poll both give 0. With the default timeout it only looks at the
    // current state and does not wait.
    short pollOnce(short events, int timeoutMs = 0) {
        pollfd p{fd, events, 0};
        int r = Io().poll(&p, 1, timeoutMs);
        return r > 0 ? p.revents : 0;
    }
};

}  // namespace kx2test
