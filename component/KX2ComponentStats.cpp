// Keeps running totals of queued and finished works and two short windows ordered by timestamp,
// one for frame spacing and one for byte counts. Queuing a work feeds both windows, finishing one
// feeds only the byte window, and status() turns totals and windows into a text line. Rates in
// that line cover the time since the previous line, while averages cover the run time of all
// sequences since the last reset.
#define LOG_TAG "KX2Comp"

#include "component/KX2ComponentStats.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "component/KX2PendingWorkQueue.h"
#include "runtime/KX2Log.h"
#include "runtime/KX2Platform.h"

namespace kx2 {

namespace {
constexpr float kDefaultFrameRate = 30.0f;
// Four timestamps give three gaps, from which status() takes the smallest.
constexpr size_t kFrameRateEntries = 4;
}  // namespace

// With capacity 3 and timestamps 10, 20, 40, adding 30 places it before 40 and then drops 10. A
// timestamp older than everything in a full window is inserted at the front and removed again at
// once, leaving the sum as it was.
void KX2ComponentStats::MovingWindow::addFrame(uint64_t timestamp, uint32_t bytes) {
    // Time stamps mostly rise: the place is found from the newest end.
    auto at = entries.end();
    while (at != entries.begin() && (at - 1)->timestamp > timestamp) --at;
    entries.insert(at, Entry{timestamp, bytes});
    sum += bytes;
    if (entries.size() > capacity) {
        // The bytes have to be subtracted while the entry still exists; sum must equal the total
        // of the entries at all times.
        sum -= entries.front().bytes;
        entries.erase(entries.begin());
    }
}

void KX2ComponentStats::MovingWindow::clear() {
    entries.clear();
    sum = 0;
}

KX2ComponentStats::KX2ComponentStats() : KX2ComponentStats(Clock()) {}

// An empty clock is replaced here, which is what the default constructor relies on. mClock has to
// be set before the body runs, because reset() reads it.
KX2ComponentStats::KX2ComponentStats(Clock clock)
    : mClock(clock ? std::move(clock) : Clock(&Platform::CurrentTimeUs)) {
    mFrameWindow.capacity = kWindowCapacity;
    mByteWindow.capacity = kWindowCapacity;
    reset();
}

void KX2ComponentStats::reset() {
    const uint64_t now = mClock();
    mQueued = 0;
    mDone = 0;
    mAccumulatedRunTimeUs = 0;
    mQueuedAtLastStatus = 0;
    mDoneAtLastStatus = 0;
    mLastStatusTimeUs = now;
    mSequenceStartTimeUs = now;
    mFrameWindow.clear();
    mByteWindow.clear();
}

void KX2ComponentStats::restartSequence() {
    const uint64_t now = mClock();
    // A sequence begun at 1000000 and ended at 4000000 adds 3000000 microseconds. The work
    // counters are left alone, so averages span several sequences.
    mAccumulatedRunTimeUs += now - mSequenceStartTimeUs;
    mSequenceStartTimeUs = now;
    mFrameWindow.clear();
    mByteWindow.clear();
}

void KX2ComponentStats::countBuffer(const std::shared_ptr<C2Buffer>& buffer, uint64_t timestamp) {
    const C2BufferData& data = buffer->data();
    if (data.type() != C2BufferData::LINEAR) return;
    const std::vector<C2ConstLinearBlock>& blocks = data.linearBlocks();
    if (blocks.empty()) return;
    mByteWindow.addFrame(timestamp, blocks.front().size());
}

void KX2ComponentStats::addWork(const std::unique_ptr<C2Work>& work) {
    if (!work) return;
    const uint64_t timestamp = work->input.ordinal.timestamp.peeku();
    if (!work->input.buffers.empty() && work->input.buffers.front()) {
        countBuffer(work->input.buffers.front(), timestamp);
        // A first input buffer settles the matter even if it is not linear and adds nothing, so
        // outputs are looked at only when that buffer is absent. Either way the entry carries the
        // input's timestamp.
        return;
    }
    if (work->workletsProcessed == 0 || work->worklets.empty() || !work->worklets.front()) return;
    const auto& outputs = work->worklets.front()->output.buffers;
    if (!outputs.empty() && outputs.front()) countBuffer(outputs.front(), timestamp);
}

void KX2ComponentStats::reportQueuedWork(const std::unique_ptr<C2Work>& work) {
    if (!work) return;
    ++mQueued;
    // Only the timestamp matters in this window, hence zero bytes.
    mFrameWindow.addFrame(work->input.ordinal.timestamp.peeku(), 0);
    addWork(work);
}

void KX2ComponentStats::reportQueuedWorks(const std::list<std::unique_ptr<C2Work>>& works) {
    for (const auto& work : works) reportQueuedWork(work);
}

void KX2ComponentStats::reportCompletedWork(const std::unique_ptr<C2Work>& work) {
    if (!work) return;
    ++mDone;
    addWork(work);
}

void KX2ComponentStats::reportCompletedWorks(const std::list<std::unique_ptr<C2Work>>& works) {
    for (const auto& work : works) reportCompletedWork(work);
}

std::string KX2ComponentStats::status() {
    const uint64_t now = mClock();

    float bitrate = 0.0f;
    if (!mByteWindow.entries.empty()) {
        const uint64_t smallest = mByteWindow.entries.front().timestamp;
        const uint64_t largest = mByteWindow.entries.back().timestamp;
        // A single entry, or several with one timestamp, spans no time; the bit rate then stays 0
        // instead of dividing by zero.
        if (largest != smallest) {
            // For example, 128000 bytes over 1000000 microseconds give 128000 * 8 / 1024 = 1000
            // Kbps. Above 1024 the value is divided once more and shown as Mbps.
            bitrate = static_cast<float>(static_cast<double>(mByteWindow.sum) * 8000000.0 /
                                         (static_cast<double>(largest - smallest) * 1024.0));
        }
    }
    const char* unit = "Kbps";
    if (bitrate > 1024.0f) {
        bitrate /= 1024.0f;
        unit = "Mbps";
    }

    uint64_t runTime = now - mSequenceStartTimeUs + mAccumulatedRunTimeUs;
    uint64_t interval = now - mLastStatusTimeUs;
    // A line asked for within the same microsecond would divide by zero, so both spans are at
    // least 1.
    if (runTime == 0) runTime = 1;
    if (interval == 0) interval = 1;
    const double queueRate =
        static_cast<double>(mQueued - mQueuedAtLastStatus) * 1000000.0 / interval;
    const double queueAverage = static_cast<double>(mQueued) * 1000000.0 / runTime;
    const double doneRate = static_cast<double>(mDone - mDoneAtLastStatus) * 1000000.0 / interval;
    const double doneAverage = static_cast<double>(mDone) * 1000000.0 / runTime;

    float frameRate = kDefaultFrameRate;
    if (mFrameWindow.entries.size() >= kFrameRateEntries) {
        auto it = std::prev(mFrameWindow.entries.end(), kFrameRateEntries);
        uint32_t previous = static_cast<uint32_t>(it->timestamp);
        uint32_t minimum = UINT32_MAX;
        for (++it; it != mFrameWindow.entries.end(); ++it) {
            const uint32_t current = static_cast<uint32_t>(it->timestamp);
            // Unsigned subtraction gives the right gap even where the low 32 bits of the timestamp
            // wrap between two entries.
            minimum = std::min<uint32_t>(minimum, current - previous);
            previous = current;
        }
        // A smallest gap of 33333 microseconds gives about 30 fps. Two equal timestamps make the
        // gap zero, and the default rate stays.
        if (minimum != 0) frameRate = 1000000.0f / static_cast<float>(minimum);
    }

    char line[512];
    snprintf(line, sizeof(line),
             "Works: Q(%llu)/Done(%lld)| Work-Rate: Q(%.1f/s Avg=%.1f/s) "
             "Done(%.3f/s Avg=%.3f/s)| Stream: %.2ffps %.1f%s",
             static_cast<unsigned long long>(mQueued), static_cast<long long>(mDone), queueRate,
             queueAverage, doneRate, doneAverage, static_cast<double>(frameRate),
             static_cast<double>(bitrate), unit);

    mQueuedAtLastStatus = mQueued;
    mDoneAtLastStatus = mDone;
    mLastStatusTimeUs = now;
    return std::string(line);
}

void KX2ComponentStats::logStatus(const std::string& name, const KX2PendingWorkQueue& pending) {
    uint32_t count = 0;
    uint32_t inputsDone = 0;
    uint32_t outputsDone = 0;
    pending.getQueueStatus(&count, &inputsDone, &outputsDone);
    // This call also moves the baseline for the next line's rates, so logging and calling status()
    // elsewhere shorten each other's interval.
    const std::string line = status();
    KX2_LOGI("[%s] Stats: %s| Pending(%u) i/p-done(%u)", name.c_str(), line.c_str(), count,
             inputsDone);
}

}  // namespace kx2
