// One session of the simulated driver: the V4L2 side of one open device node
// (ports, buffers, controls, events, knobs and the trace) and every ioctl the
// codec issues. The buffers' contents are its engine's (Engine.h).
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>

#include "Engine.h"
#include "Engines.h"
#include "FdMapping.h"
#include "SyntheticEngine.h"
#include "driver/KX2V4l2Vendor.h"
#include "kx2sim/V4l2Sim.h"

namespace kx2sim {

using namespace kx2::v4l2;

namespace {

// The most buffers a port can have: REQBUFS for 100 grants 64 and writes that count back.
constexpr uint32_t kMaxBuffers = 64;
// Past this limit a blocking DQBUF gives up with ETIMEDOUT. The stall message spells out the five
// seconds, so the two change together.
constexpr auto kBlockingDqbufLimit = std::chrono::seconds(5);

// ENUM_FMT hands these lists out by index, so their order is the order the codec sees. S_FMT
// refuses a format that is not in the list for its port.
const std::vector<uint32_t> kDecoderCompressed = {
    V4L2_PIX_FMT_H264, V4L2_PIX_FMT_HEVC, V4L2_PIX_FMT_VP8, V4L2_PIX_FMT_VP9, V4L2_PIX_FMT_MPEG2};
const std::vector<uint32_t> kDecoderRaw = {kFmtNv12Rakz, kFmtTp10Rakz, V4L2_PIX_FMT_NV12, kFmtP010};
const std::vector<uint32_t> kEncoderRaw = {V4L2_PIX_FMT_NV12, kFmtNv12Rakz};
const std::vector<uint32_t> kEncoderCompressed = {V4L2_PIX_FMT_H264, V4L2_PIX_FMT_HEVC,
                                                  V4L2_PIX_FMT_VP8};

// SUBSCRIBE and UNSUBSCRIBE answer EINVAL for any type outside this set.
const std::set<uint32_t> kEventTypes = {0x08001001, 0x08001002, 0x08001003, 0x08001004, 0x08001005,
                                        0x08001006, 0x08001007, 0x08001008, 0x0800100A};

// Every control S_CTRL takes (decoder-only and encoder-only ids on both nodes).
const std::set<uint32_t> kControls = {
    kCidBitrate,          kCidHeaderMode,    kCidSliceMaxBytes,      kCidSliceMaxMb,
    kCidSliceMode,        kCidH264Entropy,   kCidH264Level,          kCidH264Profile,
    kCidOutputOrder,      kCidIdrPeriod,     kCidNumPFrames,         kCidNumBFrames,
    kCidRequestSyncFrame, kCidRateControl,   kCidRotation,           kCidIntraRefreshMode,
    kCidIntraRefreshMbs,  kCidSecure,        kCidOutputMetadata,     kCidVp8ProfileLevel,
    kCidMpeg2Level,       kCidMpeg2Profile,  kCidHevcTemporalLayers, kCidBufferSizeLimit,
    kCidHevcProfile,      kCidHevcLevel,     kCidH264TemporalLayers, kCidMaxTemporalLayers,
    kCidPriority,         kCidOperatingRate, kCidBitrateType,        kCidColorPrimaries,
    kCidColorRange,       kCidColorTransfer, kCidColorMatrix,        kCidVp9Profile,
    kCidVp9Level,         kCidIFrameQp,      kCidPFrameQp,           kCidBFrameQp,
    kCidQpMask,           kCidQuality,       kCidTileWidth};

// Rounds up by dividing, so the step need not be a power of two, but it must not be zero.
// Align(1080, 32) is 1111 / 32 = 34, times 32, which gives 1088.
uint32_t Align(uint64_t v, uint64_t a) { return static_cast<uint32_t>((v + a - 1) / a * a); }

// Saturates where a plain cast would wrap: 0x100000010 becomes 0xFFFFFFFF and not 16, so a huge
// picture never gets a tiny plane size.
uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

bool IsCompressed(uint32_t f) {
    return f == V4L2_PIX_FMT_H264 || f == V4L2_PIX_FMT_HEVC || f == V4L2_PIX_FMT_VP8 ||
           f == V4L2_PIX_FMT_VP9 || f == V4L2_PIX_FMT_MPEG2;
}

// Takes the lowest byte first, the order in which V4L2 packs its format codes, so
// V4L2_PIX_FMT_NV12 reads "NV12". Unprintable bytes become dots, which keeps the trace lines
// readable.
std::string Fourcc(uint32_t f) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((f >> (8 * i)) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '.';
    }
    return s;
}

std::string Hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%X", v);
    return buf;
}

}  // namespace

// The session's state and the host its engine calls back into. A buffer enters Port::queued in
// qbuf, is taken from there by the engine, returns through complete into Port::done and leaves in
// dqbuf; events travel in a queue of their own. Apart from the atomic wakeWrites and the members
// set once at construction, everything here is guarded by the mutex.
struct Session::Impl : public EngineHost {
    struct Port {
        PortFormat format;
        uint32_t reqCount = 0;
        bool streaming = false;
        std::deque<SimBuffer> queued;
        std::deque<SimBuffer> done;
        // Counts the QBUFs that passed the checks, for the failQbufNth knob. Nothing resets it, so
        // the count runs on across stream restarts.
        uint32_t qbufCalls = 0;
    };
    // The payload is as large as the data array of v4l2_event, so DQEVENT copies it whole.
    struct Event {
        uint32_t type;
        uint8_t data[64];
        uint32_t sequence;
        timespec timestamp;
    };
    // Which event was raised, and so which answer ends the wait. S_FMT followed by STREAMON on the
    // capture port answers both kinds; the session-continue command answers only kSufficient.
    enum class Awaiting { kNone, kInsufficient, kSufficient };

    Session* self;
    Simulator* sim;
    Node nodeKind;
    int fd;
    bool nonBlocking;

    mutable std::mutex mutex;
    // Wakes a blocking DQBUF, both when a buffer completes and when the session closes.
    std::condition_variable doneCv;
    bool isClosed = false;
    // While a call through the descriptor runs, buffers it completes wake a
    // poller once the call has let go of the lock: a poller woken inside the
    // call would only wait for the lock. wakeWrites counts the wake-ups
    // written after the lock was left; close waits for them.
    bool deferWake = false;
    bool wakePending = false;
    std::atomic<int> wakeWrites{0};
    Knobs knobSet;
    std::vector<TraceEntry> traceLog;
    // How often each request was made, which lets failRequests pick out the nth call.
    std::map<unsigned long, uint32_t> calls;
    bool injecting = false;  // the call being handled fails by a knob
    Port ports[2];  // [0] port 9, [1] port 10
    // The last value stored for each id. Nothing removes an entry, so controls outlive STREAMOFF
    // and REQBUFS.
    std::map<uint32_t, int32_t> controls;
    // Minimum buffer counts the codec handed in, [0] for capture and [1] for output; -1 means none
    // yet. G_CTRL reports them only under the echoMinSet knob.
    int32_t minSet[2] = {-1, -1};
    std::set<uint32_t> subscribed;
    uint32_t subscribeCalls = 0, unsubscribeCalls = 0, dqeventCalls = 0;
    std::deque<Event> events;
    // bufSequence is shared by both ports, so it numbers completions in the order they happened
    // across the whole session.
    uint32_t eventSequence = 0, bufSequence = 0;
    bool metaCrop = false;      // 25 was set: index records
    bool metaColor = false;     // 29 or 30 was set: video-signal records
    v4l2_fract timePerFrame{};  // the last S_PARM
    // A resolution change the codec has not answered yet.
    Awaiting awaiting = Awaiting::kNone;
    // Whether the codec has set a capture format since the request. Without it, a STREAMON on the
    // capture port does not count as an answer.
    bool sfmtCaptureSinceAwaiting = false;
    // The synthetic engine serves until the first access unit picks the
    // session's engine for good.
    std::unique_ptr<Engine> engine;
    // Set on the first choice even when the synthetic engine stays, so the choice is made once per
    // session.
    bool engineChosen = false;

    // Any type other than kCapture lands on the output port, so the ioctl handlers check validType
    // before they look a port up.
    Port& port(uint32_t type) { return type == kCapture ? ports[0] : ports[1]; }
    const Port& port(uint32_t type) const { return type == kCapture ? ports[0] : ports[1]; }
    bool decoder() const { return nodeKind == Node::kDecoder; }
    // The port that carries the bitstream: a decoder's input or an encoder's output.
    uint32_t compressedPortType() const { return decoder() ? kOutput : kCapture; }

    const std::vector<uint32_t>& formats(uint32_t type) const {
        if (decoder()) return type == kOutput ? kDecoderCompressed : kDecoderRaw;
        return type == kOutput ? kEncoderRaw : kEncoderCompressed;
    }

    // ---- EngineHost ---------------------------------------------------------

    std::mutex& lock() override { return mutex; }
    bool closed() const override { return isClosed; }
    Node node() const override { return nodeKind; }
    const Knobs& knobs() const override { return knobSet; }
    bool streaming(uint32_t type) const override { return port(type).streaming; }
    const PortFormat& format(uint32_t type) const override { return port(type).format; }
    bool control(uint32_t id, int32_t* value) const override {
        auto it = controls.find(id);
        if (it == controls.end()) return false;
        if (value) *value = it->second;
        return true;
    }
    bool secure() const override {
        auto it = controls.find(kCidSecure);
        return it != controls.end() && it->second == 1;
    }
    bool cropRecords() const override { return metaCrop; }
    bool colorRecords() const override { return metaColor; }
    bool frameInterval(uint32_t* numerator, uint32_t* denominator) const override {
        // An interval counts as unset only when both parts are zero, so an S_PARM of 0/0 reads as
        // if none had been made.
        if (timePerFrame.numerator == 0 && timePerFrame.denominator == 0) return false;
        if (numerator) *numerator = timePerFrame.numerator;
        if (denominator) *denominator = timePerFrame.denominator;
        return true;
    }
    void note(const std::string& text) override {
        TraceEntry e;
        e.call = text;
        record(std::move(e), 0, 0);
    }
    std::deque<SimBuffer>& queued(uint32_t type) override { return port(type).queued; }

    // The sequence number is given here, at completion, and not at QBUF. An input returned as
    // number 7 and a picture finished right after it as number 8 may sit on different ports.
    void complete(uint32_t type, SimBuffer&& buf) override {
        buf.b.sequence = bufSequence++;
        port(type).done.push_back(std::move(buf));
        wake();
    }

    // An event nobody subscribed to is dropped before it takes a sequence number, so the codec
    // sees no gap. A payload longer than 64 bytes is cut, and a shorter one is followed by zeros.
    void queueEvent(uint32_t type, const void* payload, size_t size) override {
        if (!subscribed.count(type)) return;
        Event e{};
        e.type = type;
        if (payload) memcpy(e.data, payload, std::min(size, sizeof(e.data)));
        e.sequence = eventSequence++;
        clock_gettime(CLOCK_MONOTONIC, &e.timestamp);
        events.push_back(e);
        wake();
    }

    // Clears the S_FMT flag first, so that a format set before this request is not taken for the
    // answer to it. The wait begins even when the event type is not subscribed and queueEvent
    // drops the event. Both payloads carry the height before the width.
    void requestCaptureFormat(uint32_t width, uint32_t height, uint32_t bitDepth) override {
        sfmtCaptureSinceAwaiting = false;
        if (knobSet.sufficientMode) {
            awaiting = Awaiting::kSufficient;
            SufficientPayload payload{height, width};
            queueEvent(kEventSufficient, &payload, sizeof(payload));
        } else {
            awaiting = Awaiting::kInsufficient;
            // The driver reports bit depth as a code: 0 for eight bits, the
            // depth itself for deeper samples (the codec picks a ten-bit
            // picture format for any non-zero code).
            InsufficientPayload payload{height, width, bitDepth > 8 ? bitDepth : 0u};
            queueEvent(kEventInsufficient, &payload, sizeof(payload));
        }
    }
    bool awaitingCaptureFormat() const override { return awaiting != Awaiting::kNone; }
    // Ends only the wait; an event already in the queue is still delivered.
    void cancelCaptureFormat() override { awaiting = Awaiting::kNone; }

    // ---- the rest -----------------------------------------------------------

    void wake() {
        if (isClosed) return;  // the descriptor number may already belong to another file
        // Notified even when the descriptor write is put off, because a blocked DQBUF waits on the
        // condition variable and not on the descriptor.
        doneCv.notify_all();
        if (deferWake) {
            wakePending = true;
            return;
        }
        // The eight-byte write is what a poller of the descriptor wakes on; drainWake reads it
        // back out.
        uint64_t one = 1;
        ssize_t n = write(fd, &one, sizeof(one));
        (void)n;
    }

    void record(TraceEntry entry, int result, int error) {
        // A successful DQBUF keeps the sequence of the buffer it returned. Every other entry gets
        // the number the next completion will take, which shows where the call fell between
        // completions: an entry with 5 was recorded after buffers 0 to 4 had completed.
        if (entry.request != VIDIOC_DQBUF || result != 0) entry.sequence = bufSequence;
        entry.result = result;
        entry.error = error;
        traceLog.push_back(std::move(entry));
    }

    // The knob-selected failure of this call of `request`, if any.
    bool failing(unsigned long request) {
        // Counts the call before comparing, so the first one is number 1. A knob value of 0 fails
        // every call of the request, and a value of 3 fails the third alone. The injecting flag
        // stays up so that fail() can swap in the errno the knobs chose.
        uint32_t n = ++calls[request];
        auto it = knobSet.failRequests.find(request);
        injecting = it != knobSet.failRequests.end() && (it->second == 0 || it->second == n);
        return injecting;
    }

    // How long a call of `request` waits before it is handled.
    uint32_t delayUs(unsigned long request) const {
        auto it = knobSet.delayRequestsUs.find(request);
        // Entry 0 is the delay for requests without an entry of their own. A request listed with a
        // delay of 0 is therefore exempt from that default.
        if (it == knobSet.delayRequestsUs.end()) it = knobSet.delayRequestsUs.find(0);
        return it == knobSet.delayRequestsUs.end() ? 0 : it->second;
    }

    // Derives strides and plane sizes from the geometry and pixel format already stored in the
    // port. Both arrays are cleared first, so a change from two planes to one leaves no stale size
    // behind. It runs at open and on S_FMT, so a later change of the plane knobs shows up at the
    // next S_FMT.
    void computeFormat(Port& port, uint32_t type) {
        PortFormat& p = port.format;
        const uint32_t w = p.width, h = p.height, f = p.pixelFormat;
        memset(p.sizeimage, 0, sizeof(p.sizeimage));
        memset(p.bytesperline, 0, sizeof(p.bytesperline));
        if (IsCompressed(f)) {
            p.numPlanes = 1;
            // Three quarters of a byte per pixel, but at least 256 KiB so that small pictures
            // still get a usable buffer. 320x240 would need 57600 bytes and gets 262144; 1920x1080
            // gets 1555200.
            p.sizeimage[0] = std::max<uint32_t>(Clamp32(uint64_t(w) * h * 3 / 4), 256 * 1024);
            return;
        }
        uint64_t picture;
        if (f == kFmtTp10Rakz) {
            // Each started group of 192 pixels takes 256 bytes of a row. A width of 1920 is 10
            // groups, so 2560 bytes; with 1080 rows rounded up to 1088 and half as much again for
            // chroma, the picture takes 4177920 bytes.
            p.bytesperline[0] = Clamp32((uint64_t(w) + 191) / 192 * 256);
            picture = uint64_t(p.bytesperline[0]) * Align(h, 16) * 3 / 2;
        } else {
            // A 1920x1080 picture has a stride of 1920 and 1088 rows, which with chroma makes
            // 3133440 bytes. P010 stores two bytes per sample, so its size doubles to 6266880.
            p.bytesperline[0] = Align(w, 128);
            picture = uint64_t(p.bytesperline[0]) * Align(h, 32) * 3 / 2;
            if (f == kFmtP010) picture *= 2;
        }
        p.sizeimage[0] = Clamp32(picture);
        p.numPlanes = 1;
        // Only a decoder's capture port has a second plane, the one for metadata records; its size
        // comes straight from the knobs.
        if (decoder() && type == kCapture && !knobSet.singlePlaneCapture) {
            p.numPlanes = 2;
            p.sizeimage[1] = knobSet.metadataSize;
        }
    }

    // Gives both ports a format before any S_FMT, so that G_FMT has an answer from the start. It
    // depends on the node kind and the knobs, which must be set first. The raw port's 320x240
    // becomes a stride of 384 and 256 rows, 147456 bytes.
    void initFormats() {
        PortFormat& in = port(kOutput).format;
        PortFormat& out = port(kCapture).format;
        in.width = out.width = 320;
        in.height = out.height = 240;
        in.pixelFormat = decoder() ? V4L2_PIX_FMT_H264 : V4L2_PIX_FMT_NV12;
        out.pixelFormat = decoder() ? kFmtNv12Rakz : V4L2_PIX_FMT_H264;
        computeFormat(port(kOutput), kOutput);
        computeFormat(port(kCapture), kCapture);
    }

    // The codec answered a resolution change: the engine goes on.
    void acceptCaptureFormat() {
        // Cleared before the engine is called: were it cleared afterwards, a new request raised
        // from inside formatAccepted would be wiped out.
        awaiting = Awaiting::kNone;
        engine->formatAccepted();
    }

    // The first access unit picks the engine. Until then the synthetic one
    // served; all it may hold by now is a drain, which goes over.
    void chooseEngine(const SimBuffer& input) {
        // Marked before anything can go wrong: if no real engine can be made for this node and
        // format, the synthetic one stays for the rest of the session.
        engineChosen = true;
        const v4l2_plane& p = input.planes[0];
        // Mapped just for the header check and released when this function returns.
        FdMapping map(static_cast<int>(p.reserved[kResFd]), p.reserved[kResOffset], p.length);
        const EngineKind kind =
            ChooseEngine(knobSet, map.data(), std::min(p.bytesused, map.length()));
        if (kind != EngineKind::kReal) return;
        std::unique_ptr<Engine> real = MakeRealEngine(*this);
        if (!real) return;
        // The cast holds because the engine made at open is synthetic and this is the one place
        // that replaces it while the session is open. The pending drain must be read before the
        // assignment below destroys that engine. Queued buffers need no handing over, since they
        // live in the ports and the new engine finds them there.
        const bool drain = static_cast<SyntheticEngine*>(engine.get())->drainPending();
        engine = std::move(real);
        if (drain) engine->drain();
    }

    // ---- ioctls -------------------------------------------------------------

    int fail(TraceEntry& e, int error) {
        // A failure the knobs injected carries the errno they chose.
        if (injecting && knobSet.failErrno != 0) error = knobSet.failErrno;
        // Lowered once used, so that the injected errno belongs to this one failure.
        injecting = false;
        record(e, -1, error);
        // Set after the trace entry is stored, because growing the log can allocate and so disturb
        // errno.
        errno = error;
        return -1;
    }
    int ok(TraceEntry& e) {
        record(e, 0, 0);
        return 0;
    }

    bool validType(uint32_t type) const { return type == kCapture || type == kOutput; }

    // The encoder codes 4:2:0 pictures: in AVC and HEVC their width and
    // height are even (the streams crop in steps of two samples).
    bool evenSizeCodable(uint32_t type, const v4l2_pix_format_mplane& f) const {
        // When the capture format is being set, the codec is the one in the request; for the raw
        // port it is the one the capture port already has. The verdict on a raw size therefore
        // depends on which compressed format is set at that moment.
        const uint32_t codec = type == kCapture ? f.pixelformat : port(kCapture).format.pixelFormat;
        const bool evenOnly = codec == V4L2_PIX_FMT_H264 || codec == V4L2_PIX_FMT_HEVC;
        // The OR has its lowest bit set when either side is odd: 321x240 gives 497, which is odd,
        // and is refused for AVC and HEVC. VP8 takes it.
        return !evenOnly || ((f.width | f.height) & 1) == 0;
    }

    int ioctl(unsigned long request, void* arg, std::unique_lock<std::mutex>& guard);
    int qbuf(v4l2_buffer* b, TraceEntry& e);
    int dqbuf(v4l2_buffer* b, TraceEntry& e, std::unique_lock<std::mutex>& guard);
};

// Checks the buffer, stores a copy in the port's queue and lets the engine know. Every check comes
// before the copy is queued, so a refused call leaves the queue as it was and the buffer with the
// caller.
int Session::Impl::qbuf(v4l2_buffer* b, TraceEntry& e) {
    e.type = b->type;
    e.index = b->index;
    e.flags = b->flags;
    e.call = "QBUF " + std::to_string(b->type);
    // Noted before the checks, so that the trace shows the tags of refused buffers too; hence the
    // test for a missing plane array here.
    if (b->m.planes && b->length >= 1) {
        e.reserved5 = b->m.planes[0].reserved[kResInputTag];
        e.reserved6 = b->m.planes[0].reserved[kResOutputTag];
    }
    if (b->memory != V4L2_MEMORY_USERPTR || !validType(b->type)) return fail(e, EINVAL);
    Port& p = port(b->type);
    if (b->index >= p.reqCount || b->index >= kMaxBuffers) return fail(e, EINVAL);
    auto sameIndex = [&](const SimBuffer& q) { return q.b.index == b->index; };
    // A buffer belongs to the driver until it is dequeued, so an index still waiting in either
    // queue cannot be queued again.
    if (std::any_of(p.queued.begin(), p.queued.end(), sameIndex) ||
        std::any_of(p.done.begin(), p.done.end(), sameIndex)) {
        return fail(e, EINVAL);
    }
    // The planes are copied into an array of kMaxPlanes entries below, so the length has to be
    // bounded here.
    if (b->length < 1 || b->length > kMaxPlanes || b->m.planes == nullptr) return fail(e, EINVAL);
    for (uint32_t i = 0; i < b->length; ++i) {
        const v4l2_plane& pl = b->m.planes[i];
        // Added in 64 bits: an offset of 0xFFFFF000 plus a length of 0x2000 is 0x100001000, where
        // a 32-bit sum would wrap to 0x1000 and pass.
        if (!FdLargeEnough(static_cast<int>(pl.reserved[kResFd]),
                           uint64_t(pl.reserved[kResOffset]) + pl.length)) {
            return fail(e, EINVAL);
        }
    }
    const v4l2_plane& p0 = b->m.planes[0];
    if (b->type == kOutput) {
        // An input is one plane with the marker word, a payload that fits and a tag other than
        // zero. Zero is what a capture buffer carries when no input produced it, so it cannot name
        // an input.
        if (b->length != 1 || p0.reserved[kResMarker] != kInputMarker ||
            p0.reserved[kResInputTag] == 0 || p0.bytesused > p0.length) {
            return fail(e, EINVAL);
        }
    } else {
        // A capture buffer arrives without an input tag, since that word later says which input
        // its picture came from. Its output tag must differ from those already queued on the port.
        if (p0.reserved[kResInputTag] != 0) return fail(e, EINVAL);
        for (const SimBuffer& q : p.queued) {
            if (q.planes[0].reserved[kResOutputTag] == p0.reserved[kResOutputTag]) {
                return fail(e, EINVAL);
            }
        }
        // Compared with the current format, so buffers allocated for a smaller picture are refused
        // after S_FMT has raised the size. The metadata plane is checked only when the codec
        // passes one.
        if (p0.length < p.format.sizeimage[0]) return fail(e, EINVAL);
        if (decoder() && p.format.numPlanes >= 2 && b->length >= 2 &&
            b->m.planes[1].length < p.format.sizeimage[1]) {
            return fail(e, EINVAL);
        }
    }
    // Counted after the checks, so a knob of 3 refuses the third otherwise valid QBUF of this
    // port, and that one only.
    uint32_t nth = ++p.qbufCalls;
    auto knob = knobSet.failQbufNth.find(b->type);
    if (knob != knobSet.failQbufNth.end() && knob->second == nth) return fail(e, EINVAL);

    SimBuffer buf;
    buf.b = *b;
    memcpy(buf.planes, b->m.planes, sizeof(v4l2_plane) * b->length);
    // The plane array belongs to the caller and need not outlive the call. The stored buffer uses
    // its own copy, so the pointer is cleared.
    buf.b.m.planes = nullptr;
    p.queued.push_back(buf);
    // Recorded before the engine runs, so that notes the engine makes in response come after this
    // call in the trace.
    ok(e);
    // An input without payload says nothing about the stream and leaves the choice open. The
    // buffer is already in the queue, and the kick comes after the choice, so it reaches the
    // engine that will handle it.
    if (b->type == kOutput && !engineChosen && p0.bytesused > 0) chooseEngine(buf);
    engine->kick();
    return 0;
}

int Session::Impl::dqbuf(v4l2_buffer* b, TraceEntry& e, std::unique_lock<std::mutex>& guard) {
    e.type = b->type;
    e.call = "DQBUF " + std::to_string(b->type);
    if (!validType(b->type)) return fail(e, EINVAL);
    Port& p = port(b->type);
    if (p.done.empty()) {
        if (nonBlocking) return fail(e, EAGAIN);
        // A blocking dequeue: faithful, so a caller that forgot O_NONBLOCK
        // stalls visibly, with a safety limit. Others run while it waits:
        // their wake-ups go out at once, and any this call held back go now.
        const bool deferred = deferWake;
        deferWake = false;
        if (wakePending) {
            wakePending = false;
            wake();
        }
        // The wait gives up the mutex, so other threads can queue buffers and the engine can
        // complete them meanwhile. The condition is tested again on each wake-up, since a
        // notification may concern the other port or an event.
        const bool got = doneCv.wait_for(guard, kBlockingDqbufLimit,
                                         [&] { return isClosed || !p.done.empty(); });
        // Back to the state the enclosing call set up, which sends its held-back wake-up only
        // after it has left the lock.
        deferWake = deferred;
        if (!got) {
            fprintf(stderr,
                    "kx2sim: blocking DQBUF stalled for 5 s (device opened without "
                    "O_NONBLOCK?)\n");
            sim->noteStall();
            return fail(e, ETIMEDOUT);
        }
        // Closing takes precedence, even when a finished buffer is there.
        if (isClosed) return fail(e, EBADF);
    }
    SimBuffer& front = p.done.front();
    // Refused before the buffer is taken off the queue, so a second call with enough planes still
    // gets it.
    if (b->length < front.b.length || b->m.planes == nullptr) return fail(e, EINVAL);
    v4l2_plane* planes = b->m.planes;
    const uint32_t callerLength = b->length;
    (void)callerLength;
    b->index = front.b.index;
    // 11 is neither port's type; the knob shows how the codec copes with a driver that answers
    // nonsense.
    b->type = knobSet.dqbufBadType ? 11 : front.b.type;
    b->memory = front.b.memory;
    b->flags = front.b.flags;
    b->timestamp = front.b.timestamp;
    b->sequence = front.b.sequence;
    b->length = front.b.length;
    // Fills as many planes as the buffer was queued with, which may be fewer than the caller
    // offers. Reserved words 0 to 6 are written back, and later ones keep what the caller had in
    // them.
    for (uint32_t i = 0; i < front.b.length; ++i) {
        planes[i].bytesused = front.planes[i].bytesused;
        planes[i].length = front.planes[i].length;
        planes[i].data_offset = front.planes[i].data_offset;
        for (int r = 0; r <= 6; ++r) planes[i].reserved[r] = front.planes[i].reserved[r];
    }
    e.index = b->index;
    e.flags = b->flags;
    e.reserved5 = planes[0].reserved[kResInputTag];
    e.reserved6 = planes[0].reserved[kResOutputTag];
    e.sequence = front.b.sequence;
    p.done.pop_front();
    return ok(e);
}

// Handles one request with the session lock held through `guard`, which only a blocking DQBUF lets
// go for a while. Each path ends in ok or fail, so every call leaves exactly one trace entry,
// refused and injected ones included.
int Session::Impl::ioctl(unsigned long request, void* arg, std::unique_lock<std::mutex>& guard) {
    TraceEntry e;
    e.request = request;
    if (isClosed) {
        e.call = "ioctl on closed session";
        return fail(e, EBADF);
    }
    if (arg == nullptr) {
        e.call = "ioctl without argument";
        return fail(e, EFAULT);
    }
    injecting = false;
    // Counted after the checks above, so calls on a closed session or without an argument do not
    // move the nth-call knobs on.
    const bool injected = failing(request);
    switch (request) {
        case VIDIOC_QUERYCAP: {
            e.call = "QUERYCAP";
            if (injected) return fail(e, EIO);
            auto* cap = static_cast<v4l2_capability*>(arg);
            memset(cap, 0, sizeof(*cap));
            snprintf(reinterpret_cast<char*>(cap->driver), sizeof(cap->driver), "kx2-sim");
            snprintf(reinterpret_cast<char*>(cap->card), sizeof(cap->card), "%s",
                     decoder() ? "dec" : "enc");
            snprintf(reinterpret_cast<char*>(cap->bus_info), sizeof(cap->bus_info), "platform:sim");
            cap->version = 0x010000;
            // V4L2_CAP_DEVICE_CAPS tells the caller that device_caps is filled in as well.
            cap->capabilities =
                V4L2_CAP_VIDEO_M2M_MPLANE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
            cap->device_caps = V4L2_CAP_VIDEO_M2M_MPLANE | V4L2_CAP_STREAMING;
            return ok(e);
        }
        case VIDIOC_ENUM_FMT: {
            auto* desc = static_cast<v4l2_fmtdesc*>(arg);
            e.type = desc->type;
            e.index = desc->index;
            e.call = "ENUM_FMT " + std::to_string(desc->type) + " " + std::to_string(desc->index);
            if (injected || !validType(desc->type)) return fail(e, EINVAL);
            const auto& list = formats(desc->type);
            // EINVAL is how V4L2 ends an enumeration: the caller counts the index up until it
            // comes. The decoder's compressed list has five entries, so index 5 ends it.
            if (desc->index >= list.size()) return fail(e, EINVAL);
            desc->pixelformat = list[desc->index];
            desc->flags = IsCompressed(desc->pixelformat) ? V4L2_FMT_FLAG_COMPRESSED : 0;
            snprintf(reinterpret_cast<char*>(desc->description), sizeof(desc->description), "%s",
                     Fourcc(desc->pixelformat).c_str());
            return ok(e);
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* sizes = static_cast<v4l2_frmsizeenum*>(arg);
            e.index = sizes->index;
            e.call = "ENUM_FRAMESIZES " + std::to_string(sizes->index) + " " +
                     Fourcc(sizes->pixel_format);
            // Sizes are given for compressed formats alone; a raw format is answered with EINVAL.
            // There is one entry per format, so an index above 0 ends the enumeration.
            const auto& list = formats(compressedPortType());
            if (injected || sizes->index != 0 ||
                std::find(list.begin(), list.end(), sizes->pixel_format) == list.end()) {
                return fail(e, EINVAL);
            }
            // The discrete form offers the maximum size and nothing else. The stepwise form gives
            // the whole range in steps of two, each side as minimum, maximum and step.
            if (knobSet.discreteFrameSizes) {
                sizes->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                sizes->discrete = {knobSet.maxWidth, knobSet.maxHeight};
            } else {
                sizes->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                sizes->stepwise = {knobSet.minWidth,  knobSet.maxWidth,  2,
                                   knobSet.minHeight, knobSet.maxHeight, 2};
            }
            return ok(e);
        }
        case VIDIOC_S_FMT:
        case VIDIOC_G_FMT: {
            auto* fmt = static_cast<v4l2_format*>(arg);
            e.type = fmt->type;
            // Both requests share the reply at the end: S_FMT first stores the new format, then
            // answers like G_FMT with what the port now has.
            const bool set = request == VIDIOC_S_FMT;
            if (set) {
                e.call = "S_FMT " + std::to_string(fmt->type) + " " +
                         std::to_string(fmt->fmt.pix_mp.width) + "x" +
                         std::to_string(fmt->fmt.pix_mp.height) + " " +
                         Fourcc(fmt->fmt.pix_mp.pixelformat);
            } else {
                e.call = "G_FMT " + std::to_string(fmt->type);
            }
            if (!validType(fmt->type)) return fail(e, EINVAL);
            Port& p = port(fmt->type);
            if (set) {
                if (injected) return fail(e, EINVAL);
                const auto& list = formats(fmt->type);
                if (std::find(list.begin(), list.end(), fmt->fmt.pix_mp.pixelformat) ==
                    list.end()) {
                    return fail(e, EINVAL);
                }
                // The codec must stream the capture port off before it can change its format.
                if (fmt->type == kCapture && p.streaming) return fail(e, EBUSY);
                if (!decoder() && !evenSizeCodable(fmt->type, fmt->fmt.pix_mp)) {
                    return fail(e, EINVAL);
                }
                // Reached only after all the checks, so a refused S_FMT leaves the port's format
                // untouched. The picture size is taken as asked, and the plane sizes follow from
                // it.
                p.format.width = fmt->fmt.pix_mp.width;
                p.format.height = fmt->fmt.pix_mp.height;
                p.format.pixelFormat = fmt->fmt.pix_mp.pixelformat;
                computeFormat(p, fmt->type);
                // Half of the answer to a resolution change; the STREAMON that follows completes
                // it.
                if (fmt->type == kCapture && awaiting != Awaiting::kNone) {
                    sfmtCaptureSinceAwaiting = true;
                }
            } else if (injected) {
                return fail(e, EINVAL);
            }
            const uint32_t type = fmt->type;
            // Clears what the caller sent, so that planes beyond num_planes and the reserved
            // fields read as zero.
            memset(&fmt->fmt, 0, sizeof(fmt->fmt));
            fmt->type = type;
            v4l2_pix_format_mplane& mp = fmt->fmt.pix_mp;
            mp.width = p.format.width;
            mp.height = p.format.height;
            mp.pixelformat = p.format.pixelFormat;
            mp.field = V4L2_FIELD_NONE;
            mp.num_planes = static_cast<uint8_t>(p.format.numPlanes);
            for (uint32_t i = 0; i < p.format.numPlanes; ++i) {
                mp.plane_fmt[i].sizeimage = p.format.sizeimage[i];
                mp.plane_fmt[i].bytesperline = p.format.bytesperline[i];
            }
            return ok(e);
        }
        case VIDIOC_REQBUFS: {
            auto* req = static_cast<v4l2_requestbuffers*>(arg);
            e.type = req->type;
            e.value = req->count;
            e.call = "REQBUFS " + std::to_string(req->type) + " " + std::to_string(req->count);
            if (injected || req->memory != V4L2_MEMORY_USERPTR || !validType(req->type)) {
                return fail(e, EINVAL);
            }
            Port& p = port(req->type);
            // A count of zero frees the port's buffers, which V4L2 does not allow while it
            // streams. The queues are emptied before the engine is told, so the engine finds none
            // of them when it reacts.
            if (req->count == 0) {
                if (p.streaming) return fail(e, EBUSY);
                p.queued.clear();
                p.done.clear();
                engine->buffersFreed(req->type);
            }
            // The granted count also bounds the indexes QBUF accepts: with 64 granted, 63 is the
            // highest.
            p.reqCount = std::min(req->count, kMaxBuffers);
            req->count = p.reqCount;
            return ok(e);
        }
        case VIDIOC_QBUF:
            // Refused before qbuf sees it, so the buffer is not queued and the port's own QBUF
            // count stays put.
            if (injected) {
                auto* b = static_cast<v4l2_buffer*>(arg);
                e.type = b->type;
                e.call = "QBUF " + std::to_string(b->type);
                return fail(e, EINVAL);
            }
            return qbuf(static_cast<v4l2_buffer*>(arg), e);
        case VIDIOC_DQBUF:
            // The finished buffer stays at the head of its queue, so a later DQBUF can still fetch
            // it.
            if (injected) {
                e.call = "DQBUF";
                return fail(e, EIO);
            }
            return dqbuf(static_cast<v4l2_buffer*>(arg), e, guard);
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF: {
            const uint32_t type = *static_cast<int*>(arg);
            const bool on = request == VIDIOC_STREAMON;
            e.type = type;
            e.call = std::string(on ? "STREAMON " : "STREAMOFF ") + std::to_string(type);
            if (injected || !validType(type)) return fail(e, EINVAL);
            Port& p = port(type);
            if (on) {
                // Needs a REQBUFS with a count above zero first.
                if (p.reqCount == 0) return fail(e, EINVAL);
                p.streaming = true;
                // Completes the answer to a resolution change, provided a capture S_FMT came after
                // the request. The port is already marked as streaming, so the engine sees it that
                // way from within formatAccepted.
                if (type == kCapture && awaiting != Awaiting::kNone && sfmtCaptureSinceAwaiting) {
                    acceptCaptureFormat();
                }
                ok(e);
                engine->kick();
                return 0;
            }
            // Fails before anything changes: the port goes on streaming and keeps its buffers.
            if (type == kCapture && knobSet.failStreamoffCapture) return fail(e, EIO);
            // Standard semantics: buffers still held are discarded, not returned.
            p.streaming = false;
            p.queued.clear();
            p.done.clear();
            // The inputs behind a pending resolution change are gone, so there is nothing left to
            // wait for. A STREAMOFF of the capture port keeps the wait, because it is a step of
            // the codec's answer.
            if (type == kOutput) awaiting = Awaiting::kNone;
            engine->streamOff(type);
            return ok(e);
        }
        case VIDIOC_G_CTRL: {
            auto* c = static_cast<v4l2_control*>(arg);
            e.id = c->id;
            e.call = "G_CTRL " + Hex(c->id);
            if (injected) return fail(e, EINVAL);
            // Only the two minimum counts can be read here; other ids get EINVAL even when S_CTRL
            // has stored them. The value the codec set wins if echoing is on, then the knob, then
            // the default. A decoder's capture port with no knob set reports 6.
            if (c->id == kCidMinBuffersForCapture) {
                int32_t def = decoder() ? 6 : 4;
                int32_t v = knobSet.minCaptureBuffers >= 0 ? knobSet.minCaptureBuffers : def;
                if (knobSet.echoMinSet && minSet[0] >= 0) v = minSet[0];
                c->value = v;
            } else if (c->id == kCidMinBuffersForOutput) {
                int32_t v = knobSet.minOutputBuffers >= 0 ? knobSet.minOutputBuffers : 4;
                if (knobSet.echoMinSet && minSet[1] >= 0) v = minSet[1];
                c->value = v;
            } else {
                return fail(e, EINVAL);
            }
            e.value = c->value;
            return ok(e);
        }
        case VIDIOC_G_EXT_CTRLS:
        case VIDIOC_S_EXT_CTRLS: {
            auto* cs = static_cast<v4l2_ext_controls*>(arg);
            const bool set = request == VIDIOC_S_EXT_CTRLS;
            e.call = set ? "S_EXT_CTRLS" : "G_EXT_CTRLS";
            // Checked before the loop below reads the array, which it does even for calls that are
            // refused later.
            if (cs->count > 16 || (cs->count && cs->controls == nullptr)) return fail(e, EINVAL);
            for (uint32_t i = 0; i < cs->count; ++i) {
                e.call +=
                    " " + Hex(cs->controls[i].id) + "=" + std::to_string(cs->controls[i].value);
            }
            if (cs->count >= 1) {
                e.id = cs->controls[0].id;
                e.value = cs->controls[0].value;
            }
            if (injected) return fail(e, EINVAL);
            if (!set) {
                // This driver takes the minimum buffer counts through a "get".
                if (cs->ctrl_class == kCtrlClassUser && cs->count == 1 &&
                    (cs->controls[0].id == kCidMinBuffersForCapture ||
                     cs->controls[0].id == kCidMinBuffersForOutput)) {
                    // Kept apart from the other controls, so reading this id through the loop
                    // below finds nothing stored for it.
                    minSet[cs->controls[0].id == kCidMinBuffersForCapture ? 0 : 1] =
                        cs->controls[0].value;
                    return ok(e);
                }
                // Stops at the first id the codec never set and reports its position in error_idx.
                for (uint32_t i = 0; i < cs->count; ++i) {
                    auto it = controls.find(cs->controls[i].id);
                    if (it == controls.end()) {
                        cs->error_idx = i;
                        return fail(e, EINVAL);
                    }
                    cs->controls[i].value = it->second;
                }
                return ok(e);
            }
            // Accepts just two pairs, and each only in this order. A later pair overwrites the
            // earlier one, so after bitrates for layers 0 and 1 only layer 1's remains stored.
            if (cs->ctrl_class != kCtrlClassMpeg || cs->count != 2) return fail(e, EINVAL);
            const uint32_t a = cs->controls[0].id, b = cs->controls[1].id;
            if (!((a == kCidSplitMode && b == kCidDpbColorFormat) ||
                  (a == kCidLayerId && b == kCidLayerBitrate))) {
                return fail(e, EINVAL);
            }
            controls[a] = cs->controls[0].value;
            controls[b] = cs->controls[1].value;
            return ok(e);
        }
        case VIDIOC_S_CTRL: {
            auto* c = static_cast<v4l2_control*>(arg);
            e.id = c->id;
            e.value = c->value;
            e.call = "S_CTRL " + Hex(c->id) + "=" + std::to_string(c->value);
            // Checks the id and not the value, which is stored as it comes.
            if (injected || !kControls.count(c->id) || knobSet.failControls.count(c->id)) {
                return fail(e, EINVAL);
            }
            controls[c->id] = c->value;
            // Nothing here switches a record kind off again: setting crop and then color leaves
            // both on, while the stored control shows color alone.
            if (c->id == kCidOutputMetadata) {
                // Remember which records were enabled beside the last value.
                if (c->value == kMetadataCrop) metaCrop = true;
                if (c->value == kMetadataColorH26x || c->value == kMetadataColorVpx) {
                    metaColor = true;
                }
            }
            ok(e);
            // Told after the value is stored, so the engine reads the new one if it asks through
            // control().
            engine->controlSet(c->id, c->value);
            return 0;
        }
        case VIDIOC_QUERYCTRL: {
            auto* q = static_cast<v4l2_queryctrl*>(arg);
            e.id = q->id;
            e.call = "QUERYCTRL " + Hex(q->id);
            if (injected) return fail(e, EINVAL);
            int32_t lo, hi;
            // Unless the knob gives a limit, one B-frame is allowed for AVC and HEVC and none for
            // the rest. The compressed port's format decides, so an encoder answers 1 at open and
            // 0 once the codec has set VP8.
            if (q->id == kCidNumBFrames) {
                const uint32_t f = port(compressedPortType()).format.pixelFormat;
                lo = 0;
                hi = knobSet.bFramesMax >= 0
                         ? knobSet.bFramesMax
                         : (f == V4L2_PIX_FMT_H264 || f == V4L2_PIX_FMT_HEVC ? 1 : 0);
            } else if (q->id == kCidSliceMaxBytes) {
                lo = 1;
                hi = knobSet.sliceBytesMax;
            } else if (q->id == kCidSliceMaxMb) {
                lo = 1;
                hi = knobSet.sliceMbMax;
            } else {
                return fail(e, EINVAL);
            }
            // Saved because the memset below clears the whole structure, the id included.
            const uint32_t id = q->id;
            memset(q, 0, sizeof(*q));
            q->id = id;
            q->type = V4L2_CTRL_TYPE_INTEGER;
            q->minimum = lo;
            q->maximum = hi;
            q->step = 1;
            return ok(e);
        }
        case VIDIOC_S_PARM: {
            auto* parm = static_cast<v4l2_streamparm*>(arg);
            e.type = parm->type;
            e.call = "S_PARM " + std::to_string(parm->type) + " " +
                     std::to_string(parm->parm.output.timeperframe.numerator) + "/" +
                     std::to_string(parm->parm.output.timeperframe.denominator);
            // The interval is accepted on the output port only, for a decoder and an encoder
            // alike.
            if (injected || parm->type != kOutput) return fail(e, EINVAL);
            timePerFrame = parm->parm.output.timeperframe;
            return ok(e);
        }
        case VIDIOC_SUBSCRIBE_EVENT:
        case VIDIOC_UNSUBSCRIBE_EVENT: {
            auto* sub = static_cast<v4l2_event_subscription*>(arg);
            const bool on = request == VIDIOC_SUBSCRIBE_EVENT;
            e.type = sub->type;
            e.call = std::string(on ? "SUBSCRIBE " : "UNSUBSCRIBE ") + Hex(sub->type);
            // Refused attempts count too. The count starts at 1, so a knob of 0 refuses none.
            const uint32_t n = on ? ++subscribeCalls : ++unsubscribeCalls;
            const uint32_t refuse = on ? knobSet.failSubscribeNth : knobSet.failUnsubscribeNth;
            if (injected || !kEventTypes.count(sub->type) || refuse == n) return fail(e, EINVAL);
            if (on) {
                // A set, so subscribing twice is the same as once, and a single UNSUBSCRIBE undoes
                // both.
                subscribed.insert(sub->type);
            } else {
                subscribed.erase(sub->type);
                // Events no longer subscribed are not delivered.
                events.erase(std::remove_if(events.begin(), events.end(),
                                            [&](const Event& ev) { return ev.type == sub->type; }),
                             events.end());
            }
            return ok(e);
        }
        case VIDIOC_DQEVENT: {
            auto* ev = static_cast<v4l2_event*>(arg);
            e.call = "DQEVENT";
            const uint32_t n = ++dqeventCalls;
            // An injected failure leaves the event queued for the next call. An empty queue gives
            // ENOENT, which tells the codec it has read them all.
            if (injected || knobSet.failDqeventNth == n) return fail(e, EIO);
            if (events.empty()) return fail(e, ENOENT);
            const Event front = events.front();
            events.pop_front();
            memset(ev, 0, sizeof(*ev));
            ev->type = front.type;
            memcpy(ev->u.data, front.data, sizeof(front.data));
            // The number of events still waiting after this one.
            ev->pending = static_cast<uint32_t>(events.size());
            ev->sequence = front.sequence;
            ev->timestamp = front.timestamp;
            e.type = front.type;
            return ok(e);
        }
        case VIDIOC_DECODER_CMD: {
            auto* cmd = static_cast<v4l2_decoder_cmd*>(arg);
            e.cmd = cmd->cmd;
            e.flags = cmd->flags;
            e.call = "DECODER_CMD " + std::to_string(cmd->cmd);
            if (cmd->cmd == kDecCmdFlush) e.call += " flags=" + std::to_string(cmd->flags);
            if (injected) return fail(e, EIO);
            // Recorded before the drain, so the trace shows the command ahead of whatever the
            // engine notes while draining.
            if (cmd->cmd == kDecCmdStop) {
                ok(e);
                engine->drain();
                return 0;
            }
            if (cmd->cmd == kDecCmdFlush) {
                ok(e);
                // The command succeeds with other flags as well, but then the engine is not
                // called.
                if (cmd->flags == kFlushFlagsBoth || cmd->flags == kFlushFlagsCapture) {
                    engine->flush(cmd->flags);
                }
                return 0;
            }
            if (cmd->cmd == kDecCmdSessionContinue) {
                if (knobSet.failSessionContinue) return fail(e, EIO);
                // Accepts the new size with the capture buffers the codec already has. After an
                // insufficient event this changes nothing, and the wait goes on until S_FMT and
                // STREAMON.
                if (awaiting == Awaiting::kSufficient) acceptCaptureFormat();
                ok(e);
                engine->kick();
                return 0;
            }
            return fail(e, EINVAL);
        }
        default:
            // ENOTTY is the usual answer to an ioctl a device does not know.
            e.call = "unknown request " + Hex(static_cast<uint32_t>(request));
            return fail(e, ENOTTY);
    }
}

// ---- Session -------------------------------------------------------------------

Session::Session(Simulator* sim, Node node, int fd, bool nonBlocking, const Knobs& knobs)
    : mSim(sim), mNode(node), mFd(fd), mNonBlocking(nonBlocking), mImpl(new Impl) {
    mImpl->self = this;
    mImpl->sim = sim;
    mImpl->nodeKind = node;
    mImpl->fd = fd;
    mImpl->nonBlocking = nonBlocking;
    mImpl->knobSet = knobs;
    mImpl->initFormats();
    // Made once the fields above are filled, so that the engine can already query its host while
    // it is being constructed.
    mImpl->engine = MakeSyntheticEngine(*mImpl);
    TraceEntry e;
    e.call = std::string("open ") + (node == Node::kDecoder ? kDecoderNode : kEncoderNode);
    mImpl->record(e, 0, 0);
}

Session::~Session() { close(); }

// Ends the session in a fixed order: mark it closed, wait out wake-ups in flight, close the
// descriptor, stop the engine without the lock, then swap it out. A second call returns at once,
// so the destructor can follow an explicit close.
void Session::close() {
    {
        std::unique_lock<std::mutex> guard(mImpl->mutex);
        if (mImpl->isClosed) return;
        mImpl->isClosed = true;
        TraceEntry e;
        e.call = "close";
        mImpl->record(e, 0, 0);
        // No wake-up starts once the session is closed; one already on its
        // way still writes to this descriptor.
        while (mImpl->wakeWrites.load(std::memory_order_acquire) != 0) {
            // A pending writer needs no lock to finish; keeping it here would only stall other
            // callers meanwhile.
            guard.unlock();
            std::this_thread::yield();
            guard.lock();
        }
        ::close(mFd);
        // A DQBUF still blocked wakes up, sees the closed session and returns EBADF.
        mImpl->doneCv.notify_all();
    }
    // An engine thread may be waiting for the lock: stop it outside.
    mImpl->engine->shutdown();
    // A closed session keeps its trace for the tests, not what its engine
    // held: the buffers it mapped, the encoder or decoder it opened.
    std::unique_ptr<Engine> gone;
    {
        std::lock_guard<std::mutex> guard(mImpl->mutex);
        // Swapped under the lock because step, release or updateKnobs may run on another thread,
        // and the fresh engine means they never meet a null pointer. The old one is destroyed when
        // `gone` leaves scope, after the lock has been released.
        gone = std::move(mImpl->engine);
        mImpl->engine = MakeSyntheticEngine(*mImpl);
    }
}

// Takes the pending wake-up off the descriptor so that a poller can sleep again. The lock and the
// closed check keep the read from reaching a descriptor number that has since been reused.
void Session::drainWake() {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    if (mImpl->isClosed) return;
    uint64_t count;
    ssize_t n = read(mFd, &count, sizeof(count));
    (void)n;
}

bool Session::closed() const {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    return mImpl->isClosed;
}

// Runs one call: an optional delay, the handler under the lock, then at most one descriptor write
// for everything the handler completed.
int Session::ioctl(unsigned long request, void* arg) {
    std::unique_lock<std::mutex> guard(mImpl->mutex);
    if (const uint32_t us = mImpl->delayUs(request)) {
        // A slow driver: the call waits without holding the session.
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        // The session may have been closed during the sleep; the handler checks for that first.
        guard.lock();
    }
    mImpl->deferWake = true;
    const int result = mImpl->ioctl(request, arg, guard);
    mImpl->deferWake = false;
    const bool wake = mImpl->wakePending && !mImpl->isClosed;
    mImpl->wakePending = false;
    if (!wake) return result;
    // Raised while the lock is still held. Otherwise close could slip in between the unlock and
    // the write, and the write would go to a closed or reused descriptor.
    mImpl->wakeWrites.fetch_add(1, std::memory_order_acq_rel);
    guard.unlock();
    const int error = errno;  // the call's own
    uint64_t one = 1;
    ssize_t n = write(mFd, &one, sizeof(one));
    (void)n;
    // Nothing touches the descriptor after this. The release pairs with the acquire in close,
    // which may close it as soon as the count reaches zero.
    mImpl->wakeWrites.fetch_sub(1, std::memory_order_acq_rel);
    errno = error;
    return result;
}

// Works out the poll bits from the queues, not from the descriptor: a finished capture buffer
// makes the node readable, a returned output buffer writable, and a waiting event raises POLLPRI.
// A closed session reports nothing.
uint32_t Session::readiness() {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    if (mImpl->isClosed) return 0;
    uint32_t r = 0;
    if (!mImpl->port(kCapture).done.empty()) r |= POLLIN | POLLRDNORM;
    if (!mImpl->port(kOutput).done.empty()) r |= POLLOUT | POLLWRNORM;
    if (!mImpl->events.empty()) r |= POLLPRI;
    return r;
}

// Returns a copy, so the caller can look through it while the session goes on recording.
std::vector<TraceEntry> Session::trace() const {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    return mImpl->traceLog;
}

std::vector<std::string> Session::calls(bool withDequeues) const {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    std::vector<std::string> out;
    for (const TraceEntry& e : mImpl->traceLog) {
        // How often a codec tries to dequeue depends on timing, so leaving these entries out gives
        // a list that can be compared between runs. Successful dequeues are left out along with
        // failed ones.
        if (!withDequeues && (e.request == VIDIOC_DQBUF || e.request == VIDIOC_DQEVENT)) continue;
        out.push_back(e.call);
    }
    return out;
}

// Clears the log alone. The counters behind the nth-call knobs keep running from the time of
// opening.
void Session::clearTrace() {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    mImpl->traceLog.clear();
}

// The callback runs with the session lock held, so it must not call back into the session, which
// would deadlock. The kick lets the engine act on a knob it was waiting for.
void Session::updateKnobs(const std::function<void(Knobs&)>& change) {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    change(mImpl->knobSet);
    mImpl->engine->kick();
}

// Runs outside any ioctl, so buffers completed here wake a poller straight away instead of at the
// end of a call.
size_t Session::step(size_t n) {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    return mImpl->engine->step(n);
}

void Session::release() {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    mImpl->engine->releaseReferences();
}

// Takes the same path as the driver's own events, so an unsubscribed type is dropped. An injected
// resolution change only delivers the event; it does not make the session wait for an answer.
void Session::injectEvent(uint32_t type, const void* payload, size_t size) {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    mImpl->queueEvent(type, payload, size);
}

// Leaves out the buffers the engine has already taken from the queue.
size_t Session::queuedCount(uint32_t port) const {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    return mImpl->port(port).queued.size();
}
size_t Session::doneCount(uint32_t port) const {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    return mImpl->port(port).done.size();
}
size_t Session::pendingEvents() const {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    return mImpl->events.size();
}
bool Session::streaming(uint32_t port) const {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    return mImpl->port(port).streaming;
}
std::set<uint32_t> Session::subscribed() const {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    return mImpl->subscribed;
}
// Gives -1 for a control that was never set, which looks the same as a stored -1.
int32_t Session::control(uint32_t id) const {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    auto it = mImpl->controls.find(id);
    return it == mImpl->controls.end() ? -1 : it->second;
}
// The width last set with S_FMT, or 320 before any.
uint32_t Session::width(uint32_t port) const {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    return mImpl->port(port).format.width;
}
uint32_t Session::height(uint32_t port) const {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    return mImpl->port(port).format.height;
}
uint32_t Session::pixelFormat(uint32_t port) const {
    std::lock_guard<std::mutex> guard(mImpl->mutex);
    return mImpl->port(port).format.pixelFormat;
}

}  // namespace kx2sim
