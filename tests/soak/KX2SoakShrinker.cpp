/*
 * Reduces a failing scenario to fewer actions while each accepted removal is backed by a run that
 * failed. Shrink holds the surviving action indices in `kept`; `failing` turns a candidate into
 * the full-length mask the callback takes. The empty set is tried first, then chunk removal, then
 * single removal, all drawing on one run budget.
 */
#include "KX2SoakShrinker.h"

#include <algorithm>

namespace kx2soak {

std::vector<bool> KX2SoakShrinker::Shrink(size_t actions, const Fails& fails, size_t tries,
                                          size_t maxRuns) {
    size_t runs = 0;
    auto failing = [&](const std::vector<size_t>& kept) {
        std::vector<bool> keep(actions, false);
        for (size_t i : kept) keep[i] = true;
        // With the budget spent this returns false without a run, so an untested candidate is
        // never accepted.
        for (size_t t = 0; t < tries && runs < maxRuns; ++t) {
            ++runs;
            if (fails(keep)) return true;
        }
        return false;
    };
    std::vector<size_t> kept(actions);
    for (size_t i = 0; i < actions; ++i) kept[i] = i;

    if (failing({})) {
        kept.clear();
    } else {
        // Chunks first, halving them as long as no chunk can go.
        size_t parts = 2;
        while (kept.size() >= 2 && runs < maxRuns) {
            // Rounds up so the chunks cover everything: 5 kept in 2 parts gives chunks of 3 and 2.
            const size_t chunk = (kept.size() + parts - 1) / parts;
            bool reduced = false;
            for (size_t start = 0; start < kept.size() && runs < maxRuns; start += chunk) {
                std::vector<size_t> candidate(kept.begin(), kept.begin() + long(start));
                candidate.insert(candidate.end(),
                                 kept.begin() + long(std::min(kept.size(), start + chunk)),
                                 kept.end());
                if (failing(candidate)) {
                    kept = std::move(candidate);
                    parts = std::max<size_t>(parts - 1, 2);
                    reduced = true;
                    break;
                }
            }
            if (reduced) continue;
            if (chunk <= 1) break;
            // With no removals, 8 actions go through chunks of 4, 2 and 1.
            parts = std::min(parts * 2, kept.size());
        }
        // Then each action alone, once more.
        for (size_t k = 0; k < kept.size() && runs < maxRuns;) {
            std::vector<size_t> candidate = kept;
            candidate.erase(candidate.begin() + long(k));
            if (failing(candidate)) {
                kept = std::move(candidate);
            } else {
                // Advances only on failure to remove; after a removal the next action already sits
                // at `k`.
                ++k;
            }
        }
    }
    std::vector<bool> keep(actions, false);
    for (size_t i : kept) keep[i] = true;
    return keep;
}

}  // namespace kx2soak
