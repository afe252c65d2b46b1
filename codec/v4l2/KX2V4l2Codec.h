// The V4L2 codec: what the decoder and the encoder share.
//
// It owns the driver wrapper, the three buffer lists (inputs on port 10,
// outputs and their metadata buffers on port 9) and the pools outputs are
// allocated from. init opens and probes the device and starts the poll thread;
// configure turns one Codec2 parameter into driver controls; queueInputs,
// flush, drain and stop move buffers and drive the stream. start and
// reconfigure depend on the direction and live in the subclasses.
//
// Threads: every operation runs on the component's event-queue thread. The
// poll thread pops the buffer lists (which lock themselves); the output tag
// counter and the pools are touched on the event-queue thread only.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "codec/KX2Codec.h"
#include "codec/v4l2/KX2BufferList.h"
#include "codec/v4l2/KX2V4l2Driver.h"
#include "runtime/KX2BufferPool.h"

namespace kx2 {

class KX2V4l2Codec : public KX2Codec {
  public:
    struct CompressedPortProps {
        uint32_t compressedFormat = 0;  // v4l2::CompressedFmt
        uint32_t minBuffers = 0;
    };
    // Media type -> compressed fourcc and minimum buffer count.
    static const std::map<std::string, CompressedPortProps> kindToCompressedFormatMap;

    ~KX2V4l2Codec() override;

    std::shared_ptr<KX2MetadataTranslator> getMetadataTranslator() override;
    KX2Status init() override;
    KX2Status getCapabilities(std::shared_ptr<KX2CodecCapabilities>* caps) override;
    KX2Status configure(const C2Param& param) override;
    KX2Status query(C2Param* param) override;
    KX2Status stop() override;
    KX2Status queueInputs(const std::list<std::shared_ptr<InputBufferPack>>& inputs,
                          ConfigErrorCallback configError, uint32_t* consumed) override;
    KX2Status flush() override;
    KX2Status drain() override;
    KX2Status release() override;

    KX2Status getCodecProperties(CompressedPortProps* out) const;
    // Whether the driver's events are subscribed, as a streaming codec needs
    // them: without them nothing tells it of a new picture size, an error or
    // a released reference, and a stream stalls silently at its first change.
    bool canStream() const;

    // How long the codec waits for the poll thread to take back what the
    // driver returned after a flush, so that the client's call stays within
    // its Codec2 budget even when the driver never answers: a client's
    // flush (5 ms; what is not back by then comes back through the listener
    // as the driver returns it), a stop (500 ms, all its waits together), a
    // capture reconfiguration (every call behind it waits for it).
    static constexpr uint32_t kClientFlushWaitMs = 3;
    static constexpr uint32_t kStopWaitMs = 100;
    static constexpr uint32_t kReconfigureWaitMs = 100;

    // For tests and the subclasses.
    const std::shared_ptr<KX2V4l2Driver>& driver() const { return mDriver; }
    const std::shared_ptr<BufferList>& inputList() const { return mInputList; }
    const std::shared_ptr<BufferList>& outputList() const { return mOutputList; }
    const std::shared_ptr<BufferList>& outputMetadataList() const { return mOutputMetadataList; }
    const KX2V4l2Driver::KX2PortProps& defaultPortProps() const { return mDefaultPortProps; }
    const std::string& devicePath() const { return mDevicePath; }
    bool avTimerTimestamps() const { return mAVTimerTimestamps; }
    uint32_t outputTag() const { return mOutputTag; }

  protected:
    // Streams `port` off and frees its buffers in the driver; a failure is
    // logged and returned.
    KX2Status releasePort(v4l2::PortType port);
    // Ends the device session the way both kinds must on destruction: the
    // poll thread first (it reads the driver), then the subscriptions, the
    // eventfd and the device descriptor.
    void closeDevice();

    KX2V4l2Codec(const std::string& name, const std::string& mime, ComponentKind kind, bool secure,
                 std::shared_ptr<EventHandler> handler);

    KX2Status prepareAndQueueInputBuffer(const std::shared_ptr<InputBufferPack>& pack);
    KX2Status allocateAndQueueOutputs();
    KX2Status prepareAndQueueOutputBuffer(const std::shared_ptr<KX2Buffer>& buffer);
    void logBuffer(const std::shared_ptr<KX2Buffer>& buffer, const char* tag) const;

    std::string mDevicePath;
    std::unique_ptr<KX2GraphicBufferPool> mGraphicPool;
    std::unique_ptr<KX2LinearBufferPool> mLinearPool;
    std::unique_ptr<KX2LinearBufferPool> mMetadataPool;
    std::shared_ptr<BufferList> mInputList;
    std::shared_ptr<BufferList> mOutputList;
    std::shared_ptr<BufferList> mOutputMetadataList;
    std::shared_ptr<KX2V4l2Driver> mDriver;
    uint32_t mOutputTag = 0;
    uint32_t mExtraInputBuffers = 0;
    uint32_t mExtraOutputBuffers = 0;
    bool mAVTimerTimestamps = false;
    KX2V4l2Driver::KX2PortProps mDefaultPortProps;

  private:
    // The driver's cached record of the capture port, copied again only once
    // the driver changed its records: it is read for every queue.
    const KX2V4l2Driver::KX2PortProps& outputPortProps();

    KX2V4l2Driver::KX2PortProps mOutputProps;
    uint64_t mOutputPropsGeneration = 0;
    bool mOutputPropsRead = false;

    KX2Status configureProfileLevel(uint32_t profile, uint32_t level);
    KX2Status configurePictureSizeOrFormat(const C2Param& param);
    KX2Status configureColorAspects(const C2Param& param);
};

}  // namespace kx2
