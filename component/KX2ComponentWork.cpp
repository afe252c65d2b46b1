// Moves each work from the client through the codec and back. handleQueue wraps input buffers into
// packs, offers them to the codec, registers what it took in mPending and keeps the rest in
// mHeldBackWorks. The completion handlers mark inputs and outputs done in mPending, collect the
// works this completes, hand them to signalWorkDone and call refillCodec, which feeds held-back
// works in again. A decoder's codec starts in handleStartCodec, an encoder's at its first usable
// frame, which supplies size, format and color. The held-back list and the waiting drain's
// position are changed here without a lock, so they depend on the single handler thread.
#define LOG_TAG "KX2Comp"

// The component's handlers that drive the codec: starting, configuring and
// stopping it, queueing works, draining and flushing, and the completions
// that bring works back to the listener. All run on the event-queue thread.

#include <C2PlatformSupport.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "codec/KX2CodecFactory.h"
#include "component/KX2Component.h"
#include "component/KX2ComponentInterface.h"
#include "component/KX2ComponentRegistry.h"
#include "component/KX2ComponentStateMachine.h"
#include "component/KX2ComponentStats.h"
#include "component/KX2PendingWorkQueue.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2BufferPool.h"
#include "runtime/KX2Color.h"
#include "runtime/KX2ColorConverter.h"
#include "runtime/KX2FileDump.h"
#include "runtime/KX2Log.h"
#include "runtime/KX2Recycler.h"
#include "runtime/KX2Trace.h"

namespace kx2 {

namespace {

// Whether two plain records (no padding) hold the same bytes.
template <typename T>
bool SameBytes(const T& a, const T& b) {
    // Compares bits, not values: a float field holding 0.0 in one record and -0.0 in the other
    // counts as different. For the callers here that costs one needless recomputation of the color
    // values and cannot make stale ones look current.
    return memcmp(&a, &b, sizeof(T)) == 0;
}

// Index of the first input buffer of a work, or null.
std::shared_ptr<C2Buffer> FirstInput(const std::unique_ptr<C2Work>& work) {
    // A null result covers both a missing work and a work without buffers; a present but null
    // first entry comes back as null too, so callers need a single test.
    if (!work || work->input.buffers.empty()) return nullptr;
    return work->input.buffers.front();
}

}  // namespace

// ---------------------------------------------------------------------------
// Handlers: starting, configuring and stopping the codec.
// ---------------------------------------------------------------------------

KX2Status KX2Component::handleStartCodec() {
    // Builds the codec in four steps: registry lookup, creation, init and first configuration. A
    // failure in creation or init drops the codec again, and mCodecPresent is kept in step with
    // mCodec on each of these paths. A failed configuration is logged, and a decoder still goes on
    // to startCodec.
    assertOnQueueThread("handleStartCodec");
    const char* inst = mInstanceName.c_str();
    KX2_LOGD("[%s] handleStartCodec", inst);
    if (mCodec) KX2_LOGW("[%s] Codec already present !", inst);

    // The registry row supplies what the factory needs besides the names: implementation, mime
    // type, kind and whether the codec is secure.
    KX2ComponentEntry entry;
    if (KX2ComponentRegistry::GetEntryForName(mName, &entry) != KX2_OK) {
        KX2_LOGE("[%s] Failed to locate by name : %s", inst, mName.c_str());
        return KX2_NOT_FOUND;
    }
    KX2Status status =
        KX2CodecFactory::CreateCodec(entry.implementation, mInstanceName, entry.mime, entry.kind,
                                     entry.secure, mStateMachine, &mCodec);
    mCodecPresent = mCodec != nullptr;
    if (status != KX2_OK || !mCodec) {
        KX2_LOGE("[%s] Failed to create codec (%s)", inst, mName.c_str());
        mCodec.reset();
        mCodecPresent = false;
        return KX2_ERROR;
    }
    {
        trace::Section section(trace::kComponent, "Codec::init");
        status = mCodec->init();
    }
    if (status != KX2_OK) {
        KX2_LOGE("[%s] failed to init codec !", inst);
        mCodec.reset();
        mCodecPresent = false;
        return status;
    }
    status = configureCodec();
    if (status != KX2_OK) KX2_LOGE("[%s] Handling start: Codec failed to configure !!", inst);
    // An encoder must know picture size and pixel format before it starts, and these come with the
    // first frame. Its start is therefore left to handleQueue, and mCodecStarted stays as it is
    // until then.
    if (!mIsEncoder) return startCodec();
    KX2_LOGD("Handling start: deferring codec start");
    return status;
}

KX2Status KX2Component::configureCodec() const {
    // Pulls parameters out of the interface and pushes them into the codec one at a time. It runs
    // at start, before an encoder's delayed start and on each handleQueue pass that reaches a
    // started codec, so a client's change takes effect with the next inputs. With nothing to send
    // it returns KX2_OK without calling the codec.
    assertOnQueueThread("configureCodec");
    const char* inst = mInstanceName.c_str();
    KX2_LOGV("[%s] Obtaining updated params from intf", inst);
    if (!mCodec) return KX2_NO_INIT;
    // While the component is stopped the codec is new and has been told nothing, so dirty values
    // alone would not do: a value that differs from its default but was already sent to an earlier
    // codec must be sent again. In other states the codec has those values and the dirty ones
    // suffice.
    const bool stopped = mStateMachine && mStateMachine->currentState() == State::STOPPED;
    const uint32_t flags =
        stopped ? (KX2ComponentInterface::kSelectDirty | KX2ComponentInterface::kSelectNotDefault)
                : KX2ComponentInterface::kSelectDirty;
    std::vector<std::unique_ptr<C2Param>> params;
    KX2Status status = mIntf ? mIntf->queryParam(params, flags) : KX2_NO_INIT;
    if (status != KX2_OK) {
        KX2_LOGE("[%s] configureCodec: Failed to query updated params from intf !!", inst);
        return status;
    }
    KX2_LOGV("[%s] configureCodec: Obtained (%u) params from intf", inst, uint32_t(params.size()));
    if (params.empty()) return status;

    trace::Section section(trace::kComponent, "configureCodec");
    for (const auto& param : params) {
        if (!param) continue;
        // A refused parameter does not end the loop: the ones behind it are still offered, so one
        // setting the codec cannot take does not keep the others from it.
        status = mCodec->configure(*param);
        if (status != KX2_OK) {
            KX2_LOGE("[%s] configureCodec: Failed to set updated param (0x%X) !!", inst,
                     param->index().index());
        } else {
            KX2_LOGV("[%s] configureCodec: successfully set updated param (0x%X)", inst,
                     param->index().index());
        }
    }
    return status;
}

// Shared by the decoder's immediate start and the encoder's delayed one. mCodecStarted becomes
// true on success alone; handleQueue relies on it to decide whether inputs may be offered, and
// refillCodec does nothing without it.
KX2Status KX2Component::startCodec() {
    assertOnQueueThread("startCodec");
    const char* inst = mInstanceName.c_str();
    if (!mCodec) return KX2_NO_INIT;
    trace::Section section(trace::kComponent, "startCodec");
    // The codec receives makers instead of finished pools, so it decides if and when a pool is
    // created. Both lambdas capture this, so the component must outlive the codec's use of them.
    KX2Status status = mCodec->start([this] { return createLinearPool(); },
                                     [this] { return createGraphicPool(); });
    if (status != KX2_OK) {
        KX2_LOGE("[%s] startCodec: Codec failed to start !!", inst);
        return status;
    }
    mCodecStarted = true;
    KX2_LOGD("[%s] startCodec: Codec started successfully", inst);
    return KX2_OK;
}

std::unique_ptr<KX2LinearBufferPool> KX2Component::createLinearPool() {
    std::shared_ptr<C2BlockPool> pool;
    // mSelf is weak so that the component does not keep itself alive; it has to be locked because
    // the platform call wants a shared pointer to the component the pool is for. If the lock or
    // the call fails, the error is logged and the returned wrapper holds a null block pool.
    std::shared_ptr<KX2Component> self = mSelf.lock();
    if (self && android::GetCodec2BlockPool(C2BlockPool::BASIC_LINEAR, self, &pool) == C2_OK &&
        pool) {
        KX2_LOGD("[%s] Created linear buffer-pool for Codec ", mInstanceName.c_str());
    } else {
        KX2_LOGE("[%s] Failed to create Linear block Pool requested by codec",
                 mInstanceName.c_str());
    }
    return std::make_unique<KX2LinearBufferPool>(pool, 0);
}

std::unique_ptr<KX2GraphicBufferPool> KX2Component::createGraphicPool() {
    std::shared_ptr<C2BlockPool> pool;
    // Same scheme as createLinearPool, with the graphic pool id: the caller gets a non-null
    // wrapper in either case, and a failed request shows in the log and in the null block pool
    // inside it.
    std::shared_ptr<KX2Component> self = mSelf.lock();
    if (self && android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, self, &pool) == C2_OK &&
        pool) {
        KX2_LOGD("[%s] Created graphic buffer-pool for Codec ", mInstanceName.c_str());
    } else {
        KX2_LOGE("[%s] Failed to create Graphic block Pool requested by codec",
                 mInstanceName.c_str());
    }
    return std::make_unique<KX2GraphicBufferPool>(pool, false);
}

// Stops and then destroys the codec; a failing stop is logged and does not prevent the release.
// Works still in mPending are only logged here: handing them back is left to handleReset, or to
// handleStopInError after a codec error. Calling it again without a codec is harmless and returns
// KX2_OK.
KX2Status KX2Component::handleStopCodec() {
    assertOnQueueThread("handleStopCodec");
    const char* inst = mInstanceName.c_str();
    trace::Section section(trace::kComponent, "handleStopCodec");
    KX2_LOGD("[%s] handleStopCodec", inst);
    if (!mCodec) {
        KX2_LOGW("[%s] Handling stop: Codec is already gone!", inst);
        return KX2_OK;
    }
    if (mCodec->stop() != KX2_OK) {
        KX2_LOGE("[%s] Handling stop: Codec failed to stop !!", inst);
    } else {
        KX2_LOGD("[%s] Handling stop: Codec stopped successfully", inst);
    }
    mCodecStarted = false;
    handleReleaseCodec();
    mPending->logPendingWorks("STOPPED");
    return KX2_OK;
}

KX2Status KX2Component::handleReleaseCodec() {
    assertOnQueueThread("handleReleaseCodec");
    trace::Section section(trace::kComponent, "handleReleaseCodec");
    KX2_LOGD("[%s] handleReleaseCodec", mInstanceName.c_str());
    // Clears mCodec and mCodecPresent together. mCodecStarted is not touched here; handleStopCodec
    // clears it before calling this.
    if (mCodec) {
        // The codec's destructor does the clean-up.
        mCodec.reset();
        mCodecPresent = false;
    } else {
        KX2_LOGD("[%s] Handling release: Codec is already gone!", mInstanceName.c_str());
    }
    return KX2_OK;
}

KX2Status KX2Component::handleReset() {
    assertOnQueueThread("handleReset");
    trace::Section section(trace::kComponent, "handleReset");
    KX2_LOGD("[%s] handleReset", mInstanceName.c_str());
    // Every work goes back, the pending ones and those the codec had no room
    // for yet: the client abandons them all, and a held-back work queued
    // into the next session would feed it frames of the old stream.
    std::list<std::unique_ptr<C2Work>> works;
    mPending->reset(&works);
    // Held-back works were never registered in mPending, so its reset cannot mark them. They get
    // the result C2_NOT_FOUND here, which logWork prints as FLUSH.
    for (auto& work : mHeldBackWorks) {
        if (work) work->result = C2_NOT_FOUND;
    }
    // Splicing puts the held-back works behind the pending ones, which keeps queueing order, and
    // leaves mHeldBackWorks empty. The waiting drain is cancelled along with them because its
    // position was a count of entries in that list.
    works.splice(works.end(), mHeldBackWorks);
    mDrainWaiting = false;
    signalWorkDone(std::move(works));
    return KX2_OK;
}

void KX2Component::restartStatsSequence() { mStats->restartSequence(); }

KX2Status KX2Component::handleStats() {
    assertOnQueueThread("handleStats");
    mStats->logStatus(mInstanceName, *mPending);
    // The handler posts its own next event, so one EVT_STATS keeps the report running every
    // kStatsPeriodMs. A second one posted from elsewhere would start a second chain beside the
    // first.
    mStateMachine->postAsyncDelayed(std::make_shared<Event>(EVT_STATS), kStatsPeriodMs);
    return KX2_OK;
}

// ---------------------------------------------------------------------------
// Handlers: works in.
// ---------------------------------------------------------------------------

bool KX2Component::conversionRefused() {
    // Asked before each conversion, on the input as well as the output side. The flag limits the
    // warning to once per component, since otherwise it would repeat for every picture.
    if (!mSecure) return false;
    if (!mConversionRefusalLogged) {
        // Protected pictures must not be mapped for the CPU or the GPU.
        KX2_LOGW("[%s] Secure component: pictures are never color converted",
                 mInstanceName.c_str());
        mConversionRefusalLogged = true;
    }
    return true;
}

KX2Status KX2Component::initConversion(uint32_t /*unused*/, uint32_t targetFormat) {
    const char* inst = mInstanceName.c_str();
    // Converter and pool are created separately, and the converter remains when the pool cannot be
    // had. Callers therefore test both before they convert, and a later call tries the pool again.
    if (!mConverter) mConverter = std::make_unique<KX2ColorConverter>();
    if (!mConversionPool) {
        std::shared_ptr<C2BlockPool> pool;
        std::shared_ptr<KX2Component> self = mSelf.lock();
        if (self && android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, self, &pool) == C2_OK &&
            pool) {
            KX2_LOGD("[%s] Created graphic buffer-pool for colorconverter ", inst);
            mConversionPool = std::make_unique<KX2GraphicBufferPool>(pool, false);
        } else {
            KX2_LOGE("[%s] Failed to create Graphic block Pool requested by colorconverter", inst);
            KX2_LOGE("[%s] Failed to create Graphic pool for conversion !", inst);
            return KX2_ERROR;
        }
    }
    // Format and usage are set on each call, also when the pool existed already. The usage asks
    // for buffers the codec hardware and the CPU can both read.
    mConversionPool->setFormat(targetFormat);
    mConversionPool->setUsage(MemoryUsage::CPU_READ | MemoryUsage::HW_CODEC_READ);
    return KX2_OK;
}

// Converts into a buffer from mConversionPool and sets *target on success only. KX2_NO_MEMORY
// tells the caller that the allocation failed and has been logged already; convertOutput uses that
// to avoid a second message.
KX2Status KX2Component::convertPicture(const std::shared_ptr<KX2Buffer>& source,
                                       uint32_t targetFormat, std::shared_ptr<KX2Buffer>* target) {
    const char* inst = mInstanceName.c_str();
    if (!mConverter || !mConversionPool) {
        KX2Status status = initConversion(0, targetFormat);
        if (status != KX2_OK) return status;
    }
    KX2Buffer::Graphic* src = source->graphic();
    // The pool keeps its settings between calls, so size and format are set anew for each picture:
    // the one before may have had another size.
    mConversionPool->setResolution(src->width(), src->height());
    mConversionPool->setFormat(targetFormat);
    std::shared_ptr<KX2Buffer> out;
    if (mConversionPool->allocate(&out) != KX2_OK || !out || !out->graphic()) {
        KX2_LOGE("[%s] Failed to allocate buffer for color conversion !", inst);
        return KX2_NO_MEMORY;
    }
    KX2Status status = mConverter->convert(src, out->graphic());
    if (status != KX2_OK) return status;
    source->copyBufInfoTo(out);
    *target = std::move(out);
    return KX2_OK;
}

// Turns a work into what the codec takes: its first buffer, converted if need be, with flags,
// index and timestamp attached. Null means the work cannot be queued, and handleQueue then returns
// it as failed. The work itself is not altered, which matters because a held-back work passes
// through here again on the next attempt.
std::shared_ptr<KX2Codec::InputBufferPack> KX2Component::prepareInputPack(
    const std::unique_ptr<C2Work>& work) {
    const char* inst = mInstanceName.c_str();
    if (!work) {
        KX2_LOGE("[%s] Invalid work queued by Client", inst);
        return nullptr;
    }
    std::shared_ptr<KX2Buffer> buffer = KX2Buffer::CreateFromC2Buffer(FirstInput(work));
    if (!buffer) return nullptr;

    if (buffer->type() == KX2Buffer::kTypeGraphic && buffer->graphic()) {
        const uint32_t format = buffer->graphic()->format();
        // Two formats go to the codec as they are, ORNYX_NV12 and ORNYX_NV12_RAKZ; a graphic input
        // of another format is converted to ORNYX_NV12. On a secure component that conversion is
        // refused, so such an input fails the work.
        if (format != PixFormat::ORNYX_NV12 && format != PixFormat::ORNYX_NV12_RAKZ) {
            trace::Section section(trace::kComponent, "ColorConvert");
            KX2_LOGD("[%s] Need to convert input buffer from %s to ORNYX_NV12", inst,
                     PixFormat::Str(format));
            if (conversionRefused()) return nullptr;
            if (!mConverter || !mConversionPool) {
                if (initConversion(0, PixFormat::ORNYX_NV12) != KX2_OK) return nullptr;
            }
            KX2Buffer::Graphic* src = buffer->graphic();
            mConversionPool->setResolution(src->width(), src->height());
            mConversionPool->setFormat(PixFormat::ORNYX_NV12);
            std::shared_ptr<KX2Buffer> target;
            if (mConversionPool->allocate(&target) != KX2_OK || !target || !target->graphic()) {
                KX2_LOGE("[%s] Failed to allocate output buffer for color converter", inst);
                return nullptr;
            }
            if (mDumps.preConverted) mDumps.preConverted->write(buffer);
            if (mConverter->convert(src, target->graphic()) != KX2_OK) {
                KX2_LOGE("[%s] color conversion failed", inst);
                return nullptr;
            }
            buffer->copyBufInfoTo(target);
            // The converted picture keeps the frame's color description, which
            // the encoder's first frame reads from the display metadata.
            wy::ColorMetaData md{};
            if (src->getMetaDataPvtHdl(KX2Buffer::Graphic::GET_COLOR, &md) == KX2_OK) {
                target->graphic()->setMetaDataPvtHdl(KX2Buffer::Graphic::SET_COLOR, &md);
            }
            buffer = std::move(target);
        }
    }

    // Flags, index and timestamp are set after the conversion because buffer may by now be the
    // converted picture. Set earlier, they would have been put on the source buffer, which no
    // longer goes to the codec.
    uint64_t flags = 0;
    if (work->input.flags & C2FrameData::FLAG_END_OF_STREAM) flags |= BufFlag::EOS;
    if (work->input.flags & C2FrameData::FLAG_CODEC_CONFIG) flags |= BufFlag::CSD;
    buffer->setFlags(flags);
    // The frame index is the work's identity on its way through the codec. handleQueue refuses an
    // index that is already pending, so that a buffer coming back points to one work.
    buffer->setInputIndex(work->input.ordinal.frameIndex.peeku());
    buffer->setTimestamp(work->input.ordinal.timestamp.peeku());
    if (mDumps.input) mDumps.input->write(buffer);
    auto pack = MakeRecycled<KX2Codec::InputBufferPack>();
    pack->buffer = std::move(buffer);
    return pack;
}

// Derives the encoder's settings from the first frame, puts them into the interface and lets
// configureCodec carry them to the codec. It must run before startCodec. A missing or non-graphic
// buffer leaves everything as it was and returns KX2_OK.
KX2Status KX2Component::detectFormatAndConfigEncoder(std::shared_ptr<KX2Buffer> buffer) {
    const char* inst = mInstanceName.c_str();
    if (!buffer || buffer->type() != KX2Buffer::kTypeGraphic || !buffer->graphic()) return KX2_OK;
    KX2Buffer::Graphic* graphic = buffer->graphic();

    // A size the client configured wins over the frame's own.
    uint32_t width = graphic->effectiveWidth();
    uint32_t height = graphic->effectiveHeight();
    std::vector<std::unique_ptr<C2Param>> clientSet;
    if (mIntf) mIntf->queryParam(clientSet, KX2ComponentInterface::kSelectClientSet);
    // If the client set both an input and an output size, the one later in the list wins, and its
    // width and height are then used for both directions. For example, with a 1920 x 1088 frame
    // and a client size of 1920 x 1080, both sizes are configured as 1920 x 1080.
    for (const auto& param : clientSet) {
        if (!param) continue;
        const uint32_t index = param->index();
        if (index != C2StreamPictureSizeInfo::input::PARAM_TYPE &&
            index != C2StreamPictureSizeInfo::output::PARAM_TYPE) {
            continue;
        }
        const C2StreamPictureSizeInfo* size = C2StreamPictureSizeInfo::From(param.get());
        if (!size) continue;
        width = size->width;
        height = size->height;
    }

    C2StreamPictureSizeInfo::input inputSize(0u, width, height);
    C2StreamPictureSizeInfo::output outputSize(0u, width, height);
    C2StreamPixelFormatInfo::input pixelFormat(0u, graphic->format());
    C2StreamColorAspectsInfo::input aspects(0u);
    // The vector points at locals of this method, so it may be used only until the method returns.
    // The color aspects join it further down, and only if the frame's metadata could be read;
    // otherwise the interface keeps the aspects it has.
    std::vector<C2Param*> params{&inputSize, &outputSize, &pixelFormat};

    wy::ColorMetaData md{};
    if (graphic->getMetaDataPvtHdl(KX2Buffer::Graphic::GET_COLOR, &md) == KX2_OK) {
        KX2ColorAspects::convertMetaDataToAspects(md, &aspects);
        if (log::VerboseOn()) {
            std::string text;
            KX2_LOGV("[%s] Color Metadata: %s", inst, KX2ColorAspects::AsString(md, text).c_str());
            KX2_LOGV("[%s] Gralloc -> C2 Aspects: {%s %s %s %s}", inst,
                     KX2ColorAspects::Str(aspects.primaries), KX2ColorAspects::Str(aspects.matrix),
                     KX2ColorAspects::Str(aspects.transfer), KX2ColorAspects::Str(aspects.range));
        }
        params.push_back(&aspects);
    } else {
        KX2_LOGV("[%s] Failed to get colorspace from the metadata handle", inst);
    }

    KX2_LOGD("[%s] Delayed start: config encoder %u x %u fmt=%s", inst, width, height,
             PixFormat::Str(graphic->format()));
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    if (!mIntf || mIntf->configInput(params, &failures) != KX2_OK) {
        KX2_LOGE("[%s] Delayed start: Failed to configure w/h/f on Interface", inst);
    }
    KX2Status status = configureCodec();
    if (status != KX2_OK) KX2_LOGE("[%s] Delayed start: Encoder failed to configure !!", inst);
    return status;
}

// Hands works back with one common result, skipping null entries. An empty list ends in
// signalWorkDone without a callback.
void KX2Component::returnWorks(std::list<std::unique_ptr<C2Work>> works, c2_status_t result) {
    for (auto& work : works) {
        if (!work) continue;
        work->result = result;
        // A failed work that carried the end of stream still ends it: a
        // client waiting for the end of stream would otherwise wait forever.
        if (result != C2_OK && (work->input.flags & C2FrameData::FLAG_END_OF_STREAM) &&
            !work->worklets.empty() && work->worklets.front()) {
            C2FrameData& out = work->worklets.front()->output;
            out.flags = C2FrameData::flags_t(out.flags | C2FrameData::FLAG_END_OF_STREAM);
        }
    }
    signalWorkDone(std::move(works));
}

void KX2Component::returnWork(std::unique_ptr<C2Work> work, c2_status_t result) {
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(std::move(work));
    returnWorks(std::move(works), result);
}

// Translates an internal status into one the client knows. The cast keeps the number, so a code
// may be listed here only if its value equals that of the matching c2_status_t; a code not listed
// reaches the client as C2_CORRUPTED.
c2_status_t KX2Component::ClientStatus(KX2Status status) {
    switch (status) {
        case KX2_OK:
        case KX2_BAD_STATE:
        case KX2_NOT_FOUND:
        case KX2_BAD_INDEX:
        case KX2_BLOCKING:
        case KX2_NO_MEMORY:
        case KX2_REFUSED:
        case KX2_CORRUPTED:
        case KX2_DUPLICATE:
        case KX2_NO_INIT:
        case KX2_BAD_VALUE:
        case KX2_OMITTED:
        case KX2_CANNOT_DO:
        case KX2_TIMED_OUT:
            return c2_status_t(status);
        default:
            return C2_CORRUPTED;
    }
}

// Checks that the input's kind fits the component: linear for a decoder, graphic for an encoder,
// looking at the first block only. It dereferences the first input, so the caller must have made
// sure there is one, as handleQueue does. A bad input costs the client that one work and not the
// session.
c2_status_t KX2Component::checkInput(const std::unique_ptr<C2Work>& work) const {
    const char* inst = mInstanceName.c_str();
    std::shared_ptr<C2Buffer> input = FirstInput(work);
    const C2BufferData& data = input->data();
    if (!mIsEncoder) {
        if (data.type() != C2BufferData::LINEAR || data.linearBlocks().empty()) {
            KX2_LOGE("[%s] Work %llu: a decoder takes a linear input", inst,
                     static_cast<unsigned long long>(work->input.ordinal.frameIndex.peeku()));
            return C2_BAD_VALUE;
        }
        return C2_OK;
    }
    if (data.type() != C2BufferData::GRAPHIC || data.graphicBlocks().empty()) {
        KX2_LOGE("[%s] Work %llu: an encoder takes a graphic input", inst,
                 static_cast<unsigned long long>(work->input.ordinal.frameIndex.peeku()));
        return C2_BAD_VALUE;
    }
    const C2Rect crop = data.graphicBlocks().front().crop();
    if (crop.width == 0 || crop.height == 0) {
        KX2_LOGE("[%s] Work %llu: the frame's crop %ux%u is empty", inst,
                 static_cast<unsigned long long>(work->input.ordinal.frameIndex.peeku()),
                 crop.width, crop.height);
        return C2_BAD_VALUE;
    }
    return C2_OK;
}

// Works in three stages. First it takes works off the batch, answers those that need no codec and
// packs the others. Then it starts an encoder if that is still due and offers the packs until the
// codec has taken them or has no room. Last it registers accepted works, handles a drain that has
// become due and puts the rest back on the held-back list in order. A null workInfo, as
// refillCodec passes, means that only held-back works are to be tried again.
KX2Status KX2Component::handleQueue(std::shared_ptr<WorkInfo> workInfo) {
    assertOnQueueThread("handleQueue");
    trace::Section section(trace::kComponent, "handleQ");
    const char* inst = mInstanceName.c_str();
    if ((!workInfo || workInfo->works.empty()) && mHeldBackWorks.empty()) return KX2_OMITTED;

    // Works held back from earlier go first; only new works are counted.
    std::list<std::unique_ptr<C2Work>> batch;
    // This empties mHeldBackWorks for the rest of the method, and the leftovers are put back only
    // at the end. handleDrain looks at that list to decide whether to wait, so the calls to it
    // below depend on the list still being empty.
    batch.splice(batch.end(), mHeldBackWorks);
    // Entries taken from the front of the batch, to find a waiting drain's
    // place in it.
    size_t taken = 0;
    bool drainHere = false;
    if (workInfo) {
        for (const auto& work : workInfo->works) {
            logWork(work, "Queued");
            mStats->reportQueuedWork(work);
        }
        batch.splice(batch.end(), workInfo->works);
    }
    KX2_LOGV("[%s] handleQueue: %zu buffers to queue", inst, batch.size());

    KX2Status result = KX2_OK;
    std::list<std::shared_ptr<KX2Codec::InputBufferPack>> packs;
    std::list<std::unique_ptr<C2Work>> handed;
    std::unique_ptr<C2Work> eosWork;
    // Looks in two places because works packed in this pass are not yet in mPending: without the
    // second search, two works of one index in the same batch would both reach the codec.
    auto alreadyTaken = [&](uint64_t index) {
        if (mPending->contains(index)) return true;
        for (const auto& w : handed) {
            if (w->input.ordinal.frameIndex.peeku() == index) return true;
        }
        return false;
    };
    // A work taken from the batch leaves it: its list entry moves on to
    // `handed`, or is dropped once the work went elsewhere.
    while (!batch.empty()) {
        // mDrainAfterHeld says how many entries of the former held-back list go ahead of the
        // drain, and these are at the front of the batch. Say A and B were held back with the
        // drain behind them and C is new: the count is 2, so the loop takes A and B and stops
        // before C, which must not reach the codec ahead of the drain.
        if (mDrainWaiting && mCodecStarted && taken == mDrainAfterHeld) {
            drainHere = true;
            break;
        }
        ++taken;
        if (!batch.front()) {
            batch.pop_front();
            continue;
        }
        // The move leaves a null entry at the front of the batch. Each path below must either pop
        // that entry or put the work back into it, or the next round would take it for an empty
        // entry and count it twice.
        std::unique_ptr<C2Work> work = std::move(batch.front());
        const uint64_t index = work->input.ordinal.frameIndex.peeku();
        // Refused before the codec sees it: two works of one index could not
        // be told apart when the codec returns them.
        if (alreadyTaken(index)) {
            batch.pop_front();
            KX2_LOGE("[%s] handleQueue: a work with index %llu is already pending", inst,
                     static_cast<unsigned long long>(index));
            returnWork(std::move(work), C2_DUPLICATE);
            continue;
        }
        if (!FirstInput(work)) {
            batch.pop_front();
            if (work->input.flags & C2FrameData::FLAG_END_OF_STREAM) {
                // An encoder that is about to start on the frames before this
                // one drains after them.
                if (mCodecStarted || (mIsEncoder && !handed.empty())) {
                    // Leaving the loop keeps the works behind the end of stream in the batch. They
                    // return to the held-back list, so the codec sees none of them before it has
                    // been asked to drain.
                    eosWork = std::move(work);
                    break;
                }
                KX2_LOGI("[%s] Returning empty EOS buffer as-is as the codec is not started yet",
                         inst);
                // No codec is running that could answer, so the work is completed by hand: one
                // worklet processed, result C2_OK and the end-of-stream flag on its output.
                work->workletsProcessed = 1;
                work->result = C2_OK;
                if (!work->worklets.empty() && work->worklets.front()) {
                    work->worklets.front()->output.flags = C2FrameData::FLAG_END_OF_STREAM;
                }
                std::list<std::unique_ptr<C2Work>> done;
                done.push_back(std::move(work));
                signalWorkDone(std::move(done));
            } else {
                KX2_LOGE("[%s] Returning work with no input buffer and not marked EOS", inst);
                returnWork(std::move(work), C2_NOT_FOUND);
            }
            continue;
        }
        const c2_status_t accepted = checkInput(work);
        if (accepted != C2_OK) {
            batch.pop_front();
            returnWork(std::move(work), accepted);
            continue;
        }
        std::shared_ptr<KX2Codec::InputBufferPack> pack = prepareInputPack(work);
        if (!pack) {
            batch.pop_front();
            // The work goes back failed; the works behind it still go on.
            KX2_LOGE("[%s] Failed to package input !", inst);
            returnWork(std::move(work), C2_CORRUPTED);
            result = KX2_ERROR;
            continue;
        }
        // packs and handed are filled in step: the nth pack belongs to the nth work. The queueing
        // loop relies on this when it moves works by the number of inputs the codec consumed, so
        // an entry must be added to or removed from both lists together.
        packs.push_back(std::move(pack));
        batch.front() = std::move(work);
        handed.splice(handed.end(), batch, batch.begin());
    }
    // A drain waiting right behind the last entry taken.
    if (mDrainWaiting && mCodecStarted && taken == mDrainAfterHeld) drainHere = true;

    KX2Status startStatus = KX2_OK;
    if (mIsEncoder && !mCodecStarted) {
        // Returning here loses no work. Without a running codec the loop stops early only at an
        // end of stream behind packed frames, so with no packs the batch has been used up and each
        // of its works has been answered.
        if (packs.empty()) return result;
        detectFormatAndConfigEncoder(packs.front()->buffer);
        startStatus = startCodec();
        if (startStatus != KX2_OK) KX2_LOGE("[%s] Delayed codec start: failed", inst);
    }
    if (!mCodecStarted || !mCodec) {
        KX2_LOGE("[%s] handleQueue: Codec has not started !", inst);
        // Returns everything not yet answered in queueing order: packed works, then the end of
        // stream, then the untouched rest. The client sees the start error if the delayed start
        // failed just now, and otherwise KX2_NO_INIT.
        std::list<std::unique_ptr<C2Work>> failed;
        failed.splice(failed.end(), handed);
        if (eosWork) failed.push_back(std::move(eosWork));
        failed.splice(failed.end(), batch);
        mDrainWaiting = false;
        returnWorks(std::move(failed),
                    ClientStatus(startStatus != KX2_OK ? startStatus : KX2_NO_INIT));
        return KX2_ERROR;
    }

    // Done before the inputs are offered, so that parameters changed since the last pass apply to
    // them. A failure is logged and the inputs are queued nevertheless.
    if (configureCodec() != KX2_OK) {
        KX2_LOGE("[%s] handleQueue: Codec failed to configure !!", inst);
    }
    KX2_LOGV("[%s] Queueing %zu buffers to codec", inst, packs.size());
    if (log::VerboseOn()) {
        for (const auto& pack : packs) {
            KX2_LOGV("[%s] \tQueue id=%u to codec", inst, uint32_t(pack->buffer->inputIndex()));
        }
    }

    bool configError = false;
    bool tripped = false;
    std::list<std::unique_ptr<C2Work>> accepted;
    // The codec is called also without inputs: it keeps its outputs queued.
    for (bool first = true; first || !packs.empty(); first = false) {
        uint32_t consumed = 0;
        const size_t offered = packs.size();
        KX2Status status = mCodec->queueInputs(
            packs,
            [this, &configError](uint64_t frameIndex, const C2Param&, KX2Status) {
                // The callback only notes the error; the state changes after the loop, when the
                // works are sorted out. It refers to a local variable, so the codec must not keep
                // it beyond the call.
                KX2_LOGE("[%s] Config Error for input %u", mInstanceName.c_str(),
                         uint32_t(frameIndex));
                configError = true;
            },
            &consumed);
        // The count steers how many entries are popped from two lists, so it is capped at the
        // number offered: a larger one would pop from an empty list.
        if (consumed > offered) consumed = uint32_t(offered);
        if (consumed != offered && status == KX2_BLOCKING) {
            // Not a failure: the rest waits for room.
            KX2_LOGD("[%s] Codec consumed %u of %zu inputs queued", inst, consumed, offered);
        } else if (consumed != offered) {
            KX2_LOGE("[%s] Codec consumed %u of %zu inputs queued", inst, consumed, offered);
        }
        for (uint32_t i = 0; i < consumed; ++i) {
            packs.pop_front();
            accepted.splice(accepted.end(), handed, handed.begin());
        }
        // Tested after the consumed works were moved, so they are registered as pending below even
        // though the component trips. The works not taken stay in handed and are held back.
        if (status == KX2_NO_MEMORY) {
            tripped = true;
            break;
        }
        // No room for the rest now: they wait, and go as the codec returns
        // inputs.
        if (status == KX2_OK || status == KX2_BLOCKING || packs.empty()) break;
        // Refused with an error: the first input it did not take goes back
        // with that error, and the ones behind it are offered again.
        KX2_LOGE("[%s] Codec refused input %llu (%d)", inst,
                 static_cast<unsigned long long>(handed.front()->input.ordinal.frameIndex.peeku()),
                 int(status));
        packs.pop_front();
        returnWork(std::move(handed.front()), ClientStatus(status));
        handed.pop_front();
    }
    if (tripped) {
        changeState(State::TRIPPED);  // wins over a configuration error
    } else if (configError) {
        enterError(C2_BAD_VALUE);
    }

    // Registering after the codec accepted the works is in time, because completions are handled
    // on this same thread and so cannot run before this method returns. If add refuses a work and
    // leaves it here, it goes back to the client as a duplicate.
    for (auto& work : accepted) {
        if (mPending->add(std::move(work), false) != KX2_OK && work) {
            returnWork(std::move(work), C2_DUPLICATE);
        }
    }

    if (eosWork) {
        if (handed.empty()) {
            KX2_LOGD("Signaling drain to codec in lieu of empty-eos-buffer");
            // The work must be in mPending before the drain is asked for: handleDrain does nothing
            // when no work is pending, and after a stream whose frames have all come back this one
            // would be the only entry.
            if (mPending->add(std::move(eosWork), true) != KX2_OK && eosWork) {
                returnWork(std::move(eosWork), C2_DUPLICATE);
            } else {
                handleDrain();
            }
        } else {
            // The end of stream keeps its place behind the inputs the codec
            // has not taken yet; the drain waits for them.
            handed.push_back(std::move(eosWork));
        }
    }
    if (mDrainWaiting) {
        if (drainHere && handed.empty()) {
            // Everything queued before the client's drain is with the codec.
            mDrainWaiting = false;
            handleDrain();
        } else {
            // Still waiting behind what goes back to the held-back list
            // ahead of it.
            mDrainAfterHeld = drainHere ? handed.size() : handed.size() + (mDrainAfterHeld - taken);
        }
    }
    // handed goes first because its works were taken from the front of the batch; the other order
    // would let later frames overtake earlier ones. The packs of these works are dropped and made
    // anew on the next pass.
    mHeldBackWorks.splice(mHeldBackWorks.end(), handed);
    mHeldBackWorks.splice(mHeldBackWorks.end(), batch);
    return result;
}

// Marks the drain in mPending and passes it to the codec, unless it has to wait or there is
// nothing to end. When it waits, it returns KX2_OK and handleQueue calls it again once the works
// ahead of it are with the codec.
KX2Status KX2Component::handleDrain() {
    assertOnQueueThread("handleDrain");
    trace::Section section(trace::kComponent, "handleDrain");
    if (!mCodec) return KX2_OK;
    // Works held back for lack of room were queued before this drain: its
    // end of stream must come after them, so it waits for them to go in.
    if (!mHeldBackWorks.empty()) {
        KX2_LOGD("[%s] Drain waits for %zu held-back works", mInstanceName.c_str(),
                 mHeldBackWorks.size());
        mDrainWaiting = true;
        // Works queued from now on are appended behind this position, so the current length of the
        // list is the drain's place in it.
        mDrainAfterHeld = mHeldBackWorks.size();
        return KX2_OK;
    }
    // With nothing pending there is nothing to drain. Asked anyway, the codec
    // answers with an end of stream that names no work, which would then end
    // the works queued after the drain (before their outputs, and taking the
    // end of stream of a later work that carries one).
    if (mPending->size() == 0) {
        KX2_LOGD("[%s] Drain with no pending work: nothing to drain", mInstanceName.c_str());
        return KX2_OK;
    }
    mPending->setDrainStart();
    if (mCodec->drain() != KX2_OK) {
        KX2_LOGE("[%s] Codec drain failed", mInstanceName.c_str());
        // The end of stream the works of the drained sequence wait for will
        // not come: an error the client hears of, and its stop or reset
        // hands them back, instead of a stall nobody is told of.
        enterError(C2_CORRUPTED);
        return KX2_ERROR;
    }
    return KX2_OK;
}

// First half of a flush: the pending works are marked before the codec is told, so that what it
// returns from then on meets works already marked as flushed. handleFlushDone does the second
// half. Without a codec only the marking takes place.
KX2Status KX2Component::handleFlush() {
    assertOnQueueThread("handleFlush");
    trace::Section section(trace::kComponent, "handleFlush");
    mPending->setFlushStart();
    mPending->logPendingWorks("FLUSH-START");
    if (mCodec && mCodec->flush() != KX2_OK) {
        KX2_LOGE("[%s] Codec flush failed", mInstanceName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

KX2Status KX2Component::handleFlushDone() {
    assertOnQueueThread("handleFlushDone");
    // Flushed works whose input the codec has returned go back now; the
    // others follow as their inputs come back.
    mPending->setFlushEnd();
    mPending->logPendingWorks("FLUSH-END");
    std::list<std::unique_ptr<C2Work>> works;
    mPending->getCompletedWorks(&works);
    signalWorkDone(std::move(works));
    mPending->logPendingWorks("FLUSH-COMPLETE");
    restartStatsSequence();
    // Held-back works may go in now. False means that, with none held back, the codec is not
    // called merely to top up its outputs.
    refillCodec(false);
    return KX2_OK;
}

// Writes one line per work to the log when API logging is on. A work with buffers in its output is
// described by that output, another by its input. A work without a usable first worklet is
// reported as corrupted even when API logging is off, and is not looked at further, since its
// output would be read through that worklet.
void KX2Component::logWork(const std::unique_ptr<C2Work>& work, const char* tag) const {
    if (!work) return;
    if (work->worklets.empty() || !work->worklets.front()) {
        KX2_LOGE("[%s] %s: Skip logging corrupted work", mInstanceName.c_str(), tag);
        return;
    }
    if (!log::ApiOn()) return;
    const char* result = work->result == C2_OK          ? "OK"
                         : work->result == C2_NOT_FOUND ? "FLUSH"
                                                        : "?";
    // One line of at most 255 characters, built by appending (never by
    // formatting a buffer into itself).
    char part[256];
    snprintf(part, sizeof(part), "%s: work [%s]  [In: id=%llu ", tag, result,
             (unsigned long long)work->input.ordinal.frameIndex.peeku());
    std::string line = part;
    const C2FrameData& out = work->worklets.front()->output;
    char text[128];
    if (work->workletsProcessed != 0 && !out.buffers.empty()) {
        if (out.flags & C2FrameData::FLAG_DROP_FRAME) {
            line += "] [Out: DROP]";
        } else if (out.flags & C2FrameData::FLAG_DISCARD_FRAME) {
            line += "] [Out: DISCARD]";
        } else {
            snprintf(part, sizeof(part), "] [Out: id=%llu ts=%llu %s%s%s]",
                     (unsigned long long)out.ordinal.frameIndex.peeku(),
                     (unsigned long long)out.ordinal.timestamp.peeku(),
                     (out.flags & C2FrameData::FLAG_END_OF_STREAM) ? "EOS " : "",
                     (out.flags & C2FrameData::FLAG_CODEC_CONFIG) ? "CSD " : "",
                     KX2Buffer::AsString(out.buffers.front(), text, sizeof(text)));
            line += part;
        }
    } else {
        const uint32_t flags = work->input.flags;
        snprintf(part, sizeof(part), " %llu flags=%s %s]",
                 (unsigned long long)work->input.ordinal.timestamp.peeku(),
                 (flags & C2FrameData::FLAG_END_OF_STREAM)  ? "EOS"
                 : (flags & C2FrameData::FLAG_CODEC_CONFIG) ? "CSD"
                                                            : "",
                 KX2Buffer::AsString(FirstInput(work), text, sizeof(text)));
        line += part;
    }
    if (line.size() > 255) line.resize(255);
    KX2_LOGD("[%s] %s", mInstanceName.c_str(), line.c_str());
}

// ---------------------------------------------------------------------------
// Handlers: works out.
// ---------------------------------------------------------------------------

KX2Status KX2Component::handleCodecInputsDone(
    std::shared_ptr<KX2Codec::InputBuffersDoneInfo> info) {
    assertOnQueueThread("handleCodecInputsDone");
    if (!info || info->frameIndices.empty()) {
        KX2_LOGE("[%s] handleCodecInputsDone: inputs are empty!", mInstanceName.c_str());
        return KX2_ERROR;
    }
    // The order counts: the returned inputs are recorded first, then setFlushEnd can finish
    // flushed works whose input has just come back, and only then are the completed works
    // collected. Collecting earlier would leave them until some later event.
    mPending->setInputsDone(info);
    // A flushed work gets no output any more: once its input is back it is
    // done, also when the input returns after the flush has completed.
    mPending->setFlushEnd();
    std::list<std::unique_ptr<C2Work>> works;
    mPending->getCompletedWorks(&works);
    signalWorkDone(std::move(works));
    // The codec has room again: works held back for lack of it go now, so
    // that a stream whose last works were held back still ends.
    refillCodec(true);
    return KX2_OK;
}

void KX2Component::refillCodec(bool topUpOutputs) {
    // Completions can still arrive while the component is stopping, tripped or in error; outside
    // RUNNING nothing new may be pushed into the codec.
    if (!mCodec || !mCodecStarted || mStateMachine->currentState() != State::RUNNING) return;
    if (!mHeldBackWorks.empty()) {
        // No separate top-up is needed on this path: handleQueue calls the codec's queueInputs at
        // least once even if it ends up with no pack to offer.
        handleQueue(nullptr);
        return;
    }
    if (!topUpOutputs) return;
    // Outputs the codec returned leave room for new ones: a stream whose last
    // works filled every capture buffer still gets one for its end of stream.
    uint32_t consumed = 0;
    mCodec->queueInputs(
        {}, [](uint64_t, const C2Param&, KX2Status) {}, &consumed);
}

// Settles the color aspects and HDR info of one output picture. Values found in the buffer's infos
// are combined with the client's, and the result goes to three places: the interface, the buffer's
// infos and the picture's metadata. Since these rarely change between frames, mLastOutputColor
// keeps the last inputs and results, and unchanged steps are taken from there.
KX2Status KX2Component::extractInfoSetMetaData(std::shared_ptr<KX2Buffer> buffer) {
    const char* inst = mInstanceName.c_str();
    if (!buffer || buffer->type() != KX2Buffer::kTypeGraphic || !buffer->graphic()) {
        KX2_LOGE("[%s] Invalid output buffer", inst);
        return KX2_BAD_ARG;
    }
    if (!mIntf) return KX2_NO_INIT;
    const bool verbose = log::VerboseOn();
    std::string text;

    C2StreamColorAspectsInfo::output streamAspects(0u);
    C2StreamHdrStaticInfo::output streamHdr(0u);
    buffer->forEachInfo([&](const C2Info& info) {
        // The mask strips direction, stream and kind from the index, so the info is recognised
        // whichever of these it carries. If several infos of one type are attached, the last one
        // counts.
        const uint32_t core = uint32_t(info.index()) & C2Param::CORE_INDEX_MASK;
        if (core == C2StreamColorAspectsInfo::CORE_INDEX) {
            const C2StreamColorAspectsInfo* a = C2StreamColorAspectsInfo::From(&info);
            if (!a) return;
            streamAspects.range = a->range;
            streamAspects.primaries = a->primaries;
            streamAspects.transfer = a->transfer;
            streamAspects.matrix = a->matrix;
            KX2_LOGV("[%s] Stream Aspects: {%s %s %s %s}", inst, KX2ColorAspects::Str(a->primaries),
                     KX2ColorAspects::Str(a->matrix), KX2ColorAspects::Str(a->transfer),
                     KX2ColorAspects::Str(a->range));
        } else if (core == C2StreamHdrStaticInfo::CORE_INDEX) {
            const C2StreamHdrStaticInfo* h = C2StreamHdrStaticInfo::From(&info);
            if (!h) return;
            static_cast<C2HdrStaticMetadataStruct&>(streamHdr) =
                static_cast<const C2HdrStaticMetadataStruct&>(*h);
        }
    });

    OutputColor& last = mLastOutputColor;
    // Nothing in the interface changed since the last output read the
    // client's values: they are those.
    const bool reread = log::ApiOn();
    // Read before any value is fetched. If the interface changes in between, the number stored at
    // the end is older than the current one and the next output reads again, so a change cannot
    // slip by unnoticed.
    const uint64_t generation = mIntf->generation();
    const bool clientKnown = !reread && last.clientRead && last.clientGeneration == generation;
    bool clientRead = true;
    C2StreamColorAspectsTuning::output clientAspects(0u);
    if (clientKnown) {
        static_cast<C2ColorAspectsStruct&>(clientAspects) = last.client;
    } else if (mIntf->getParam(&clientAspects) != KX2_OK) {
        KX2_LOGW("query of client color aspects failed");
        clientAspects = C2StreamColorAspectsTuning::output(0u);
        clientRead = false;
    }
    KX2_LOGV(
        "[%s] Client Aspects: {%s %s %s %s}", inst, KX2ColorAspects::Str(clientAspects.primaries),
        KX2ColorAspects::Str(clientAspects.matrix), KX2ColorAspects::Str(clientAspects.transfer),
        KX2ColorAspects::Str(clientAspects.range));

    // The final values follow from the stream's and the client's alone: the
    // same inputs as the last output's give the last output's results.
    const bool sameAspects = !verbose && last.valid &&
                             SameBytes<C2ColorAspectsStruct>(last.stream, streamAspects) &&
                             SameBytes<C2ColorAspectsStruct>(last.client, clientAspects);
    std::shared_ptr<C2StreamColorAspectsInfo::output> finalAspects = last.finalAspects;
    if (!sameAspects) {
        // A new object is made instead of changing the cached one, because earlier output buffers
        // may still hold that one as their info.
        finalAspects = std::make_shared<C2StreamColorAspectsInfo::output>(0u);
        KX2ColorAspects::preferredColorAspects(mMime, streamAspects, clientAspects,
                                               finalAspects.get());
        KX2_LOGV("[%s] Final Aspects: {%s %s %s %s}", inst,
                 KX2ColorAspects::Str(finalAspects->primaries),
                 KX2ColorAspects::Str(finalAspects->matrix),
                 KX2ColorAspects::Str(finalAspects->transfer),
                 KX2ColorAspects::Str(finalAspects->range));
    }
    // The interface gets its own copy: the info may travel with every buffer.
    C2StreamColorAspectsInfo::output configured = *finalAspects;
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    if (mIntf->configInput(&configured, &failures) != KX2_OK) {
        KX2_LOGE("[%s] Failed to configure color aspects on interface", inst);
    }
    buffer->addInfo(finalAspects);

    wy::ColorMetaData md{};
    if (sameAspects) {
        md = last.aspectsMetadata;
    } else {
        KX2ColorAspects::convertAspectsToMetaData(*finalAspects, &md);
    }
    // Kept apart from the final metadata, because the HDR step writes into the same md. If only
    // the HDR values change next time, the conversion can start again from this color-only state.
    const wy::ColorMetaData aspectsMetadata = md;
    if (verbose) {
        KX2_LOGV("[%s] Color Metadata %s", inst, KX2ColorAspects::AsString(md, text).c_str());
    }

    C2StreamHdrStaticInfo::output clientHdr(0u);
    // The generation is checked a second time because configuring the aspects just above may have
    // changed the interface, and with it the client's HDR values.
    if (clientKnown && mIntf->generation() == generation) {
        static_cast<C2HdrStaticMetadataStruct&>(clientHdr) = last.clientHdr;
    } else if (mIntf->getParam(&clientHdr) != KX2_OK) {
        KX2_LOGW("query of client HDR static info failed");
        clientHdr = C2StreamHdrStaticInfo::output(0u);
        clientRead = false;
    }
    // Needs sameAspects as well: last.metadata holds color and HDR parts together, so it can be
    // reused only if neither has changed.
    const bool sameHdr = sameAspects &&
                         SameBytes<C2HdrStaticMetadataStruct>(last.streamHdr, streamHdr) &&
                         SameBytes<C2HdrStaticMetadataStruct>(last.clientHdr, clientHdr);
    std::shared_ptr<C2StreamHdrStaticInfo::output> finalHdr = last.finalHdr;
    if (!sameHdr) {
        finalHdr = std::make_shared<C2StreamHdrStaticInfo::output>(0u);
        KX2ColorHsi::preferredHsi(mMime, streamHdr, clientHdr, finalHdr.get());
    }
    if (verbose) {
        KX2_LOGV("[%s] Final HDR info : %s", inst, KX2ColorHsi::AsString(*finalHdr, text).c_str());
    }
    C2StreamHdrStaticInfo::output configuredHdr = *finalHdr;
    if (mIntf->configInput(&configuredHdr, &failures) != KX2_OK) {
        KX2_LOGE("[%s] Failed to configure HDR info on interface", inst);
    }
    buffer->addInfo(finalHdr);
    if (sameHdr) {
        md = last.metadata;
    } else {
        KX2ColorHsi::convertHsiToMetaData(*finalHdr, &md);
    }
    buffer->graphic()->setMetaDataPvtHdl(KX2Buffer::Graphic::SET_COLOR, &md);

    last.valid = true;
    last.stream = streamAspects;
    last.client = clientAspects;
    last.streamHdr = streamHdr;
    last.clientHdr = clientHdr;
    last.finalAspects = std::move(finalAspects);
    last.finalHdr = std::move(finalHdr);
    last.aspectsMetadata = aspectsMetadata;
    last.metadata = md;
    // The reads above hold for the next output only if nothing changed
    // while they were made (the configurations above included).
    last.clientRead = clientRead && mIntf->generation() == generation;
    last.clientGeneration = generation;
    return KX2_OK;
}

// Carries what the codec attached to an output into the interface: color and HDR for graphic
// buffers, the frame rate for any type. The buffer must not be null. Failures are logged and do
// not hold up the output, so the result is KX2_OK.
KX2Status KX2Component::handleCodecUpdatedInfos(std::shared_ptr<KX2Buffer> buffer) {
    const char* inst = mInstanceName.c_str();
    if (buffer->type() == KX2Buffer::kTypeGraphic && extractInfoSetMetaData(buffer) != KX2_OK) {
        KX2_LOGV("[%s] Failed to extract and set metadata on private handle", inst);
    }
    C2StreamFrameRateInfo::output frameRate(0u);
    // The frame rate once for each frame-rate info (a buffer holds one).
    size_t rates = 0;
    buffer->forEachInfo([&](const C2Info& info) {
        if ((uint32_t(info.index()) & C2Param::CORE_INDEX_MASK) !=
            C2StreamFrameRateInfo::CORE_INDEX) {
            return;
        }
        const C2StreamFrameRateInfo* rate = C2StreamFrameRateInfo::From(&info);
        if (!rate) return;
        frameRate.value = rate->value;
        ++rates;
    });
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    C2Param* const rate = &frameRate;
    KX2Status status = KX2_NO_INIT;
    // With none or one info, the address of the single pointer serves as an array of that length,
    // which spares building a vector for each output. In the rare case of more, the same parameter
    // is repeated, holding the value of the last info.
    if (mIntf && rates <= 1) {
        status = mIntf->configInput(&rate, rates, &failures);
    } else if (mIntf) {
        status = mIntf->configInput(std::vector<C2Param*>(rates, rate), &failures);
    }
    if (status != KX2_OK) {
        KX2_LOGE("[%s] Delayed start: Failed to configure w/h/f on Interface", inst);
    }
    return KX2_OK;
}

// Returns the picture in the format the client asked for, or the buffer it was given if no
// conversion is wanted or possible. A failed conversion thus delivers the picture unconverted
// instead of losing it. The buffer must be graphic, which the caller checks.
std::shared_ptr<KX2Buffer> KX2Component::convertOutput(const std::shared_ptr<KX2Buffer>& buffer) {
    const char* inst = mInstanceName.c_str();
    if (!mIntf) return buffer;
    const uint64_t generation = mIntf->generation();
    uint32_t format = mWantedFormat;
    if (log::ApiOn() || !mWantedFormatRead || mWantedFormatGeneration != generation) {
        C2StreamPixelFormatInfo::output wanted(0u, 0u);
        // Cleared before the query, so that a failed read leaves no cached format to rely on. It
        // becomes true again only if the generation stayed the same during the read, as otherwise
        // the value may already be outdated.
        mWantedFormatRead = false;
        if (mIntf->getParam(&wanted) != KX2_OK) return buffer;
        format = wanted.value;
        mWantedFormat = format;
        mWantedFormatGeneration = generation;
        mWantedFormatRead = mIntf->generation() == generation;
    }
    // Conversion happens for YV12 and YUV420P only, and not if the codec's picture is already in
    // the wanted format. Another wanted format leaves the buffer as it is.
    if ((format != PixFormat::YV12 && format != PixFormat::YUV420P) ||
        format == buffer->graphic()->format()) {
        return buffer;
    }
    KX2_LOGD("Output needs conversion");
    if (conversionRefused()) return buffer;
    if (!mConverter || !mConversionPool) {
        if (initConversion(0, format) != KX2_OK) return buffer;
    }
    trace::Section section(trace::kComponent, "ColorConvert");
    std::shared_ptr<KX2Buffer> target;
    KX2Status status = convertPicture(buffer, format, &target);
    if (status == KX2_NO_MEMORY) return buffer;  // logged by the allocation
    if (status != KX2_OK) {
        KX2_LOGD("[%s] Failed color conversion", inst);
        return buffer;
    }
    if (mDumps.postConverted) mDumps.postConverted->write(target);
    return target;
}

KX2Status KX2Component::handleCodecOutputsDone(
    std::shared_ptr<KX2Codec::OutputBuffersDoneInfo> info) {
    assertOnQueueThread("handleCodecOutputsDone");
    if (!info || info->outputs.empty()) {
        KX2_LOGE("[%s] handleCodecOutputsDone: outputs are empty!", mInstanceName.c_str());
        return KX2_ERROR;
    }
    // The loop variable is a reference, so a converted picture replaces the codec's buffer inside
    // info, and setOutputsDone then attaches the converted one to its work. Null and empty entries
    // stay in the list.
    for (std::shared_ptr<KX2Buffer>& buffer : info->outputs) {
        if (!buffer) {
            KX2_LOGE("[%s] Codec returned a null output buffer !", mInstanceName.c_str());
            continue;
        }
        // Nothing to show: it only completes its work.
        if (buffer->flags() & BufFlag::EMPTY) continue;
        // The infos are read and the output dump is written before the conversion, so both deal
        // with the codec's own picture; the converted one has a dump of its own in convertOutput.
        handleCodecUpdatedInfos(buffer);
        if (mDumps.output) mDumps.output->write(buffer);
        if (buffer->type() == KX2Buffer::kTypeGraphic && buffer->graphic()) {
            buffer = convertOutput(buffer);
        }
    }
    mPending->setOutputsDone(info);
    std::list<std::unique_ptr<C2Work>> works;
    mPending->getCompletedWorks(&works);
    signalWorkDone(std::move(works));
    // The codec returned a buffer: works held back (also those behind an end
    // of stream) go on, or else the outputs it used are replaced.
    refillCodec(true);
    return KX2_OK;
}

// The one way back to the client for works, whatever their result. Statistics are taken first,
// while the list is still owned here; the callback then receives the list and with it the
// ownership of the works. An empty list causes no callback.
void KX2Component::signalWorkDone(std::list<std::unique_ptr<C2Work>> works) {
    if (works.empty()) return;
    mStats->reportCompletedWorks(works);
    if (!mListener) {
        KX2_LOGW("[%s] signalWorkDone: Listener in gone..", mInstanceName.c_str());
        return;
    }
    KX2_LOGV("[%s] dispatching %zu items via onWorkDone_nb", mInstanceName.c_str(), works.size());
    for (const auto& work : works) logWork(work, "Done");
    // Hold the listener: the callback may clear it.
    std::shared_ptr<C2Component::Listener> listener = mListener;
    listener->onWorkDone_nb(mSelf, std::move(works));
}

// Used for errors that end the session. The works are not returned here: they stay in mPending and
// mHeldBackWorks until the client's stop or reset hands them back.
void KX2Component::enterError(c2_status_t code) {
    KX2_LOGE("[%s] Codec error (%d): the component stops working", mInstanceName.c_str(),
             int(code));
    changeState(State::ERROR);
    signalError(uint32_t(code));
}

void KX2Component::handleStopInError() {
    assertOnQueueThread("handleStopInError");
    // The codec goes first: once it is stopped nothing it held is read any
    // more, and the client may reuse every buffer it gets back.
    if (mCodec) handleStopCodec();
    // mPending is emptied after the codec has been stopped, and the held-back works are added
    // behind its works, so the client gets them in queueing order. returnWorks then sets
    // C2_CORRUPTED on all of them, also on held-back works that never reached the codec, and keeps
    // an end of stream visible on the output side.
    std::list<std::unique_ptr<C2Work>> works;
    mPending->reset(&works);
    works.splice(works.end(), mHeldBackWorks);
    mDrainWaiting = false;
    if (!works.empty()) {
        KX2_LOGD("[%s] Returning %zu works after the codec error", mInstanceName.c_str(),
                 works.size());
    }
    returnWorks(std::move(works), C2_CORRUPTED);
}

void KX2Component::signalTripped(std::vector<std::shared_ptr<C2SettingResult>> failures) {
    if (!mListener) {
        KX2_LOGW("[%s] signalTripped: Listener in gone..", mInstanceName.c_str());
        return;
    }
    KX2_LOGD("signaling onTripped_nb");
    // The local copy has the same purpose as in signalWorkDone: the listener must survive its own
    // callback even if that clears mListener.
    std::shared_ptr<C2Component::Listener> listener = mListener;
    listener->onTripped_nb(mSelf, std::move(failures));
}

// Tells the client only; the state is not changed here. enterError does both, first the state and
// then this call.
void KX2Component::signalError(uint32_t code) {
    if (!mListener) {
        KX2_LOGW("[%s] signalError: Listener in gone..", mInstanceName.c_str());
        return;
    }
    KX2_LOGD("signaling Error : %u", code);
    std::shared_ptr<C2Component::Listener> listener = mListener;
    listener->onError_nb(mSelf, code);
}

}  // namespace kx2
