// The simulated driver's device surface: sessions, descriptors, poll, the
// blocking rules and the ioctls that describe and configure a node.
#include <fcntl.h>
#include <sys/eventfd.h>

#include <thread>

#include "common/KX2SimTestUtil.h"

using kx2sim::Node;
using kx2sim::Simulator;
using kx2test::Io;
using kx2test::RawDevice;
using kx2test::ShmBuffer;

namespace {

::testing::Environment* const gSimEnv =
    ::testing::AddGlobalTestEnvironment(new kx2test::SimEnvironment);

// kCap is buffer type 9 and kOut is type 10, the "port 9" and "port 10" of the comments below. On
// the decoder kOut takes coded data and kCap gives pictures; on the encoder kOut takes raw
// pictures and kCap gives coded data.
constexpr uint32_t kCap = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
constexpr uint32_t kOut = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;

// Fixture that owns the descriptors its tests open. The simulator is shared by the whole process,
// so state is reset on both sides of a test, and a test that closes a descriptor itself must also
// take it out of mFds.
class SimDeviceTest : public ::testing::Test {
  protected:
    // Inputs here are frames of the synthetic engine, header or not.
    void SetUp() override {
        Simulator::Get().reset();
        for (Node node : {Node::kDecoder, Node::kEncoder}) {
            // Set on the node, before a test opens anything on it.
            Simulator::Get().updateKnobs(
                node, [](kx2sim::Knobs& k) { k.engine = kx2sim::EngineChoice::kSynthetic; });
        }
    }
    void TearDown() override {
        for (int fd : mFds) Io().close(fd);
        // Checked after the closes and before the reset, so a session that outlives its descriptor
        // shows up here as a failure.
        EXPECT_EQ(Simulator::Get().openSessions(), 0u);
        Simulator::Get().reset();
    }
    // Non-blocking by default, so a dequeue with nothing done returns EAGAIN instead of hanging
    // the test; pass plain O_RDWR to get the waiting behaviour. A failed open is returned with its
    // negative fd and is not recorded for closing.
    RawDevice open(const char* node, int flags = O_RDWR | O_NONBLOCK) {
        RawDevice d;
        d.fd = Io().open(node, flags);
        if (d.fd >= 0) mFds.push_back(d.fd);
        return d;
    }
    void closeDevice(RawDevice& d) {
        Io().close(d.fd);
        // Without this TearDown would close the same number again, and by then the kernel may have
        // given it to another file. The fd in `d` keeps its old value, so `d` must not be used
        // afterwards.
        mFds.erase(std::remove(mFds.begin(), mFds.end(), d.fd), mFds.end());
    }
    // A decoder streaming both ports at 320x240.
    RawDevice streamingDecoder() {
        RawDevice d = open(kx2sim::kDecoderNode);
        // Checks here are EXPECT, not ASSERT, because ASSERT can only be used in functions
        // returning void. A failed step is therefore reported while the set-up goes on.
        EXPECT_EQ(d.subscribeAll(), 0);
        // Buffers come before streaming: starting a port that has none requested fails with
        // EINVAL. No format is set, so both ports keep the size the node starts with.
        EXPECT_EQ(d.reqbufs(kOut, 64), 0);
        EXPECT_EQ(d.reqbufs(kCap, 64), 0);
        EXPECT_EQ(d.stream(kOut, true), 0);
        EXPECT_EQ(d.stream(kCap, true), 0);
        return d;
    }
    // Descriptors still to be closed by TearDown, successful opens only.
    std::vector<int> mFds;
};

TEST_F(SimDeviceTest, SessionsAreRealDescriptorsAndOtherPathsPassThrough) {
    RawDevice dec = open(kx2sim::kDecoderNode);
    RawDevice enc = open(kx2sim::kEncoderNode, O_RDWR);
    ASSERT_GE(dec.fd, 0);
    ASSERT_GE(enc.fd, 0);
    EXPECT_NE(dec.fd, enc.fd);
    // The descriptor is a real eventfd the kernel knows.
    EXPECT_NE(fcntl(dec.fd, F_GETFD), -1);
    // The index counts the sessions of one node in the order they were opened. The pointer is kept
    // because the session can still be asked about its state and its recorded calls after its
    // descriptor is closed below.
    auto session = Simulator::Get().session(Node::kDecoder, 0);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->fd(), dec.fd);
    EXPECT_TRUE(session->nonBlocking());
    // The encoder was opened without O_NONBLOCK, so the blocking mode belongs to the session and
    // not to the simulator as a whole.
    EXPECT_FALSE(Simulator::Get().session(Node::kEncoder, 0)->nonBlocking());
    EXPECT_EQ(Simulator::Get().openSessions(), 2u);

    int devNull = Io().open("/dev/null", O_RDONLY);
    ASSERT_GE(devNull, 0);
    EXPECT_EQ(Io().close(devNull), 0);

    v4l2_capability cap{};
    // Cleared first, so an errno left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(Io().ioctl(-1, VIDIOC_QUERYCAP, &cap), -1);
    EXPECT_EQ(errno, EBADF);

    closeDevice(dec);
    EXPECT_TRUE(session->closed());
    EXPECT_EQ(session->calls().back(), "close");
    EXPECT_EQ(Simulator::Get().openSessions(), 1u);

    // Set on the node rather than on a session, because it has to act on an open that has no
    // session yet. The open below bypasses the fixture's helper, as no descriptor is expected from
    // it.
    Simulator::Get().updateKnobs(Node::kDecoder, [](kx2sim::Knobs& k) { k.failOpen = true; });
    errno = 0;
    EXPECT_EQ(Io().open(kx2sim::kDecoderNode, O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(SimDeviceTest, DescribesEachNode) {
    RawDevice dec = open(kx2sim::kDecoderNode);
    RawDevice enc = open(kx2sim::kEncoderNode);
    v4l2_capability cap{};
    ASSERT_EQ(Io().ioctl(dec.fd, VIDIOC_QUERYCAP, &cap), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(cap.driver), "kx2-sim");
    EXPECT_STREQ(reinterpret_cast<char*>(cap.card), "dec");
    // Masked, so the driver may report further capability bits without failing the test.
    EXPECT_EQ(cap.capabilities & V4L2_CAP_VIDEO_M2M_MPLANE, V4L2_CAP_VIDEO_M2M_MPLANE);

    // One port of one node with the full list of formats it must offer, in enumeration order.
    struct Case {
        RawDevice* dev;
        uint32_t type;
        std::vector<uint32_t> formats;
    };
    const Case cases[] = {
        {&dec,
         kOut,
         {V4L2_PIX_FMT_H264, V4L2_PIX_FMT_HEVC, V4L2_PIX_FMT_VP8, V4L2_PIX_FMT_VP9,
          V4L2_PIX_FMT_MPEG2}},
        {&dec, kCap, {0x38323151, 0x41323151, V4L2_PIX_FMT_NV12, 0x30315051}},
        {&enc, kOut, {V4L2_PIX_FMT_NV12, 0x38323151}},
        {&enc, kCap, {V4L2_PIX_FMT_H264, V4L2_PIX_FMT_HEVC, V4L2_PIX_FMT_VP8}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> got;
        // There is no upper bound: the list ends at the first refused index. For the encoder's
        // kOut, indexes 0 and 1 give formats and index 2 must fail with EINVAL. Comparing whole
        // vectors then checks order, extras and omissions at once.
        for (uint32_t i = 0;; ++i) {
            v4l2_fmtdesc d{};
            d.index = i;
            d.type = c.type;
            if (Io().ioctl(c.dev->fd, VIDIOC_ENUM_FMT, &d) != 0) {
                EXPECT_EQ(errno, EINVAL);
                break;
            }
            got.push_back(d.pixelformat);
        }
        EXPECT_EQ(got, c.formats) << "type " << c.type;
    }

    v4l2_frmsizeenum sizes{};
    sizes.pixel_format = V4L2_PIX_FMT_HEVC;
    ASSERT_EQ(Io().ioctl(dec.fd, VIDIOC_ENUM_FRAMESIZES, &sizes), 0);
    EXPECT_EQ(sizes.type, V4L2_FRMSIZE_TYPE_STEPWISE);
    EXPECT_EQ(sizes.stepwise.max_width, 4096u);
    EXPECT_EQ(sizes.stepwise.max_height, 2304u);
    // One stepwise range describes all sizes of a coded format, so there is no second entry.
    sizes.index = 1;
    EXPECT_EQ(Io().ioctl(dec.fd, VIDIOC_ENUM_FRAMESIZES, &sizes), -1);
    // Back to the valid index, so that the next refusal can only come from the pixel format, which
    // is not a coded one.
    sizes.index = 0;
    sizes.pixel_format = V4L2_PIX_FMT_NV12;
    EXPECT_EQ(Io().ioctl(dec.fd, VIDIOC_ENUM_FRAMESIZES, &sizes), -1);

    // The initial formats.
    EXPECT_EQ(dec.gfmt(kOut).fmt.pix_mp.pixelformat, V4L2_PIX_FMT_H264);
    v4l2_format cap9 = dec.gfmt(kCap);
    EXPECT_EQ(cap9.fmt.pix_mp.pixelformat, 0x38323151u);
    EXPECT_EQ(cap9.fmt.pix_mp.num_planes, 2);
    // The second capture plane holds the metadata and is 16384 bytes, which is why the tests below
    // allocate their `meta` buffers at that size.
    EXPECT_EQ(cap9.fmt.pix_mp.plane_fmt[1].sizeimage, 16u * 1024);
    EXPECT_EQ(enc.gfmt(kOut).fmt.pix_mp.pixelformat, V4L2_PIX_FMT_NV12);
    EXPECT_EQ(enc.gfmt(kCap).fmt.pix_mp.width, 320u);
}

TEST_F(SimDeviceTest, FormatsAreStoredAsGivenWithTheirPlaneSizes) {
    RawDevice dec = open(kx2sim::kDecoderNode);
    RawDevice enc = open(kx2sim::kEncoderNode);
    // A requested size and format, with the plane count and the size of plane 0 that the driver
    // must work out from them.
    struct Case {
        RawDevice* dev;
        uint32_t type, w, h, fourcc;
        uint32_t planes, size0;
    };
    // The picture keeps the requested size while its memory is padded. Capture at 1920x1080 pads
    // the height to 1088, giving 1920 * 1088 * 3 / 2 = 3133440 bytes; the encoder's 1921x1081 pads
    // to 2048x1088, giving 3342336. For coded input, 64 * 64 * 3 / 4 would be only 3072, yet
    // 262144 is expected, so small streams still get a roomy buffer. A zero size is accepted and
    // gives zero bytes.
    const Case cases[] = {
        {&dec, kOut, 1920, 1080, V4L2_PIX_FMT_H264, 1, 1920 * 1080 * 3 / 4},
        {&dec, kOut, 64, 64, V4L2_PIX_FMT_VP9, 1, 256 * 1024},
        {&dec, kCap, 1920, 1080, 0x38323151, 2, 1920 * 1088 * 3 / 2},
        {&dec, kCap, 1920, 1080, 0x41323151, 2, 10 * 256 * 1088 * 3 / 2},
        {&enc, kOut, 1921, 1081, V4L2_PIX_FMT_NV12, 1, 2048 * 1088 * 3 / 2},
        {&dec, kCap, 0, 0, 0x38323151, 2, 0},
    };
    // VP8 codes any size; AVC and HEVC only even ones (below).
    ASSERT_EQ(enc.sfmt(kCap, 320, 240, V4L2_PIX_FMT_VP8), 0);
    for (const Case& c : cases) {
        ASSERT_EQ(c.dev->sfmt(c.type, c.w, c.h, c.fourcc), 0);
        v4l2_format f = c.dev->gfmt(c.type);
        EXPECT_EQ(f.fmt.pix_mp.width, c.w);  // never aligned or clamped
        EXPECT_EQ(f.fmt.pix_mp.height, c.h);
        EXPECT_EQ(f.fmt.pix_mp.num_planes, c.planes);
        EXPECT_EQ(f.fmt.pix_mp.plane_fmt[0].sizeimage, c.size0) << c.w << "x" << c.h;
    }
    EXPECT_EQ(dec.sfmt(kCap, 320, 240, V4L2_PIX_FMT_H264), -1);  // not a capture format
    EXPECT_EQ(errno, EINVAL);
    // An AVC or HEVC encoder refuses an odd picture size on either port.
    for (uint32_t codec : {V4L2_PIX_FMT_H264, V4L2_PIX_FMT_HEVC}) {
        // The codec is chosen at an even size first, so the refusals that follow are due to the
        // odd dimension: the width on the raw port, then the height on the coded port.
        ASSERT_EQ(enc.sfmt(kCap, 320, 240, codec), 0);
        EXPECT_EQ(enc.sfmt(kOut, 1921, 1080, V4L2_PIX_FMT_NV12), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(enc.sfmt(kCap, 320, 241, codec), -1);
        // A refused format leaves the port usable, and an even size is accepted right after.
        EXPECT_EQ(enc.sfmt(kOut, 1920, 1080, V4L2_PIX_FMT_NV12), 0);
    }

    // Port 9 refuses a new format while it streams; port 10 accepts one.
    ASSERT_EQ(dec.reqbufs(kOut, 64), 0);
    ASSERT_EQ(dec.reqbufs(kCap, 64), 0);
    ASSERT_EQ(dec.stream(kOut, true), 0);
    ASSERT_EQ(dec.stream(kCap, true), 0);
    // A decoder relies on this when the stream changes size: the capture port is stopped and set
    // up again while coded input keeps streaming.
    EXPECT_EQ(dec.sfmt(kOut, 640, 480, V4L2_PIX_FMT_H264), 0);
    EXPECT_EQ(dec.sfmt(kCap, 640, 480, 0x38323151), -1);
    EXPECT_EQ(errno, EBUSY);
}

TEST_F(SimDeviceTest, BufferCountsAndStreaming) {
    RawDevice dec = open(kx2sim::kDecoderNode);
    EXPECT_EQ(dec.stream(kOut, true), -1);  // no buffers requested yet
    EXPECT_EQ(errno, EINVAL);
    // The ports take only caller-supplied memory, so a request for driver-mapped buffers is
    // refused.
    EXPECT_EQ(dec.reqbufs(kOut, 4, V4L2_MEMORY_MMAP), -1);
    v4l2_requestbuffers r{};
    r.type = kOut;
    // More than the limit is not an error: the driver lowers 100 to 64 and writes the granted
    // number back into the request, which the caller has to read.
    r.count = 100;
    r.memory = V4L2_MEMORY_USERPTR;
    ASSERT_EQ(Io().ioctl(dec.fd, VIDIOC_REQBUFS, &r), 0);
    EXPECT_EQ(r.count, 64u);
    ASSERT_EQ(dec.stream(kOut, true), 0);
    // A count of zero frees the buffers. That is refused while the port streams and accepted once
    // it has stopped.
    EXPECT_EQ(dec.reqbufs(kOut, 0), -1);
    EXPECT_EQ(errno, EBUSY);
    ASSERT_EQ(dec.stream(kOut, false), 0);
    EXPECT_EQ(dec.reqbufs(kOut, 0), 0);

    // Minimum counts: the node's own, a knob, and the last count set.
    auto gctrl = [&](uint32_t id) {
        v4l2_control c{};
        c.id = id;
        EXPECT_EQ(Io().ioctl(dec.fd, VIDIOC_G_CTRL, &c), 0);
        return c.value;
    };
    EXPECT_EQ(gctrl(0x980927), 6);
    EXPECT_EQ(gctrl(0x980928), 4);
    // The new minimum travels in with a get request. The driver records the 9, but a plain read
    // still answers the node's own 6 until echoMinSet is on; then the recorded 9 appears without
    // being sent again.
    v4l2_ext_control ctrl{};
    ctrl.id = 0x980927;
    ctrl.value = 9;
    v4l2_ext_controls ctrls{};
    ctrls.ctrl_class = 0x980000;
    ctrls.count = 1;
    ctrls.controls = &ctrl;
    EXPECT_EQ(Io().ioctl(dec.fd, VIDIOC_G_EXT_CTRLS, &ctrls), 0);
    EXPECT_EQ(gctrl(0x980927), 6);
    Simulator::Get().session(Node::kDecoder, 0)->updateKnobs([](kx2sim::Knobs& k) {
        k.echoMinSet = true;
    });
    EXPECT_EQ(gctrl(0x980927), 9);
    v4l2_control other{};
    other.id = 0x992003;
    EXPECT_EQ(Io().ioctl(dec.fd, VIDIOC_G_CTRL, &other), -1);
}

TEST_F(SimDeviceTest, PollReportsEachDoneQueueAndEvents) {
    RawDevice dec = streamingDecoder();
    // A 320x240 picture is stored as 384x256 with its chroma, so `pic` needs 384 * 256 * 3 / 2 =
    // 147456 bytes; a smaller one would be refused when queued.
    ShmBuffer in(4096), pic(384 * 256 * 3 / 2), meta(16 * 1024);
    EXPECT_EQ(dec.pollOnce(POLLIN | POLLOUT | POLLPRI), 0);

    // An input of the current size (no header) decodes at once: one capture
    // buffer and the input are done.
    ASSERT_EQ(dec.queueCapture(0, pic, 0, &meta), 0);
    ASSERT_EQ(dec.queueInput(0, in, std::vector<uint8_t>(100, 1), 1), 0);
    EXPECT_EQ(dec.pollOnce(POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM),
              POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM);
    EXPECT_EQ(dec.pollOnce(POLLIN), POLLIN);  // only what was asked for
    ASSERT_EQ(dec.dqbuf(kCap).result, 0);
    // Each queue has its own bits: taking the only finished capture buffer clears POLLIN and
    // leaves POLLOUT for the input still waiting to be dequeued.
    EXPECT_EQ(dec.pollOnce(POLLIN | POLLOUT), POLLOUT);
    ASSERT_EQ(dec.dqbuf(kOut).result, 0);
    EXPECT_EQ(dec.pollOnce(POLLIN | POLLOUT | POLLPRI), 0);

    Simulator::Get().session(Node::kDecoder, 0)->injectEvent(0x08001004);
    // An event shows as POLLPRI alone and does not make either buffer queue look ready.
    EXPECT_EQ(dec.pollOnce(POLLIN | POLLOUT | POLLPRI), POLLPRI);
    auto ev = dec.dqevent();
    ASSERT_EQ(ev.result, 0);
    EXPECT_EQ(ev.ev.type, 0x08001004u);
    // `pending` counts the events left after this one. With none left, the next dequeue fails with
    // ENOENT rather than waiting.
    EXPECT_EQ(ev.ev.pending, 0u);
    EXPECT_EQ(dec.dqevent().error, ENOENT);
    EXPECT_EQ(dec.pollOnce(POLLPRI), 0);
}

TEST_F(SimDeviceTest, PollWaitsWithTheCallersEventfdAndWakesOnWork) {
    RawDevice dec = streamingDecoder();
    ShmBuffer in(4096), pic(384 * 256 * 3 / 2);
    int efd = eventfd(0, 0);
    ASSERT_GE(efd, 0);

    // The other descriptor alone wakes the poll; the session stays quiet.
    ASSERT_EQ(eventfd_write(efd, 1), 0);
    pollfd fds[2] = {{dec.fd, POLLIN | POLLPRI | POLLOUT, 0}, {efd, POLLIN | POLLERR, 0}};
    // The timeout bounds the wait, so a lost wake-up fails the test instead of hanging it.
    ASSERT_EQ(Io().poll(fds, 2, 5000), 1);
    EXPECT_EQ(fds[0].revents, 0);
    EXPECT_EQ(fds[1].revents, POLLIN);
    eventfd_t drained;
    // Emptied because an eventfd stays readable until it is read; otherwise the second poll would
    // return at once on it and prove nothing about the session.
    eventfd_read(efd, &drained);

    // A capture buffer finished on another thread wakes a waiting poll.
    std::thread worker([&] {
        // The capture buffer goes in first, so that the decoder has somewhere to put the picture
        // when the input arrives.
        dec.queueCapture(0, pic, 0);
        dec.queueInput(0, in, std::vector<uint8_t>(8, 1), 7);
    });
    fds[0].revents = fds[1].revents = 0;
    int r = Io().poll(fds, 2, 5000);
    // Joined before the assertion: a failing ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    worker.join();
    ASSERT_GE(r, 1);
    // Either bit will do, since the poll may wake when just one of the two queues has a finished
    // buffer.
    EXPECT_NE(fds[0].revents & (POLLIN | POLLOUT), 0);
    EXPECT_EQ(fds[0].revents & (POLLERR | POLLHUP), 0);
    EXPECT_EQ(fds[1].revents, 0);
    ::close(efd);
}

TEST_F(SimDeviceTest, DequeueHonoursNonBlocking) {
    RawDevice nb = streamingDecoder();
    auto d = nb.dqbuf(kCap);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.error, EAGAIN);

    // Without O_NONBLOCK a dequeue waits until a buffer is done...
    RawDevice blocking = open(kx2sim::kEncoderNode, O_RDWR);
    ASSERT_EQ(blocking.sfmt(kOut, 64, 64, V4L2_PIX_FMT_NV12), 0);
    ASSERT_EQ(blocking.reqbufs(kOut, 4), 0);
    ASSERT_EQ(blocking.reqbufs(kCap, 4), 0);
    ASSERT_EQ(blocking.stream(kOut, true), 0);
    ASSERT_EQ(blocking.stream(kCap, true), 0);
    // A 64x64 raw picture has its rows padded to 128 bytes, hence 128 * 64 * 3 / 2 = 12288.
    ShmBuffer raw(128 * 64 * 3 / 2), bits(256 * 1024);
    std::thread worker([&] {
        blocking.queueCapture(0, bits, 0);
        blocking.queueRawInput(0, raw, 3);
    });
    auto got = blocking.dqbuf(kCap);
    worker.join();
    EXPECT_EQ(got.result, 0);
    // The tag given to the raw input comes back on the coded buffer made from it, which is how a
    // caller matches the two.
    EXPECT_EQ(got.planes[0].reserved[kx2::v4l2::kResInputTag], 3u);

    // ...or until the session is closed.
    ASSERT_EQ(blocking.dqbuf(kOut).result, 0);
    std::thread closer([&] { Io().close(blocking.fd); });
    // The call fails whether the close lands before it or during the wait, so the check does not
    // depend on which thread runs first.
    auto late = blocking.dqbuf(kOut);
    closer.join();
    // The closer thread closed the descriptor directly, so it is removed here by hand, after the
    // join, to keep mFds on one thread.
    mFds.erase(std::remove(mFds.begin(), mFds.end(), blocking.fd), mFds.end());
    EXPECT_EQ(late.result, -1);
}

TEST_F(SimDeviceTest, EventsOnlyWhileSubscribed) {
    RawDevice dec = open(kx2sim::kDecoderNode);
    auto session = Simulator::Get().session(Node::kDecoder, 0);
    EXPECT_EQ(dec.subscribe(0x08001009), -1);  // not one of the driver's nine
    EXPECT_EQ(dec.subscribe(V4L2_EVENT_EOS), -1);
    session->injectEvent(0x08001005);
    // Without a subscription an event is dropped, not kept for a later subscriber: the count below
    // is 2, not 3.
    EXPECT_EQ(session->pendingEvents(), 0u);
    ASSERT_EQ(dec.subscribe(0x08001005), 0);
    session->injectEvent(0x08001005);
    session->injectEvent(0x08001005);
    EXPECT_EQ(session->pendingEvents(), 2u);
    auto first = dec.dqevent();
    // Two were queued and this call took one, so one remains.
    EXPECT_EQ(first.ev.pending, 1u);
    auto second = dec.dqevent();
    EXPECT_EQ(second.ev.sequence, first.ev.sequence + 1);
    ASSERT_EQ(dec.subscribe(0x08001005, false), 0);
    session->injectEvent(0x08001005);
    EXPECT_EQ(session->pendingEvents(), 0u);

    // The count runs from the session's opening and includes refused requests but not the
    // unsubscription: two refusals, 0x08001005 and 0x08001001 make four, so 0x08001002 is the
    // fifth.
    session->updateKnobs([](kx2sim::Knobs& k) { k.failSubscribeNth = 5; });
    EXPECT_EQ(dec.subscribe(0x08001001), 0);  // the 5th subscription overall is refused
    EXPECT_EQ(dec.subscribe(0x08001002), -1);
}

TEST_F(SimDeviceTest, QueueingRefusesMalformedBuffers) {
    RawDevice dec = streamingDecoder();
    ShmBuffer small(64), in(4096), pic(384 * 256 * 3 / 2), meta(16 * 1024), tinyMeta(100);
    const uint32_t picture = dec.gfmt(kCap).fmt.pix_mp.plane_fmt[0].sizeimage;
    // Makes sure `pic` is large enough, so that the cases using it are not refused for its size
    // instead of for what they are meant to show.
    ASSERT_LE(picture, pic.size());

    // `what` names the case in a failure message; `queue` makes the request and returns the
    // ioctl's result, leaving errno for the loop below.
    struct Case {
        const char* what;
        std::function<int()> queue;
    };
    const Case cases[] = {
        {"index past the count", [&] { return dec.queueInput(64, in, {1}, 1); }},
        {"input tag 0", [&] { return dec.queueInput(0, in, {1}, 0); }},
        {"bytesused past length",
         [&] {
             // In plane 0, reserved[0] carries the buffer's fd, reserved[1] the offset,
             // reserved[4] the marker of an input and reserved[5] the input tag. All but the byte
             // count are acceptable here: 65 used bytes in a length of 64.
             v4l2_plane p{};
             p.bytesused = 65;
             p.length = 64;
             p.reserved[0] = static_cast<uint32_t>(small.fd());
             p.reserved[4] = 0xDEAD;
             p.reserved[5] = 1;
             v4l2_buffer b{};
             b.type = kOut;
             b.memory = V4L2_MEMORY_USERPTR;
             b.length = 1;
             b.m.planes = &p;
             return Io().ioctl(dec.fd, VIDIOC_QBUF, &b);
         }},
        {"capture with an input tag",
         [&] {
             v4l2_plane p{};
             p.length = static_cast<uint32_t>(pic.size());
             p.reserved[0] = static_cast<uint32_t>(pic.fd());
             // On the capture port this field is an answer, filled in when a picture is returned,
             // so a caller must hand it over as zero.
             p.reserved[5] = 9;
             v4l2_buffer b{};
             b.type = kCap;
             b.memory = V4L2_MEMORY_USERPTR;
             b.length = 1;
             b.m.planes = &p;
             return Io().ioctl(dec.fd, VIDIOC_QBUF, &b);
         }},
        {"capture smaller than the picture", [&] { return dec.queueCapture(1, small, 0); }},
        {"metadata plane too small", [&] { return dec.queueCapture(2, pic, 0, &tinyMeta); }},
        {"no planes",
         [&] {
             // The buffer announces one plane, but its plane pointer is null.
             v4l2_buffer b{};
             b.type = kOut;
             b.memory = V4L2_MEMORY_USERPTR;
             b.length = 1;
             return Io().ioctl(dec.fd, VIDIOC_QBUF, &b);
         }},
        {"not userptr",
         [&] {
             v4l2_plane p{};
             v4l2_buffer b{};
             b.type = kOut;
             b.memory = V4L2_MEMORY_MMAP;
             b.length = 1;
             b.m.planes = &p;
             return Io().ioctl(dec.fd, VIDIOC_QBUF, &b);
         }},
        {"fd smaller than offset + length",
         [&] {
             v4l2_plane p{};
             p.length = 64;
             p.reserved[0] = static_cast<uint32_t>(small.fd());
             // The 64-byte length alone would fit the 64-byte file; from offset 8 it would end at
             // 72.
             p.reserved[1] = 8;
             p.reserved[4] = 0xDEAD;
             p.reserved[5] = 1;
             v4l2_buffer b{};
             b.type = kOut;
             b.memory = V4L2_MEMORY_USERPTR;
             b.length = 1;
             b.m.planes = &p;
             return Io().ioctl(dec.fd, VIDIOC_QBUF, &b);
         }},
        {"input without the marker",
         [&] {
             // The same input at offset 0, which fits, so only the missing marker is left to
             // refuse.
             v4l2_plane p{};
             p.length = 64;
             p.reserved[0] = static_cast<uint32_t>(small.fd());
             p.reserved[5] = 1;
             v4l2_buffer b{};
             b.type = kOut;
             b.memory = V4L2_MEMORY_USERPTR;
             b.length = 1;
             b.m.planes = &p;
             return Io().ioctl(dec.fd, VIDIOC_QBUF, &b);
         }},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(c.queue(), -1) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
    }

    // Duplicates: an index already queued, an output tag already queued.
    ASSERT_EQ(dec.queueCapture(5, pic, 42, &meta), 0);
    // The tag is new but index 5 is taken; the next line is the reverse, a free index with tag 42
    // already in use. No input is queued, so the first buffer stays with the driver throughout.
    EXPECT_EQ(dec.queueCapture(5, pic, 43, &meta), -1);
    EXPECT_EQ(dec.queueCapture(6, pic, 42, &meta), -1);

    // The n-th QBUF of a port fails by knob.
    Simulator::Get().session(Node::kDecoder, 0)->updateKnobs([](kx2sim::Knobs& k) {
        // Keyed by buffer type, so the input port is unaffected. Index 5 is the only capture
        // accepted so far, which makes index 7 the second.
        k.failQbufNth[V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE] = 2;
    });
    EXPECT_EQ(dec.queueCapture(7, pic, 44, &meta), -1);
}

TEST_F(SimDeviceTest, ManySessionsOneAfterAnotherAreFoundByNodeAndOrder) {
    // As the store's start-up does: twenty probes, each opened and closed.
    for (int i = 0; i < 20; ++i) {
        RawDevice d = open(i % 2 ? kx2sim::kEncoderNode : kx2sim::kDecoderNode);
        ASSERT_GE(d.fd, 0);
        ASSERT_EQ(d.subscribeAll(), 0);
        // Stores the probe's number in its session, so that the lookups below can tell which probe
        // they found.
        ASSERT_EQ(d.sctrl(0x992027, i), 0);
        closeDevice(d);
    }
    EXPECT_EQ(Simulator::Get().openSessions(), 0u);
    // Closed sessions stay in the list, so a test can still examine them afterwards.
    EXPECT_EQ(Simulator::Get().sessions().size(), 20u);
    // Even probes open the decoder: its sessions 0, 1 and 2 are probes 0, 2 and 4. Odd ones open
    // the encoder, whose session 9 is probe 19.
    auto third = Simulator::Get().session(Node::kDecoder, 2);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->closed());
    EXPECT_EQ(third->control(0x992027), 4);  // the fifth probe overall
    EXPECT_EQ(Simulator::Get().session(Node::kEncoder, 9)->control(0x992027), 19);
    // Ten encoder sessions have indexes 0 to 9; one past the end gives null rather than failing.
    EXPECT_EQ(Simulator::Get().session(Node::kEncoder, 10), nullptr);
}

}  // namespace
