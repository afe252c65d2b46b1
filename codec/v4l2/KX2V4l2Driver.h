// The one object that holds the descriptor of the video driver's device node
// and issues every ioctl of one codec instance, through the DeviceIo seam.
//
// Port 10 (IN, OUTPUT_MPLANE) takes what the codec consumes, port 9 (OUT,
// CAPTURE_MPLANE) returns what it produces. Besides the standard ioctls the
// wrapper speaks the driver's private contract (KX2V4l2Vendor.h).
//
// Threads: the codec calls it on the component's event-queue thread; the poll
// thread reads the descriptors, the buffer lists and the cached port records.
// The cached records and configs are therefore copied in and out under a
// small lock: readers get a snapshot, never a torn record.
#pragma once

#include <C2Param.h>
#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "codec/v4l2/KX2BufferList.h"
#include "codec/v4l2/KX2SpareBuffers.h"
#include "codec/v4l2/KX2V4l2Types.h"
#include "runtime/KX2Types.h"

namespace kx2 {

class Event;
class EventHandler;
class KX2Buffer;
class KX2V4l2PollThread;

class KX2V4l2Driver {
  public:
    // A port's cached format and buffer counts (plain values, copied).
    struct KX2PortProps {
        uint32_t port = 0;  // v4l2::PortType
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t pixelFormat = 0;  // CompressedFmt or PixFmtOpb
        uint32_t minBuffers = 0;
        uint32_t actualBuffers = 0;
        uint32_t allocatedBuffers = 0;
        uint32_t planes = 0;
        uint32_t bufferSize = 0;  // plane-0 sizeimage
        uint32_t metadataPlanes = 0;
        uint32_t metadataSize = 0;  // sizeimage of the last plane
    };

    struct Configs {
        uint32_t rotation = 0;
        bool secure = false;
    };

    using ReferenceMap = std::unordered_map<int32_t, std::shared_ptr<KX2Buffer>>;

    // Private events, in the order they are subscribed.
    static const std::vector<uint32_t> v4l2Events;

    KX2V4l2Driver(std::string name, std::shared_ptr<EventHandler> listener,
                  std::shared_ptr<BufferList> inputList, std::shared_ptr<BufferList> outputList,
                  std::shared_ptr<BufferList> outputMetadataList,
                  std::shared_ptr<ReferenceMap> referenceMap);
    // Stops a poll thread still running before it goes.
    ~KX2V4l2Driver();
    KX2V4l2Driver(const KX2V4l2Driver&) = delete;
    KX2V4l2Driver& operator=(const KX2V4l2Driver&) = delete;

    // Descriptors.
    KX2Status createDriverFd(const std::string& path);
    KX2Status closeDriverFd();
    KX2Status createPollFd();
    KX2Status closePollFd();
    KX2Status subscribeEvents();
    KX2Status unsubscribeEvents();

    // The poll thread ("poll_" + name): made (replacing any previous one),
    // started, and stopped and joined. KX2_NO_INIT without a poll thread.
    KX2Status createPollThread();
    KX2Status startPollThread();
    KX2Status stopPollThread();

    // Queries and formats.
    KX2Status queryCapabilities();
    KX2Status enumerateFormats(v4l2::PortType port);
    // Also keeps the range it finds, for frameSizes().
    KX2Status enumerateFrameSizes(v4l2::CompressedFmt format);
    // The picture sizes the device decodes or encodes, as last enumerated
    // (all zero before).
    struct FrameSizes {
        uint32_t minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
        bool contains(uint32_t width, uint32_t height) const {
            return width >= minWidth && width <= maxWidth && height >= minHeight &&
                   height <= maxHeight;
        }
    };
    FrameSizes frameSizes() const;
    KX2Status getResolutionAndBufSize(KX2PortProps& props);
    KX2Status setResolution(const KX2PortProps& props);
    KX2Status getNumPlanesAndMetdataSize(v4l2::PortType port, int32_t* metadataSize = nullptr);
    bool queryCap(v4l2_queryctrl& query);
    bool validateRange(uint32_t id, int32_t value);

    // Buffer counts and streaming.
    KX2Status getMinNumBuffers(v4l2::PortType port, int32_t& count);
    KX2Status setMinNumBuffers(v4l2::PortType port, int32_t count);
    KX2Status setNumBuffersVb2QSetup(v4l2::PortType port, int32_t count);
    KX2Status setActualNumBuffers(v4l2::PortType port, int32_t count);
    KX2Status streamon(v4l2::PortType port);
    KX2Status streamoff(v4l2::PortType port);

    // Commands and buffers.
    // Sends the flush command, then waits until the poll thread has taken
    // back what the driver returned: the input list (both ports) and then
    // the output list, for at most `waitMs` in all. A wait that runs out is
    // not a failure: what is still out comes back as the driver returns it.
    KX2Status flush(v4l2::FlushType type, uint32_t waitMs = kFlushWaitMs);
    // Waits until the poll thread has emptied `list`, until `deadline`.
    // Once the poll loop has ended nothing will: KX2_TIMED_OUT at once.
    KX2Status waitUntilEmpty(const std::shared_ptr<BufferList>& list,
                             std::chrono::steady_clock::time_point deadline) const;
    // Whether the poll loop has ended: nothing takes buffers and events
    // from the driver any more.
    bool pollLoopEnded() const;
    static constexpr uint32_t kFlushWaitMs = 1000;
    KX2Status queueBuf(const v4l2_buffer& buf);
    void printV4l2BufInfo(const char* tag, const v4l2_buffer& buf) const;
    KX2Status stopCmd();
    KX2Status sessionContinue();
    bool makeSufficientToInsufficient(const void* payload) const;
    // Posts `event` to the listener asynchronously (logged and dropped
    // without a listener).
    void notifyListener(std::shared_ptr<Event> event);
    // Attaches the codec-specific data (the leading parameter sets) to the
    // first encoder output that carries them; later outputs are left alone.
    KX2Status setCSDInfo(std::shared_ptr<KX2Buffer> output);

    // Snapshots of the cached records (port 9 for OUTPUT_PORT, port 10 for
    // any other value).
    KX2PortProps getPortPropsCached(v4l2::PortType port) const;
    // Moves on whenever either port's record may change: a copy taken after
    // reading it is current while it stays the same.
    uint64_t portPropsGeneration() const {
        return mPropsGeneration.load(std::memory_order_acquire);
    }
    Configs getConfigsCached() const;

    // Control setters.
    KX2Status setColorSpace(uint32_t primaries, uint32_t matrix, uint32_t transfer,
                            uint32_t fullRange);
    KX2Status setPriority(v4l2::Priority priority);
    KX2Status setProfileLevel(uint32_t id, uint32_t value);
    KX2Status setQP(uint32_t i, uint32_t p, uint32_t b);
    KX2Status setEntropy(v4l2_mpeg_video_h264_entropy_mode mode);
    KX2Status setBitrate(uint64_t bitrate);
    KX2Status setQuality(uint64_t quality);
    KX2Status setTileLayout(uint32_t tileWidth, uint32_t tileHeight, uint32_t columns,
                            uint32_t rows, uint32_t order);
    KX2Status setCSDMode(v4l2_mpeg_video_header_mode mode);
    KX2Status setRotation(v4l2::v4l2_mpeg_trom_video_rotation rotation);
    KX2Status setIntraRefresh(v4l2::v4l2_mpeg_trom_video_intra_refresh_mode mode, uint32_t mbs);
    KX2Status setBitRateMode(v4l2::v4l2_mpeg_trom_video_rate_control mode);
    KX2Status setOperatingRate(float fps);
    KX2Status setIntraPeriod(uint32_t p, uint32_t b);
    KX2Status setIFrameInterval(uint32_t p);
    KX2Status setIdrPeriod(uint32_t period);
    KX2Status setSyncFrameRequest(bool request) const;
    KX2Status setSecureMode(bool secure);
    KX2Status setOutputOrder(const v4l2::OutputOrder& order);
    KX2Status setDecorderPictureOrder(v4l2::v4l2_mpeg_trom_video_output_order order);
    KX2Status setBufferSizeLimit(int32_t limit);
    bool setBitrateType(v4l2::v4l2_mpeg_trom_video_venc_bitrate_type_enable type);
    KX2Status setFrameRate(float fps);
    KX2Status setSplitModeAndDpbFormat(bool split, v4l2::PixFmtDpb dpb);
    KX2Status enableMetaDataInfos(const std::list<std::unique_ptr<C2Info>>& infos);
    KX2Status setMultiSliceConfig(v4l2_mpeg_video_multi_slice_mode mode, uint32_t size);
    KX2Status setTemporalLayers(uint32_t layers, uint32_t bLayers, std::vector<uint32_t>& ratios,
                                uint32_t bitrate);
    KX2Status setLayerBitrates(std::vector<uint32_t>& bitrates, uint32_t layers);

    // What the poll thread uses.
    int32_t driverFd() const { return mDriverFd; }
    int32_t pollFd() const { return mPollFd; }
    const std::string& name() const { return mName; }
    const std::shared_ptr<EventHandler>& listener() const { return mListener; }
    const std::shared_ptr<BufferList>& inputList() const { return mInputList; }
    const std::shared_ptr<BufferList>& outputList() const { return mOutputList; }
    const std::shared_ptr<BufferList>& outputMetadataList() const { return mOutputMetadataList; }
    const std::shared_ptr<ReferenceMap>& referenceMap() const { return mReferenceMap; }
    // Metadata buffers the poll thread has read, for the codec to queue again.
    KX2SpareBuffers& metadataSpares() { return mMetadataSpares; }
    const std::deque<uint32_t>& subscribedEvents() const { return mSubscribedEvents; }
    // Read and written by the poll thread only.
    uint64_t mPrevOutputTimestamp = 0;

  private:
    bool checkFd() const;
    int ioctl(unsigned long request, void* arg) const;
    KX2Status setControl(uint32_t id, int32_t value) const;
    // Sets controls in order; the first that fails logs its message (with the
    // instance name) and ends the call with KX2_ERROR.
    struct ControlWrite {
        uint32_t id;
        uint32_t value;
        const char* failure;
    };
    KX2Status setControls(std::initializer_list<ControlWrite> writes) const;
    KX2PortProps& cachedLocked(v4l2::PortType port);

    const std::string mName;
    const std::shared_ptr<EventHandler> mListener;
    const std::shared_ptr<BufferList> mInputList;
    const std::shared_ptr<BufferList> mOutputList;
    const std::shared_ptr<BufferList> mOutputMetadataList;
    const std::shared_ptr<ReferenceMap> mReferenceMap;
    int32_t mDriverFd = -1;
    std::deque<uint32_t> mSubscribedEvents;
    int32_t mPollFd = -1;

    mutable std::mutex mCacheLock;  // guards the two records and the configs
    std::atomic<uint64_t> mPropsGeneration{0};
    KX2PortProps mInputPortProps;
    KX2PortProps mOutputPortProps;
    Configs mConfigs;
    FrameSizes mFrameSizes;  // set on the codec's thread only
    std::unique_ptr<KX2V4l2PollThread> mPollThread;
    KX2SpareBuffers mMetadataSpares;
    bool mCsdSent = false;  // poll thread only
};

}  // namespace kx2
