// Tracks submitted works from the moment they are queued until the codec has handed back their
// input and given their output, then moves them to a completed list for the caller to collect.
// add() queues a work under its frame index; the input and output reports look it up by that
// index, and whichever report comes last normally completes it. Works also carry a sequence number
// that grows with each drain or flush, so an end of stream finishes the works queued up to it and
// leaves later ones pending. Works ended that way leave strictly in queue order, after their input
// is back. getCompletedWorks() collects finished works, while reset() also takes those still
// pending.
#define LOG_TAG "KX2Comp"

#include "component/KX2PendingWorkQueue.h"

#include <C2Config.h>

#include <cstdio>

#include "runtime/KX2Log.h"
#include "runtime/KX2Platform.h"
#include "runtime/KX2Recycler.h"
#include "runtime/KX2Trace.h"

namespace kx2 {

namespace {

// Bytes taken by the size and index that start a C2Param; the payload follows them.
constexpr size_t kParamHeaderSize = 8;
constexpr uint32_t kInitDataCoreIndex = 0x10809;  // flexible init data, any direction

// The first worklet, or null for a work without one.
C2Worklet* FirstWorklet(C2Work* work) {
    if (work == nullptr || work->worklets.empty()) return nullptr;
    return work->worklets.front().get();
}

unsigned long long FrameIndexOf(const C2Work& work) {
    return static_cast<unsigned long long>(work.input.ordinal.frameIndex.peeku());
}

}  // namespace

KX2PendingWorkQueue::KX2PendingWorkQueue(const std::string& name) : mName(name) {}

// Linear search by frame index. At most one item can match, because add() refuses an index that is
// already queued.
KX2PendingWorkQueue::ItemList::iterator KX2PendingWorkQueue::find(uint64_t index) {
    for (auto it = mItems.begin(); it != mItems.end(); ++it) {
        if ((*it)->index == index) return it;
    }
    return mItems.end();
}

KX2PendingWorkQueue::ItemList::const_iterator KX2PendingWorkQueue::find(uint64_t index) const {
    for (auto it = mItems.cbegin(); it != mItems.cend(); ++it) {
        if ((*it)->index == index) return it;
    }
    return mItems.cend();
}

bool KX2PendingWorkQueue::contains(uint64_t index) const { return find(index) != mItems.cend(); }

// Takes ownership only on success: the work is moved from at the very end, so after KX2_ERROR or
// KX2_DUPLICATE the caller still holds it. An eosOnly work is one that completeEnded() does not
// hold back for its input.
KX2Status KX2PendingWorkQueue::add(std::unique_ptr<C2Work>&& work, bool eosOnly) {
    if (!work) {
        KX2_LOGE("[%s] PendingQueue::add: no work", mName.c_str());
        return KX2_ERROR;
    }
    // The frame index is the only link between the codec's reports and this work, so it must be
    // unique among the queued items. It can be used again once the earlier work has left the
    // queue.
    const uint64_t index = work->input.ordinal.frameIndex.peeku();
    // Checked before the work is touched, so a refused work goes back as the
    // caller gave it.
    if (contains(index)) {
        KX2_LOGE("[%s] PendingQueue::add: Buffer with index=%llu is already pending!",
                 mName.c_str(), static_cast<unsigned long long>(index));
        return KX2_DUPLICATE;
    }

    // A work keeps "not found" until an output is attached; a work that ends
    // the stream is complete as it is.
    work->result = (work->input.flags & C2FrameData::FLAG_END_OF_STREAM) ? C2_OK : C2_NOT_FOUND;
    if (C2Worklet* worklet = FirstWorklet(work.get())) {
        worklet->output.ordinal.timestamp = uint64_t(0);
        worklet->output.ordinal.frameIndex = index;
        worklet->output.ordinal.customOrdinal = uint64_t(0);
        worklet->output.buffers.clear();
        work->workletsProcessed = eosOnly ? 1 : 0;
        // An eosOnly work gets its end of stream flag here, before any codec answer.
        // getCompletedWorks() looks for that flag on the head of the queue and can release the
        // work from there.
        worklet->output.flags = eosOnly ? C2FrameData::FLAG_END_OF_STREAM : C2FrameData::flags_t(0);
    }

    // Traced while the pointer is still held here; the work moves into the item a few lines below.
    traceWork(work, false);
    auto item = MakeRecycled<Item>();
    item->index = index;
    item->sequence = mSequence;
    item->eosOnly = eosOnly;
    // An eosOnly work does not count as ending the stream, so adding it neither records a drain
    // nor advances the sequence.
    item->endsStream = !eosOnly && (work->input.flags & C2FrameData::FLAG_END_OF_STREAM) != 0;
    item->work = std::move(work);
    // Read now because the item pointer is moved into the list on the next line.
    const bool endsStream = item->endsStream;
    mItems.push_back(std::move(item));
    // The codec answers this input with an end of stream of its own, which
    // ends this sequence and none queued after it.
    if (endsStream) {
        // The work itself keeps the old sequence and later ones get the next. With mSequence at 0,
        // a work carrying the end of stream gets 0, 0 is recorded as drained, and the following
        // work gets 1.
        mDrainedSequences.push_back(mSequence);
        ++mSequence;
    }
    tracePendingWorks();
    return KX2_OK;
}

void KX2PendingWorkQueue::completeWork(std::unique_ptr<C2Work> work) {
    traceWork(work, true);
    mCompleted.push_back(std::move(work));
}

// Moves the held copies out before the work itself, so the client sees the incomplete outputs
// ahead of the final one. The item is destroyed by the erase: references to it are dead
// afterwards, and a loop must go on from the returned iterator.
KX2PendingWorkQueue::ItemList::iterator KX2PendingWorkQueue::complete(ItemList::iterator it) {
    Item& item = **it;
    for (auto& partial : item.partials) completeWork(std::move(partial));
    item.partials.clear();
    if (item.work) completeWork(std::move(item.work));
    return mItems.erase(it);
}

void KX2PendingWorkQueue::setInputsDone(
    const std::shared_ptr<KX2Codec::InputBuffersDoneInfo>& info) {
    // A null info is ignored, here and in the output variant below.
    if (info) setInputsDone(info->frameIndices);
}

void KX2PendingWorkQueue::setOutputsDone(
    const std::shared_ptr<KX2Codec::OutputBuffersDoneInfo>& info) {
    if (info) setOutputsDone(info->outputs);
}

// Marks inputs as returned and completes the works that were waiting only for that. A work whose
// output has not come stays queued, and setOutputsDone() completes it later.
void KX2PendingWorkQueue::setInputsDone(const RecycledList<uint64_t>& indices) {
    for (uint64_t index : indices) {
        auto it = find(index);
        if (it == mItems.end()) {
            KX2_LOGE("[%s] Codec returned input for non-existant input-index(%llu)!", mName.c_str(),
                     static_cast<unsigned long long>(index));
            continue;
        }
        Item& item = **it;
        item.inputDone = true;
        KX2_LOGV("[%s] Resetting input buffer for work %llu", mName.c_str(),
                 static_cast<unsigned long long>(index));
        // Drops this work's references to the input buffers at once, even if the work stays
        // pending for its output.
        item.work->input.buffers.clear();
        // Held copies go back like their work: without the client's input.
        for (auto& partial : item.partials) partial->input.buffers.clear();

        if (item.eosSeen) {
            // This work's end of stream came before its input, so it may have been what held up
            // the head of the queue. The call can erase this item and others, so neither the
            // iterator nor the reference may be used after it.
            completeEnded();
            continue;
        }
        if (item.endsStream) continue;  // waits for the codec's end of stream
        // A codec config input is finished as soon as it is consumed, with no wait for an output.
        // Its result is set to C2_OK here because add() may have left it at C2_NOT_FOUND.
        const bool codecConfig = (item.work->input.flags & C2FrameData::FLAG_CODEC_CONFIG) != 0;
        if (codecConfig || item.outputDone) {
            if (codecConfig) item.work->result = C2_OK;
            KX2_LOGD("[%s] Completed work %llu", mName.c_str(),
                     static_cast<unsigned long long>(index));
            complete(it);
            tracePendingWorks();
        }
    }
}

// Attaches codec outputs to their works. With INPUT_PENDING set, more output follows for the same
// input, so the buffer goes on a clone and the original stays queued. For two outputs of work 7,
// the first leaves on a clone flagged incomplete and the second on work 7 itself.
void KX2PendingWorkQueue::setOutputsDone(const RecycledList<std::shared_ptr<KX2Buffer>>& outputs) {
    for (const auto& buffer : outputs) {
        if (!buffer) {
            KX2_LOGE("[%s] Codec returned a null output buffer !", mName.c_str());
            continue;
        }
        const uint64_t flags = buffer->flags();
        const uint64_t index = buffer->inputIndex();
        const bool morePending = (flags & BufFlag::INPUT_PENDING) != 0;

        auto it = find(index);
        // An end of stream ends the sequence of the work that carries it (and
        // any older one), never the sequence queued after a drain.
        bool matched = false;
        uint32_t eosSequence = 0;
        if (it != mItems.end()) {
            matched = true;
            eosSequence = (*it)->sequence;
        }
        if (it == mItems.end()) {
            // An empty buffer with an unknown index is not reported as an error, since it may only
            // carry an end of stream, which is handled further down.
            if ((flags & BufFlag::EMPTY) == 0) {
                KX2_LOGE("[%s] Codec returned output for non-existant input-index(%llu)!",
                         mName.c_str(), static_cast<unsigned long long>(index));
            }
        } else {
            Item& item = **it;
            // Only the last output of a work sets this to true. While more is pending it stays
            // false, so setInputsDone() does not complete the work too early.
            item.outputDone = false;
            std::unique_ptr<C2Work> copy;
            C2Work* target = nullptr;
            if (morePending) {
                if (cloneWork(item.work, &copy) == KX2_OK) {
                    KX2_LOGD("[%s] Work %llu cloned", mName.c_str(),
                             static_cast<unsigned long long>(index));
                    target = copy.get();
                } else {
                    KX2_LOGE("[%s] Failed to clone work %llu", mName.c_str(),
                             static_cast<unsigned long long>(index));
                }
            } else {
                item.outputDone = true;
                target = item.work.get();
            }

            // If cloning failed there is no target and this output is not attached, but an end of
            // stream flag on the buffer is still processed below.
            if (target != nullptr) {
                if (C2Worklet* worklet = FirstWorklet(target)) {
                    // A work takes one output buffer. An earlier empty output leaves the list
                    // empty, so a later one can still fill it; once a buffer is attached, further
                    // ones are logged and not attached.
                    if (worklet->output.buffers.empty()) {
                        uint32_t outFlags = 0;
                        if (flags & BufFlag::EOS) outFlags |= C2FrameData::FLAG_END_OF_STREAM;
                        if (flags & BufFlag::CSD) outFlags |= C2FrameData::FLAG_CODEC_CONFIG;
                        // A copy carries one of several outputs: the client
                        // gets the work again, so this one says it is not
                        // the last.
                        if (target == copy.get()) outFlags |= C2FrameData::FLAG_INCOMPLETE;
                        // A work that ends the stream keeps the flag its
                        // sequence's end of stream gave it before this output.
                        if (target == item.work.get()) {
                            outFlags |= worklet->output.flags & C2FrameData::FLAG_END_OF_STREAM;
                        }
                        // A picture the codec reports damaged says so to the
                        // client, who would otherwise take it for a good one.
                        if (flags & BufFlag::CORRUPT) outFlags |= C2FrameData::FLAG_CORRUPT;
                        worklet->output.flags = C2FrameData::flags_t(outFlags);
                        worklet->output.ordinal.timestamp = buffer->timestamp();
                        worklet->output.ordinal.frameIndex = index;
                        worklet->output.ordinal.customOrdinal = uint64_t(0);
                        target->workletsProcessed = 1;
                        target->result = C2_OK;
                        if ((flags & BufFlag::EMPTY) == 0) {
                            std::shared_ptr<C2Buffer> shared = buffer->getSharedBuffer();
                            if (shared) worklet->output.buffers.push_back(std::move(shared));
                        }
                    } else {
                        KX2_LOGW("[%s] Codec sent output with id=%llu already!", mName.c_str(),
                                 static_cast<unsigned long long>(index));
                    }
                }
                // Must come before the moves below, so that the key frame and codec data infos are
                // already on the work or clone when it reaches the completed list.
                transferSubscribedInfos(buffer, target);

                // Until the input is back nothing leaves: the final output just waits on the work
                // with outputDone set, and a clone is held in partials. setInputsDone() or the end
                // of stream picks them up.
                if (item.inputDone) {
                    if (!morePending) {
                        // A work that ends the stream, or whose end of stream
                        // has come back or comes with this output, leaves
                        // with the end of stream, in queue order.
                        if (!item.endsStream && !item.eosSeen && (flags & BufFlag::EOS) == 0) {
                            KX2_LOGD("[%s] Completed work %llu", mName.c_str(),
                                     static_cast<unsigned long long>(index));
                            complete(it);
                        }
                    } else if (item.partials.empty()) {
                        KX2_LOGD("[%s] Completed work %llu", mName.c_str(),
                                 static_cast<unsigned long long>(index));
                        completeWork(std::move(copy));
                    } else {
                        // Copies held from before the input was done leave
                        // first; this one queues behind them.
                        item.partials.push_back(std::move(copy));
                    }
                    tracePendingWorks();
                } else if (morePending) {
                    item.partials.push_back(std::move(copy));
                }
            }
        }

        if (flags & BufFlag::EOS) {
            // The end of stream answers the drains up to its own sequence.
            uint32_t sequence = eosSequence;
            // The index names no queued work, so the oldest unanswered drain is taken to be the
            // one answered. Suppose works 1 and 2 are in sequence 0, a drain starts, and work 3
            // gets sequence 1. An end of stream with an unknown index then resolves to sequence 0
            // and leaves work 3 alone.
            if (!matched) {
                if (mDrainedSequences.empty()) {
                    if (mItems.empty()) continue;
                    sequence = mItems.front()->sequence;  // no drain waiting: the oldest
                } else {
                    sequence = mDrainedSequences.front();
                }
            }
            // Older drains are removed as well, so that a later end of stream is not matched to
            // one already answered. This happens before the empty check because a drain can
            // outlast its works.
            while (!mDrainedSequences.empty() && mDrainedSequences.front() <= sequence) {
                mDrainedSequences.pop_front();
            }
            if (mItems.empty()) continue;
            KX2_LOGD("[%s] Saw output EOS (current-sequence = %u)", mName.c_str(), sequence);
            logPendingWorks("OUTPUT-EOS");
            endSequences(sequence);
        }
    }
}

// Marks the works up to and including the given sequence as ended, then releases those that are
// ready. A work whose input is still out keeps the mark, and setInputsDone() finishes it when the
// input returns.
void KX2PendingWorkQueue::endSequences(uint32_t sequence) {
    // Sequences only grow along the queue: the works ended are a prefix.
    for (auto& item : mItems) {
        if (item->sequence > sequence) break;
        item->eosSeen = true;
        if (!item->endsStream || !item->work) continue;
        // The work that carried the end of stream takes it back to the
        // client, with whatever output it already has.
        item->work->result = C2_OK;
        item->work->workletsProcessed = 1;
        if (C2Worklet* worklet = FirstWorklet(item->work.get())) {
            worklet->output.flags =
                C2FrameData::flags_t(worklet->output.flags | C2FrameData::FLAG_END_OF_STREAM);
        }
    }
    completeEnded();
}

// Releases ended works from the front and stops at the first that is not ready, even if later ones
// are. If works 4 and 5 have ended and 5 gets its input back first, nothing leaves; when 4 gets
// its input back, both leave in order.
void KX2PendingWorkQueue::completeEnded() {
    while (!mItems.empty()) {
        const Item& head = *mItems.front();
        if (!head.eosSeen || !(head.inputDone || head.eosOnly)) return;
        KX2_LOGD("[%s] Returning pending work %llu from sequence %u reached EOS ", mName.c_str(),
                 static_cast<unsigned long long>(head.index), head.sequence);
        complete(mItems.begin());
        tracePendingWorks();
    }
}

// Copies side information from the codec buffer to the work's first worklet: a sync frame mark on
// the first output buffer, and codec init data as config updates. The init data is copied even
// when no output buffer is attached.
KX2Status KX2PendingWorkQueue::transferSubscribedInfos(const std::shared_ptr<KX2Buffer>& buffer,
                                                       C2Work* work) {
    if (!buffer) {
        KX2_LOGE("[%s] transferSubscribedInfos: invalid args", mName.c_str());
        return KX2_BAD_ARG;
    }
    if (work == nullptr) {
        KX2_LOGE("[%s] transferSubscribedInfos: no valid work", mName.c_str());
        return KX2_BAD_ARG;
    }
    C2Worklet* worklet = FirstWorklet(work);
    if (worklet == nullptr) {
        KX2_LOGE("[%s] transferSubscribedInfos: no worklets in work", mName.c_str());
        return KX2_CORRUPTED;
    }

    if (!worklet->output.buffers.empty() && worklet->output.buffers.front() &&
        (buffer->flags() & BufFlag::I) != 0) {
        KX2_LOGD("[%s] Setting Key-Frame info", mName.c_str());
        auto pictureType = std::make_shared<C2StreamPictureTypeInfo>();
        pictureType->value = C2Config::SYNC_FRAME;
        worklet->output.buffers.front()->setInfo(pictureType);
    }

    buffer->forEachInfo([&](const C2Info& info) {
        // The mask leaves just the core index, so init data matches whatever its direction or
        // stream bits are.
        if ((uint32_t(info.index()) & C2Param::CORE_INDEX_MASK) != kInitDataCoreIndex) return;
        // A malformed info shorter than its header carries no payload.
        const size_t total = info.size();
        // The comparison keeps the unsigned subtraction from wrapping. A 40 byte info gives a 32
        // byte payload and a 40 byte copy; a 6 byte one gives payload 0 and a bare header.
        const size_t payload = total > kParamHeaderSize ? total - kParamHeaderSize : 0;
        KX2_LOGD("[%s] Copying CSD of %zu bytes", mName.c_str(), payload);
        std::unique_ptr<C2Param> csd =
            C2Param::Alloc(kParamHeaderSize + payload, kInitDataInfoIndex);
        if (!csd) {
            KX2_LOGE("[%s] Failed to allocate CSD of %zu bytes", mName.c_str(), payload);
            return;
        }
        // Copies only what follows the header, so the new param keeps the header it was allocated
        // with.
        memcpy_s(reinterpret_cast<uint8_t*>(csd.get()) + kParamHeaderSize, payload,
                 reinterpret_cast<const uint8_t*>(&info) + kParamHeaderSize, payload);
        worklet->output.configUpdate.push_back(std::move(csd));
    });
    return KX2_OK;
}

// Hands over the completed works and leaves the internal list empty. With a null list it returns
// before changing anything, so the works stay for the next call.
void KX2PendingWorkQueue::getCompletedWorks(std::list<std::unique_ptr<C2Work>>* out) {
    if (out == nullptr) return;
    if (!mItems.empty()) {
        C2Work* head = mItems.front()->work.get();
        C2Worklet* worklet = FirstWorklet(head);
        // Releases a head work that is flagged as end of stream and has no input buffer, without
        // waiting for the codec. Only the head is tested, once per call, so works ahead of it are
        // never overtaken. Because setInputsDone() clears the input buffers, a work whose input
        // has come back passes the buffer test too.
        if (worklet != nullptr && (worklet->output.flags & C2FrameData::FLAG_END_OF_STREAM) &&
            (head->input.buffers.empty() || !head->input.buffers.front())) {
            KX2_LOGD("[%s] Completed empty-eos work", mName.c_str());
            complete(mItems.begin());
        }
    }
    // Appended, not assigned: whatever the caller's list holds stays there.
    out->splice(out->end(), mCompleted);
}

// Empties the queue whatever state the works are in, with held copies ahead of their work and
// earlier completed works ahead of both. Results are left as they are, so a work without output
// can go back as C2_NOT_FOUND. With a null list the works stay in the completed list for a later
// getCompletedWorks().
void KX2PendingWorkQueue::reset(std::list<std::unique_ptr<C2Work>>* out) {
    const size_t count = mItems.size();
    for (auto it = mItems.begin(); it != mItems.end();) {
        Item& item = **it;
        for (auto& partial : item.partials) mCompleted.push_back(std::move(partial));
        if (item.work) mCompleted.push_back(std::move(item.work));
        it = mItems.erase(it);
    }
    if (count > 0) {
        KX2_LOGD("[%s] PendingQueue::reset: returning %zu pending works", mName.c_str(), count);
    }
    if (out != nullptr) out->splice(out->end(), mCompleted);
    mSequence = 0;
    mDrainedSequences.clear();
}

// First half of a flush: marks the works queued now, so that setFlushEnd() can tell them from
// those added in between, which also get a newer sequence.
void KX2PendingWorkQueue::setFlushStart() {
    // A flush cancels the drains still waiting for their end of stream.
    mDrainedSequences.clear();
    if (mItems.empty()) return;
    ++mSequence;
    for (auto& item : mItems) item->flushed = true;
}

// Closes the current sequence so that the coming end of stream ends only what is queued now. With
// nothing pending no drain is recorded and the sequence stays the same.
void KX2PendingWorkQueue::setDrainStart() {
    if (mItems.empty()) return;
    mDrainedSequences.push_back(mSequence);
    ++mSequence;
}

// Returns the flushed works whose input has come back, whether or not they have output. Input
// reports must therefore be handled between setFlushStart() and this call; a flushed work still
// waiting for its input stays queued and keeps its mark.
void KX2PendingWorkQueue::setFlushEnd() {
    for (auto it = mItems.begin(); it != mItems.end();) {
        if (!(*it)->flushed || !(*it)->inputDone) {
            ++it;
            continue;
        }
        KX2_LOGD("[%s] Completed flushed work %llu", mName.c_str(),
                 static_cast<unsigned long long>((*it)->index));
        it = complete(it);
        tracePendingWorks();
    }
}

// Matches by frame index and not by pointer, so it removes whichever item is queued under that
// index now.
void KX2PendingWorkQueue::erase(const std::shared_ptr<Item>& item) {
    if (!item) return;
    auto it = find(item->index);
    if (it == mItems.end()) return;
    KX2_LOGV("[%s] Evicted work %llu", mName.c_str(), static_cast<unsigned long long>(item->index));
    Item& found = **it;
    // A work still held goes to the completed list rather than being lost.
    for (auto& partial : found.partials) mCompleted.push_back(std::move(partial));
    if (found.work) mCompleted.push_back(std::move(found.work));
    mItems.erase(it);
}

// Builds a second work to carry one of several outputs. Buffers are shared with the source, while
// params and worklets are duplicated. The result and processed count are not copied;
// setOutputsDone() sets them when it attaches the output.
KX2Status KX2PendingWorkQueue::cloneWork(const std::unique_ptr<C2Work>& src,
                                         std::unique_ptr<C2Work>* dst) {
    if (!src || dst == nullptr) return KX2_BAD_ARG;
    if (!*dst) *dst = std::make_unique<C2Work>();
    C2Work& copy = **dst;
    cloneC2FrameData(src->input, &copy.input);
    for (const auto& worklet : src->worklets) {
        if (!worklet) {
            // A null worklet is kept as null so that positions match the source list.
            copy.worklets.push_back(nullptr);
            continue;
        }
        auto clone = std::make_unique<C2Worklet>();
        cloneC2Worklet(*worklet, clone.get());
        copy.worklets.push_back(std::move(clone));
    }
    return KX2_OK;
}

KX2Status KX2PendingWorkQueue::cloneC2Worklet(const C2Worklet& src, C2Worklet* dst) {
    if (dst == nullptr) return KX2_BAD_ARG;
    dst->component = src.component;
    for (const auto& tuning : src.tunings) {
        if (!tuning) continue;
        std::unique_ptr<C2Param> param = C2Param::Copy(*tuning);
        // Copy returns the base type, so ownership is released and taken again as C2Tuning. The
        // cast holds because the source was a tuning.
        if (param) dst->tunings.emplace_back(static_cast<C2Tuning*>(param.release()));
    }
    for (const auto& failure : src.failures) {
        if (!failure) continue;
        auto result = std::make_unique<C2SettingResult>(failure->failure, failure->field);
        result->conflicts = failure->conflicts;
        dst->failures.push_back(std::move(result));
    }
    return cloneC2FrameData(src.output, &dst->output);
}

KX2Status KX2PendingWorkQueue::cloneC2FrameData(const C2FrameData& src, C2FrameData* dst) {
    if (dst == nullptr) return KX2_BAD_ARG;
    dst->flags = src.flags;
    dst->ordinal = src.ordinal;
    // Copies the pointers, not the contents: both works then refer to the same buffers, and
    // clearing one list leaves the other intact.
    dst->buffers = src.buffers;
    dst->infoBuffers = src.infoBuffers;
    // Config updates are uniquely owned and so need real copies. The clear makes the result match
    // the source even if the target already held some; null or uncopyable entries are skipped.
    dst->configUpdate.clear();
    for (const auto& param : src.configUpdate) {
        if (!param) continue;
        std::unique_ptr<C2Param> copy = C2Param::Copy(*param);
        if (copy) dst->configUpdate.push_back(std::move(copy));
    }
    return KX2_OK;
}

void KX2PendingWorkQueue::logPendingWorks(const char* tag) const {
    if (!log::ApiOn()) return;
    KX2_LOGD("[%s] Pending works [%s] = %zu", mName.c_str(), tag ? tag : "", mItems.size());
    for (const auto& item : mItems) {
        KX2_LOGD("[%s] \t\tPending work : id=%llu seq=%u inputDone(%d) outputDone(%d)",
                 mName.c_str(), static_cast<unsigned long long>(item->index), item->sequence,
                 item->inputDone ? 1 : 0, item->outputDone ? 1 : 0);
    }
}

void KX2PendingWorkQueue::counter(const char* suffix, int64_t value) const {
    // Room for 31 characters and the terminator; snprintf cuts a longer name. A 20 character
    // component name with "-pendingW" takes 29 and fits.
    char name[32];
    snprintf(name, sizeof(name), "%s-%s", mName.c_str(), suffix);
    trace::Counter(trace::kComponent, name, value);
}

void KX2PendingWorkQueue::traceWork(const std::unique_ptr<C2Work>& work, bool done) const {
    if (!work || !trace::CounterOn(trace::kComponent)) return;
    const char* ts = done ? "doneTS" : "qTS";
    const char* id = done ? "doneID" : "qID";
    counter(ts, static_cast<int64_t>(work->input.ordinal.timestamp.peeku()));
    // Going straight back to zero makes each work show as a separate spike in the trace, rather
    // than a level held until the next one.
    counter(ts, 0);
    counter(id, static_cast<int64_t>(FrameIndexOf(*work)));
    counter(id, 0);
}

void KX2PendingWorkQueue::tracePendingWorks() const {
    if (!trace::CounterOn(trace::kComponent)) return;
    counter("pendingW", static_cast<int64_t>(mItems.size()));
}

// Lends the work without giving up ownership. The queue can pass it on in any later call that
// completes, resets or erases it, so the pointer should not be kept.
C2Work* KX2PendingWorkQueue::peek(uint64_t index) const {
    auto it = find(index);
    return it == mItems.cend() ? nullptr : (*it)->work.get();
}

// Needs all three pointers; if one is null, none is written. A work can count in both totals: with
// three pending, two with input back and one of those also with output, the result is 3, 2 and 1.
void KX2PendingWorkQueue::getQueueStatus(uint32_t* pending, uint32_t* inputsDone,
                                         uint32_t* outputsDone) const {
    if (pending == nullptr || inputsDone == nullptr || outputsDone == nullptr) return;
    uint32_t in = 0;
    uint32_t out = 0;
    for (const auto& item : mItems) {
        if (item->inputDone) ++in;
        if (item->outputDone) ++out;
    }
    *pending = static_cast<uint32_t>(mItems.size());
    *inputsDone = in;
    *outputsDone = out;
}

}  // namespace kx2
