// What a client handed a component and what came back, and the checks made
// on the two once a scenario is over:
//   - every work queued comes back exactly once (through the listener or a
//     flush list), none is invented, and a work returned in parts marks all
//     but its last part incomplete;
//   - the outputs of one client sequence (between flushes, stops and
//     resets) come back in the order their works were queued;
//   - an end of stream is flagged only on the work that carried it, at most
//     once, and on every such work that came back on its own, done;
//   - every status a client sees is a Codec2 value, and the listener hears
//     of an error at most once;
//   - an output belongs to its work (the simulated driver marks each picture
//     and bitstream with the tag of its input).
// The listener's calls come on the component's thread; everything else on
// the client's.
#pragma once

#include <C2.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kx2soak {

// How a returned work reached the client.
enum class SoakVia : uint8_t {
    kListener,    // onWorkDone_nb while no synchronous call was made
    kDuringCall,  // onWorkDone_nb during a stop, reset, flush or release
    kFlushList,   // the list flush_sm filled
};

struct SoakReturned {
    uint64_t index = 0;
    int32_t result = 0;
    uint32_t outputFlags = 0;
    bool hasWorklet = true;
    bool hasOutput = false;
    bool outputOrdinalMatches = true;
    // The output's own mark: -1 when it could not be read (secure, converted
    // or without a mark), else whether it names this work.
    int outputTagMatches = -1;
    SoakVia via = SoakVia::kListener;
    uint32_t segment = 0;     // the client's sequence when it came back
    bool afterError = false;  // the listener had heard of an error by then
};

class KX2SoakLedger {
  public:
    // A work the component took (queue_nb answered C2_OK).
    void queued(uint64_t index, bool eos, bool hasInput);
    // Works queue_nb refused after all: they stayed with the client.
    void withdraw(const std::vector<uint64_t>& indices);
    void returned(const SoakReturned& work);
    void error(uint32_t code);
    // A client call and its status.
    void call(const char* name, c2_status_t status);

    // The client's sequence: a flush, stop, reset or start begins a new one.
    void newSegment();
    uint32_t segment() const;
    // Marks a synchronous call in progress: works the listener gets until it
    // ends came back inside it.
    void setInCall(bool inCall);
    bool inCall() const;

    size_t errors() const;
    // A work of the current sequence came back failed (neither done nor
    // abandoned): the client knows its stream did not go through.
    bool failedInSegment() const;
    // Works taken but not returned (as a whole) yet.
    size_t outstanding() const;
    // Waits until no work up to `lastIndex` is outstanding or an error was
    // heard of; false once `quietMs` pass with nothing coming back (a slow
    // component still gets there; one that stalls does not).
    bool waitSettled(uint32_t quietMs, uint64_t lastIndex = UINT64_MAX) const;
    // The works (up to `lastIndex`) taken but not returned, for a failure
    // message.
    std::string outstandingList(size_t max = 12, uint64_t lastIndex = UINT64_MAX) const;

    // Every check; an empty result when all hold.
    std::vector<std::string> check() const;

    static bool IsC2Status(int32_t status);

    // Whether outputs must come in queue order (a stream that reorders its
    // pictures gives each work its own picture in display order).
    void setOrderChecked(bool checked) { mOrderChecked = checked; }

  private:
    std::string deliveries(uint32_t sequence) const;  // mLock held

    struct Queued {
        uint64_t index = 0;
        uint32_t segment = 0;
        bool eos = false;
        bool hasInput = true;
    };

    mutable std::mutex mLock;
    mutable std::condition_variable mCond;
    std::map<uint64_t, Queued> mQueued;
    std::vector<SoakReturned> mReturned;  // in the order they came back
    std::map<uint64_t, size_t> mFinalCount;
    std::vector<uint32_t> mErrors;
    std::vector<std::string> mBadCalls;
    uint32_t mSegment = 0;
    bool mInCall = false;
    bool mOrderChecked = true;
};

}  // namespace kx2soak
