#define LOG_TAG "KX2V4L2PollThread"

#include "codec/v4l2/KX2V4l2PollThread.h"

#include <C2Config.h>
#include <C2ParamDef.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/KX2Codec.h"
#include "codec/v4l2/KX2V4l2Driver.h"
#include "driver/KX2V4l2DeviceIo.h"
#include "driver/KX2V4l2Vendor.h"
#include "params/KX2ConfigUtils.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2EventQueue.h"
#include "runtime/KX2Log.h"
#include "runtime/KX2Recycler.h"
#include "runtime/KX2Trace.h"

namespace kx2 {

using namespace v4l2;

namespace {

constexpr short kDeviceEvents =
    POLLIN | POLLPRI | POLLOUT | POLLRDNORM | POLLRDBAND | POLLWRNORM;  // 0x1C7
constexpr short kPollFdEvents = POLLIN | POLLERR;                       // 0x9
constexpr char kPollError[] = "Polling the driver returned error";

uint64_t TimestampUs(const timeval& tv) {
    // Unsigned arithmetic: a driver's odd time stamp must not overflow a signed value.
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

// The payload of a returned plane: bytesused counts from the start of the
// plane, data_offset included (V4L2), so the data is what lies after the
// offset; an offset past bytesused leaves nothing.
uint32_t Payload(const v4l2_plane& plane) {
    return plane.bytesused > plane.data_offset ? plane.bytesused - plane.data_offset : 0;
}

uint64_t OutputFlags(const v4l2_buffer& buf) {
    uint64_t flags = 0;
    if (buf.flags & kBufFlagEos) flags |= BufFlag::EOS;
    // An encoder's parameter sets in a buffer of their own: the client must
    // see them as codec config, not as a frame.
    if (buf.flags & kBufFlagCodecConfig) flags |= BufFlag::CSD;
    if (buf.flags & (kBufFlagKeyframe | kBufFlagSyncFrame)) flags |= BufFlag::I;
    if (buf.flags & kBufFlagDataCorrupt) flags |= BufFlag::CORRUPT;
    if (buf.flags & kBufFlagInputPending) flags |= BufFlag::INPUT_PENDING;
    if (buf.m.planes[0].bytesused == 0) flags |= BufFlag::EMPTY;
    return flags;
}

}  // namespace

KX2V4l2PollThread::KX2V4l2PollThread(const std::string& name, KX2V4l2Driver* driver)
    : KX2Thread("poll_" + name),
      mDriver(driver),
      mName(name),
      mTranslator(std::make_shared<KX2V4L2MetadataTranslator>()) {}

KX2V4l2PollThread::~KX2V4l2PollThread() = default;

KX2Status KX2V4l2PollThread::stop() {
    requestStop();
    const int pollFd = mDriver->pollFd();
    KX2_LOGD("[%s] PollFd in stop:%d", mName.c_str(), pollFd);
    if (eventfd_write(pollFd, 1) != 0) {
        KX2_LOGD("[%s] eventfd_write failed, poll thread can't be stopped", mName.c_str());
    }
    return joinThread();
}

void KX2V4l2PollThread::setCounter(const char* suffix, int64_t value) const {
    char name[32];
    snprintf(name, sizeof(name), "%s-%s", mName.c_str(), suffix);
    trace::Counter(trace::kV4l2Stream, name, value);
}

void KX2V4l2PollThread::reportError(KX2Status status, const std::string& message) {
    auto event = std::make_shared<Event>(KX2Codec::EVT_CODEC_ERROR);
    event->info().put(KX2Codec::kKeyErrorCode, static_cast<int32_t>(status));
    event->info().put(KX2Codec::kKeyErrorMsg, message);
    mDriver->notifyListener(std::move(event));
}

void KX2V4l2PollThread::threadLoop() {
    KX2_LOGV("[%s] Starting KX2V4l2PollThread::threadLoop", mName.c_str());
    mDeviceFd = mDriver->driverFd();
    const int pollFd = mDriver->pollFd();
    pollfd fds[2] = {};
    fds[0].fd = mDeviceFd;
    fds[0].events = kDeviceEvents;
    fds[1].fd = pollFd;
    fds[1].events = kPollFdEvents;

    while (!stopRequested()) {
        KX2_LOGV("[%s] Poll entered: driverFd:%d pollFd:%d", mName.c_str(), mDeviceFd, pollFd);
        fds[0].revents = 0;
        fds[1].revents = 0;
        const int result = GetDeviceIo().poll(fds, 2, kPollTimeoutMs);
        const int error = errno;
        KX2_LOGV("[%s] Poll returned", mName.c_str());
        if (result == 0) {
            KX2_LOGD("[%s] Poll timedout :: Pipeline Stalled :: Pending Inputs = %zu Outputs = %zu",
                     mName.c_str(), mDriver->inputList()->listDepth(),
                     mDriver->outputList()->listDepth());
            continue;
        }
        if (result < 0) {
            if (error != EINTR && error != EAGAIN) {
                KX2_LOGE("[%s] Error while polling: %d, errno: %d", mName.c_str(), result, error);
                reportError(KX2_ERROR, kPollError);
                break;
            }
            // Interrupted: nothing was reported.
            fds[0].revents = 0;
            fds[1].revents = 0;
        }
        if (fds[1].revents & POLLIN) {
            KX2_LOGD("[%s] Poll thread interrupted to be exited", mName.c_str());
            break;
        }
        if (fds[1].revents & POLLERR) {
            KX2_LOGE("[%s] Poll thread received Error on POLL fd", mName.c_str());
            reportError(KX2_ERROR, kPollError);
            break;
        }
        const short device = fds[0].revents;
        if (device & (POLLIN | POLLRDNORM)) {
            KX2_LOGV("[%s] Poll returned output buffers", mName.c_str());
            if (deQueueBufs(OUTPUT_PORT) != KX2_OK) {
                KX2_LOGE("[%s] Error in dequeueing output buffer", mName.c_str());
                reportError(KX2_ERROR, "Error in dequeueing output buffer");
                break;
            }
        }
        if (device & (POLLOUT | POLLWRNORM)) {
            KX2_LOGV("[%s] Poll returned input buffers", mName.c_str());
            if (deQueueBufs(INPUT_PORT) != KX2_OK) {
                KX2_LOGE("[%s] Error in dequeueing input buffer", mName.c_str());
                reportError(KX2_ERROR, "Error in dequeueing input buffer");
                break;
            }
        }
        if (device & POLLPRI) {
            if (deQueueEvents() != KX2_OK) {
                KX2_LOGE("[%s] Error in dequeueing events", mName.c_str());
                reportError(KX2_ERROR, "Error in dequeueing events");
                break;
            }
        }
    }
    mLoopEnded = true;
    KX2_LOGV("[%s] Exited KX2V4l2PollThread::threadLoop", mName.c_str());
}

KX2Status KX2V4l2PollThread::deQueueBufs(const PortType& port) {
    trace::Section section(trace::kV4l2Buffers, "v4l2_DQBUF");
    // Offer the whole plane array: the driver writes back how many planes the
    // buffer has. The cached count is not used here, since setting a format
    // while the port streams rewrites the cached record.
    const uint32_t planes = kMaxPlanes;
    v4l2_plane planeArray[kMaxPlanes] = {};
    for (;;) {
        v4l2_buffer buf{};
        buf.type = port;
        buf.memory = V4L2_MEMORY_USERPTR;
        buf.length = planes;
        buf.m.planes = planeArray;
        // The device is non-blocking: a dequeue with nothing finished fails at
        // once, which ends the pass.
        if (GetDeviceIo().ioctl(mDeviceFd, VIDIOC_DQBUF, &buf) < 0) return KX2_OK;
        KX2_LOGD("[%s] Received buffer of type: %s", mName.c_str(), Str(port));
        // What the driver wrote stays inside the planes handed to it.
        buf.m.planes = planeArray;
        if (buf.length > planes) buf.length = planes;
        if (buf.type == OUTPUT_PORT) {
            dispatchOutputBufferToClient(buf);
        } else if (buf.type == INPUT_PORT) {
            dispatchInputBufferToClient(buf);
        } else {
            KX2_LOGE("[%s] Recieved an unrecognized buffer of type:%d", mName.c_str(), buf.type);
            return KX2_ERROR;
        }
        // The next dequeue gets zeroed planes again: the driver wrote the
        // ones of this buffer.
        memset(planeArray, 0, sizeof(v4l2_plane) * buf.length);
    }
}

void KX2V4l2PollThread::dispatchInputBufferToClient(v4l2_buffer& buf) {
    auto done = MakeRecycled<KX2Codec::InputBuffersDoneInfo>();
    mDriver->printV4l2BufInfo("DQBUF", buf);
    const int32_t index = static_cast<int32_t>(buf.index);
    std::shared_ptr<KX2Buffer> input;
    const std::shared_ptr<BufferList>& list = mDriver->inputList();
    if (list->peek(index, input) != KX2_OK || !input) {
        KX2_LOGE("[%s] No mapping in the input buf list for id=%u", mName.c_str(), buf.index);
        return;
    }
    const uint64_t frameIndex = input->inputIndex();
    done->frameIndices.push_back(frameIndex);
    auto event = MakeRecycled<Event>(KX2Codec::EVT_CODEC_INPUTS_DONE);
    event->info().put(KX2Codec::kKeyBuffers, std::shared_ptr<Bundle::Storable>(done));
    KX2_LOGD("[%s] Returning Input of index: %d (frameId=%u)", mName.c_str(), buf.index,
             static_cast<uint32_t>(frameIndex));
    // Posted as the entry goes, in one step: a flush waiting for the input
    // list to drain wakes only after every returned input is queued to the
    // component, so the flush-done that follows the wait runs after them; and
    // when the component handles the event, the input's index is free again
    // for the works it held back for lack of room.
    list->notifyAndRemove(index, [&] { mDriver->notifyListener(std::move(event)); });
    if (trace::CounterOn(trace::kV4l2Stream)) {
        setCounter("inputDone", static_cast<int64_t>(frameIndex));
        setCounter("inputsPending", static_cast<int64_t>(list->listDepth()));
    }
}

void KX2V4l2PollThread::dispatchOutputBufferToClient(v4l2_buffer& buf) {
    auto done = MakeRecycled<KX2Codec::OutputBuffersDoneInfo>();
    const int32_t index = static_cast<int32_t>(buf.index);
    std::shared_ptr<KX2Buffer> output;
    const std::shared_ptr<BufferList>& list = mDriver->outputList();
    if (list->peek(index, output) != KX2_OK || !output) {
        KX2_LOGE("[%s] No mapping in the output buf list for id=%u", mName.c_str(), buf.index);
        return;
    }
    std::shared_ptr<KX2Buffer> meta;
    mDriver->outputMetadataList()->peek(index, meta);
    // The list entries go as the picture's event is posted, as for inputs: a
    // flush waiting for the list to empty must not finish before it, and the
    // component finds the indices free when it handles it. The metadata entry
    // goes first: once the output list is empty, a reconfiguration clears and
    // refills both lists, and a metadata pop still to come would take a new
    // buffer's entry and part the two lists. An encoder stores no metadata
    // buffers: that pop fails quietly.
    // The metadata buffer stays with the driver, to be queued again with its
    // mapping.
    auto release = [&](std::shared_ptr<Event> event) {
        std::shared_ptr<KX2Buffer> gone;
        if (mDriver->outputMetadataList()->pop(index, gone) == KX2_OK) {
            mDriver->metadataSpares().put(std::move(gone));
        }
        list->notifyAndRemove(index, [&] {
            if (event) mDriver->notifyListener(std::move(event));
        });
    };

    const v4l2_plane& plane0 = buf.m.planes[0];
    output->setTimestamp(TimestampUs(buf.timestamp));
    const uint32_t inputTag = plane0.reserved[kResInputTag];
    if (inputTag == 0 && !(buf.flags & kBufFlagEos)) {
        // The driver produced nothing into it (a flush, a drop): the buffer and
        // its metadata go back to their pools.
        KX2_LOGD("[%s] Dropping unprocessed buffer with v4l2-index: %d", mName.c_str(), index);
        release(nullptr);
        return;
    }
    output->setInputIndex(static_cast<uint32_t>(inputTag - 1));
    const uint32_t outputTag = plane0.reserved[kResOutputTag];
    output->setOutputIndex(outputTag);
    mDriver->printV4l2BufInfo("DQBUF", buf);

    if (output->type() == KX2Buffer::kTypeLinear && output->linear()) {
        output->linear()->setRange(plane0.data_offset, Payload(plane0));
    } else if (output->type() == KX2Buffer::kTypeGraphic && output->graphic()) {
        output->graphic()->setCompressedSize(plane0.bytesused);
    }

    const uint64_t flags = OutputFlags(buf);
    if (buf.flags & kBufFlagReadOnly) {
        // Still read by the driver as a reference: kept until it says so.
        if (const std::shared_ptr<KX2V4l2Driver::ReferenceMap>& refs = mDriver->referenceMap()) {
            refs->emplace(static_cast<int32_t>(outputTag), output);
        }
    }
    output->setFlags(flags);
    if (output->type() == KX2Buffer::kTypeLinear) mDriver->setCSDInfo(output);

    std::vector<std::shared_ptr<C2Info>>& infos = mInfos;
    infos.clear();
    addUpdatedInfos(output, &infos);
    if (meta && buf.length >= 2 && buf.m.planes[1].bytesused != 0) {
        extractMetadata(buf.m.planes[1], meta, &infos);
    }
    for (std::shared_ptr<C2Info>& info : infos) {
        if (!info) continue;
        if (output->type() == KX2Buffer::kTypeGraphic && output->graphic() &&
            info->coreIndex().coreIndex() == kParamIndexVideoCrop &&
            info->size() >= sizeof(C2StreamVideoCropInfo)) {
            const auto* crop =
                static_cast<const C2StreamVideoCropInfo*>(static_cast<const C2Param*>(info.get()));
            output->graphic()->setCrop(
                C2Rect(crop->displayWidth, crop->displayHeight).at(crop->left, crop->top));
            KX2_LOGV("[%s] Setting crop Info (%d,%d) [%dx%d] on KX2Buffer", mName.c_str(),
                     crop->left, crop->top, crop->displayWidth, crop->displayHeight);
        }
        output->addInfo(std::move(info));
    }
    infos.clear();

    done->outputs.push_back(output);
    auto event = MakeRecycled<Event>(KX2Codec::EVT_CODEC_OUTPUTS_DONE);
    event->info().put(KX2Codec::kKeyBuffers, std::shared_ptr<Bundle::Storable>(done));
    KX2_LOGD("[%s] Output done of index: %d", mName.c_str(), index);
    release(std::move(event));
    if (trace::CounterOn(trace::kV4l2Stream)) {
        setCounter("outputDone", static_cast<int64_t>(output->inputIndex()));
        setCounter("outputsPending", static_cast<int64_t>(list->listDepth()));
    }
}

void KX2V4l2PollThread::extractMetadata(const v4l2_plane& plane,
                                        const std::shared_ptr<KX2Buffer>& meta,
                                        std::vector<std::shared_ptr<C2Info>>* infos) {
    KX2Buffer::Linear* linear = meta->linear();
    if (!linear) return;
    // setRange keeps the range inside the buffer's capacity; an offset past
    // it leaves nothing to read.
    if (linear->setRange(plane.data_offset, Payload(plane)) != KX2_OK) return;
    if (log::VerboseOn()) {
        char text[128];
        KX2_LOGV("[%s] Retrieved o/p metaBuf %s", mName.c_str(),
                 KX2Buffer::AsString(meta, text, sizeof(text)));
    }
    // The metadata buffer is read for every picture: through the mapping it
    // keeps, while `meta` holds it.
    const uint8_t* bytes = linear->keptBytes();
    if (!bytes) return;
    if (uint64_t(linear->offset()) + linear->size() > linear->capacity()) {
        KX2_LOGE("[%s] metadata range (%u, %u) is outside its buffer of %u bytes", mName.c_str(),
                 linear->offset(), linear->size(), linear->capacity());
        return;
    }
    mTranslator->extract(bytes + linear->offset(), linear->size(), nullptr, infos, nullptr);
}

void KX2V4l2PollThread::addUpdatedInfos(const std::shared_ptr<KX2Buffer>& buffer,
                                        std::vector<std::shared_ptr<C2Info>>* infos) {
    const uint64_t t = buffer->timestamp();
    const uint64_t p = mDriver->mPrevOutputTimestamp;
    mDriver->mPrevOutputTimestamp = t;
    if (t == p || buffer->type() != KX2Buffer::kTypeGraphic) return;
    const float rate = static_cast<float>(1000000.0 / static_cast<double>(t - p));
    // A steady stream has one rate: its pictures share one info, which no one
    // changes once it is attached.
    if (!mLastRate || memcmp(&mLastRate->value, &rate, sizeof(rate)) != 0) {
        mLastRate = std::make_shared<C2StreamFrameRateInfo::output>(0u, rate);
    }
    infos->push_back(mLastRate);
}

KX2Status KX2V4l2PollThread::deQueueEvents() {
    v4l2_event event{};
    const int result = GetDeviceIo().ioctl(mDeviceFd, VIDIOC_DQEVENT, &event);
    KX2_LOGV("[%s] Received event with eventId: %d", mName.c_str(), event.type);
    if (result < 0) return KX2_ERROR;
    void* payload = event.u.data;
    switch (event.type) {
        case V4L2_EVENT_ZUL_TROM_FLUSH_DONE:
            KX2_LOGD(
                "[%s] V4L2_EVENT_ZUL_TROM_FLUSH_DONE : output-list has %zu bufs input-list has "
                "%zu bufs",
                mName.c_str(), mDriver->outputList()->listDepth(),
                mDriver->inputList()->listDepth());
            return KX2_OK;
        case kEventSufficient:
            if (!mDriver->makeSufficientToInsufficient(payload)) {
                v4l2_decoder_cmd cmd{};
                cmd.cmd = kDecCmdSessionContinue;
                if (GetDeviceIo().ioctl(mDeviceFd, VIDIOC_DECODER_CMD, &cmd) < 0) {
                    KX2_LOGE("[%s] Session continue failed", mName.c_str());
                } else {
                    KX2_LOGD("[%s] Sent Session continue", mName.c_str());
                }
            } else {
                dispatchInsufficientEventToClient(payload);
            }
            return KX2_OK;
        case kEventInsufficient:
            dispatchInsufficientEventToClient(payload);
            return KX2_OK;
        case kEventSysError:
            KX2_LOGE("[%s] Received SYS ERROR!", mName.c_str());
            return KX2_ERROR;
        case kEventReleaseRef:
            releaseBufferReference(payload);
            return KX2_OK;
        case kEventHwOverload:
            KX2_LOGE("[%s] HW overload", mName.c_str());
            return KX2_ERROR;
        case kEventHwUnsupported:
            KX2_LOGE("[%s] HW unsupported", mName.c_str());
            return KX2_ERROR;
        default:
            return KX2_OK;
    }
}

void KX2V4l2PollThread::dispatchInsufficientEventToClient(void* payload) {
    InsufficientPayload words;
    memcpy(&words, payload, sizeof(words));
    auto size = std::make_unique<C2StreamPictureSizeInfo::output>(0u, words.width, words.height);
    auto sampling = std::make_unique<C2StreamVideoColorSamplingInfo::output>(0u);
    sampling->bitDepth = words.bitDepth;
    sampling->subSampling = 0;
    sampling->location = 0;
    KX2_LOGV("[%s] Reconfig event payload: height:%u width:%u bit-depth:%u", mName.c_str(),
             words.height, words.width, words.bitDepth);
    auto reconfig = std::make_shared<KX2Codec::ReconfigParamsInfo>();
    reconfig->params.push_back(std::move(size));
    reconfig->params.push_back(std::move(sampling));
    auto event = std::make_shared<Event>(KX2Codec::EVT_CODEC_RECONFIG);
    event->info().put(KX2Codec::kKeyReconfig, std::shared_ptr<Bundle::Storable>(reconfig));
    KX2_LOGD("[%s] Posting reconfig event", mName.c_str());
    mDriver->notifyListener(std::move(event));
}

KX2Status KX2V4l2PollThread::releaseBufferReference(void* payload) {
    ReleaseRefPayload words;
    memcpy(&words, payload, sizeof(words));
    KX2_LOGD("[%s] Release ref event for o/p buf with fd:%u output-tag:%u", mName.c_str(), words.fd,
             words.outputTag);
    const std::shared_ptr<KX2V4l2Driver::ReferenceMap>& refs = mDriver->referenceMap();
    if (refs && refs->erase(static_cast<int32_t>(words.outputTag)) != 0) return KX2_OK;
    KX2_LOGE("[%s] Output buffer with fd:%u and output-tag:%u not found in reference list",
             mName.c_str(), words.fd, words.outputTag);
    return KX2_ERROR;
}

}  // namespace kx2
