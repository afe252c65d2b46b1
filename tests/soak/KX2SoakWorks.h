// The works a soak client queues: a decoder's carry one synthetic access
// unit in a linear block, an encoder's one raw frame in a graphic block, as
// the simulated driver reads them.
#pragma once

#include <C2Work.h>

#include <cstdint>
#include <memory>
#include <string>

#include "KX2SoakScenario.h"

namespace kx2soak {

class KX2SoakWorks {
  public:
    // The work of frame `index`; for `component` (its name picks the start
    // code before an AVC or HEVC access unit).
    static std::unique_ptr<C2Work> Make(uint64_t index, const SoakWork& work, bool encoder,
                                        const std::string& component);
};

}  // namespace kx2soak
