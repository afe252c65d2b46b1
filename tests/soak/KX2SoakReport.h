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

class KX2SoakReport {
  public:
    void add(SoakCall call, double ms, uint64_t seed);
    void merge(const KX2SoakReport& other);

    // The worst time of a kind, and how many calls of it ran over budget.
    double worstMs(SoakCall call) const { return mStats[int(call)].worstMs; }
    uint64_t overBudget(SoakCall call) const { return mStats[int(call)].over; }
    uint64_t calls(SoakCall call) const { return mStats[int(call)].count; }

    // One line per kind: "  stop      n=812  worst 3.1 ms (0x1234...)  over 500 ms: 0".
    std::string table() const;

  private:
    struct Stats {
        uint64_t count = 0;
        double sumMs = 0;
        double worstMs = 0;
        uint64_t worstSeed = 0;
        uint64_t over = 0;
    };
    Stats mStats[int(SoakCall::kCount)];
};

}  // namespace kx2soak
