// The dequeued buffer fields the poll thread trusts: plane counts, offsets,
// bytes used, flags, tags, indices, types and time stamps of every buffer
// the driver hands back, on a decoder (with the metadata plane read by the
// translator) or an encoder (with the codec-specific data scanned), and the
// poll results around them.
//
// Input: u8 kind (mod 3: decoder, AVC encoder, HEVC encoder), u16 payload
// length (at most 16384) and the payload (the driver's bytes in every
// metadata or bitstream buffer), then up to 16 rounds, each a u8 op:
//   op % 8 = 0 time-out, 1 interrupted, 2 poll error, 3 error on the poll
//   fd, 4 stop; 5-7 device ready: u8 events (bit 0 POLLIN, 1 POLLRDNORM,
//   2 POLLOUT, 3 POLLWRNORM, 4 POLLPRI), u8 capture count (mod 5) and u8
//   output count (mod 5), then that many buffers, each:
//     u8 type (0: the port asked for, 1: the other port, 2: a u32 follows),
//     u8 index mode (bit 0: a u32 index follows, else a u8), the index,
//     u32 flags, u8 plane count, u64 seconds, u32 microseconds,
//     plane 0: u32 bytesused, u32 data_offset, u32 input tag, u32 output tag,
//     plane 1: u32 bytesused, u32 data_offset.
#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "driver/KX2V4l2Vendor.h"
#include "fuzz/KX2FuzzDevice.h"
#include "fuzz/KX2FuzzInput.h"
#include "fuzz/KX2FuzzPollRig.h"
#include "fuzz/KX2FuzzSetup.h"

using namespace kx2fuzz;

namespace {

constexpr size_t kMaxRounds = 16;
constexpr size_t kMaxPayload = 16384;

KX2FuzzPollRig* gRig = nullptr;

KX2FuzzDevice::Buffer ReadBuffer(KX2FuzzInput& in, uint32_t port) {
    KX2FuzzDevice::Buffer b;
    const uint8_t type = in.u8();
    const uint32_t other = port == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE
                               ? V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE
                               : V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    b.buf.type = type % 3 == 0 ? port : type % 3 == 1 ? other : in.u32();
    b.buf.index = (in.u8() & 1) ? in.u32() : in.u8();
    b.buf.memory = V4L2_MEMORY_USERPTR;
    b.buf.flags = in.u32();
    b.buf.length = in.u8();
    b.buf.timestamp.tv_sec = static_cast<time_t>(in.u64());
    b.buf.timestamp.tv_usec = static_cast<suseconds_t>(in.u32());
    b.planes[0].bytesused = in.u32();
    b.planes[0].data_offset = in.u32();
    b.planes[0].reserved[kx2::v4l2::kResInputTag] = in.u32();
    b.planes[0].reserved[kx2::v4l2::kResOutputTag] = in.u32();
    b.planes[1].bytesused = in.u32();
    b.planes[1].data_offset = in.u32();
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KX2FuzzSetup::QuietLogs();
    gRig = new KX2FuzzPollRig();  // for the whole process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KX2FuzzInput in(data, size);
    const auto kind = KX2FuzzPollRig::Kind(in.u8() % KX2FuzzPollRig::kKindCount);
    size_t payloadSize = in.u16();
    if (payloadSize > kMaxPayload) payloadSize = kMaxPayload;
    const std::vector<uint8_t> payload = in.bytes(payloadSize);

    std::vector<KX2FuzzDevice::Round> script;
    while (!in.empty() && script.size() < kMaxRounds) {
        KX2FuzzDevice::Round r;
        switch (in.u8() % 8) {
            case 0:
                r.result = 0;
                break;
            case 1:
                r.result = -1;
                r.error = EINTR;
                break;
            case 2:
                r.result = -1;
                r.error = EIO;
                break;
            case 3:
                r.pollFdEvents = POLLERR;
                break;
            case 4:
                r.pollFdEvents = POLLIN;
                break;
            default: {
                const uint8_t bits = in.u8();
                const short map[] = {POLLIN, POLLRDNORM, POLLOUT, POLLWRNORM, POLLPRI};
                for (int i = 0; i < 5; ++i) {
                    if (bits & (1 << i)) r.deviceEvents |= map[i];
                }
                const uint8_t captures = in.u8() % 5;
                const uint8_t outputs = in.u8() % 5;
                for (uint8_t i = 0; i < captures; ++i) {
                    r.capture.push_back(ReadBuffer(in, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE));
                }
                for (uint8_t i = 0; i < outputs; ++i) {
                    r.output.push_back(ReadBuffer(in, V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE));
                }
                break;
            }
        }
        script.push_back(std::move(r));
    }
    gRig->run(kind, payload, std::move(script));
    return 0;
}
