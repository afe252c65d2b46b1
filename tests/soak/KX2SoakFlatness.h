// Long runs stay flat: cycles of create, start, a few works, stop, release
// and destroy, per kind of component, with what the process holds sampled
// after each cycle. Descriptors, buffer mappings and threads must come back
// to their count after the first cycle every time; all mappings and
// resident memory and the heap in use may move with the allocator, but must
// not keep growing (checked against the state once the run has warmed up,
// with a margin).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KX2SoakResources.h"

namespace kx2soak {

class KX2SoakFlatness {
  public:
    struct KindResult {
        std::string component;
        uint32_t cycles = 0;
        KX2SoakResources first;  // after the first cycle
        KX2SoakResources warm;   // after a tenth of the cycles
        KX2SoakResources last;
        // Resident memory, the median over the cycles from a tenth to three
        // tenths of the run, and over its last fifth.
        uint64_t warmResidentKb = 0;
        uint64_t lastResidentKb = 0;
        // The same for the heap in use.
        uint64_t warmHeapKb = 0;
        uint64_t lastHeapKb = 0;
        KX2SoakResources worst;  // the highest count of each, over all cycles
        double worstCycleMs = 0;
        std::vector<std::string> failures;
    };

    // Runs `cycles` cycles for each of `components`.
    static std::vector<KindResult> Run(const std::vector<std::string>& components, uint32_t cycles);

    // Margins: mappings may exceed the warm count by this many, resident
    // memory its warm median by this much or a twentieth, the larger (the
    // allocator and a sanitizer's quarantine move it from cycle to cycle),
    // the heap in use its warm median by this much or a twentieth. Under a
    // sanitizer resident memory is reported but not judged: the runtime's
    // own state for each thread that ended keeps it growing for a long
    // while (to some 420 MB under ASan) while the heap in use stays flat.
    static constexpr size_t kMappingMargin = 64;
    static constexpr uint64_t kResidentMarginKb = 16 * 1024;
    static constexpr uint64_t kHeapMarginKb = 1024;
};

}  // namespace kx2soak
