/*
 * Gathers call times into one set of running figures per kind of call, so memory use does not grow
 * with the length of the soak. add() takes a single timing and judges it against CallBudgetMs(),
 * merge() folds in another report, and table() prints the result. The enum values serve as array
 * indices, so kCount must stay last in both enums.
 */
#include "KX2SoakReport.h"

#include <cinttypes>
#include <cstdio>

namespace kx2soak {

const char* CallName(SoakCall call) {
    switch (call) {
        case SoakCall::kStart:
            return "start";
        case SoakCall::kStop:
            return "stop";
        case SoakCall::kReset:
            return "reset";
        case SoakCall::kRelease:
            return "release";
        case SoakCall::kFlush:
            return "flush";
        case SoakCall::kConfig:
            return "config";
        case SoakCall::kQuery:
            return "query";
        case SoakCall::kQueue:
            return "queue";
        case SoakCall::kDrain:
            return "drain";
        case SoakCall::kDestroy:
            return "destroy";
        default:
            return "?";
    }
}

// Kinds not listed, such as destroy, get 0, which add() and table() take as having no budget.
double CallBudgetMs(SoakCall call) {
    switch (call) {
        case SoakCall::kStart:
        case SoakCall::kStop:
        case SoakCall::kReset:
        case SoakCall::kRelease:
            return 500;
        case SoakCall::kFlush:
        case SoakCall::kConfig:
        case SoakCall::kQuery:
            return 5;
        case SoakCall::kQueue:
        case SoakCall::kDrain:
            return 1;
        default:
            return 0;
    }
}

void KX2SoakReport::add(SoakCall call, double ms, uint64_t seed, SoakDriverState driver) {
    Stats& s = mStats[int(call)];
    ++s.count;
    s.sumMs += ms;
    // Strictly greater, so on a tie the seed of the earlier scenario stays.
    if (ms > s.worstMs) {
        s.worstMs = ms;
        s.worstSeed = seed;
    }
    // Kept apart from the overall worst, which a slow or answering driver may have set.
    if (driver == SoakDriverState::kSilent && ms > s.worstSilentMs) {
        s.worstSilentMs = ms;
        s.worstSilentSeed = seed;
    }
    const double budget = CallBudgetMs(call);
    // A call that takes exactly its budget is within it: a flush of 5 ms passes, one of 5.1 ms
    // counts. Both counters rise together, so `over` equals the sum of overBy.
    if (budget > 0 && ms > budget) {
        ++s.over;
        ++s.overBy[int(driver)];
    }
}

void KX2SoakReport::merge(const KX2SoakReport& other) {
    for (int i = 0; i < int(SoakCall::kCount); ++i) {
        Stats& s = mStats[i];
        const Stats& o = other.mStats[i];
        // Adding counts and sums keeps the mean weighted by calls. Two calls totalling 10 ms and
        // eight totalling 10 ms give 20 / 10 = 2 ms, where averaging the two means would give
        // about 3.1.
        s.count += o.count;
        s.sumMs += o.sumMs;
        s.over += o.over;
        for (int d = 0; d < int(SoakDriverState::kCount); ++d) s.overBy[d] += o.overBy[d];
        if (o.worstSilentMs > s.worstSilentMs) {
            s.worstSilentMs = o.worstSilentMs;
            s.worstSilentSeed = o.worstSilentSeed;
        }
        if (o.worstMs > s.worstMs) {
            s.worstMs = o.worstMs;
            s.worstSeed = o.worstSeed;
        }
    }
}

std::string KX2SoakReport::table() const {
    std::string out;
    char line[320];
    for (int i = 0; i < int(SoakCall::kCount); ++i) {
        const Stats& s = mStats[i];
        const SoakCall call = SoakCall(i);
        const double budget = CallBudgetMs(call);
        // A kind that was never called still gets its line, with a mean of 0 instead of a division
        // by zero.
        const double mean = s.count ? s.sumMs / double(s.count) : 0;
        if (budget > 0) {
            // The three overBy columns follow the order of SoakDriverState; a new state would need
            // a column here, or the columns would no longer add up to the total.
            snprintf(line, sizeof(line),
                     "  %-8s calls %7" PRIu64 "  mean %8.3f ms  worst %9.3f ms (seed 0x%016" PRIx64
                     ")  over %g ms: %" PRIu64 " (driver answering %" PRIu64 ", slow %" PRIu64
                     ", silent %" PRIu64 ")  worst silent %.3f ms (seed 0x%016" PRIx64 ")\n",
                     CallName(call), s.count, mean, s.worstMs, s.worstSeed, budget, s.over,
                     s.overBy[0], s.overBy[1], s.overBy[2], s.worstSilentMs, s.worstSilentSeed);
        } else {
            snprintf(line, sizeof(line),
                     "  %-8s calls %7" PRIu64 "  mean %8.3f ms  worst %9.3f ms (seed 0x%016" PRIx64
                     ")  (no budget)\n",
                     CallName(call), s.count, mean, s.worstMs, s.worstSeed);
        }
        out += line;
    }
    return out;
}

}  // namespace kx2soak
