/*
 * Encodes raw frames with libavcodec on a worker thread, while the session calls, made under the
 * host lock, only change queues, counters and flags and then wake it. Each queued frame is stamped
 * with the controls in force; the worker takes it, opens or reopens the encoder if the stamp asks
 * for that, submits the picture and gathers the finished units for the capture buffers. The lock
 * is released around encoding, so the worker compares flush and stream-stop counts afterwards to
 * learn whether its results are stale. Inputs return in order, once the encoder has let go of
 * their memory.
 */
#include "AvEncodeEngine.h"

#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "FdMapping.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace kx2sim {

using namespace kx2::v4l2;

namespace {

// Finished units the engine keeps before it stops taking frames, as hardware
// stalls when the codec queues no capture buffers.
constexpr size_t kMaxWaitingOutputs = 4;
// Input mappings kept for the next frames from the same buffers.
constexpr size_t kKeptInputMaps = 32;

// Rounds up to a multiple of `a`, which must not be zero but need not be a power of two. With 1080
// and 32 it gives 1111 / 32 * 32 = 1088.
uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// Every NAL unit with a four-byte start code, as the hardware writes them: a
// reader that knows only four-byte start codes still finds every unit.
void AppendAnnexB(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    // Looking for the three-byte pattern finds both forms, as a four-byte start code ends in the
    // same three bytes.
    std::vector<size_t> starts;  // first payload byte of each unit
    for (size_t i = 0; i + 3 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    // The first payload begins at 3 or 4 when the data opens with a start code. With none, or with
    // other bytes in front of it, the data is passed on unchanged.
    if (starts.empty() || starts.front() > 4) {
        out->insert(out->end(), data, data + size);
        return;
    }
    for (size_t n = 0; n < starts.size(); ++n) {
        // The end is first set to the next three-byte code; the loop below then drops the extra
        // zero of a four-byte one. For 00 00 00 01 67 42 00 00 01 68 the starts are 4 and 9, so
        // the first unit ends at 6 and is 67 42. Zeros after the last unit go too, which loses
        // nothing because a NAL unit never ends in a zero byte.
        size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : size;
        while (end > starts[n] && data[end - 1] == 0) --end;  // zero bytes before a start code
        static const uint8_t kStartCode[4] = {0, 0, 0, 1};
        out->insert(out->end(), kStartCode, kStartCode + 4);
        out->insert(out->end(), data + starts[n], data + end);
    }
}

bool Valid(uint32_t code, std::initializer_list<uint32_t> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// H.273 codes that the encoders take; reserved ones become "unspecified".
uint32_t Primaries(uint32_t c) {
    // Zero is not in the list, so it becomes 2 as well. A negative control value arrives here as a
    // huge unsigned number and ends the same way.
    return Valid(c, {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 22}) ? c : 2;
}
uint32_t Transfer(uint32_t c) { return c >= 1 && c <= 18 && c != 3 ? c : 2; }
// Unlike the two above, zero is kept: in H.273 it is a valid matrix code, the identity matrix.
uint32_t Matrix(uint32_t c) { return c <= 14 && c != 3 ? c : 2; }

// AVC levels in the order of the driver's level control.
const char* const kAvcLevels[] = {"10", "9",  "11", "12", "13", "20", "21", "22", "30",
                                  "31", "32", "40", "41", "42", "50", "51", "52"};
// HEVC level numbers in the order of the driver's level control (two per
// level: main tier, then high tier).
const char* const kHevcLevels[] = {"1", "2",   "2.1", "3", "3.1", "4",  "4.1",
                                   "5", "5.1", "5.2", "6", "6.1", "6.2"};

std::string Hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%X", v);
    return buf;
}

}  // namespace

// libavcodec reads the frame in place; the mapping lives until the encoder
// drops its last reference to it.
struct AvEncodeEngine::FrameHold {
    // Shared by two owners: the frame's AVBuffer, through a pointer on the heap, and the entry in
    // mHeld that waits to return the input.
    explicit FrameHold(std::shared_ptr<FdMapping> m) : map(std::move(m)) {}
    std::shared_ptr<FdMapping> map;
    // Atomic because it is set wherever the last frame reference is dropped, which need not be
    // under the host lock, and read by releaseHeld.
    std::atomic<bool> released{false};
};

// `opaque` is the heap-allocated shared pointer that submit gave to av_buffer_create. The mapping
// reference is dropped before the flag is set, so whoever sees the flag finds the hold no longer
// using the memory. Deleting the pointer gives up this owner's share only.
void AvEncodeEngine::ReleaseHold(void* opaque, uint8_t*) {
    auto* hold = static_cast<std::shared_ptr<FrameHold>*>(opaque);
    (*hold)->map.reset();
    (*hold)->released = true;
    delete hold;
}

// ---- Controls ------------------------------------------------------------------

EncoderConfig AvEncodeEngine::ConfigFrom(const EngineHost& host, EncodeCodec codec) {
    // Fields that no control sets below keep the defaults of EncoderConfig. Two configs are
    // compared in prepareEncoder, so a change to a value written here can make the worker reopen
    // the encoder.
    EncoderConfig c;
    // The fallback stands in for a control the host has no value for.
    auto get = [&host](uint32_t id, int32_t fallback) {
        int32_t v;
        return host.control(id, &v) ? v : fallback;
    };
    c.codec = codec;
    const PortFormat& in = host.format(kOutput);
    c.width = in.width;
    c.height = in.height;
    // The host gives seconds per frame and the encoder wants frames per second, so the fraction is
    // inverted: 1/30 becomes 30/1. A zero on either side leaves the default rate.
    uint32_t num = 0, den = 0;
    if (host.frameInterval(&num, &den) && num != 0 && den != 0) {
        c.fpsNum = den;
        c.fpsDen = num;
    }
    c.bitrate = static_cast<uint32_t>(get(kCidBitrate, 4000000));
    switch (get(kCidRateControl, V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_VBR_CFR)) {
        case V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_VBR_VFR:
            c.constantFrameRate = false;
            break;
        case V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CBR_VFR:
            c.constantFrameRate = false;
            c.rateControl = EncoderConfig::RateControl::kConstant;
            break;
        case V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CBR_CFR:
            c.rateControl = EncoderConfig::RateControl::kConstant;
            break;
        case V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CQ:
            // libvpx has constrained quality for VP8, no constant quality.
            if (codec != EncodeCodec::kVp8) {
                c.rateControl = EncoderConfig::RateControl::kConstantQuality;
            }
            break;
        default:
            break;
    }
    c.quality = static_cast<uint32_t>(std::max(1, get(kCidQuality, 50)));
    const int32_t pFrames = get(kCidNumPFrames, 29);
    const int32_t bFrames = codec == EncodeCodec::kVp8 ? 0 : std::max(0, get(kCidNumBFrames, 0));
    c.bFrames = static_cast<uint32_t>(bFrames);
    // The interval counts the key frame itself: 29 P frames and no B frames give 30. The sum is
    // made in 64 bits because a large P count could overflow an int, and is capped at 1 << 20. A
    // negative or maximal P count leaves the default interval.
    if (pFrames >= 0 && pFrames < 0x7FFFFFFF) {
        c.keyInterval =
            static_cast<uint32_t>(std::min<int64_t>(int64_t(pFrames) + bFrames + 1, 1 << 20));
    }
    if (codec != EncodeCodec::kVp8 &&
        get(kCidIntraRefreshMode, 0) == V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_CYCLIC) {
        c.intraRefresh = true;
        // The refresh sweeps the picture in as many frames as the macroblocks
        // per frame allow.
        const int32_t mbs = get(kCidIntraRefreshMbs, 0);
        // At 1920x1080 there are 120 * 68 = 8160 macroblocks; with 272 per frame the sweep takes
        // 30 frames, which replaces the interval computed above. Without a count that interval
        // stands.
        if (mbs > 0) {
            const uint32_t total = ((c.width + 15) / 16) * ((c.height + 15) / 16);
            c.keyInterval = std::max(1u, (total + uint32_t(mbs) - 1) / uint32_t(mbs));
        }
    }
    switch (codec) {
        case EncodeCodec::kAvc: {
            switch (get(kCidH264Profile, -1)) {
                case V4L2_MPEG_VIDEO_H264_PROFILE_BASELINE:
                case V4L2_MPEG_VIDEO_H264_PROFILE_CONSTRAINED_BASELINE:
                    c.profile = "baseline";
                    break;
                case V4L2_MPEG_VIDEO_H264_PROFILE_MAIN:
                    c.profile = "main";
                    break;
                case V4L2_MPEG_VIDEO_H264_PROFILE_HIGH:
                case V4L2_MPEG_VIDEO_H264_PROFILE_CONSTRAINED_HIGH:
                    c.profile = "high";
                    break;
                default:
                    break;
            }
            const int32_t level = get(kCidH264Level, -1);
            // The control's value is an index into the table, so 11 selects "40". An unset control
            // gives -1, fails the range check and leaves the level to the encoder's config
            // default.
            if (level >= 0 && level < int32_t(sizeof(kAvcLevels) / sizeof(kAvcLevels[0]))) {
                c.level = kAvcLevels[level];
            }
            c.entropy = get(kCidH264Entropy, -1) == V4L2_MPEG_VIDEO_H264_ENTROPY_MODE_CABAC   ? 1
                        : get(kCidH264Entropy, -1) == V4L2_MPEG_VIDEO_H264_ENTROPY_MODE_CAVLC ? 0
                                                                                              : -1;
            // At most one of the two limits is set, since each is read only in its own mode.
            const int32_t sliceMode = get(kCidSliceMode, 0);
            if (sliceMode == V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_MAX_BYTES) {
                c.sliceMaxBytes = static_cast<uint32_t>(std::max(0, get(kCidSliceMaxBytes, 0)));
            } else if (sliceMode == V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_MAX_MB) {
                c.sliceMaxMbs = static_cast<uint32_t>(std::max(0, get(kCidSliceMaxMb, 0)));
            }
            break;
        }
        case EncodeCodec::kHevc: {
            const int32_t profile = get(kCidHevcProfile, -1);
            if (profile == 0) c.profile = "main";
            // Ten-bit coding comes with this profile only; prepareEncoder takes both back together
            // when the encoder cannot be opened with them.
            if (profile == 1) {
                c.profile = "main10";
                c.tenBit = true;
            }
            if (profile == 2) c.profile = "mainstillpicture";
            const int32_t level = get(kCidHevcLevel, -1);
            // Even values are main tier and odd ones high tier. For 9, the index is 4, which is
            // level 3.1, and the odd bit selects the high tier.
            if (level >= 0 && level / 2 < int32_t(sizeof(kHevcLevels) / sizeof(kHevcLevels[0]))) {
                c.level = kHevcLevels[level / 2];
                c.highTier = (level & 1) != 0;
            }
            break;
        }
        case EncodeCodec::kVp8: {
            // The profile and then the level go to one control: the last value
            // written names the bitstream version.
            const int32_t v = get(kCidVp8ProfileLevel, 0);
            // Values 1 to 4 map to versions 0 to 3, and the rest to version 0.
            c.vp8Version = v >= 1 && v <= 4 ? v - 1 : 0;
            break;
        }
    }
    if (codec != EncodeCodec::kVp8) {
        c.primaries = Primaries(static_cast<uint32_t>(get(kCidColorPrimaries, 2)));
        c.transfer = Transfer(static_cast<uint32_t>(get(kCidColorTransfer, 2)));
        c.matrix = Matrix(static_cast<uint32_t>(get(kCidColorMatrix, 2)));
        c.fullRange = get(kCidColorRange, 0) == 1;
    }
    return c;
}

// Decides only whether controlSet writes a note; the value stays with the host and ConfigFrom
// reads it regardless. The two have to be changed together, or the notes no longer tell what the
// encoder does. A control that belongs to another codec counts as honoured, since it has no
// bearing on this session.
bool AvEncodeEngine::Honoured(EncodeCodec codec, uint32_t id, int32_t value) {
    const bool avc = codec == EncodeCodec::kAvc;
    const bool vp8 = codec == EncodeCodec::kVp8;
    switch (id) {
        case kCidSliceMode:
            return value == V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_SINGLE || avc;
        case kCidSliceMaxBytes:
        case kCidSliceMaxMb:
            return avc;
        case kCidH264Profile:
            // Constrained high is absent on purpose of the note: ConfigFrom encodes it as plain
            // high, which is not exactly what was asked for.
            return !avc || value == V4L2_MPEG_VIDEO_H264_PROFILE_BASELINE ||
                   value == V4L2_MPEG_VIDEO_H264_PROFILE_CONSTRAINED_BASELINE ||
                   value == V4L2_MPEG_VIDEO_H264_PROFILE_MAIN ||
                   value == V4L2_MPEG_VIDEO_H264_PROFILE_HIGH;
        case kCidH264Level:
            // The bound is the number of entries in kAvcLevels; the HEVC one below is twice that
            // of kHevcLevels, for the two tiers.
            return !avc || (value >= 0 && value < 17);
        case kCidHevcProfile:
            return codec != EncodeCodec::kHevc || (value >= 0 && value <= 2);
        case kCidHevcLevel:
            return codec != EncodeCodec::kHevc || (value >= 0 && value < 26);
        case kCidVp8ProfileLevel:
            return !vp8 || (value >= 0 && value <= 4);
        case kCidIdrPeriod:
            // Every key frame is an IDR frame.
            return value <= 1;
        case kCidNumBFrames:
            return !vp8 || value == 0;
        case kCidRateControl:
            return Valid(static_cast<uint32_t>(value), {1, 2, 3, 4}) ||
                   (!vp8 && value == V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CQ);
        case kCidIntraRefreshMode:
            return value == V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_NONE ||
                   (!vp8 && value == V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_CYCLIC);
        case kCidIntraRefreshMbs:
            return !vp8 || value == 0;
        case kCidRotation:
            return value == V4L2_MPEG_TROM_VIDEO_ROTATION_NONE;
        case kCidSecure:
            return value == 0;  // no protected memory on the host
        case kCidHevcTemporalLayers:
        case kCidH264TemporalLayers:
        case kCidMaxTemporalLayers:
            return value == 0;
        case kCidBitrateType:
            return value == V4L2_MPEG_TROM_VIDEO_VENC_BITRATE_TYPE_DEFAULT;
        case kCidColorPrimaries:
        case kCidColorTransfer:
        case kCidColorMatrix:
            // VP8 carries no color description.
            return !vp8 || value == ZUL_PRIMARIES_UNSPECIFIED;
        case kCidColorRange:
            return !vp8 || value == 0;
        case kCidIFrameQp:
        case kCidPFrameQp:
        case kCidBFrameQp:
        case kCidQpMask:
            // Frame QPs: the rate control keeps its own.
            return false;
        case kCidTileWidth:
            return value == 0;
        default:
            return true;
    }
}

// ---- Life --------------------------------------------------------------------------

std::unique_ptr<Engine> AvEncodeEngine::Create(EngineHost& host) {
    // The capture port's format picks the codec and must be set before this call. The engine keeps
    // that codec for its whole life.
    switch (host.format(kCapture).pixelFormat) {
        case V4L2_PIX_FMT_H264:
            return std::make_unique<AvEncodeEngine>(host, EncodeCodec::kAvc);
        case V4L2_PIX_FMT_HEVC:
            return std::make_unique<AvEncodeEngine>(host, EncodeCodec::kHevc);
        case V4L2_PIX_FMT_VP8:
            return std::make_unique<AvEncodeEngine>(host, EncodeCodec::kVp8);
        default:
            return nullptr;
    }
}

AvEncodeEngine::AvEncodeEngine(EngineHost& host, EncodeCodec codec) : mHost(host), mCodec(codec) {
    // Started in the constructor's body, when the members are initialized, because loop uses them
    // as soon as it gets the host lock.
    mThread = std::thread([this] {
        prctl(PR_SET_NAME, "kx2sim_avenc", 0, 0, 0);
        loop();
    });
}

AvEncodeEngine::~AvEncodeEngine() { shutdown(); }

void AvEncodeEngine::shutdown() {
    // A second call, such as the destructor's after an explicit shutdown, ends here. The caller
    // must not hold the host lock: it is taken below, and the worker needs it to leave its loop
    // before the join can return.
    if (!mThread.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(mHost.lock());
        // Set under the lock, so that the worker cannot test the flag, miss the notification and
        // then sleep for good.
        mStop = true;
    }
    mCv.notify_all();
    mThread.join();
}

// ---- Session calls (host lock held) ---------------------------------------------------

void AvEncodeEngine::kick() {
    // mStamps runs parallel to the input queue, one entry for each buffer in the same order. A
    // frame is therefore encoded with the controls seen when it was stamped, even if they change
    // before the worker reaches it.
    std::deque<SimBuffer>& queued = mHost.queued(kOutput);
    while (mStamps.size() > queued.size()) mStamps.pop_front();
    while (mStamps.size() < queued.size()) {
        Stamp stamp;
        stamp.config = ConfigFrom(mHost, mCodec);
        int32_t mode = V4L2_MPEG_VIDEO_HEADER_MODE_JOINED_WITH_1ST_FRAME;
        mHost.control(kCidHeaderMode, &mode);
        stamp.separateHeaders = mode == V4L2_MPEG_VIDEO_HEADER_MODE_SEPARATE;
        // The first frame stamped after the request takes it. When one call stamps three frames,
        // only the first of them is forced to be a key frame.
        stamp.key = mSyncRequest;
        mSyncRequest = false;
        mStamps.push_back(std::move(stamp));
    }
    mCv.notify_all();
}

// The due point is a total count, not a position in the queue: with 10 inputs consumed and 3
// waiting, the end of stream is due at 13. Inputs queued later do not move it.
void AvEncodeEngine::drain() {
    // Once the inputs queued before the command are taken.
    eosAfter(mConsumed + mHost.queued(kOutput).size());
    mCv.notify_all();
}

void AvEncodeEngine::eosAfter(uint64_t inputs) {
    // Keeps the queue sorted, with equal counts side by side so that each request gets its own end
    // of stream. If 13 is waiting and the eleventh input carries the flag, 11 goes in front.
    mEosDue.insert(std::upper_bound(mEosDue.begin(), mEosDue.end(), inputs), inputs);
}

void AvEncodeEngine::flush(uint32_t flags) {
    if (flags == kFlushFlagsBoth) {
        std::deque<SimBuffer>& in = mHost.queued(kOutput);
        while (!in.empty()) {
            SimBuffer buf = std::move(in.front());
            in.pop_front();
            mHost.returnUnused(kOutput, std::move(buf));
        }
        mStamps.clear();
        mEosDue.clear();
        mEosPending = false;
        mEosOnLastOutput = false;
        // Tells encodeFront and finishDrain, which may be at work without the lock, that what they
        // bring back belongs to the time before the flush.
        ++mFlushes;
        // What the encoder holds goes with it; the worker returns the frames
        // it still reads and then reports the flush done.
        mResetPending = true;
        // A count rather than a flag: two flushes before the worker gets to the reset must yield
        // two events.
        ++mFlushDonePending;
    }
    // Both kinds of flush hand back the capture buffers and drop the finished units. mConsumed is
    // never set back, which is fine because due points are measured against the same running
    // total.
    std::deque<SimBuffer>& out = mHost.queued(kCapture);
    while (!out.empty()) {
        SimBuffer buf = std::move(out.front());
        out.pop_front();
        mHost.returnUnused(kCapture, std::move(buf));
    }
    mOutputs.clear();
    // A capture-only flush leaves the encoder running, so it is complete here. The full one is
    // reported from resetEncoder, after the frames have come back.
    if (flags != kFlushFlagsBoth) mHost.queueEvent(V4L2_EVENT_ZUL_TROM_FLUSH_DONE, nullptr, 0);
    mCv.notify_all();
}

void AvEncodeEngine::streamOff(uint32_t port) {
    if (port == kOutput) {
        // Standard semantics: the port's buffers are gone, not returned.
        mStamps.clear();
        // Marks the inputs in mHeld, and one being encoded right now, as belonging to a stopped
        // stream; the worker then drops them without returning them. Units already finished stay
        // available to the capture port.
        ++mStreamStops;
        mEosDue.clear();
        mEosPending = false;
        mEosOnLastOutput = false;
        mResetPending = true;
    } else {
        // Only finished units and an end of stream about to be sent are lost. The encoder keeps
        // its state, and requests still in mEosDue remain due.
        mOutputs.clear();
        mEosPending = false;
    }
    mCv.notify_all();
}

// Freed buffers must not be handed back either, so the same bookkeeping applies.
void AvEncodeEngine::buffersFreed(uint32_t port) { streamOff(port); }

void AvEncodeEngine::controlSet(uint32_t id, int32_t value) {
    // The request is held here until kick gives it to a frame; another value withdraws one not yet
    // given. The remaining controls need no action, since the next stamp reads them from the host.
    if (id == kCidRequestSyncFrame) mSyncRequest = value == 1;
    if (!Honoured(mCodec, id, value)) {
        mHost.note("ENGINE not honoured: S_CTRL " + Hex(id) + "=" + std::to_string(value));
    }
}

// ---- The worker ------------------------------------------------------------------------

void AvEncodeEngine::loop() {
    // Each turn does one step and starts again from the top, because the steps that release the
    // lock may return to a changed session. The order matters: a reset comes before anything else,
    // and finished units leave before more are made.
    std::unique_lock<std::mutex> lock(mHost.lock());
    while (!mStop) {
        // A closed session gets no more work, and the thread sleeps until shutdown wakes it.
        if (mHost.closed()) {
            mCv.wait(lock);
            continue;
        }
        if (mResetPending) {
            resetEncoder(lock);
            continue;
        }
        if (deliverOutput()) continue;
        const bool streaming = mHost.streaming(kOutput) && mHost.streaming(kCapture);
        // An end of stream goes before the inputs queued after it was asked for.
        if (streaming && !mEosPending && !mEosDue.empty() && mEosDue.front() <= mConsumed) {
            finishDrain(lock);
            continue;
        }
        // No input is taken while an end-of-stream buffer is pending, or later pictures could
        // overtake it. The limit is tested before a frame goes in, and one frame may yield several
        // units, so mOutputs can grow somewhat past it.
        if (streaming && !mEosPending && !mHost.queued(kOutput).empty() &&
            mOutputs.size() < kMaxWaitingOutputs) {
            encodeFront(lock);
            continue;
        }
        // The empty buffer has to follow the last unit, so it waits until mOutputs has run dry.
        if (mEosPending && mOutputs.empty() && mHost.streaming(kCapture) &&
            !mHost.queued(kCapture).empty()) {
            sendEos();
            continue;
        }
        mCv.wait(lock);
    }
}

// Pairs the oldest unit with the oldest capture buffer. False means nothing was touched and the
// loop may try its next step.
bool AvEncodeEngine::deliverOutput() {
    std::deque<SimBuffer>& capture = mHost.queued(kCapture);
    if (mOutputs.empty() || !mHost.streaming(kCapture) || capture.empty()) return false;
    SimBuffer buf = std::move(capture.front());
    capture.pop_front();
    Output o = std::move(mOutputs.front());
    mOutputs.pop_front();
    v4l2_plane& p0 = buf.planes[0];
    const uint32_t offset = mHost.knobs().encoderDataOffset;
    uint32_t written = 0;
    if (mHost.secure()) {
        written = static_cast<uint32_t>(o.bytes.size());  // protected: nothing is written
    } else {
        FdMapping map(static_cast<int>(p0.reserved[kResFd]), p0.reserved[kResOffset], p0.length);
        if (map.data() && map.writable() && map.length() > offset) {
            // The length test above keeps this subtraction from wrapping. With a 4096-byte buffer,
            // offset 64 and a 5000-byte unit, 4032 bytes are written. A buffer that cannot be
            // mapped gets none, and both cases are flagged as corrupt below.
            written =
                static_cast<uint32_t>(std::min<size_t>(o.bytes.size(), map.length() - offset));
            memcpy(map.data() + offset, o.bytes.data(), written);
        }
        if (written < o.bytes.size()) {
            o.flags |= kBufFlagDataCorrupt;
            mHost.note("ENGINE output of " + std::to_string(o.bytes.size()) +
                       " bytes cut to the capture buffer's " + std::to_string(written));
        }
    }
    p0.data_offset = offset;
    // In V4L2 the used size includes the data offset, so the payload is bytesused minus
    // data_offset.
    p0.bytesused = offset + written;
    p0.reserved[kResInputTag] = o.tag;
    buf.b.timestamp = o.timestamp;
    buf.b.flags = o.flags;
    mHost.complete(kCapture, std::move(buf));
    return true;
}

// The caller has checked that a capture buffer is queued; the front is taken without another test.
void AvEncodeEngine::sendEos() {
    std::deque<SimBuffer>& capture = mHost.queued(kCapture);
    SimBuffer buf = std::move(capture.front());
    capture.pop_front();
    buf.b.flags = kBufFlagEos;
    buf.b.timestamp = {};
    for (uint32_t i = 0; i < buf.b.length; ++i) buf.planes[i].bytesused = 0;
    buf.planes[0].reserved[kResInputTag] = 0;
    mEosPending = false;
    mHost.complete(kCapture, std::move(buf));
}

// The client gets its buffer back even though the frame failed, and the error event is queued
// ahead of it. Needs the host lock.
void AvEncodeEngine::failInput(SimBuffer&& input, const std::string& why) {
    mHost.note("ENGINE input refused: " + why);
    mHost.queueEvent(mHost.knobs().errorEvent, nullptr, 0);
    mHost.complete(kOutput, std::move(input));
}

// Returns the inputs whose frames the encoder let go of, oldest first; with
// `force` every one (the encoder is gone), unless their port stopped.
void AvEncodeEngine::releaseHeld(bool force) {
    // An input without a hold was copied, so it counts as released from the start.
    auto released = [](const Held& h) { return !h.hold || h.hold->released; };
    // Stops at the first frame still in use, even if later ones are free, because inputs must
    // return in the order they came.
    while (!mHeld.empty() && (force || released(mHeld.front()))) {
        Held held = std::move(mHeld.front());
        mHeld.erase(mHeld.begin());
        // The buffer came from before a stream-off, or the port is stopped now: it is no longer
        // the engine's to return.
        if (held.streamStops != mStreamStops || !mHost.streaming(kOutput)) continue;
        if (!released(held)) {
            mHost.returnUnused(kOutput, std::move(held.buffer));
        } else {
            mHost.complete(kOutput, std::move(held.buffer));
        }
    }
}

void AvEncodeEngine::encodeFront(std::unique_lock<std::mutex>& lock) {
    std::deque<SimBuffer>& queued = mHost.queued(kOutput);
    SimBuffer input = std::move(queued.front());
    queued.pop_front();
    // Counted in the same locked step as the removal from the queue, so consumed plus queued,
    // which drain relies on, stays the same.
    ++mConsumed;
    // Covers an input that reached the queue without a stamp: it takes the controls as they are
    // now.
    Stamp stamp = mStamps.empty() ? Stamp{ConfigFrom(mHost, mCodec), false, false}
                                  : std::move(mStamps.front());
    if (!mStamps.empty()) mStamps.pop_front();
    // Read now because `input` is moved away in each branch below.
    const bool eos = (input.b.flags & kBufFlagEos) != 0;
    const PortFormat format = mHost.format(kOutput);
    const v4l2_plane& p0 = input.planes[0];
    if (p0.bytesused == 0) {
        // Nothing to encode (an end-of-stream marker).
        mHost.complete(kOutput, std::move(input));
    } else if (p0.bytesused != p0.length || p0.length < format.sizeimage[0]) {
        failInput(std::move(input), "raw frame of " + std::to_string(p0.bytesused) +
                                        " bytes, the picture needs " +
                                        std::to_string(format.sizeimage[0]));
    } else {
        // Taken before the lock is released, to be compared once it is held again. The format was
        // copied for the same reason: the host's own may change during the encoding.
        const uint64_t flushes = mFlushes, stops = mStreamStops;
        lock.unlock();
        std::vector<Output> out;
        std::shared_ptr<FrameHold> hold;
        std::string error;
        const bool ok = prepareEncoder(stamp, &out, &error) &&
                        submit(input, stamp, format, &out, &hold, &error);
        lock.lock();
        flushNotes();
        if (stops != mStreamStops || !mHost.streaming(kOutput)) return;  // gone with the port
        // The flush emptied the queues while this frame was being encoded. Its units are dropped
        // with `out`, and the input goes back unused; the reset that the flush asked for clears
        // what the encoder kept.
        if (flushes != mFlushes) {
            mHost.returnUnused(kOutput, std::move(input));
            return;
        }
        if (!ok) {
            releaseHeld(false);
            failInput(std::move(input), error);
            return;
        }
        for (Output& o : out) mOutputs.push_back(std::move(o));
        // Inputs go back in the order they came, each once the encoder let
        // go of its frame (at once when it took a copy).
        mHeld.push_back({std::move(input), hold, stops});
        releaseHeld(false);
    }
    if (eos) {
        // This input is already counted, so its end of stream is due at once, ahead of the inputs
        // behind it.
        eosAfter(mConsumed);
        mEosOnLastOutput = mHost.knobs().eosOnLastPicture;
    }
}

void AvEncodeEngine::finishDrain(std::unique_lock<std::mutex>& lock) {
    const uint64_t flushes = mFlushes, stops = mStreamStops;
    lock.unlock();
    std::vector<Output> out;
    flushEncoder(&out);
    lock.lock();
    flushNotes();
    // A flush or stop has already cleared mEosDue, so there is no entry to remove and the units
    // must not be delivered.
    if (flushes != mFlushes || stops != mStreamStops) return;
    // Forcing is right here because flushEncoder has closed the encoder.
    releaseHeld(true);
    for (Output& o : out) mOutputs.push_back(std::move(o));
    if (!mEosDue.empty()) mEosDue.pop_front();
    // The flag can go only on a unit that is still waiting. If all have been delivered, or the
    // encoder had none left, a separate empty buffer carries it.
    if (mEosOnLastOutput && !mOutputs.empty()) {
        mOutputs.back().flags |= kBufFlagEos;
    } else {
        mEosPending = true;
    }
    mEosOnLastOutput = false;
}

void AvEncodeEngine::resetEncoder(std::unique_lock<std::mutex>& lock) {
    // Cleared before the lock is released, so a flush that arrives during the close sets it again
    // and gets a reset of its own.
    mResetPending = false;
    lock.unlock();
    closeEncoder();
    lock.lock();
    releaseHeld(true);
    // Comes after releaseHeld, so a client that sees the event already has the flushed frames
    // back.
    for (; mFlushDonePending > 0; --mFlushDonePending) {
        mHost.queueEvent(V4L2_EVENT_ZUL_TROM_FLUSH_DONE, nullptr, 0);
    }
}

void AvEncodeEngine::flushNotes() {
    // The steps that run without the lock collect their notes in mNotes; they reach the host here,
    // with the lock held.
    for (const std::string& n : mNotes) mHost.note(n);
    mNotes.clear();
}

// ---- The worker, lock released -------------------------------------------------------------

void AvEncodeEngine::closeEncoder() {
    // Clears what belongs to one encoder instance. mLastHeaders is left alone, as collect compares
    // the next encoder's parameter sets with it.
    mEncoder.close();
    mRequested.reset();
    mMeta.clear();
    mNextPts = 0;
    mSinceKey = 0;
    mHeadersSent = false;
}

bool AvEncodeEngine::prepareEncoder(const Stamp& stamp, std::vector<Output>* out,
                                    std::string* error) {
    const EncoderConfig& config = stamp.config;
    if (mEncoder.isOpen() && mRequested) {
        // A new bit rate alone is applied to the running encoder, which avoids a reopening and its
        // key frame. Another difference, or a refused rate, leads to the flush below.
        if (mRequested->sameExceptBitrate(config) && mSeparateHeaders == stamp.separateHeaders) {
            if (mRequested->bitrate == config.bitrate) return true;
            if (mEncoder.setBitrate(config.bitrate)) {
                mRequested->bitrate = config.bitrate;
                return true;
            }
        }
        // A new encoder takes over; what the old one holds comes out first.
        flushEncoder(out);
    }
    std::string why;
    bool opened = mEncoder.open(config, &why);
    EncoderConfig fallback = config;
    // The level is given up first, then the profile as well, with the level still left out. `why`
    // keeps the reason of the first failure, since the retries pass no string.
    if (!opened && !fallback.level.empty()) {
        fallback.level.clear();
        opened = mEncoder.open(fallback, nullptr);
        if (opened)
            mNotes.push_back("ENGINE not honoured: level " + config.level + " (" + why + ")");
    }
    if (!opened && !fallback.profile.empty()) {
        fallback.profile.clear();
        fallback.tenBit = false;
        opened = mEncoder.open(fallback, nullptr);
        if (opened) {
            mNotes.push_back("ENGINE not honoured: profile " + config.profile + " (" + why + ")");
        }
    }
    if (!opened) {
        *error = why;
        return false;
    }
    // Stores what was asked for, not the fallback that opened. The next frame with the same stamp
    // then compares equal; with the fallback stored, each frame would reopen the encoder.
    mRequested.reset(new EncoderConfig(config));
    mSeparateHeaders = stamp.separateHeaders;
    mNextPts = 0;
    mSinceKey = 0;
    mHeadersSent = false;
    return true;
}

bool AvEncodeEngine::submit(const SimBuffer& input, const Stamp& stamp, const PortFormat& format,
                            std::vector<Output>* out, std::shared_ptr<FrameHold>* holdOut,
                            std::string* error) {
    const v4l2_plane& p0 = input.planes[0];
    const uint32_t w = format.width, h = format.height;
    const uint32_t stride = format.bytesperline[0];
    // The chroma plane starts after the luma rows rounded up to 32. For 1920x1080 with stride 1920
    // that is row 1088, and the frame needs 1920 * 1088 + 1920 * 540 = 3125760 bytes. The 64-bit
    // products keep large strides from wrapping past the check.
    const uint32_t rows = Align(h, 32);
    const uint64_t needed = uint64_t(stride) * rows + uint64_t(stride) * ((h + 1) / 2);
    if (w == 0 || h == 0 || stride < w || needed > p0.length) {
        *error = "raw layout of " + std::to_string(w) + "x" + std::to_string(h) + " stride " +
                 std::to_string(stride) + " does not fit " + std::to_string(p0.length) + " bytes";
        return false;
    }
    auto hold = std::make_shared<FrameHold>(
        mapInput(static_cast<int>(p0.reserved[kResFd]), p0.reserved[kResOffset], p0.length));
    uint8_t* base = hold->map->data();
    if (!base) {
        *error = "raw frame cannot be mapped";
        return false;
    }
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
        *error = "out of memory";
        return false;
    }
    frame->width = static_cast<int>(w);
    frame->height = static_cast<int>(h);
    frame->format = mEncoder.pixelFormat();
    const uint8_t* luma = base;
    const uint8_t* chroma = base + size_t(stride) * rows;
    // Tells the caller, through `holdOut`, whether the input buffer must be kept until the encoder
    // is done or can go back at once.
    bool inPlace = false;
    if (mEncoder.pixelFormat() == AV_PIX_FMT_NV12) {
        // libx264 reads NV12 as it lies in the buffer: no copy on the way in.
        frame->buf[0] =
            av_buffer_create(base, p0.length, ReleaseHold, new std::shared_ptr<FrameHold>(hold),
                             AV_BUFFER_FLAG_READONLY);
        if (!frame->buf[0]) {
            av_frame_free(&frame);
            *error = "out of memory";
            return false;
        }
        // Both planes point into the mapping and share one stride, as the chroma samples are
        // interleaved. The buffer reference set above keeps that memory mapped.
        frame->data[0] = base;
        frame->data[1] = base + size_t(stride) * rows;
        frame->linesize[0] = static_cast<int>(stride);
        frame->linesize[1] = static_cast<int>(stride);
        inPlace = true;
    } else if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        *error = "out of memory";
        return false;
    } else {
        // The input samples are 8 bits wide here. For a ten-bit encoder they are shifted left by
        // two, so 235 becomes 940.
        const bool tenBit = mEncoder.pixelFormat() == AV_PIX_FMT_YUV420P10LE;
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* src = luma + size_t(y) * stride;
            uint8_t* dst = frame->data[0] + size_t(y) * frame->linesize[0];
            if (tenBit) {
                auto* d16 = reinterpret_cast<uint16_t*>(dst);
                for (uint32_t x = 0; x < w; ++x) d16[x] = uint16_t(src[x] << 2);
            } else {
                memcpy(dst, src, w);
            }
        }
        // Splits the interleaved chroma into two planes. Odd sizes round up, so a width of 5 has 3
        // chroma samples.
        const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        for (uint32_t y = 0; y < ch; ++y) {
            const uint8_t* src = chroma + size_t(y) * stride;
            uint8_t* u = frame->data[1] + size_t(y) * frame->linesize[1];
            uint8_t* v = frame->data[2] + size_t(y) * frame->linesize[2];
            for (uint32_t x = 0; x < cw; ++x) {
                if (tenBit) {
                    reinterpret_cast<uint16_t*>(u)[x] = uint16_t(src[2 * x] << 2);
                    reinterpret_cast<uint16_t*>(v)[x] = uint16_t(src[2 * x + 1] << 2);
                } else {
                    u[x] = src[2 * x];
                    v[x] = src[2 * x + 1];
                }
            }
        }
    }
    const uint64_t timestampUs =
        uint64_t(input.b.timestamp.tv_sec) * 1000000 + uint64_t(input.b.timestamp.tv_usec);
    int64_t pts = mNextPts;
    // With a variable rate the pts follows the time stamp in microseconds, but always rises: two
    // frames stamped 1000 get 1000 and 1001. At a constant rate it just counts 0, 1, 2. It must be
    // unique because mMeta is keyed by it.
    if (!stamp.config.constantFrameRate) pts = std::max<int64_t>(pts, int64_t(timestampUs));
    mNextPts = pts + 1;
    frame->pts = pts;
    // Key frames: the first, every key interval since the last one, and
    // whenever one was requested.
    const EncoderConfig& config = stamp.config;
    const bool periodic =
        !config.intraRefresh && config.keyInterval != 0 && mSinceKey >= config.keyInterval;
    // Zero means a new encoder that has had no frame yet. A key frame sets the count to 1, so with
    // an interval of 30 the next periodic one is the 30th frame after it.
    const bool key = mSinceKey == 0 || stamp.key || periodic;
    if (key) frame->pict_type = AV_PICTURE_TYPE_I;
    mSinceKey = key ? 1 : mSinceKey + 1;
    // Stored before the frame is sent, so that collect can find it for a packet that comes out at
    // once; a refused frame takes its entry away again.
    mMeta[pts] = Meta{p0.reserved[kResInputTag], input.b.timestamp};
    const bool sent = mEncoder.send(frame);
    // Gives up only this function's reference. If the encoder kept none, ReleaseHold runs here and
    // the input can be returned straight away.
    av_frame_free(&frame);
    if (!sent) {
        mMeta.erase(pts);
        *error = "the encoder refused the frame";
        return false;
    }
    collect(out);
    if (inPlace) *holdOut = hold;
    return true;
}

// Frames come from a ring of the client's buffers: their mappings are kept
// (by the file, not the descriptor number, which the client may reuse), as
// hardware keeps its page tables, so that a frame costs no mapping.
std::shared_ptr<FdMapping> AvEncodeEngine::mapInput(int fd, uint32_t offset, uint32_t length) {
    struct stat st;
    if (fstat(fd, &st) != 0) return std::make_shared<FdMapping>(-1, 0, 0);
    for (auto it = mInputMaps.begin(); it != mInputMaps.end(); ++it) {
        if (it->dev == st.st_dev && it->ino == st.st_ino && it->offset == offset &&
            it->length == length) {
            // Moves the entry to the front without copying it, so the iterator stays valid and the
            // list stays in order of last use.
            mInputMaps.splice(mInputMaps.begin(), mInputMaps, it);
            return it->map;
        }
    }
    auto map = std::make_shared<FdMapping>(fd, offset, length);
    // A failed mapping is not kept, so the same buffer is tried afresh next time.
    if (!map->data()) return map;
    mInputMaps.push_front({st.st_dev, st.st_ino, offset, length, map});
    // Drops the entry unused for longest. A frame the encoder is still reading is not affected,
    // since its hold shares ownership of the mapping.
    if (mInputMaps.size() > kKeptInputMaps) mInputMaps.pop_back();
    return map;
}

void AvEncodeEngine::collect(std::vector<Output>* out) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return;
    while (mEncoder.receive(packet)) {
        Meta meta{0, {}};
        // Packets may come out in another order than the frames went in, so the tag and time stamp
        // are found by pts and not by position.
        auto it = mMeta.find(packet->pts);
        if (it != mMeta.end()) {
            meta = it->second;
            mMeta.erase(it);
        } else {
            mNotes.push_back("ENGINE packet with unknown pts " + std::to_string(packet->pts));
        }
        std::vector<uint8_t> prefix;
        if (!mHeadersSent && mCodec != EncodeCodec::kVp8 && mEncoder.extradataSize() > 0) {
            // The parameter sets of a new encoder: their own buffer at the
            // start of a separate-header stream, joined with the first frame
            // otherwise; an encoder opened again with the same ones sends none.
            std::vector<uint8_t> headers;
            AppendAnnexB(mEncoder.extradata(), mEncoder.extradataSize(), &headers);
            // Only the first encoder with parameter sets gets a buffer of their own for them. It
            // carries the tag of the first frame and a flag saying that more output for that input
            // follows.
            if (mSeparateHeaders && mLastHeaders.empty()) {
                Output h;
                h.bytes = headers;
                h.tag = meta.tag;
                h.timestamp = meta.timestamp;
                h.flags = kBufFlagCodecConfig | kBufFlagInputPending;
                out->push_back(std::move(h));
            } else if (!mSeparateHeaders || headers != mLastHeaders) {
                // In joined mode the first unit of each new encoder gets the sets in front. In
                // separate mode this happens only after a reopening that changed them.
                prefix = headers;
            }
            mLastHeaders = std::move(headers);
            mHeadersSent = true;
        }
        Output o;
        o.bytes = std::move(prefix);
        // VP8 has no start codes, so its packets are copied as they are; rewriting them could
        // damage the data.
        if (mCodec == EncodeCodec::kVp8) {
            o.bytes.insert(o.bytes.end(), packet->data, packet->data + packet->size);
        } else {
            AppendAnnexB(packet->data, static_cast<size_t>(packet->size), &o.bytes);
        }
        o.tag = meta.tag;
        o.timestamp = meta.timestamp;
        if (packet->flags & AV_PKT_FLAG_KEY) o.flags = kBufFlagKeyframe | kBufFlagSyncFrame;
        out->push_back(std::move(o));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
}

void AvEncodeEngine::flushEncoder(std::vector<Output>* out) {
    // Sending a null frame makes libavcodec give out the packets it was holding for reordering or
    // lookahead. They are collected before the close, which would discard them along with their
    // entries in mMeta.
    if (!mEncoder.isOpen()) return;
    // Drained, an encoder takes no more frames: the next one opens anew.
    if (mEncoder.send(nullptr)) collect(out);
    closeEncoder();
}

}  // namespace kx2sim
