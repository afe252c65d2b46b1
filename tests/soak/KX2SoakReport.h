// The soak's figures: how long each kind of synchronous client call took
// (worst, with the scenario it came from, and how many ran over the Codec2
// budget), how many scenarios ran and failed.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kx2soak {

enum class SoakCall : uint8_t {
    kStart,
    kStop,
    kReset,
    kRelease,
    kFlush,
    kConfig,
    kQuery,
    kQueue,
    kDrain,
    kDestroy,
    kCount,
};

const char* CallName(SoakCall call);
// The Codec2 budget of a call in ms (0: none).
double CallBudgetMs(SoakCall call);

// How the driver was answering while a call ran.
enum class SoakDriverState : uint8_t {
    kAnswering,
    kSlow,    // every call of some request answers late
    kSilent,  // it answers nothing
    kCount,
};

class KX2SoakReport {
  public:
    void add(SoakCall call, double ms, uint64_t seed,
             SoakDriverState driver = SoakDriverState::kAnswering);
    void merge(const KX2SoakReport& other);

    // The worst time of a kind, and how many calls of it ran over budget.
    double worstMs(SoakCall call) const { return mStats[int(call)].worstMs; }
    uint64_t overBudget(SoakCall call) const { return mStats[int(call)].over; }
    uint64_t calls(SoakCall call) const { return mStats[int(call)].count; }

    // One line per kind: its calls, mean and worst time (with the scenario
    // the worst came from), and how many ran over budget, by how the driver
    // answered; then the worst time with a driver that did not answer.
    std::string table() const;

  private:
    struct Stats {
        uint64_t count = 0;
        double sumMs = 0;
        double worstMs = 0;
        uint64_t worstSeed = 0;
        uint64_t over = 0;
        uint64_t overBy[int(SoakDriverState::kCount)] = {};
        double worstSilentMs = 0;
        uint64_t worstSilentSeed = 0;
    };
    Stats mStats[int(SoakCall::kCount)];
};

}  // namespace kx2soak
