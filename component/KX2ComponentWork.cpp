#define LOG_TAG "KX2Comp"

// The component's handlers that drive the codec: starting, configuring and
// stopping it, queueing works, draining and flushing, and the completions
// that bring works back to the listener. All run on the event-queue thread.

#include <C2PlatformSupport.h>

#include <cstdio>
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
#include "runtime/KX2FileDump.h"
#include "runtime/KX2Log.h"
#include "runtime/KX2Trace.h"

namespace kx2 {

namespace {

// Index of the first input buffer of a work, or null.
std::shared_ptr<C2Buffer> FirstInput(const std::unique_ptr<C2Work>& work) {
    if (!work || work->input.buffers.empty()) return nullptr;
    return work->input.buffers.front();
}

}  // namespace

// ---------------------------------------------------------------------------
// Handlers: starting, configuring and stopping the codec.
// ---------------------------------------------------------------------------

KX2Status KX2Component::handleStartCodec() {
    assertOnQueueThread("handleStartCodec");
    const char* inst = mInstanceName.c_str();
    KX2_LOGD("[%s] handleStartCodec", inst);
    if (mCodec) KX2_LOGW("[%s] Codec already present !", inst);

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
    if (!mIsEncoder) return startCodec();
    KX2_LOGD("Handling start: deferring codec start");
    return status;
}

KX2Status KX2Component::configureCodec() const {
    assertOnQueueThread("configureCodec");
    const char* inst = mInstanceName.c_str();
    KX2_LOGV("[%s] Obtaining updated params from intf", inst);
    if (!mCodec) return KX2_NO_INIT;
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

KX2Status KX2Component::startCodec() {
    assertOnQueueThread("startCodec");
    const char* inst = mInstanceName.c_str();
    if (!mCodec) return KX2_NO_INIT;
    trace::Section section(trace::kComponent, "startCodec");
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
    // Every pending work goes back; held-back works stay for the next start.
    std::list<std::unique_ptr<C2Work>> works;
    mPending->reset(&works);
    signalWorkDone(std::move(works));
    return KX2_OK;
}

void KX2Component::restartStatsSequence() { mStats->restartSequence(); }

KX2Status KX2Component::handleStats() {
    assertOnQueueThread("handleStats");
    mStats->logStatus(mInstanceName, *mPending);
    mStateMachine->postAsyncDelayed(std::make_shared<Event>(EVT_STATS), kStatsPeriodMs);
    return KX2_OK;
}

// ---------------------------------------------------------------------------
// Handlers: works in and out.

std::shared_ptr<KX2Codec::InputBufferPack> KX2Component::prepareInputPack(
    const std::unique_ptr<C2Work>& work) {
    if (!work) {
        KX2_LOGE("[%s] Invalid work queued by Client", mInstanceName.c_str());
        return nullptr;
    }
    std::shared_ptr<KX2Buffer> buffer = KX2Buffer::CreateFromC2Buffer(FirstInput(work));
    if (!buffer) return nullptr;
    uint64_t flags = 0;
    if (work->input.flags & C2FrameData::FLAG_END_OF_STREAM) flags |= BufFlag::EOS;
    if (work->input.flags & C2FrameData::FLAG_CODEC_CONFIG) flags |= BufFlag::CSD;
    buffer->setFlags(flags);
    buffer->setInputIndex(work->input.ordinal.frameIndex.peeku());
    buffer->setTimestamp(work->input.ordinal.timestamp.peeku());
    if (mDumps.input) mDumps.input->write(buffer);
    auto pack = std::make_shared<KX2Codec::InputBufferPack>();
    pack->buffer = std::move(buffer);
    return pack;
}

void KX2Component::addPending(std::unique_ptr<C2Work> work, bool eosOnly) {
    // A work the queue refuses (its frame index is pending already) is
    // discarded.
    mPending->add(std::move(work), eosOnly);
}

KX2Status KX2Component::handleQueue(std::shared_ptr<WorkInfo> workInfo) {
    assertOnQueueThread("handleQueue");
    trace::Section section(trace::kComponent, "handleQ");
    const char* inst = mInstanceName.c_str();
    if ((!workInfo || workInfo->works.empty()) && mHeldBackWorks.empty()) return KX2_OMITTED;

    std::list<std::unique_ptr<C2Work>> batch;
    batch.splice(batch.end(), mHeldBackWorks);
    if (workInfo) {
        mStats->reportQueuedWorks(workInfo->works);
        batch.splice(batch.end(), workInfo->works);
    }
    KX2_LOGV("[%s] handleQueue: %zu buffers to queue", inst, batch.size());

    std::list<std::shared_ptr<KX2Codec::InputBufferPack>> packs;
    std::list<std::unique_ptr<C2Work>> handed;
    std::unique_ptr<C2Work> eosWork;
    while (!batch.empty()) {
        std::unique_ptr<C2Work>& work = batch.front();
        if (!FirstInput(work)) {
            if (work->input.flags & C2FrameData::FLAG_END_OF_STREAM) {
                if (mCodecStarted) {
                    eosWork = std::move(work);
                    batch.pop_front();
                    break;
                }
                KX2_LOGI("[%s] Returning empty EOS buffer as-is as the codec is not started yet",
                         inst);
                work->workletsProcessed = 1;
                work->result = C2_OK;
                if (!work->worklets.empty() && work->worklets.front()) {
                    work->worklets.front()->output.flags = C2FrameData::FLAG_END_OF_STREAM;
                }
            } else {
                KX2_LOGE("[%s] Returning work with no input buffer and not marked EOS", inst);
                work->result = C2_NOT_FOUND;
            }
            std::list<std::unique_ptr<C2Work>> done;
            done.push_back(std::move(work));
            batch.pop_front();
            signalWorkDone(std::move(done));
            continue;
        }
        std::shared_ptr<KX2Codec::InputBufferPack> pack = prepareInputPack(work);
        if (!pack) {
            KX2_LOGE("[%s] Failed to package input !", inst);
            batch.pop_front();  // the work that could not be packed
            mHeldBackWorks.splice(mHeldBackWorks.end(), handed);
            mHeldBackWorks.splice(mHeldBackWorks.end(), batch);
            return KX2_ERROR;
        }
        packs.push_back(std::move(pack));
        handed.push_back(std::move(work));
        batch.pop_front();
    }

    if (mIsEncoder && !mCodecStarted && !packs.empty()) {
        // The later encoder path configures the interface from the first
        // frame before this start.
        if (startCodec() != KX2_OK) KX2_LOGE("[%s] Delayed codec start: failed", inst);
    }
    if (mIsEncoder && !mCodecStarted && packs.empty() && !eosWork) return KX2_OK;
    if (!mCodecStarted || !mCodec) {
        KX2_LOGE("[%s] handleQueue: Codec has not started !", inst);
        return KX2_ERROR;
    }

    if (configureCodec() != KX2_OK)
        KX2_LOGE("[%s] handleQueue: Codec failed to configure !!", inst);
    KX2_LOGV("[%s] Queueing %zu buffers to codec", inst, packs.size());

    bool configError = false;
    uint32_t consumed = 0;
    KX2Status status = KX2_OK;
    if (!packs.empty()) {
        status = mCodec->queueInputs(
            packs,
            [this, &configError](uint64_t frameIndex, const C2Param&, KX2Status) {
                KX2_LOGE("[%s] Config Error for input %u", mInstanceName.c_str(),
                         uint32_t(frameIndex));
                configError = true;
            },
            &consumed);
        if (consumed != packs.size()) {
            KX2_LOGE("[%s] Codec consumed %u of %zu inputs queued", inst, consumed, packs.size());
        }
    }
    if (configError) changeState(State::ERROR);
    if (status == KX2_NO_MEMORY) changeState(State::TRIPPED);
    for (uint32_t i = 0; i < consumed && !handed.empty(); ++i) {
        addPending(std::move(handed.front()), false);
        handed.pop_front();
    }
    if (eosWork) {
        KX2_LOGD("Signaling drain to codec in lieu of empty-eos-buffer");
        addPending(std::move(eosWork), true);
        handleDrain();
    }
    mHeldBackWorks.splice(mHeldBackWorks.end(), handed);
    mHeldBackWorks.splice(mHeldBackWorks.end(), batch);
    return KX2_OK;
}

KX2Status KX2Component::handleDrain() {
    assertOnQueueThread("handleDrain");
    trace::Section section(trace::kComponent, "handleDrain");
    if (!mCodec) return KX2_OK;
    mPending->setDrainStart();
    if (mCodec->drain() != KX2_OK) {
        KX2_LOGE("[%s] Codec drain failed", mInstanceName.c_str());
        return KX2_ERROR;
    }
    return KX2_OK;
}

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
    // others complete later like any pending work.
    mPending->setFlushEnd();
    mPending->logPendingWorks("FLUSH-END");
    std::list<std::unique_ptr<C2Work>> works;
    mPending->getCompletedWorks(&works);
    signalWorkDone(std::move(works));
    mPending->logPendingWorks("FLUSH-COMPLETE");
    restartStatsSequence();
    return KX2_OK;
}

// The full output path (display metadata, interface updates, conversion,
// dumps) builds on these two.
KX2Status KX2Component::handleCodecInputsDone(
    std::shared_ptr<KX2Codec::InputBuffersDoneInfo> info) {
    assertOnQueueThread("handleCodecInputsDone");
    if (!info || info->frameIndices.empty()) {
        KX2_LOGE("[%s] handleCodecInputsDone: inputs are empty!", mInstanceName.c_str());
        return KX2_ERROR;
    }
    mPending->setInputsDone(info);
    std::list<std::unique_ptr<C2Work>> works;
    mPending->getCompletedWorks(&works);
    signalWorkDone(std::move(works));
    return KX2_OK;
}

KX2Status KX2Component::handleCodecOutputsDone(
    std::shared_ptr<KX2Codec::OutputBuffersDoneInfo> info) {
    assertOnQueueThread("handleCodecOutputsDone");
    if (!info || info->outputs.empty()) {
        KX2_LOGE("[%s] handleCodecOutputsDone: outputs are empty!", mInstanceName.c_str());
        return KX2_ERROR;
    }
    for (const std::shared_ptr<KX2Buffer>& buffer : info->outputs) {
        if (!buffer) {
            KX2_LOGE("[%s] Codec returned a null output buffer !", mInstanceName.c_str());
            continue;
        }
        if (buffer->flags() & BufFlag::EMPTY) continue;
        if (mDumps.output) mDumps.output->write(buffer);
    }
    mPending->setOutputsDone(info);
    std::list<std::unique_ptr<C2Work>> works;
    mPending->getCompletedWorks(&works);
    signalWorkDone(std::move(works));
    return KX2_OK;
}

void KX2Component::signalWorkDone(std::list<std::unique_ptr<C2Work>> works) {
    if (works.empty()) return;
    mStats->reportCompletedWorks(works);
    if (!mListener) {
        KX2_LOGW("[%s] signalWorkDone: Listener in gone..", mInstanceName.c_str());
        return;
    }
    KX2_LOGV("[%s] dispatching %zu items via onWorkDone_nb", mInstanceName.c_str(), works.size());
    // Hold the listener: the callback may clear it.
    std::shared_ptr<C2Component::Listener> listener = mListener;
    listener->onWorkDone_nb(mSelf, std::move(works));
}

}  // namespace kx2
