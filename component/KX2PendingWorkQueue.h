// KX2PendingWorkQueue: the works a component has handed to its codec, kept
// until they can go back to the client.
//
// The codec reports inputs and outputs separately; the queue matches both to
// works by the input frame index. A work is complete when its input and its
// (last) output are both done, or earlier: a codec-config input once its input
// is done, the empty end-of-stream work once it heads the queue, every work of
// the oldest sequence when an end-of-stream output arrives, a flushed work
// whose input is done when the flush ends, and every work on reset. Flush and
// drain open new sequences so that an end of stream or a flush returns exactly
// the works that belong to it.
//
// A work whose input carries data and the end of stream closes its sequence
// as a drain does, and completes only once the codec's end of stream comes
// back, with FLAG_END_OF_STREAM on its output. Once an end of stream has come
// back, the works of its sequences leave in queue order, each as soon as its
// input is back: a work never goes back while the codec may still read its
// input, and the end of stream never overtakes the works before it.
//
// An output flagged INPUT_PENDING (more outputs follow for the same input) is
// delivered in a copy of its work. Copies made before the input is done stay
// with their item and leave, in arrival order, ahead of the item's own work.
//
// Completed works collect in a list that the owner empties with
// getCompletedWorks (or reset) after each operation.
//
// No lock: every call runs on the owning component's event-queue thread.
#pragma once

#include <C2Work.h>

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>

#include "codec/KX2Codec.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2Types.h"

namespace kx2 {

class KX2PendingWorkQueue {
  public:
    struct Item {
        uint64_t index = 0;     // input.ordinal.frameIndex, unique among the items
        uint32_t sequence = 0;  // the queue's sequence when the work was added
        std::unique_ptr<C2Work> work;
        bool flushed = false;     // a flush started after the work was added
        bool inputDone = false;   // the codec returned the input
        bool outputDone = false;  // the codec delivered the (last) output
        bool eosOnly = false;     // the empty end-of-stream work: no input to return
        bool endsStream = false;  // its input carries data and the end of stream
        bool eosSeen = false;     // the codec's end of stream for its sequence came back
        // Copies carrying INPUT_PENDING outputs, waiting to leave with the item.
        std::list<std::unique_ptr<C2Work>> partials;
    };

    // Index of the sync-frame picture-type info attached to key-frame outputs.
    static constexpr uint32_t kPictureTypeInfoIndex = 0xF2001810;
    // Index of the output init-data (codec-specific data) info.
    static constexpr uint32_t kInitDataInfoIndex = 0xD2010809;

    explicit KX2PendingWorkQueue(const std::string& name);
    ~KX2PendingWorkQueue() = default;
    KX2PendingWorkQueue(const KX2PendingWorkQueue&) = delete;
    KX2PendingWorkQueue& operator=(const KX2PendingWorkQueue&) = delete;

    const std::string& name() const { return mName; }
    uint32_t sequence() const { return mSequence; }
    size_t size() const { return mItems.size(); }

    // True when a pending item has this frame index; lets a caller refuse a
    // duplicate before the codec takes its input.
    bool contains(uint64_t index) const;

    // Enqueues a work handed to the codec (`eosOnly` false) or an empty
    // end-of-stream work (`eosOnly` true). The work is taken over only on
    // success: on KX2_ERROR (null work) or KX2_DUPLICATE (a pending item has
    // its frame index) `work` still holds it for the caller to return.
    KX2Status add(std::unique_ptr<C2Work>&& work, bool eosOnly);

    // The codec returned these inputs (by frame index).
    void setInputsDone(const std::shared_ptr<KX2Codec::InputBuffersDoneInfo>& info);
    void setInputsDone(const RecycledList<uint64_t>& indices);
    // The codec delivered these outputs (the record's first list), matched
    // to works by their "input-index".
    void setOutputsDone(const std::shared_ptr<KX2Codec::OutputBuffersDoneInfo>& info);
    void setOutputsDone(const RecycledList<std::shared_ptr<KX2Buffer>>& outputs);

    // Copies the per-frame infos of an output buffer (key-frame marking,
    // codec-specific data) into the work's first worklet.
    KX2Status transferSubscribedInfos(const std::shared_ptr<KX2Buffer>& buffer, C2Work* work);

    // Appends every completed work to `out`, oldest first. The empty
    // end-of-stream work at the head of the queue completes here.
    void getCompletedWorks(std::list<std::unique_ptr<C2Work>>* out);
    // Completes every pending work, appends the completed works to `out`
    // (when set) and restarts the sequence at 0.
    void reset(std::list<std::unique_ptr<C2Work>>* out);

    // A flush starts: new sequence, every pending work marked flushed.
    void setFlushStart();
    // A flush ended: flushed works whose input is done complete as they are.
    void setFlushEnd();
    // A drain starts: new sequence when anything is pending.
    void setDrainStart();

    // Removes the item with the given item's index.
    void erase(const std::shared_ptr<Item>& item);

    // Deep copies: parameters are copied, buffers shared. `dst` receives a new
    // work when it holds none. KX2_BAD_ARG for a null argument.
    static KX2Status cloneWork(const std::unique_ptr<C2Work>& src, std::unique_ptr<C2Work>* dst);
    static KX2Status cloneC2Worklet(const C2Worklet& src, C2Worklet* dst);
    static KX2Status cloneC2FrameData(const C2FrameData& src, C2FrameData* dst);

    // Debug dump of the items (log-mask bit 0).
    void logPendingWorks(const char* tag) const;
    // Trace counters: a one-sample pulse of the work's timestamp and index
    // ("qTS"/"qID", or "doneTS"/"doneID" when `done`), and the item count.
    void traceWork(const std::unique_ptr<C2Work>& work, bool done) const;
    void tracePendingWorks() const;

    // The pending work with this frame index, or null.
    C2Work* peek(uint64_t index) const;
    // The item count and, among the items, those whose input or output is
    // done. Nothing is written unless all three pointers are set.
    void getQueueStatus(uint32_t* pending, uint32_t* inputsDone, uint32_t* outputsDone) const;

  private:
    using ItemList = RecycledList<std::shared_ptr<Item>>;

    ItemList::iterator find(uint64_t index);
    ItemList::const_iterator find(uint64_t index) const;
    // Moves the item's held copies, then its work, to the completed list and
    // removes the item; returns the next item.
    ItemList::iterator complete(ItemList::iterator it);
    // An end of stream came back for every sequence up to `sequence`.
    void endSequences(uint32_t sequence);
    // Completes, from the head of the queue, the works whose end of stream
    // has come back and whose input the codec has returned.
    void completeEnded();
    void completeWork(std::unique_ptr<C2Work> work);
    void counter(const char* suffix, int64_t value) const;

    std::string mName;
    ItemList mItems;
    std::list<std::unique_ptr<C2Work>> mCompleted;
    uint32_t mSequence = 0;
    // Sequences closed by a drain whose end of stream has not come yet, oldest
    // first: an end-of-stream output that names no pending work answers the
    // oldest of them, never the sequence queued after it.
    std::deque<uint32_t> mDrainedSequences;
};

}  // namespace kx2
