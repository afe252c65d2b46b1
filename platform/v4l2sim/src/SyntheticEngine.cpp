#include "SyntheticEngine.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "FdMapping.h"
#include "MetadataWriter.h"

namespace kx2sim {

using namespace kx2::v4l2;

std::vector<uint8_t> MakeAccessUnit(const AccessUnit& au, bool startCode, size_t payloadBytes) {
    std::vector<uint8_t> bytes;
    if (startCode) bytes = {0, 0, 0, 1};
    const size_t at = bytes.size();
    bytes.resize(at + 12 + payloadBytes, 0xA5);
    const uint32_t magic = kAuMagic;
    memcpy(&bytes[at], &magic, 4);
    uint16_t words[3] = {kAuVersion, au.width, au.height};
    memcpy(&bytes[at + 4], words, sizeof(words));
    bytes[at + 10] = au.bitDepth;
    bytes[at + 11] =
        static_cast<uint8_t>((au.flags & 0x1F) | ((au.extraOutputs & 7) << kAuExtraOutputsShift));
    return bytes;
}

SyntheticEngine::SyntheticEngine(EngineHost& host) : mHost(host) {}

void SyntheticEngine::kick() { run(); }

void SyntheticEngine::drain() {
    // After every input queued before the command.
    eosAfter(mStarted + notStarted());
    run();
}

void SyntheticEngine::eosAfter(uint64_t inputs) {
    // An input's own end of stream is noticed when the input is consumed,
    // after drains asked for later but due later still: kept in due order.
    mEosDue.insert(std::upper_bound(mEosDue.begin(), mEosDue.end(), inputs), inputs);
}

size_t SyntheticEngine::notStarted() const {
    const size_t queued = mHost.queued(kOutput).size();
    return mFrontQueued && queued > 0 ? queued - 1 : queued;
}

void SyntheticEngine::popAction() {
    mActions.pop_front();
    if (mActions.empty()) mFinished = mStarted;
}

void SyntheticEngine::abandonActions() {
    mActions.clear();
    mFrontQueued = false;
    mFinished = mStarted;
}

void SyntheticEngine::flush(uint32_t flags) {
    if (mHost.knobs().stepMode) {
        mPendingFlush = {flags, mHost.queued(kOutput).size(), mHost.queued(kCapture).size(),
                         mEosDue.size()};
    } else {
        doFlush(flags);
    }
}

void SyntheticEngine::formatAccepted() {
    mBitDepth = mAwaitingAu.bitDepth;
    mAcceptFront = true;
}

void SyntheticEngine::streamOff(uint32_t port) {
    if (port != kOutput) return;
    abandonActions();
    mEosDue.clear();
}

void SyntheticEngine::buffersFreed(uint32_t port) {
    if (port == kOutput) abandonActions();
}

void SyntheticEngine::controlSet(uint32_t id, int32_t value) {
    if (id == kCidRequestSyncFrame && value == 1) {
        mForceKeyframe = true;
        run();
    }
}

void SyntheticEngine::run() {
    if (mHost.knobs().stepMode) return;
    while (processOne() != Step::kNone) {
    }
}

size_t SyntheticEngine::step(size_t n) {
    size_t ran = 0;
    while (ran < n) {
        if (mPendingFlush.flags) {
            const PendingFlush f = mPendingFlush;
            mPendingFlush = {};
            doFlush(f.flags, f.inputs, f.captures, f.eosDue);
            ++ran;
            continue;
        }
        Step s = processOne();
        if (s == Step::kNone) break;
        if (s == Step::kVisible) ++ran;
    }
    return ran;
}

SyntheticEngine::Step SyntheticEngine::processOne() {
    if (!mHost.streaming(kOutput) || !mHost.streaming(kCapture)) return Step::kNone;
    if (!mActions.empty()) return runAction();
    std::deque<SimBuffer>& in = mHost.queued(kOutput);
    std::deque<SimBuffer>& out = mHost.queued(kCapture);
    // An end of stream whose inputs are done goes before the inputs queued
    // after it; it waits for a capture buffer to carry it.
    if (!mEosDue.empty() && mEosDue.front() <= mFinished) {
        if (out.empty()) return Step::kNone;
        SimBuffer buf = std::move(out.front());
        out.pop_front();
        buf.b.flags = kBufFlagEos;
        buf.b.timestamp = {};
        for (uint32_t i = 0; i < buf.b.length; ++i) buf.planes[i].bytesused = 0;
        buf.planes[0].reserved[kResInputTag] = 0;
        mEosDue.pop_front();
        mHost.complete(kCapture, std::move(buf));
        return Step::kVisible;
    }
    if (mHost.awaitingCaptureFormat()) return Step::kNone;
    if (!in.empty()) return startInput();
    return Step::kNone;
}

bool SyntheticEngine::ParseHeader(const uint8_t* data, size_t size, AccessUnit* au) {
    if (!data) return false;
    for (size_t at : {size_t(0), size_t(4), size_t(3)}) {
        if (size < at + 12) continue;
        uint32_t magic;
        memcpy(&magic, data + at, 4);
        if (magic != kAuMagic) continue;
        uint16_t words[3];
        memcpy(words, data + at + 4, sizeof(words));
        au->width = words[1];
        au->height = words[2];
        au->bitDepth = data[at + 10];
        au->flags = data[at + 11] & 0x1F;
        au->extraOutputs = data[at + 11] >> kAuExtraOutputsShift;
        return true;
    }
    return false;
}

bool SyntheticEngine::parseFront(const SimBuffer& input, AccessUnit* au) {
    const v4l2_plane& p = input.planes[0];
    FdMapping map(static_cast<int>(p.reserved[kResFd]), p.reserved[kResOffset], p.length);
    return ParseHeader(map.data(), std::min(p.bytesused, map.length()), au);
}

SyntheticEngine::Step SyntheticEngine::startInput() {
    const PortFormat& in = mHost.format(kOutput);
    const SimBuffer& input = mHost.queued(kOutput).front();
    const bool decoder = mHost.node() == Node::kDecoder;
    // The outputs are made from this copy: with the input returned first
    // it has left the queue by then.
    mFrontInput = input;
    mFrontEos = (input.b.flags & kBufFlagEos) != 0;
    const bool empty = input.planes[0].bytesused == 0;
    AccessUnit au;
    const bool hasHeader = !empty && parseFront(input, &au);
    if (!hasHeader) {
        au = AccessUnit();
        au.width = static_cast<uint16_t>(in.width);
        au.height = static_cast<uint16_t>(in.height);
        au.bitDepth = static_cast<uint8_t>(mBitDepth);
    }
    mFrontAu = au;
    if (decoder && hasHeader && !mAcceptFront &&
        (au.width != in.width || au.height != in.height || au.bitDepth != mBitDepth)) {
        mAwaitingAu = au;
        mHost.requestCaptureFormat(au.width, au.height, au.bitDepth);
        return Step::kVisible;
    }
    mAcceptFront = false;
    ++mStarted;
    mFrontQueued = true;
    std::deque<std::pair<Action, uint32_t>> list;
    if (empty) {
        // An empty input (an EOS marker) produces nothing.
    } else if (!decoder) {
        const v4l2_plane& p = input.planes[0];
        if (p.bytesused != p.length || p.length < in.sizeimage[0]) {
            list.push_back({Action::kError, 0});
        } else {
            if (mEncodedFrames == 0 && separateHeaders() &&
                mHost.format(kCapture).pixelFormat != V4L2_PIX_FMT_VP8) {
                list.push_back({Action::kHeaders, 0});
            }
            list.push_back({Action::kOutput, 0});
        }
    } else if (au.flags & kAuDrop) {
        list.push_back({Action::kDrop, 0});
    } else {
        const uint32_t outputs = 1u + au.extraOutputs;
        for (uint32_t i = 0; i < outputs; ++i) list.push_back({Action::kOutput, i});
        if (au.flags & kAuRaiseError) list.push_back({Action::kError, 0});
    }
    if (mHost.knobs().returnInputFirst)
        list.push_front({Action::kReturnInput, 0});
    else
        list.push_back({Action::kReturnInput, 0});
    mActions = std::move(list);
    return Step::kInternal;
}

// Parameter sets as their own output: by knob, unless the codec asked for
// them joined with the first frame.
bool SyntheticEngine::separateHeaders() const {
    int32_t mode = 0;
    return mHost.knobs().encoderSeparateHeaders &&
           !(mHost.control(kCidHeaderMode, &mode) &&
             mode == V4L2_MPEG_VIDEO_HEADER_MODE_JOINED_WITH_1ST_FRAME);
}

SyntheticEngine::Step SyntheticEngine::runAction() {
    auto [action, arg] = mActions.front();
    std::deque<SimBuffer>& in = mHost.queued(kOutput);
    std::deque<SimBuffer>& out = mHost.queued(kCapture);
    switch (action) {
        case Action::kReturnInput: {
            if (in.empty()) break;
            SimBuffer buf = std::move(in.front());
            in.pop_front();
            mFrontQueued = false;
            if (mFrontEos) {
                if (!(mHost.knobs().eosOnLastPicture && buf.planes[0].bytesused != 0)) {
                    eosAfter(mStarted);  // once this input is done
                }
            }
            popAction();
            mHost.complete(kOutput, std::move(buf));
            return Step::kVisible;
        }
        case Action::kError:
            popAction();
            mHost.queueEvent(mHost.knobs().errorEvent, nullptr, 0);
            return Step::kVisible;
        case Action::kOutput:
        case Action::kDrop:
        case Action::kHeaders: {
            if (out.empty()) return Step::kNone;  // waits for a capture buffer
            SimBuffer buf = std::move(out.front());
            out.pop_front();
            const SimBuffer& input = mFrontInput;
            popAction();
            if (action == Action::kDrop) {
                for (uint32_t i = 0; i < buf.b.length; ++i) buf.planes[i].bytesused = 0;
                buf.planes[0].reserved[kResInputTag] = 0;
                // Without a picture to carry it, an end of stream the knob
                // puts on the last picture comes on the empty buffer.
                buf.b.flags = mFrontEos && mHost.knobs().eosOnLastPicture ? kBufFlagEos : 0;
            } else if (mHost.node() == Node::kDecoder) {
                producePicture(input, buf, arg);
            } else {
                encode(input, buf, action == Action::kHeaders);
            }
            const uint32_t tag = buf.planes[0].reserved[kResOutputTag];
            const uint32_t bufFd = buf.planes[0].reserved[kResFd];
            const bool hold = (buf.b.flags & kBufFlagReadOnly) != 0;
            mHost.complete(kCapture, std::move(buf));
            countDownHeld();
            if (hold) mHeld.push_back({bufFd, tag, mHost.knobs().holdReleaseAfter});
            return Step::kVisible;
        }
    }
    popAction();
    return Step::kInternal;
}

void SyntheticEngine::countDownHeld() {
    for (auto it = mHeld.begin(); it != mHeld.end();) {
        if (it->left > 0 && --it->left == 0) {
            ReleaseRefPayload payload{it->fd, 0, it->tag};
            mHost.queueEvent(kEventReleaseRef, &payload, sizeof(payload));
            it = mHeld.erase(it);
        } else {
            ++it;
        }
    }
}

void SyntheticEngine::releaseReferences() {
    for (const Held& h : mHeld) {
        ReleaseRefPayload payload{h.fd, 0, h.tag};
        mHost.queueEvent(kEventReleaseRef, &payload, sizeof(payload));
    }
    mHeld.clear();
}

void SyntheticEngine::producePicture(const SimBuffer& input, SimBuffer& buf, uint32_t outputIndex) {
    const PortFormat& out = mHost.format(kCapture);
    const uint32_t inputTag = input.planes[0].reserved[kResInputTag];
    v4l2_plane& p0 = buf.planes[0];
    if (!mHost.secure()) {
        FdMapping map(static_cast<int>(p0.reserved[kResFd]), p0.reserved[kResOffset], p0.length);
        if (map.data() && map.length() >= 4) memcpy(map.data(), &inputTag, 4);
    }
    p0.bytesused = out.sizeimage[0];
    p0.data_offset = 0;
    p0.reserved[kResInputTag] = inputTag;
    buf.b.timestamp = input.b.timestamp;
    uint32_t flags = 0;
    const bool last = outputIndex + 1 == pictureOutputs();
    if (mFrontAu.flags & kAuKeyframe) flags |= kBufFlagKeyframe | kBufFlagSyncFrame;
    if (!last) flags |= kBufFlagInputPending;
    if (mFrontAu.flags & kAuCorrupt) flags |= kBufFlagDataCorrupt;
    if (mFrontAu.flags & kAuHoldReference) flags |= kBufFlagReadOnly;
    if (last && mFrontEos && mHost.knobs().eosOnLastPicture) flags |= kBufFlagEos;
    buf.b.flags = flags;
    ++mPictures;
    if (buf.b.length >= 2 && out.numPlanes >= 2) writeMetadata(buf.planes[1], mFrontAu);
}

void SyntheticEngine::writeMetadata(v4l2_plane& plane, const AccessUnit& au) {
    FdMapping map(static_cast<int>(plane.reserved[kResFd]), plane.reserved[kResOffset],
                  plane.length);
    plane.bytesused = 0;
    plane.data_offset = 0;
    if (!map.data()) return;
    MetadataWriter meta(map.data(), map.length());
    const uint32_t w = au.width, h = au.height;
    const uint32_t depth = au.bitDepth;
    const Knobs& knobs = mHost.knobs();
    if (mHost.cropRecords()) {
        // The index record with the crop and MISR words.
        meta.record(kMetaTypeIndex, kMetaIndexRecordSize,
                    {kMetaIndexOutputCrop,
                     0,
                     0,
                     0,
                     0,
                     0,
                     w,
                     h,
                     w,
                     h,
                     mPictures,
                     depth,
                     depth,
                     0x11111111,
                     0x22222222,
                     0x33333333,
                     0x44444444,
                     0x55555555,
                     0x66666666,
                     0x77777777,
                     0x88888888});
    }
    if (mHost.colorRecords()) {
        meta.record(kMetaTypeVideoSignal, kMetaVideoSignalRecordSize,
                    {1, 0, 0, 0, knobs.colorRange, 1, knobs.colorPrimaries, knobs.colorTransfer,
                     knobs.colorMatrix});
    }
    if (knobs.writeSar) {
        meta.record(kMetaTypeSar, kMetaSarRecordSize, {20, 1, 10, knobs.sarWidth, knobs.sarHeight});
    }
    meta.record(kMetaTypeEnd, kMetaEndRecordSize, {});
    plane.bytesused = meta.written();
}

void SyntheticEngine::encode(const SimBuffer& input, SimBuffer& buf, bool headersOnly) {
    const uint32_t format = mHost.format(kCapture).pixelFormat;
    const uint32_t inputTag = input.planes[0].reserved[kResInputTag];
    uint64_t period = 0;
    int32_t pFrames = 0;
    if (mHost.control(kCidNumPFrames, &pFrames)) period = uint64_t(uint32_t(pFrames)) + 1;
    const bool key = headersOnly || mEncodedFrames == 0 || mForceKeyframe ||
                     (period != 0 && mEncodedFrames % period == 0);
    std::vector<uint8_t> bytes;
    auto unit = [&](std::initializer_list<uint8_t> head, size_t fill) {
        bytes.insert(bytes.end(), {0, 0, 0, 1});
        bytes.insert(bytes.end(), head);
        const uint8_t* t = reinterpret_cast<const uint8_t*>(&inputTag);
        bytes.insert(bytes.end(), t, t + 4);
        bytes.insert(bytes.end(), fill, 0x5A);
    };
    const bool joined = !separateHeaders();
    const bool params = headersOnly || (key && joined);
    if (format == V4L2_PIX_FMT_H264) {
        if (params) {
            unit({0x67, 0x42}, 4);
            unit({0x68, 0xCE}, 2);
        }
        if (!headersOnly) unit({static_cast<uint8_t>(key ? 0x65 : 0x41), 0x88}, 16);
    } else if (format == V4L2_PIX_FMT_HEVC) {
        if (params) {
            unit({0x40, 0x01}, 4);
            unit({0x42, 0x01}, 4);
            unit({0x44, 0x01}, 2);
        }
        if (!headersOnly) unit({static_cast<uint8_t>(key ? 0x26 : 0x02), 0x01}, 16);
    } else {
        // VP8 carries no parameter sets; bit 0 of the frame tag is 0 on a key frame.
        bytes.push_back(key ? 0x10 : 0x11);
        const uint8_t* t = reinterpret_cast<const uint8_t*>(&inputTag);
        bytes.insert(bytes.end(), t, t + 4);
        bytes.insert(bytes.end(), 16, 0x5A);
    }
    v4l2_plane& p0 = buf.planes[0];
    const uint32_t offset = mHost.knobs().encoderDataOffset;
    uint32_t written = 0;
    FdMapping map(static_cast<int>(p0.reserved[kResFd]), p0.reserved[kResOffset], p0.length);
    if (mHost.secure()) {
        written = static_cast<uint32_t>(bytes.size());  // protected: nothing is written
    } else if (map.data() && map.length() > offset) {
        written = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), map.length() - offset);
        memcpy(map.data() + offset, bytes.data(), written);
    }
    p0.data_offset = offset;
    p0.bytesused = offset + written;
    p0.reserved[kResInputTag] = inputTag;
    buf.b.timestamp = input.b.timestamp;
    buf.b.flags = key ? (kBufFlagKeyframe | kBufFlagSyncFrame) : 0;
    if (headersOnly) {
        buf.b.flags = kBufFlagInputPending | kBufFlagCodecConfig;
    } else {
        ++mEncodedFrames;
        mForceKeyframe = false;
    }
    if (mFrontEos && mHost.knobs().eosOnLastPicture && !headersOnly) buf.b.flags |= kBufFlagEos;
}

void SyntheticEngine::doFlush(uint32_t flags, size_t inputs, size_t captures, size_t eosDue) {
    std::deque<SimBuffer>& in = mHost.queued(kOutput);
    std::deque<SimBuffer>& out = mHost.queued(kCapture);
    size_t notStartedGone = 0;
    if (flags == kFlushFlagsBoth) {
        size_t gone = 0;
        while (!in.empty() && gone < inputs) {
            SimBuffer buf = std::move(in.front());
            in.pop_front();
            mHost.returnUnused(kOutput, std::move(buf));
            ++gone;
        }
        notStartedGone = mFrontQueued && gone > 0 ? gone - 1 : gone;
        abandonActions();
        mHost.cancelCaptureFormat();
        mAcceptFront = false;
    }
    for (size_t gone = 0; !out.empty() && gone < captures; ++gone) {
        SimBuffer buf = std::move(out.front());
        out.pop_front();
        mHost.returnUnused(kCapture, std::move(buf));
    }
    if (flags == kFlushFlagsBoth) {
        // The ends of stream asked for before the flush go with it; those
        // asked for after it counted inputs that will now never start.
        mEosDue.erase(mEosDue.begin(), mEosDue.begin() + long(std::min(eosDue, mEosDue.size())));
        for (uint64_t& due : mEosDue) {
            due = std::max<uint64_t>(mStarted, due > notStartedGone ? due - notStartedGone : 0);
        }
    }
    // Outputs of a partly produced input are dropped with the capture queue.
    if (flags == kFlushFlagsCapture) {
        while (!mActions.empty() && mActions.front().first != Action::kReturnInput &&
               mActions.front().first != Action::kError) {
            popAction();
        }
    }
    mHost.queueEvent(V4L2_EVENT_ZUL_TROM_FLUSH_DONE, nullptr, 0);
}

}  // namespace kx2sim
