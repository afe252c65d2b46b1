// Shrinks a failing action list: the smallest subset of a scenario's
// actions (in their order) that still fails, found by removing chunks of
// them and then single ones (delta debugging). A candidate counts as failing
// if any of its tries fails: a fault that hangs on timing may need more than
// one run to show.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace kx2soak {

class KX2SoakShrinker {
  public:
    using Fails = std::function<bool(const std::vector<bool>& keep)>;

    // `fails` runs the scenario with the actions `keep` marks; at most
    // `maxRuns` runs are made in all.
    static std::vector<bool> Shrink(size_t actions, const Fails& fails, size_t tries,
                                    size_t maxRuns);
};

}  // namespace kx2soak
