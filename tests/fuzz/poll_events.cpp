// The driver's event payloads as the poll thread reads them: every private
// event (and any other type) with any payload, on a decoder or an encoder
// whose outputs the driver still references under output tags 0 to 3.
//
// Input: u8 kind (mod 3: decoder, AVC encoder, HEVC encoder), u8 flags
// (bit 0: the session-continue command fails), then up to 16 rounds, each:
//   u8 sel; sel % 16 < 10: event 0x08001001 + sel % 16; 10-12: a u32 type
//   follows; 13: the dequeue of the event fails; 14: a poll time-out;
//   15: an interrupted poll. An event then takes u8 length (mod 65) and
//   that many payload bytes (the rest of the 64 is zero).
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

KX2FuzzPollRig* gRig = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KX2FuzzSetup::QuietLogs();
    gRig = new KX2FuzzPollRig();  // for the whole process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KX2FuzzInput in(data, size);
    const auto kind = KX2FuzzPollRig::Kind(in.u8() % KX2FuzzPollRig::kKindCount);
    const bool commandFails = in.u8() & 1;

    std::vector<KX2FuzzDevice::Round> script;
    while (!in.empty() && script.size() < kMaxRounds) {
        KX2FuzzDevice::Round r;
        r.commandFails = commandFails;
        const uint8_t sel = in.u8() % 16;
        if (sel == 14) {
            r.result = 0;
        } else if (sel == 15) {
            r.result = -1;
            r.error = EINTR;
        } else {
            r.deviceEvents = POLLPRI;
            if (sel != 13) {
                r.hasEvent = true;
                r.event.type = sel < 10 ? kx2::v4l2::kEventBase + 1 + sel : in.u32();
                in.fill(r.event.u.data, in.u8() % 65);
            }
        }
        script.push_back(std::move(r));
    }
    gRig->run(kind, {}, std::move(script));
    return 0;
}
