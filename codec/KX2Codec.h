// The codec a component drives, and the records they exchange.
//
// A component owns one codec and calls it only from its event-queue thread
// (the store's start-up drives its temporary codecs from the thread of the
// first Get):
//
//     KX2CodecFactory::CreateCodec -> init -> getCapabilities (start-up only)
//                                          \-> configure* -> start
//     -> { configure | queueInputs | flush | drain | reconfigure }* -> stop
//     -> destruction
//
// The codec answers asynchronously: it posts events with the payload records
// below to the EventHandler it was made with, which is all it knows of the
// component.
#pragma once

#include <C2Buffer.h>
#include <C2Param.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "codec/KX2MetadataTranslator.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2BufferPool.h"
#include "runtime/KX2Bundle.h"
#include "runtime/KX2EventQueue.h"
#include "runtime/KX2Recycler.h"
#include "runtime/KX2Types.h"

namespace kx2 {

class KX2CodecCapabilities;

class KX2Codec {
  public:
    // The events a codec posts to its handler, with their info keys.
    enum CodecEvent : uint32_t {
        EVT_CODEC_OUTPUTS_DONE = 256,  // kKeyBuffers: OutputBuffersDoneInfo
        EVT_CODEC_INPUTS_DONE = 257,   // kKeyBuffers: InputBuffersDoneInfo
        EVT_CODEC_RECONFIG = 259,      // kKeyReconfig: ReconfigParamsInfo
        EVT_CODEC_ERROR = 260,         // kKeyErrorCode (int32), kKeyErrorMsg (string)
    };
    static constexpr const char* kKeyBuffers = "buffers";
    static constexpr const char* kKeyReconfig = "reconfig";
    static constexpr const char* kKeyErrorCode = "error-code";
    static constexpr const char* kKeyErrorMsg = "error-msg";

    // One input handed to queueInputs. The component sets only `buffer`:
    // a linear bitstream buffer for a decoder, a graphic picture for an
    // encoder, with its "timestamp", "input-index" and "flags" infos. The
    // lists are for a codec that takes per-input settings and side data;
    // the component leaves them empty.
    struct InputBufferPack {
        std::shared_ptr<KX2Buffer> buffer;
        std::list<std::shared_ptr<C2Param>> configUpdates;
        std::list<std::shared_ptr<C2Info>> infos;
        std::list<std::shared_ptr<C2InfoBuffer>> infoBuffers;
        std::list<std::shared_ptr<KX2Buffer>> auxBuffers;
    };

    // The frame indices ("input-index") of the inputs the codec is done with.
    struct InputBuffersDoneInfo : public Bundle::Storable {
        ~InputBuffersDoneInfo() override {}
        RecycledList<uint64_t> frameIndices;
    };

    // Finished outputs with their infos. `others` is not read by the
    // component; the V4L2 codec leaves it empty.
    struct OutputBuffersDoneInfo : public Bundle::Storable {
        ~OutputBuffersDoneInfo() override {}
        RecycledList<std::shared_ptr<KX2Buffer>> outputs;
        RecycledList<std::shared_ptr<KX2Buffer>> others;
    };

    // The new stream properties of a mid-stream change: the output
    // picture-size info and the color-sampling info.
    struct ReconfigParamsInfo : public Bundle::Storable {
        ~ReconfigParamsInfo() override {}
        std::list<std::unique_ptr<C2Param>> params;
    };

    typedef std::function<std::unique_ptr<KX2LinearBufferPool>()> LinearPoolFactory;
    typedef std::function<std::unique_ptr<KX2GraphicBufferPool>()> GraphicPoolFactory;
    // Called for an input whose per-input setting failed: its frame index,
    // the parameter and the status.
    typedef std::function<void(uint64_t frameIndex, const C2Param& param, KX2Status status)>
        ConfigErrorCallback;

    // `name` is the owning component's instance name, the "[%s]" prefix of
    // every message; `handler` receives the events (may be empty for a codec
    // that only reports its capabilities).
    KX2Codec(const std::string& name, const std::string& mime, ComponentKind kind, bool secure,
             std::shared_ptr<EventHandler> handler);
    virtual ~KX2Codec();

    KX2Codec(const KX2Codec&) = delete;
    KX2Codec& operator=(const KX2Codec&) = delete;

    // A new plain translator, which writes and reads nothing.
    virtual std::shared_ptr<KX2MetadataTranslator> getMetadataTranslator();
    // Opens the device and prepares the codec.
    virtual KX2Status init() = 0;
    virtual KX2Status getCapabilities(std::shared_ptr<KX2CodecCapabilities>* caps) = 0;
    // Applies one Codec2 parameter.
    virtual KX2Status configure(const C2Param& param) = 0;
    virtual KX2Status query(C2Param* param) = 0;
    virtual KX2Status start(LinearPoolFactory linearPoolFactory,
                            GraphicPoolFactory graphicPoolFactory) = 0;
    virtual KX2Status stop() = 0;
    // Takes inputs from the front of `inputs`; *consumed receives how many.
    // KX2_BLOCKING when the codec has no room for the next one now: it is not
    // refused, and room comes back as the codec returns inputs.
    virtual KX2Status queueInputs(const std::list<std::shared_ptr<InputBufferPack>>& inputs,
                                  ConfigErrorCallback configError, uint32_t* consumed) = 0;
    virtual KX2Status flush() = 0;
    virtual KX2Status drain() = 0;
    virtual KX2Status reconfigure(std::list<std::unique_ptr<C2Param>> params) = 0;
    virtual KX2Status release() = 0;

    const std::string& name() const { return mName; }
    const std::string& mime() const { return mMime; }
    ComponentKind kind() const { return mKind; }
    bool secure() const { return mSecure; }
    const std::shared_ptr<EventHandler>& handler() const { return mHandler; }

  private:
    const std::string mName;
    const std::string mMime;
    const ComponentKind mKind;
    const bool mSecure;
    const std::shared_ptr<EventHandler> mHandler;
};

}  // namespace kx2
