// Turns the codec's requests into ioctls on one device descriptor and keeps a cached record of
// each port's settings. The descriptor must be opened first, since subscriptions, formats and
// controls go through it; formats come before buffer counts, and counts before streamon. Buffers
// handed over by queueBuf are taken back by the poll thread, which empties the shared lists that
// flush waits on. The cached records and configs are guarded by mCacheLock, and handing a record
// out for writing advances a generation number by which a reader can tell that its copy is old.
#define LOG_TAG "KX2V4l2Driver"

#include "codec/v4l2/KX2V4l2Driver.h"

#include <C2ParamDef.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "codec/v4l2/KX2V4l2PollThread.h"
#include "driver/KX2V4l2DeviceIo.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2EventQueue.h"
#include "runtime/KX2Log.h"
#include "runtime/KX2StreamParser.h"
#include "runtime/KX2Trace.h"

namespace kx2 {

using namespace v4l2;

namespace {

// The codec-specific data of the output stream (a blob).
typedef C2StreamParam<C2Info, C2SimpleValueStruct<uint8_t[]>, 0x0809> InitDataInfo;

// The integer part of a rate, saturated to [0, max]; NaN gives 0.
uint32_t IntegerPart(float value, uint32_t max) {
    // The negated comparison is what catches NaN, for which every ordered comparison is false.
    // Rates below 1, negative ones included, also end here: 0.9 gives 0, while 29.97 passes and
    // gives 29.
    if (!(value >= 1.0f)) return 0;
    // UINT32_MAX as a float rounds up to 4294967296, so any value that gets past this test fits in
    // 32 bits and the cast below is defined.
    if (value >= static_cast<float>(max)) return max;
    return static_cast<uint32_t>(value);
}

}  // namespace

// Events that subscribeEvents requests, in this order. One refusal makes the whole subscription
// fail, so an entry added here must be known to the driver.
const std::vector<uint32_t> KX2V4l2Driver::v4l2Events = {
    V4L2_EVENT_ZUL_TROM_FLUSH_DONE,
    kEventSufficient,
    kEventInsufficient,
    kEventUnused4,
    kEventReleaseRef,
    kEventUnused7,
    kEventSysError,
    kEventHwOverload,
    kEventHwUnsupported,
};

// Stores shares of the listener, the lists and the map and does not touch the device;
// createDriverFd opens it later.
KX2V4l2Driver::KX2V4l2Driver(std::string name, std::shared_ptr<EventHandler> listener,
                             std::shared_ptr<BufferList> inputList,
                             std::shared_ptr<BufferList> outputList,
                             std::shared_ptr<BufferList> outputMetadataList,
                             std::shared_ptr<ReferenceMap> referenceMap)
    : mName(std::move(name)),
      mListener(std::move(listener)),
      mInputList(std::move(inputList)),
      mOutputList(std::move(outputList)),
      mOutputMetadataList(std::move(outputMetadataList)),
      mReferenceMap(std::move(referenceMap)) {}

// The descriptors are not closed here. That stays with closeDriverFd and closePollFd, which come
// after the poll thread has stopped.
KX2V4l2Driver::~KX2V4l2Driver() {
    // The codec stops the thread before it closes the descriptors; one still
    // running here must not outlive the driver it reads.
    if (mPollThread && mPollThread->isRunning()) mPollThread->stop();
    mPollThread.reset();
}

// closeDriverFd sets the descriptor to -1, so a request made after closing ends here with a log
// line instead of reaching the device.
bool KX2V4l2Driver::checkFd() const {
    if (mDriverFd < 0) {
        KX2_LOGE("Invalid device driver fd:%d", mDriverFd);
        return false;
    }
    return true;
}

// The requests of this class go through here to the replaceable DeviceIo, which lets a test stand
// in for the driver. The raw result is returned: negative means failure. The descriptor is not
// checked at this level.
int KX2V4l2Driver::ioctl(unsigned long request, void* arg) const {
    return GetDeviceIo().ioctl(mDriverFd, request, arg);
}

// Sets one control and reduces any failure to KX2_ERROR. The descriptor check is left to the
// callers, and whatever the driver writes back into the structure is not read.
KX2Status KX2V4l2Driver::setControl(uint32_t id, int32_t value) const {
    v4l2_control control{};
    control.id = id;
    control.value = value;
    return ioctl(VIDIOC_S_CTRL, &control) < 0 ? KX2_ERROR : KX2_OK;
}

// The caller must hold mCacheLock for as long as it uses the reference. Each call advances the
// generation, which makes the codec copy its record of the capture port again, so this is meant
// for writes; plain reads go through getPortPropsCached.
KX2V4l2Driver::KX2PortProps& KX2V4l2Driver::cachedLocked(PortType port) {
    // Handed out to be written.
    mPropsGeneration.fetch_add(1, std::memory_order_acq_rel);
    return port == OUTPUT_PORT ? mOutputPortProps : mInputPortProps;
}

// Returns a copy taken under the lock, so the caller can go on using it while another thread
// changes the record. Unlike cachedLocked it leaves the generation alone.
KX2V4l2Driver::KX2PortProps KX2V4l2Driver::getPortPropsCached(PortType port) const {
    std::lock_guard<std::mutex> lock(mCacheLock);
    return port == OUTPUT_PORT ? mOutputPortProps : mInputPortProps;
}

KX2V4l2Driver::Configs KX2V4l2Driver::getConfigsCached() const {
    std::lock_guard<std::mutex> lock(mCacheLock);
    return mConfigs;
}

// ---- Descriptors -----------------------------------------------------------

KX2Status KX2V4l2Driver::createDriverFd(const std::string& path) {
    // Non-blocking, so that a dequeue with nothing finished answers at once
    // instead of stalling the poll thread.
    int fd = GetDeviceIo().open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        KX2_LOGE("[%s] Opening the device: %s returned failure", mName.c_str(), path.c_str());
        return KX2_NO_MEMORY;
    }
    mDriverFd = fd;
    KX2_LOGI("[%s] Device %s opened with fd: %d", mName.c_str(), path.c_str(), fd);
    return KX2_OK;
}

// The poll thread must have stopped and the events must be unsubscribed before this, since both
// need the descriptor. A second call finds -1 and closes nothing.
KX2Status KX2V4l2Driver::closeDriverFd() {
    if (mDriverFd >= 0) GetDeviceIo().close(mDriverFd);
    KX2_LOGI("[%s] Closed device driver with fd: %d", mName.c_str(), mDriverFd);
    mDriverFd = -1;
    return KX2_OK;
}

KX2Status KX2V4l2Driver::createPollFd() {
    int fd = eventfd(0, 0);
    if (fd < 0) {
        KX2_LOGE("[%s] Creating mPollFd returned failure", mName.c_str());
        return KX2_NO_INIT;
    }
    mPollFd = fd;
    KX2_LOGD("[%s] mPollFd created with fd: %d", mName.c_str(), fd);
    return KX2_OK;
}

KX2Status KX2V4l2Driver::closePollFd() {
    // The eventfd was created by a direct system call and not through DeviceIo, so it is closed
    // directly too.
    if (mPollFd >= 0) ::close(mPollFd);
    KX2_LOGD("[%s] Closed mPollFd with fd: %d", mName.c_str(), mPollFd);
    mPollFd = -1;
    return KX2_OK;
}

KX2Status KX2V4l2Driver::subscribeEvents() {
    if (!checkFd()) return KX2_NO_INIT;
    for (uint32_t type : v4l2Events) {
        v4l2_event_subscription sub{};
        sub.type = type;
        if (ioctl(VIDIOC_SUBSCRIBE_EVENT, &sub) < 0) {
            KX2_LOGE("[%s] Failed to subscribe event:0x%x", mName.c_str(), type);
            return KX2_ERROR;
        }
        // Recorded one at a time, so that after a failure the list holds exactly what was
        // accepted. If the third event is refused, two entries remain for unsubscribeEvents to
        // undo.
        mSubscribedEvents.push_back(type);
    }
    KX2_LOGD("[%s] All events subscribed successfully", mName.c_str());
    return KX2_OK;
}

// Works backwards through the recorded events and removes an entry only once the driver has let it
// go. On a failure the refused event and those recorded before it stay listed, and a later call
// can try them again. The descriptor must still be open.
KX2Status KX2V4l2Driver::unsubscribeEvents() {
    if (!checkFd()) return KX2_NO_INIT;
    while (!mSubscribedEvents.empty()) {
        v4l2_event_subscription sub{};
        sub.type = mSubscribedEvents.back();
        if (ioctl(VIDIOC_UNSUBSCRIBE_EVENT, &sub) < 0) {
            KX2_LOGE("[%s] Failed to unsubscribe event:0x%x - it will be still subscribed",
                     mName.c_str(), sub.type);
            return KX2_ERROR;
        }
        mSubscribedEvents.pop_back();
    }
    KX2_LOGD("[%s] All events unsubscribed successfully", mName.c_str());
    return KX2_OK;
}

KX2Status KX2V4l2Driver::createPollThread() {
    // A running predecessor is joined before it is destroyed.
    if (mPollThread && mPollThread->isRunning()) mPollThread->stop();
    mPollThread.reset();
    // The thread object is built here, but its loop begins with startPollThread. It keeps a plain
    // pointer to this driver, hence the need to stop it before the driver goes away.
    mPollThread = std::make_unique<KX2V4l2PollThread>(mName, this);
    return KX2_OK;
}

KX2Status KX2V4l2Driver::startPollThread() {
    if (!mPollThread) return KX2_NO_INIT;
    return mPollThread->startThread();
}

KX2Status KX2V4l2Driver::stopPollThread() {
    if (!mPollThread) return KX2_NO_INIT;
    return mPollThread->stop();
}

// ---- Queries and formats ---------------------------------------------------

KX2Status KX2V4l2Driver::queryCapabilities() {
    if (!checkFd()) return KX2_NO_INIT;
    v4l2_capability cap{};
    if (ioctl(VIDIOC_QUERYCAP, &cap) < 0) {
        // Only informative: a driver that cannot answer still works.
        KX2_LOGE("[%s] Failed to query capabilities", mName.c_str());
        return KX2_OK;
    }
    // The driver's strings are not trusted to be terminated.
    cap.driver[sizeof(cap.driver) - 1] = 0;
    cap.card[sizeof(cap.card) - 1] = 0;
    cap.bus_info[sizeof(cap.bus_info) - 1] = 0;
    KX2_LOGV(
        "[%s] Capabilities: driver name: %s, card: %s, bus_info: %s, version: %d, "
        "capabilities: %x",
        mName.c_str(), reinterpret_cast<char*>(cap.driver), reinterpret_cast<char*>(cap.card),
        reinterpret_cast<char*>(cap.bus_info), cap.version, cap.capabilities);
    return KX2_OK;
}

KX2Status KX2V4l2Driver::enumerateFormats(PortType port) {
    if (!checkFd()) return KX2_NO_INIT;
    // V4L2 ends an enumeration by failing the first index past the last format. The loop therefore
    // has no bound of its own, and any other ioctl failure ends it the same way, with KX2_OK.
    for (uint32_t index = 0;; ++index) {
        v4l2_fmtdesc desc{};
        desc.index = index;
        desc.type = port;
        if (ioctl(VIDIOC_ENUM_FMT, &desc) < 0) break;
        desc.description[sizeof(desc.description) - 1] = 0;
        KX2_LOGV("[%s] ENUM_FMT: port: %d, description: %s, pixelFmt: %x, flags: %x", mName.c_str(),
                 port, reinterpret_cast<char*>(desc.description), desc.pixelformat, desc.flags);
    }
    return KX2_OK;
}

// Stores the size limits that the decoder's reconfigure checks a new picture size against. Only a
// stepwise answer is accepted, and the limits are read from that member of the result. After a
// failure the earlier limits remain in force.
KX2Status KX2V4l2Driver::enumerateFrameSizes(CompressedFmt format) {
    v4l2_frmsizeenum sizes{};
    sizes.index = 0;
    sizes.pixel_format = format;
    if (ioctl(VIDIOC_ENUM_FRAMESIZES, &sizes) < 0 || sizes.type != V4L2_FRMSIZE_TYPE_STEPWISE) {
        KX2_LOGE("[%s] Failed to enumerate frame sizes", mName.c_str());
        return KX2_ERROR;
    }
    KX2_LOGD("[%s] Supported frame-sizes [%u x %u] to [%u x %u]", mName.c_str(),
             sizes.stepwise.min_width, sizes.stepwise.min_height, sizes.stepwise.max_width,
             sizes.stepwise.max_height);
    mFrameSizes.minWidth = sizes.stepwise.min_width;
    mFrameSizes.maxWidth = sizes.stepwise.max_width;
    mFrameSizes.minHeight = sizes.stepwise.min_height;
    mFrameSizes.maxHeight = sizes.stepwise.max_height;
    return KX2_OK;
}

KX2V4l2Driver::FrameSizes KX2V4l2Driver::frameSizes() const { return mFrameSizes; }

// The port in props selects the queue; width, height, pixel format and the size of plane 0 are
// filled in from the driver's answer. Other fields are left alone, the cached record is not
// updated, and on failure props keeps its old values.
KX2Status KX2V4l2Driver::getResolutionAndBufSize(KX2PortProps& props) {
    if (!checkFd()) return KX2_NO_INIT;
    v4l2_format fmt{};
    fmt.type = props.port;
    if (ioctl(VIDIOC_G_FMT, &fmt) < 0) {
        KX2_LOGE("[%s] failed to get format on port:%s", mName.c_str(),
                 Str(static_cast<PortType>(props.port)));
        return KX2_ERROR;
    }
    props.width = fmt.fmt.pix_mp.width;
    props.height = fmt.fmt.pix_mp.height;
    props.pixelFormat = fmt.fmt.pix_mp.pixelformat;
    props.bufferSize = fmt.fmt.pix_mp.plane_fmt[0].sizeimage;
    return KX2_OK;
}

// Sends port, size and pixel format to the driver and, once accepted, stores the caller's props as
// the port's cached record.
KX2Status KX2V4l2Driver::setResolution(const KX2PortProps& props) {
    if (!checkFd()) return KX2_NO_INIT;
    v4l2_format fmt{};
    fmt.type = props.port;
    fmt.fmt.pix_mp.width = props.width;
    fmt.fmt.pix_mp.height = props.height;
    fmt.fmt.pix_mp.pixelformat = props.pixelFormat;
    KX2_LOGD("[%s] Set resolution : Port = %d Setting Height = %d Width = %d", mName.c_str(),
             props.port, props.height, props.width);
    if (ioctl(VIDIOC_S_FMT, &fmt) < 0) {
        KX2_LOGE("[%s] failed to set format on port:%s", mName.c_str(),
                 Str(static_cast<PortType>(props.port)));
        return KX2_NO_MEMORY;
    }
    // The whole record is replaced, including the counts and plane data from earlier calls.
    // Callers either start from the cached record to keep them or run the count and plane queries
    // again afterwards.
    std::lock_guard<std::mutex> lock(mCacheLock);
    cachedLocked(static_cast<PortType>(props.port)) = props;
    return KX2_OK;
}

// Reads the plane count and the size of the last plane, which carries the metadata, and caches
// both. It depends on the format in force, so it belongs after setResolution.
KX2Status KX2V4l2Driver::getNumPlanesAndMetdataSize(PortType port, int32_t* metadataSize) {
    if (!checkFd()) return KX2_NO_INIT;
    v4l2_format fmt{};
    fmt.type = port;
    if (ioctl(VIDIOC_G_FMT, &fmt) < 0) {
        KX2_LOGE("[%s] failed to get format on port:%s", mName.c_str(), Str(port));
        return KX2_ERROR;
    }
    const uint32_t planes = fmt.fmt.pix_mp.num_planes;
    // Buffers carry at most VIDEO_MAX_PLANES planes; a larger count from the
    // driver would make every later queue and dequeue overrun its plane array.
    if (planes > VIDEO_MAX_PLANES) {
        KX2_LOGE("[%s] driver reports %u planes on port:%s, more than %d", mName.c_str(), planes,
                 Str(port), VIDEO_MAX_PLANES);
        return KX2_ERROR;
    }
    int32_t local = 0;
    // Lets a caller that does not want the size pass null. A variable that is passed in must be
    // initialized, because with fewer than two planes its value is left alone and still goes into
    // the cached record.
    int32_t* size = metadataSize ? metadataSize : &local;
    // Two planes mean that plane 1 holds the metadata and metadataPlanes becomes 1. With one plane
    // there is no metadata and metadataPlanes is 0. The upper bound keeps the index within the
    // eight entries of plane_fmt.
    if (planes >= 2 && planes - 1 <= 7) {
        *size = static_cast<int32_t>(fmt.fmt.pix_mp.plane_fmt[planes - 1].sizeimage);
    }
    std::lock_guard<std::mutex> lock(mCacheLock);
    KX2PortProps& props = cachedLocked(port);
    props.planes = planes;
    props.metadataPlanes = planes == 0 ? 0 : planes - 1;
    props.metadataSize = static_cast<uint32_t>(*size);
    return KX2_OK;
}

// The caller sets query.id; the driver fills in the rest, such as the minimum and maximum.
bool KX2V4l2Driver::queryCap(v4l2_queryctrl& query) {
    if (ioctl(VIDIOC_QUERYCTRL, &query) < 0) {
        KX2_LOGE("[%s] Query caps for id - %u failed", mName.c_str(), query.id);
        return false;
    }
    return true;
}

// Asks the driver for the control's limits, both inclusive, so that an unsupported value can be
// refused before anything is written. With limits 0 to 2, a value of 3 fails. A control the driver
// cannot describe counts as unsupported. The comparison is signed, so an unsigned value above
// INT32_MAX arrives here as a negative one.
bool KX2V4l2Driver::validateRange(uint32_t id, int32_t value) {
    v4l2_queryctrl query{};
    query.id = id;
    if (ioctl(VIDIOC_QUERYCTRL, &query) < 0) {
        KX2_LOGE("[%s] Query caps for id - %u failed", mName.c_str(), id);
        return false;
    }
    if (value < query.minimum || value > query.maximum) {
        KX2_LOGE("[%s] id = %u, value = %u, min = %u, max = %u", mName.c_str(), id, value,
                 query.minimum, query.maximum);
        return false;
    }
    return true;
}

// ---- Buffer counts and streaming -------------------------------------------

namespace {
// V4L2 names queues from the application's side: it captures what the device produces and outputs
// what the device consumes. The codec's output port is therefore the capture queue, and the names
// cross over here.
uint32_t MinBuffersControl(PortType port) {
    return port == OUTPUT_PORT ? kCidMinBuffersForCapture : kCidMinBuffersForOutput;
}
}  // namespace

// The count is written on success only; after a failure the caller's variable is unchanged.
KX2Status KX2V4l2Driver::getMinNumBuffers(PortType port, int32_t& count) {
    if (!checkFd()) return KX2_NO_INIT;
    v4l2_control control{};
    control.id = MinBuffersControl(port);
    if (ioctl(VIDIOC_G_CTRL, &control) < 0) {
        KX2_LOGE("[%s] failed to get driver in min buffers", mName.c_str());
        return KX2_ERROR;
    }
    count = control.value;
    return KX2_OK;
}

KX2Status KX2V4l2Driver::setMinNumBuffers(PortType port, int32_t count) {
    if (!checkFd()) return KX2_NO_INIT;
    v4l2_ext_control control{};
    control.id = MinBuffersControl(port);
    control.value = count;
    v4l2_ext_controls controls{};
    controls.ctrl_class = kCtrlClassUser;
    controls.count = 1;
    controls.controls = &control;
    // This driver takes the minimum count through G_EXT_CTRLS.
    if (ioctl(VIDIOC_G_EXT_CTRLS, &controls) < 0) {
        KX2_LOGE("[%s] failed to set minimum buffers of %d for port:%s", mName.c_str(), count,
                 Str(port));
        return KX2_ERROR;
    }
    std::lock_guard<std::mutex> lock(mCacheLock);
    cachedLocked(port).minBuffers = static_cast<uint32_t>(count);
    return KX2_OK;
}

// Requests buffer slots with user-pointer memory: the driver sets up the slots but allocates no
// picture memory, which comes with each queued buffer. By the V4L2 rules a count of 0 frees the
// slots. The call belongs between setting the format and streamon.
KX2Status KX2V4l2Driver::setNumBuffersVb2QSetup(PortType port, int32_t count) {
    if (!checkFd()) return KX2_NO_INIT;
    v4l2_requestbuffers req{};
    req.count = static_cast<uint32_t>(count);
    req.type = port;
    req.memory = V4L2_MEMORY_USERPTR;
    if (ioctl(VIDIOC_REQBUFS, &req) < 0) {
        KX2_LOGE("[%s] failed to set maximum number of buffers of %d for port:%s", mName.c_str(),
                 count, Str(port));
        return KX2_ERROR;
    }
    std::lock_guard<std::mutex> lock(mCacheLock);
    cachedLocked(port).allocatedBuffers = static_cast<uint32_t>(count);
    return KX2_OK;
}

// Touches the cached record alone, which is why it needs no descriptor and cannot fail.
KX2Status KX2V4l2Driver::setActualNumBuffers(PortType port, int32_t count) {
    std::lock_guard<std::mutex> lock(mCacheLock);
    cachedLocked(port).actualBuffers = static_cast<uint32_t>(count);
    return KX2_OK;
}

KX2Status KX2V4l2Driver::streamon(PortType port) {
    if (!checkFd()) return KX2_NO_INIT;
    trace::Section section(trace::kV4l2Stream,
                           port == OUTPUT_PORT ? "streamOn_output" : "streamOn_input");
    // The ioctl takes a pointer to an int, so the port is copied into one first.
    int type = port;
    if (ioctl(VIDIOC_STREAMON, &type) < 0) {
        KX2_LOGE("[%s] failed to streamon for port:%s", mName.c_str(), Str(port));
        return KX2_ERROR;
    }
    return KX2_OK;
}

// Stopping a V4L2 queue discards its queued buffers without their being dequeued. Whoever tracks
// them must clear its lists afterwards, as the decoder's reconfigure does.
KX2Status KX2V4l2Driver::streamoff(PortType port) {
    if (!checkFd()) return KX2_NO_INIT;
    trace::Section section(trace::kV4l2Stream,
                           port == OUTPUT_PORT ? "streamOff_output" : "streamOff_input");
    int type = port;
    if (ioctl(VIDIOC_STREAMOFF, &type) < 0) {
        KX2_LOGE("[%s] failed to streamoff for port:%s", mName.c_str(), Str(port));
        return KX2_ERROR;
    }
    return KX2_OK;
}

// ---- Commands and buffers --------------------------------------------------

KX2Status KX2V4l2Driver::flush(FlushType type, uint32_t waitMs) {
    KX2_LOGD("[%s] sending FLUSH command", mName.c_str());
    v4l2_decoder_cmd cmd{};
    cmd.cmd = kDecCmdFlush;
    // The flush type is passed to the driver as the command's flags and decides below which lists
    // are waited for.
    cmd.flags = type;
    if (ioctl(VIDIOC_DECODER_CMD, &cmd) < 0) {
        KX2_LOGE("[%s] failed to flush buffers when using flushType:%d", mName.c_str(), type);
        return KX2_ERROR;
    }
    if (type != FLUSH_BOTH && type != FLUSH_OUTPUT) {
        KX2_LOGE("[%s] Flush of type:%d not supported", mName.c_str(), type);
        return KX2_ERROR;
    }
    // One deadline for both waits, so that a driver that does not answer
    // holds the caller no longer than `waitMs`.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // Inputs are waited for first, and only when both sides are flushed. With waitMs at 3, inputs
    // that take 2 ms leave 1 ms for the outputs.
    if (type == FLUSH_BOTH) {
        KX2_LOGD("[%s] flush: Waiting until input port bufs list is emptied", mName.c_str());
        if (waitUntilEmpty(mInputList, deadline) != KX2_OK) {
            KX2_LOGD("[%s] flush: %zu inputs not back yet", mName.c_str(), mInputList->listDepth());
        }
    }
    KX2_LOGD("[%s] flush: Waiting until output port bufs list is emptied", mName.c_str());
    // Running out of time is logged and the flush still succeeds: the driver has accepted the
    // command, and buffers that are still listed can come back later through the poll thread. A
    // caller that needs the list empty has to check it or clear it.
    if (waitUntilEmpty(mOutputList, deadline) != KX2_OK) {
        KX2_LOGD("[%s] flush: %zu outputs not back yet", mName.c_str(), mOutputList->listDepth());
    }
    return KX2_OK;
}

// False also when no poll thread has been created, so this alone does not prove that one is
// running.
bool KX2V4l2Driver::pollLoopEnded() const { return mPollThread && mPollThread->loopEnded(); }

// A missing list counts as empty. The log lines in flush rely on this, since they read the list's
// depth after any other result.
KX2Status KX2V4l2Driver::waitUntilEmpty(const std::shared_ptr<BufferList>& list,
                                        std::chrono::steady_clock::time_point deadline) const {
    if (!list || list->listDepth() == 0) return KX2_OK;
    // The poll thread is what empties the lists. Once its loop has ended, waiting would use up the
    // deadline for nothing, so the timeout is reported at once.
    if (pollLoopEnded()) return KX2_TIMED_OUT;
    return list->waitUntilEmptyBy(deadline);
}

void KX2V4l2Driver::printV4l2BufInfo(const char* tag, const v4l2_buffer& b) const {
    if (!log::ApiOn() || b.m.planes == nullptr || b.length == 0) return;
    // Plane 0 alone is logged; its reserved words carry the file descriptor, offset and tags. The
    // input tag is printed as stored and, reduced by one, as the id. The timestamp is joined into
    // microseconds: 2 s and 500 us print as 2000500.
    const v4l2_plane& p = b.m.planes[0];
    KX2_LOGD(
        "[%s] %s: %s: idx %2d fd %d off %d size %d filled %d flags %#x iTag %d (id=%u) "
        "oTag %d time-stamp %ld",
        mName.c_str(), tag, b.type == OUTPUT_PORT ? "OUTPUT" : "INPUT", b.index, p.reserved[kResFd],
        p.reserved[kResOffset], p.length, p.bytesused, b.flags, p.reserved[kResInputTag],
        p.reserved[kResInputTag] - 1, p.reserved[kResOutputTag],
        static_cast<long>(b.timestamp.tv_sec * 1000000 + b.timestamp.tv_usec));
}

// The copy protects the caller's v4l2_buffer but is shallow: m.planes still points to the caller's
// plane array, which must stay valid during the call.
KX2Status KX2V4l2Driver::queueBuf(const v4l2_buffer& b) {
    printV4l2BufInfo("QBUF", b);
    v4l2_buffer copy = b;  // the ioctl writes into its argument
    if (ioctl(VIDIOC_QBUF, &copy) < 0) {
        KX2_LOGE("[%s] failed to queue buf for port:%s", mName.c_str(),
                 Str(static_cast<PortType>(b.type)));
        return KX2_ERROR;
    }
    return KX2_OK;
}

// Returns as soon as the driver has accepted the command. Unlike flush, it does not wait for a
// list to empty.
KX2Status KX2V4l2Driver::stopCmd() {
    v4l2_decoder_cmd cmd{};
    cmd.cmd = kDecCmdStop;
    if (ioctl(VIDIOC_DECODER_CMD, &cmd) < 0) {
        KX2_LOGE("[%s] Failed to send STOP command", mName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

KX2Status KX2V4l2Driver::sessionContinue() {
    v4l2_decoder_cmd cmd{};
    cmd.cmd = kDecCmdSessionContinue;
    if (ioctl(VIDIOC_DECODER_CMD, &cmd) < 0) {
        KX2_LOGE("[%s] Failed to send Session Continue command", mName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

// Decides whether a sufficient event really announces a new picture size, by comparing it with the
// cached size of the input port. With 1280 x 720 cached, an event for 1920 x 1080 returns true and
// one for 1280 x 720 returns false. The payload must hold a full SufficientPayload and is copied
// out, so its alignment does not matter. The answer is right only while setResolution keeps the
// input record current.
bool KX2V4l2Driver::makeSufficientToInsufficient(const void* payload) const {
    SufficientPayload event;
    memcpy(&event, payload, sizeof(event));
    KX2PortProps input = getPortPropsCached(INPUT_PORT);
    if (event.height == input.height && event.width == input.width) return false;
    KX2_LOGD("[%s] Convert sufficient to insufficient due to change in resolution", mName.c_str());
    return true;
}

// Passes the event on to the listener's handler. A null event or a missing listener is logged and
// the event dropped; the caller gets no result to check.
void KX2V4l2Driver::notifyListener(std::shared_ptr<Event> event) {
    if (!event) {
        KX2_LOGE("[%s] notifyListener : invalid event !", mName.c_str());
        return;
    }
    if (!mListener) {
        KX2_LOGW("[%s] notifyListener : no registered listener !", mName.c_str());
        return;
    }
    mListener->postAsync(std::move(event));
}

// Looks for codec headers at the start of an output buffer and attaches them to it as stream info.
// After the first success mCsdSent makes further calls return at once, without mapping the buffer.
KX2Status KX2V4l2Driver::setCSDInfo(std::shared_ptr<KX2Buffer> output) {
    if (mCsdSent) return KX2_OK;
    // A null buffer and one that is not linear both end up without a mapping and take the same
    // error path below.
    KX2Buffer::Linear* linear = output ? output->linear() : nullptr;
    std::unique_ptr<KX2Buffer::Mapping> mapping = linear ? linear->mapReadOnly() : nullptr;
    if (!mapping || !mapping->base()) {
        KX2_LOGE("[%s] Mapping of output buffer Failed", mName.c_str());
        return KX2_ERROR;
    }
    // The range comes from the driver's returned offsets: never scan past
    // what was mapped.
    const uint64_t end = uint64_t(linear->offset()) + linear->size();
    // An offset of 4096 and a size of 8192 need at least 12288 mapped bytes. The sum is formed in
    // 64 bits so that two large 32-bit values cannot wrap around and pass the test.
    if (end > mapping->size()) {
        KX2_LOGE("[%s] Mapping of output buffer Failed", mName.c_str());
        return KX2_ERROR;
    }
    const uint8_t* data = mapping->base() + linear->offset();
    const uint32_t size = linear->size();
    uint32_t length = 0;
    KX2Status found;
    // The compressed format comes from the cached output record, so setResolution must have stored
    // it there. Formats other than H264 and HEVC return success with nothing attached.
    switch (getPortPropsCached(OUTPUT_PORT).pixelFormat) {
        case H264:
            found = KX2AVCStreamParser::FindHeaders(data, size, &length);
            break;
        case HEVC:
            found = KX2HEVCStreamParser::FindHeaders(data, size, &length);
            break;
        default:
            return KX2_OK;
    }
    // A failed scan attaches nothing: the next output is tried again.
    if (found != KX2_OK || length == 0 || length > size) return KX2_OK;
    std::shared_ptr<InitDataInfo::output> csd =
        InitDataInfo::output::AllocShared(length, 0u, data, static_cast<size_t>(length));
    if (!csd) {
        KX2_LOGE("[%s] CSD info buffer allocation Failed", mName.c_str());
        return KX2_ERROR;
    }
    output->addInfo(csd);
    // Set only after the headers are attached, so that each earlier exit leaves the next output to
    // be tried.
    mCsdSent = true;
    KX2_LOGD("[%s] Added CSD of %u bytes", mName.c_str(), length);
    return KX2_OK;
}

// ---- Control setters -------------------------------------------------------

KX2Status KX2V4l2Driver::setControls(std::initializer_list<ControlWrite> writes) const {
    // Writes in list order and stops at the first failure; controls written before it keep their
    // new values. Each failure text serves as a format string and must contain exactly one %s, for
    // the name.
    for (const ControlWrite& w : writes) {
        if (setControl(w.id, static_cast<int32_t>(w.value)) != KX2_OK) {
            KX2_LOGE(w.failure, mName.c_str());
            return KX2_ERROR;
        }
    }
    return KX2_OK;
}

// All four arguments have the same type, so a swapped pair would still compile. Note that matrix
// comes before transfer in the parameters, while the writes below send transfer first.
KX2Status KX2V4l2Driver::setColorSpace(uint32_t primaries, uint32_t matrix, uint32_t transfer,
                                       uint32_t fullRange) {
    if (!checkFd()) return KX2_NO_INIT;
    return setControls({
        {kCidColorPrimaries, primaries, "[%s] failed to set Color Space"},
        {kCidColorRange, fullRange, "[%s] failed to set Color Range"},
        {kCidColorTransfer, transfer, "[%s] failed to set Color Transfer Chars"},
        {kCidColorMatrix, matrix, "[%s] failed to set color Matrix Coeffs"},
    });
}

KX2Status KX2V4l2Driver::setPriority(Priority priority) {
    if (!checkFd()) return KX2_NO_INIT;
    if (setControl(kCidPriority, priority) != KX2_OK) {
        KX2_LOGE("[%s] Failed to set Priority ", mName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

// The caller supplies the control id, which lets one method serve both profile and level.
KX2Status KX2V4l2Driver::setProfileLevel(uint32_t id, uint32_t value) {
    if (!checkFd()) return KX2_NO_INIT;
    if (setControl(id, static_cast<int32_t>(value)) != KX2_OK) {
        KX2_LOGE("[%s] failed to set profile/level", mName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

// The three values go first and the mask last. If one of the values is refused, the mask is not
// written.
KX2Status KX2V4l2Driver::setQP(uint32_t i, uint32_t p, uint32_t b) {
    if (!checkFd()) return KX2_NO_INIT;
    return setControls({
        {kCidIFrameQp, i, "[%s] failed to set i frame QP"},
        {kCidPFrameQp, p, "[%s] failed to set p frame QP"},
        {kCidBFrameQp, b, "[%s] failed to set b frame QP"},
        {kCidQpMask, kQpMaskAll, "[%s] failed to set QP mask"},
    });
}

KX2Status KX2V4l2Driver::setEntropy(v4l2_mpeg_video_h264_entropy_mode mode) {
    if (!checkFd()) return KX2_NO_INIT;
    return setControl(kCidH264Entropy, mode);
}

KX2Status KX2V4l2Driver::setBitrate(uint64_t bitrate) {
    if (!checkFd()) return KX2_NO_INIT;
    if (setControl(kCidBitrate, static_cast<int32_t>(static_cast<uint32_t>(bitrate))) != KX2_OK) {
        KX2_LOGE("[%s] failed to set bitrate", mName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

KX2Status KX2V4l2Driver::setQuality(uint64_t quality) {
    if (!checkFd()) return KX2_NO_INIT;
    if (setControl(kCidQuality, static_cast<int32_t>(static_cast<uint32_t>(quality))) != KX2_OK) {
        KX2_LOGE("[%s] failed to set quality", mName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

KX2Status KX2V4l2Driver::setTileLayout(uint32_t tileWidth, uint32_t, uint32_t, uint32_t, uint32_t) {
    if (!checkFd()) return KX2_NO_INIT;
    // The driver takes the tile width only.
    return setControl(kCidTileWidth, static_cast<int32_t>(tileWidth));
}

KX2Status KX2V4l2Driver::setCSDMode(v4l2_mpeg_video_header_mode mode) {
    if (!checkFd()) return KX2_NO_INIT;
    if (setControl(kCidHeaderMode, mode) != KX2_OK) {
        KX2_LOGE("[%s] failed to set CSD mode", mName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

KX2Status KX2V4l2Driver::setRotation(v4l2_mpeg_trom_video_rotation rotation) {
    if (!checkFd()) return KX2_NO_INIT;
    if (setControl(kCidRotation, rotation) != KX2_OK) {
        KX2_LOGE("[%s] failed to set rotation", mName.c_str());
        return KX2_ERROR;
    }
    // Cached after the driver has accepted the value, so getConfigsCached does not report a
    // refused rotation.
    std::lock_guard<std::mutex> lock(mCacheLock);
    mConfigs.rotation = rotation;
    return KX2_OK;
}

// The mode is written before the macroblock count. If the count is refused, the new mode stays set
// in the driver even though the call reports an error.
KX2Status KX2V4l2Driver::setIntraRefresh(v4l2_mpeg_trom_video_intra_refresh_mode mode,
                                         uint32_t mbs) {
    if (!checkFd()) return KX2_NO_INIT;
    if (setControl(kCidIntraRefreshMode, mode) != KX2_OK) {
        KX2_LOGE("[%s] failed to set intra-refresh mode", mName.c_str());
        return KX2_ERROR;
    }
    if (setControl(kCidIntraRefreshMbs, static_cast<int32_t>(mbs)) != KX2_OK) {
        KX2_LOGE("[%s] failed to set intra-refresh MBs", mName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

KX2Status KX2V4l2Driver::setBitRateMode(v4l2_mpeg_trom_video_rate_control mode) {
    if (!checkFd()) return KX2_NO_INIT;
    KX2_LOGV("[%s] Calling IOCTL set control for id=%d, val=%d", mName.c_str(), kCidRateControl,
             mode);
    if (setControl(kCidRateControl, mode) != KX2_OK) {
        KX2_LOGE("[%s] Failed to set control for bitrate mode", mName.c_str());
        return KX2_ERROR;
    }
    KX2_LOGV("[%s] Success IOCTL set control for id=%d, value=%d", mName.c_str(), kCidRateControl,
             mode);
    return KX2_OK;
}

KX2Status KX2V4l2Driver::setOperatingRate(float fps) {
    if (!checkFd()) return KX2_NO_INIT;
    KX2_LOGD("[%s] setting operating rate %g", mName.c_str(), fps);
    // Q16 fixed point of the integer part; the rate is saturated so that the
    // conversion stays defined for any float a client sends.
    const uint32_t whole = IntegerPart(fps, 0xFFFF);
    // The integer part moves to the upper 16 bits: 29.97 becomes 29 and is sent as 1900544. The
    // limit of 0xFFFF is the largest value that survives the shift in 32 bits; a rate below 1 is
    // sent as 0.
    if (setControl(kCidOperatingRate, static_cast<int32_t>(whole << 16)) != KX2_OK) {
        KX2_LOGE("[%s] Failed: setting operating rate %u", mName.c_str(), whole);
        return KX2_ERROR;
    }
    return KX2_OK;
}

KX2Status KX2V4l2Driver::setIntraPeriod(uint32_t p, uint32_t b) {
    if (!checkFd()) return KX2_NO_INIT;
    // Checked before either write, so an unsupported number of B frames leaves the P-frame control
    // untouched as well.
    if (!validateRange(kCidNumBFrames, static_cast<int32_t>(b))) {
        KX2_LOGE("[%s] Invalid settings, hardware doesn't support %u bframes", mName.c_str(), b);
        return KX2_ERROR;
    }
    if (setControl(kCidNumPFrames, static_cast<int32_t>(p)) != KX2_OK) {
        KX2_LOGE("[%s] Failed to set control for P frames", mName.c_str());
        return KX2_ERROR;
    }
    if (setControl(kCidNumBFrames, static_cast<int32_t>(b)) != KX2_OK) {
        KX2_LOGE("[%s] Failed to set control for B frames", mName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

// Writes the same P-frame control as setIntraPeriod but leaves the B-frame count as it was.
KX2Status KX2V4l2Driver::setIFrameInterval(uint32_t p) {
    if (!checkFd()) return KX2_NO_INIT;
    if (setControl(kCidNumPFrames, static_cast<int32_t>(p)) != KX2_OK) {
        KX2_LOGE("[%s] Failed to set control for P frames", mName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

KX2Status KX2V4l2Driver::setIdrPeriod(uint32_t period) {
    if (!checkFd()) return KX2_NO_INIT;
    if (setControl(kCidIdrPeriod, static_cast<int32_t>(period)) != KX2_OK) {
        KX2_LOGE("[%s] Failed to set control for idr period", mName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

KX2Status KX2V4l2Driver::setSyncFrameRequest(bool request) const {
    if (!checkFd()) return KX2_NO_INIT;
    if (setControl(kCidRequestSyncFrame, request ? 1 : 0) != KX2_OK) {
        KX2_LOGE("[%s] failed to %s sync frame request", mName.c_str(), request ? "set" : "reset");
        return KX2_ERROR;
    }
    return KX2_OK;
}

KX2Status KX2V4l2Driver::setSecureMode(bool secure) {
    if (!checkFd()) return KX2_NO_INIT;
    if (setControl(kCidSecure, secure ? 1 : 0) != KX2_OK) {
        KX2_LOGE("[%s] failed to put driver in secure mode", mName.c_str());
        return KX2_ERROR;
    }
    // Updated after the driver has switched. The decoder's start reads this flag to choose
    // protected memory for its pictures, so a refused switch must not show up here.
    std::lock_guard<std::mutex> lock(mCacheLock);
    mConfigs.secure = secure;
    return KX2_OK;
}

KX2Status KX2V4l2Driver::setOutputOrder(const OutputOrder& order) {
    if (!checkFd()) return KX2_NO_INIT;
    if (setControl(kCidOutputOrder, order) != KX2_OK) {
        KX2_LOGE("[%s] failed to put driver in Output Order", mName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

// Writes the same control as setOutputOrder, so the later of the two calls decides the order.
KX2Status KX2V4l2Driver::setDecorderPictureOrder(v4l2_mpeg_trom_video_output_order order) {
    if (!checkFd()) return KX2_NO_INIT;
    if (setControl(kCidOutputOrder, order) != KX2_OK) {
        KX2_LOGE("[%s] Set picture order failed", mName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

KX2Status KX2V4l2Driver::setBufferSizeLimit(int32_t limit) {
    if (setControl(kCidBufferSizeLimit, limit) != KX2_OK) {
        KX2_LOGE("[%s] failed to set buffer size limit to %d", mName.c_str(), limit);
        return KX2_ERROR;
    }
    return KX2_OK;
}

bool KX2V4l2Driver::setBitrateType(v4l2_mpeg_trom_video_venc_bitrate_type_enable type) {
    if (!checkFd()) return true;
    if (setControl(kCidBitrateType, type) != KX2_OK) {
        KX2_LOGE("[%s] Set bitrate type failed", mName.c_str());
        return false;
    }
    KX2_LOGD("[%s] Set BitrateType to %u", mName.c_str(), type);
    return true;
}

KX2Status KX2V4l2Driver::setFrameRate(float fps) {
    if (!checkFd()) return KX2_NO_INIT;
    const uint32_t whole = IntegerPart(fps, UINT32_MAX);
    // A rate below 1 or NaN would give a frame time with denominator 0. It is ignored, and the
    // call reports success with the driver's rate unchanged.
    if (whole == 0) return KX2_OK;
    v4l2_streamparm parm{};
    parm.type = INPUT_PORT;
    // V4L2 expects the time per frame, the inverse of the rate: 30 fps is sent as 1/30 and 29.97
    // fps, cut to its integer part, as 1/29. The output member of the union is the one that goes
    // with the codec's input port.
    parm.parm.output.timeperframe.numerator = 1;
    parm.parm.output.timeperframe.denominator = whole;
    if (ioctl(VIDIOC_S_PARM, &parm) < 0) {
        KX2_LOGE("[%s] failed to set frame rate %u", mName.c_str(), whole);
        return KX2_ERROR;
    }
    return KX2_OK;
}

// Sends both controls in one request, since the format has a meaning only together with the split
// mode. Without split mode the format is sent as 0, whatever dpb holds.
KX2Status KX2V4l2Driver::setSplitModeAndDpbFormat(bool split, PixFmtDpb dpb) {
    if (!checkFd()) return KX2_NO_INIT;
    v4l2_ext_control control[2] = {};
    control[0].id = kCidSplitMode;
    control[0].value = split ? 1 : 0;
    control[1].id = kCidDpbColorFormat;
    control[1].value = split ? static_cast<int32_t>(dpb) : 0;
    v4l2_ext_controls controls{};
    controls.ctrl_class = kCtrlClassMpeg;
    controls.count = 2;
    controls.controls = control;
    if (ioctl(VIDIOC_S_EXT_CTRLS, &controls) < 0) {
        KX2_LOGE("[%s] failed to set split mode and dpb color format", mName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

// Enables the crop metadata first and then the color metadata, in two writes to the same control.
// The list argument is not read.
KX2Status KX2V4l2Driver::enableMetaDataInfos(const std::list<std::unique_ptr<C2Info>>&) {
    if (!checkFd()) return KX2_NO_INIT;
    if (setControl(kCidOutputMetadata, kMetadataCrop) != KX2_OK) {
        KX2_LOGE("[%s] Failed to set output crop metadata", mName.c_str());
        return KX2_ERROR;
    }
    int32_t color;
    // The kind of color metadata depends on the compressed format in the cached input record,
    // which must be stored before this call. For other formats crop stays enabled and the call
    // succeeds with a warning.
    switch (getPortPropsCached(INPUT_PORT).pixelFormat) {
        case H264:
        case HEVC:
            color = kMetadataColorH26x;
            break;
        case VP8:
        case VP9:
            color = kMetadataColorVpx;
            break;
        default:
            KX2_LOGW("[%s] Can't enable colorspace", mName.c_str());
            return KX2_OK;
    }
    if (setControl(kCidOutputMetadata, color) != KX2_OK) {
        KX2_LOGE("[%s] Failed to set colorspace", mName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

// The byte and macroblock modes each have a size control of their own; any other mode must come
// with size 0. A size is checked against the driver's range before the mode is written, so a bad
// one changes nothing. For example, 1500 in byte mode is validated, then the mode is written and
// then 1500, while 1500 with slicing off is an error.
KX2Status KX2V4l2Driver::setMultiSliceConfig(v4l2_mpeg_video_multi_slice_mode mode, uint32_t size) {
    if (!checkFd()) return KX2_NO_INIT;
    uint32_t sizeControl = 0;
    if (mode == V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_MAX_BYTES ||
        mode == V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_MAX_MB) {
        sizeControl =
            mode == V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_MAX_BYTES ? kCidSliceMaxBytes : kCidSliceMaxMb;
        if (!validateRange(sizeControl, static_cast<int32_t>(size))) {
            KX2_LOGE("[%s] Invalid settings, hardware doesn't support %u as slice size",
                     mName.c_str(), size);
            return KX2_ERROR;
        }
    } else if (size != 0) {
        KX2_LOGE("[%s] Invalid settings, unexpected slicemode = %u and slice size = %u",
                 mName.c_str(), mode, size);
        return KX2_ERROR;
    }
    KX2_LOGV("[%s] Calling IOCTL set control for id=%d, val=%d", mName.c_str(), kCidSliceMode,
             mode);
    if (setControl(kCidSliceMode, mode) != KX2_OK) {
        KX2_LOGE("[%s] Failed to set control, id %#x, value %d", mName.c_str(), kCidSliceMode,
                 mode);
        return KX2_ERROR;
    }
    KX2_LOGV("[%s] Success IOCTL set control for id=%d, value=%d", mName.c_str(), kCidSliceMode,
             mode);
    // 0 means that the mode has no size to go with it.
    if (sizeControl == 0) return KX2_OK;
    KX2_LOGV("[%s] Calling SLICE_MB IOCTL set control for id=%d, val=%d", mName.c_str(),
             sizeControl, size);
    if (setControl(sizeControl, static_cast<int32_t>(size)) != KX2_OK) {
        KX2_LOGE("[%s] Failed to set control, id %#x, value %d", mName.c_str(), sizeControl, size);
        return KX2_ERROR;
    }
    KX2_LOGV("[%s] Success IOCTL set control for id=%d, value=%d", mName.c_str(), sizeControl,
             size);
    return KX2_OK;
}

// Sets the number of temporal layers and, if ratios are given, splits the target bitrate among
// them. The ratios are cumulative percentages, one per layer and never decreasing. The argument
// checks up front run before the first write, but a bad ratio is found only after the layer counts
// have been sent.
KX2Status KX2V4l2Driver::setTemporalLayers(uint32_t layers, uint32_t bLayers,
                                           std::vector<uint32_t>& ratios, uint32_t bitrate) {
    if (!checkFd()) return KX2_NO_INIT;
    // More B layers than layers would wrap the P-layer count to a huge value.
    if (layers != 0 && bLayers >= layers) {
        KX2_LOGE("[%s] Set TemporalLayers: layers exceeded maximum or target bitrate not set",
                 mName.c_str());
        return KX2_ERROR;
    }
    // The base layer is not counted: 4 layers with 1 B layer leave 4 - 1 - 1 = 2 P layers. The
    // check above keeps the subtraction from going below zero.
    const uint32_t p = layers != 0 ? layers - 1 - bLayers : 0;
    // Ratios are meaningless without a bitrate to share out, so a bitrate of 0 is accepted only
    // with an empty list, and then just the counts are set. With a bitrate there must be one ratio
    // per layer, which the loop below relies on when it indexes the list.
    if (bitrate == 0) {
        if (!ratios.empty()) {
            KX2_LOGE("[%s] Set TemporalLayers: layers exceeded maximum or target bitrate not set",
                     mName.c_str());
            return KX2_ERROR;
        }
        KX2_LOGE("[%s] Layer ratios not mentioned, set only layer counts", mName.c_str());
    } else if (ratios.size() != layers) {
        KX2_LOGE("[%s] Set TemporalLayers: layers exceeded maximum or target bitrate not set",
                 mName.c_str());
        return KX2_ERROR;
    }

    // The layer controls depend on the compressed format in the cached output record, so
    // setResolution must come first. H264 goes straight to its layer-count control; for HEVC the
    // maximum is written before the count.
    const uint32_t format = getPortPropsCached(OUTPUT_PORT).pixelFormat;
    uint32_t layerControl = 0;
    if (format != H264) {
        if (setControl(kCidMaxTemporalLayers, static_cast<int32_t>(p)) != KX2_OK) {
            KX2_LOGE("[%s] Set max temporal layer failed", mName.c_str());
            return KX2_ERROR;
        }
        KX2_LOGD("[%s] Set max temporal layers successfully", mName.c_str());
        if (format == HEVC) layerControl = kCidHevcTemporalLayers;
    } else {
        layerControl = kCidH264TemporalLayers;
    }
    // A format without a layer-count control fails here, as the driver would
    // refuse the unknown id.
    if (layerControl == 0 || setControl(layerControl, static_cast<int32_t>(p)) != KX2_OK) {
        KX2_LOGE("[%s] Set temporal layer failed", mName.c_str());
        return KX2_ERROR;
    }
    KX2_LOGD("[%s] Set temporal layers successfully", mName.c_str());

    // Stays empty when no ratios were given, and setLayerBitrates then returns success without
    // writing anything.
    std::vector<uint32_t> layerBitrates;
    if (!ratios.empty()) {
        KX2_LOGI("[%s] Set TemporalLayers: bitrate ratio specified", mName.c_str());
        // Holds the previous cumulative ratio, so each layer gets the difference. Ratios of 50, 75
        // and 100 with a bitrate of 4000000 give 2000000, 1000000 and 1000000.
        uint32_t previous = 0;
        for (uint32_t i = 0; i < layers; ++i) {
            // A falling ratio would make the unsigned difference wrap to a huge value. Equal
            // neighbours pass this test but give the later layer a bitrate of 0, which
            // setLayerBitrates refuses.
            if (ratios[i] < previous) {
                KX2_LOGE(
                    "[%s] Set TemporalLayers: invalid bitrate ratio for layer %d... will "
                    "fallback to cumulative",
                    mName.c_str(), i);
                return KX2_ERROR;
            }
            // 64-bit: a large target bitrate times a percentage overflows 32 bits.
            const uint64_t layerBitrate =
                static_cast<uint64_t>(ratios[i] - previous) * bitrate / 100;
            layerBitrates.push_back(static_cast<uint32_t>(layerBitrate));
            KX2_LOGI("[%s] Set TemporalLayers: later[%u] ratio = %u%% bitrate = %u(of %u)",
                     mName.c_str(), i, ratios[i] - previous, layerBitrates.back(), bitrate);
            previous = ratios[i];
        }
    }
    return setLayerBitrates(layerBitrates, layers);
}

// Switches the driver to layerwise bitrates and then sends one bitrate per layer, starting with
// layer 0. The switch comes first because the per-layer values belong to that mode.
KX2Status KX2V4l2Driver::setLayerBitrates(std::vector<uint32_t>& bitrates, uint32_t layers) {
    if (!checkFd()) return KX2_NO_INIT;
    // Leaves before the bitrate type is switched, so a call with nothing to set keeps the driver
    // in its present mode.
    if (layers == 0 || bitrates.empty()) return KX2_OK;
    if (!setBitrateType(V4L2_MPEG_TROM_VIDEO_VENC_BITRATE_TYPE_LAYERWISE)) {
        KX2_LOGE("[%s] Set LayerBitrates: failed to set layerwise bitrate type", mName.c_str());
        return KX2_ERROR;
    }
    // Bounded by the shorter of the two, so that neither the list nor the number of layers is
    // exceeded.
    for (uint32_t i = 0; i < bitrates.size() && i < layers; ++i) {
        // Found during the loop: the bitrate type and the layers before this one have already been
        // written when the call fails.
        if (bitrates[i] == 0) {
            KX2_LOGE("[%s] Set LayerBitrates: invalid bit rate setting for layer[%d]",
                     mName.c_str(), i);
            return KX2_ERROR;
        }
        // The layer id and its bitrate travel in one request, so that the bitrate is tied to the
        // layer it is meant for.
        v4l2_ext_control control[2] = {};
        control[0].id = kCidLayerId;
        control[0].value = static_cast<int32_t>(i);
        control[1].id = kCidLayerBitrate;
        control[1].value = static_cast<int32_t>(bitrates[i]);
        v4l2_ext_controls controls{};
        controls.ctrl_class = kCtrlClassMpeg;
        controls.count = 2;
        controls.controls = control;
        if (ioctl(VIDIOC_S_EXT_CTRLS, &controls) < 0) {
            KX2_LOGE("[%s] Set LayerBitrates failed", mName.c_str());
            return KX2_ERROR;
        }
        KX2_LOGV("[%s] Layerwise bitrate configured successfully for layer : %u bitrate : %u ",
                 mName.c_str(), i, bitrates[i]);
    }
    return KX2_OK;
}

}  // namespace kx2
