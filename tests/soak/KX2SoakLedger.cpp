/*
 * Keeps a history of the works that went out and came back, matched by frame index, and judges it
 * after the scenario. The client's calls fill a map of taken works, while returned() and error()
 * append to the history and wake a client blocked in waitSettled(). One mutex guards these
 * records, as the two sides run on different threads. newSegment() and setInCall() have to run
 * before the component call they describe, because returned() stamps a work with their values at
 * that moment. check() changes nothing and turns the history into failure texts.
 */
#include "KX2SoakLedger.h"

#include <C2Work.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

namespace kx2soak {

namespace {

constexpr uint32_t kEos = C2FrameData::FLAG_END_OF_STREAM;
constexpr uint32_t kIncomplete = C2FrameData::FLAG_INCOMPLETE;

// The first conversion in `format` must be unsigned and the next two signed, all of long long
// size, to match the parameters. A format may name fewer than three, since surplus arguments are
// ignored. Text past 199 characters is cut off.
std::string Text(const char* format, unsigned long long a, long long b = 0, long long c = 0) {
    char line[200];
    snprintf(line, sizeof(line), format, a, b, c);
    return line;
}

}  // namespace

// Lists the values one by one because status codes follow errno-style numbers with gaps between
// them, so a range test would let undefined values through.
bool KX2SoakLedger::IsC2Status(int32_t status) {
    switch (status) {
        case C2_OK:
        case C2_BAD_VALUE:
        case C2_BAD_INDEX:
        case C2_CANNOT_DO:
        case C2_DUPLICATE:
        case C2_NOT_FOUND:
        case C2_BAD_STATE:
        case C2_BLOCKING:
        case C2_CANCELED:
        case C2_NO_MEMORY:
        case C2_REFUSED:
        case C2_TIMED_OUT:
        case C2_OMITTED:
        case C2_CORRUPTED:
        case C2_NO_INIT:
            return true;
        default:
            return false;
    }
}

// The work is tied to the sequence current now; check() later compares that with the sequence it
// came back in. Queuing an index again replaces its entry, so indices must not repeat within a
// scenario.
void KX2SoakLedger::queued(uint64_t index, bool eos, bool hasInput) {
    std::lock_guard<std::mutex> lock(mLock);
    Queued q;
    q.index = index;
    q.segment = mSegment;
    q.eos = eos;
    q.hasInput = hasInput;
    mQueued[index] = q;
}

// Erasing the entries keeps refused works from counting as lost. If one of them comes back all the
// same, check() finds no entry and reports it as invented.
void KX2SoakLedger::withdraw(const std::vector<uint64_t>& indices) {
    std::lock_guard<std::mutex> lock(mLock);
    for (uint64_t index : indices) mQueued.erase(index);
}

void KX2SoakLedger::returned(const SoakReturned& work) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        SoakReturned r = work;
        r.segment = mSegment;
        // Frozen here because check() excuses a missing end-of-stream flag only for works returned
        // after an error; by the time it runs, the order of errors and returns could not be told
        // from the two lists.
        r.afterError = !mErrors.empty();
        // Only listener deliveries are relabelled; works from a flush list keep their own mark.
        // The order and end-of-stream checks later skip whatever is not kListener.
        if (r.via == SoakVia::kListener && mInCall) r.via = SoakVia::kDuringCall;
        mReturned.push_back(r);
        // Parts marked incomplete are recorded but not counted, so a work stays outstanding until
        // its last part arrives.
        if (!(r.outputFlags & kIncomplete)) ++mFinalCount[r.index];
    }
    mCond.notify_all();
}

void KX2SoakLedger::error(uint32_t code) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mErrors.push_back(code);
    }
    mCond.notify_all();
}

void KX2SoakLedger::call(const char* name, c2_status_t status) {
    if (IsC2Status(status)) return;
    std::lock_guard<std::mutex> lock(mLock);
    mBadCalls.push_back(std::string(name) + " answered " + std::to_string(int(status)) +
                        ", not a Codec2 status");
}

void KX2SoakLedger::newSegment() {
    std::lock_guard<std::mutex> lock(mLock);
    ++mSegment;
}

uint32_t KX2SoakLedger::segment() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mSegment;
}

void KX2SoakLedger::setInCall(bool inCall) {
    std::lock_guard<std::mutex> lock(mLock);
    mInCall = inCall;
}

bool KX2SoakLedger::inCall() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mInCall;
}

size_t KX2SoakLedger::errors() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mErrors.size();
}

// Goes by the sequence a work came back in, not the one it was queued in. C2_NOT_FOUND is the
// result of an abandoned work and does not count as a failure.
bool KX2SoakLedger::failedInSegment() const {
    std::lock_guard<std::mutex> lock(mLock);
    for (const SoakReturned& r : mReturned) {
        if (r.segment == mSegment && r.result != C2_OK && r.result != C2_NOT_FOUND) return true;
    }
    return false;
}

size_t KX2SoakLedger::outstanding() const {
    std::lock_guard<std::mutex> lock(mLock);
    size_t n = 0;
    for (const auto& [index, q] : mQueued) {
        auto it = mFinalCount.find(index);
        if (it == mFinalCount.end() || it->second == 0) ++n;
    }
    return n;
}

// The quiet time restarts with each return, parts included, so it limits the gap between returns
// and not the whole wait. With quietMs 5000, three works arriving 4 s apart settle after 12 s and
// give true. An error recorded at any earlier time ends the wait at once, since errors are not
// cleared.
bool KX2SoakLedger::waitSettled(uint32_t quietMs, uint64_t lastIndex) const {
    std::unique_lock<std::mutex> lock(mLock);
    auto settled = [&] {
        if (!mErrors.empty()) return true;
        for (const auto& [index, q] : mQueued) {
            // The map is sorted by index, so the first one past the limit ends the search.
            if (index > lastIndex) break;
            auto it = mFinalCount.find(index);
            if (it == mFinalCount.end() || it->second == 0) return false;
        }
        return true;
    };
    size_t seen = mReturned.size();
    while (!settled()) {
        if (!mCond.wait_for(lock, std::chrono::milliseconds(quietMs),
                            [&] { return settled() || mReturned.size() != seen; })) {
            return false;
        }
        seen = mReturned.size();
    }
    return true;
}

std::string KX2SoakLedger::outstandingList(size_t max, uint64_t lastIndex) const {
    std::lock_guard<std::mutex> lock(mLock);
    std::string s;
    size_t n = 0;
    for (const auto& [index, q] : mQueued) {
        if (index > lastIndex) break;
        auto it = mFinalCount.find(index);
        if (it != mFinalCount.end() && it->second != 0) continue;
        // Counting goes on past `max` so that the total is right: works 4, 5 and 6 with a max of 2
        // give "4 5 ... (3 in all)".
        if (n++ < max) s += (s.empty() ? "" : " ") + std::to_string(index);
    }
    if (n > max) s += " ... (" + std::to_string(n) + " in all)";
    return s;
}

// Called from check() with the mutex already held; locking it again here would deadlock, as it is
// not recursive. It selects by the sequence a work was queued in, and "*" marks one that did not
// come through the listener on its own. Work 7 in two parts, the last ending the stream, then work
// 8 without output from a flush list, reads "7p 7e 8-*".
std::string KX2SoakLedger::deliveries(uint32_t sequence) const {
    // The works of one sequence in the order the listener got them: an
    // output's work as its index, "p" for a part, "e" for an end of stream,
    // "-" for none.
    std::string s;
    size_t n = 0;
    for (const SoakReturned& r : mReturned) {
        auto q = mQueued.find(r.index);
        if (q == mQueued.end() || q->second.segment != sequence) continue;
        if (n++ == 48) {
            s += " ...";
            break;
        }
        if (!s.empty()) s += " ";
        s += std::to_string(r.index);
        if (r.outputFlags & kIncomplete) s += "p";
        if (r.outputFlags & kEos) s += "e";
        if (!r.hasOutput) s += "-";
        if (r.via != SoakVia::kListener) s += "*";
    }
    return s;
}

std::vector<std::string> KX2SoakLedger::check() const {
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<std::string> failures = mBadCalls;

    std::map<uint64_t, size_t> finals;
    std::map<uint64_t, size_t> eosFlags;
    std::set<uint64_t> ended;  // works whose last part came back
    for (const SoakReturned& r : mReturned) {
        const unsigned long long i = r.index;
        auto q = mQueued.find(r.index);
        if (q == mQueued.end()) {
            failures.push_back(Text("work %llu came back but was never taken (invented)", i));
            continue;
        }
        if (!IsC2Status(r.result)) {
            failures.push_back(
                Text("work %llu came back with result %lld, not a Codec2 status", i, r.result));
        }
        if (!r.hasWorklet) failures.push_back(Text("work %llu came back without a worklet", i));
        if (r.hasOutput && !r.outputOrdinalMatches) {
            failures.push_back(Text("work %llu: its output's ordinal names another frame", i));
        }
        // Only 0 is a mismatch; -1 means the mark could not be read and passes.
        if (r.outputTagMatches == 0) {
            failures.push_back(Text("work %llu came back with another work's output", i));
        }
        if (r.outputFlags & kEos) {
            if (!q->second.eos) {
                failures.push_back(
                    Text("work %llu is flagged end of stream but did not carry one", i));
            }
            // Compared with exactly 2 so that a third flag on the same work adds no further
            // message. Parts count too, so a flag on two parts of one work is reported.
            if (++eosFlags[r.index] == 2) {
                failures.push_back(Text("work %llu is flagged end of stream twice", i));
            }
        }
        if (ended.count(r.index)) {
            failures.push_back(Text((r.outputFlags & kIncomplete)
                                        ? "part of work %llu came back after its last part"
                                        : "work %llu came back twice",
                                    i));
            // Skipping the rest keeps a repeated return from being judged again as a last part.
            continue;
        }
        if (!(r.outputFlags & kIncomplete)) {
            ended.insert(r.index);
            ++finals[r.index];
            // An end of stream that came back on its own, done, in the
            // sequence it was queued in, carries the flag.
            const Queued& qw = q->second;
            if (qw.eos && r.via == SoakVia::kListener && r.segment == qw.segment && !r.afterError &&
                r.result == C2_OK && !(r.outputFlags & kEos)) {
                failures.push_back(
                    Text("work %llu carried the end of stream and came back done without it", i));
            }
        }
    }
    std::string lost;
    size_t lostCount = 0;
    for (const auto& [index, q] : mQueued) {
        // A work that came back only in incomplete parts has no entry in finals and is reported as
        // lost.
        if (finals.count(index)) continue;
        if (lostCount++ < 12) lost += (lost.empty() ? "" : " ") + std::to_string(index);
    }
    if (lostCount > 12) lost += " ... (" + std::to_string(lostCount) + " in all)";
    if (lostCount) failures.push_back("works never came back: " + lost);

    // Outputs of one sequence, as they came on their own, follow the queue.
    std::map<uint32_t, uint64_t> lastIndex;  // per sequence
    std::map<uint32_t, bool> any;
    for (const SoakReturned& r : mReturned) {
        auto q = mQueued.find(r.index);
        if (!mOrderChecked) break;
        if (q == mQueued.end() || !r.hasOutput || r.via != SoakVia::kListener) continue;
        // A work that came back in a later sequence than its own was overtaken by a stop, flush or
        // restart, so its place in the order says nothing.
        if (r.segment != q->second.segment) continue;
        const uint32_t seq = q->second.segment;
        if (any[seq] && r.index < lastIndex[seq]) {
            failures.push_back(Text("work %llu came back after work %lld of the same sequence",
                                    (unsigned long long)r.index, (long long)lastIndex[seq]) +
                               " (" + deliveries(seq) + ")");
        }
        // Keeps the highest index so far, so each late work is measured against it. For the order
        // 1, 5, 2, 3 both 2 and 3 are reported; keeping just the previous index would miss 3.
        // Parts of one work share an index and pass.
        lastIndex[seq] = any[seq] ? std::max(lastIndex[seq], r.index) : r.index;
        any[seq] = true;
    }

    if (mErrors.size() > 1) {
        failures.push_back(Text("the listener heard of an error %llu times", mErrors.size()));
    }
    for (uint32_t code : mErrors) {
        // C2_OK is a valid status but not an error, so it is refused here although IsC2Status()
        // accepts it.
        if (!IsC2Status(int32_t(code)) || code == C2_OK) {
            failures.push_back(Text("onError_nb with %llu, not a Codec2 error", code));
        }
    }
    return failures;
}

}  // namespace kx2soak
