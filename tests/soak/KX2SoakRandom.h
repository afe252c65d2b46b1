// The soak's random numbers: a small generator of its own (splitmix64), so
// that a seed draws the same scenario with any standard library and on any
// machine.
#pragma once

#include <cstdint>
#include <vector>

namespace kx2soak {

class KX2SoakRandom {
  public:
    explicit KX2SoakRandom(uint64_t seed) : mState(seed) {}

    uint64_t next() {
        uint64_t z = (mState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    uint32_t range(uint32_t lo, uint32_t hi) {
        if (hi <= lo) return lo;
        return lo + static_cast<uint32_t>(next() % (uint64_t(hi) - lo + 1));
    }
    // True with probability `percent` / 100.
    bool chance(uint32_t percent) { return range(1, 100) <= percent; }
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[range(0, static_cast<uint32_t>(items.size() - 1))];
    }
    // An index into `weights`, drawn in proportion to them.
    size_t weighted(const std::vector<uint32_t>& weights) {
        uint64_t total = 0;
        for (uint32_t w : weights) total += w;
        uint64_t at = total ? next() % total : 0;
        for (size_t i = 0; i < weights.size(); ++i) {
            if (at < weights[i]) return i;
            at -= weights[i];
        }
        return weights.empty() ? 0 : weights.size() - 1;
    }

    // The seed of scenario `n` of a run seeded with `base`.
    static uint64_t ScenarioSeed(uint64_t base, uint64_t n) {
        KX2SoakRandom r(base ^ (n * 0xD1B54A32D192ED03ull));
        return r.next();
    }

  private:
    uint64_t mState;
};

}  // namespace kx2soak
