// The works a soak client queues: a decoder's carry one access unit in a
// linear block (a synthetic one, or a real stream's), an encoder's one raw
// frame in a graphic block, as the simulated driver reads them.
#pragma once

#include <C2Work.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KX2SoakScenario.h"

namespace kx2soak {

class KX2SoakWorks {
  public:
    // The work of frame `index`; for `component` (its name picks the start
    // code before an AVC or HEVC access unit).
    static std::unique_ptr<C2Work> Make(uint64_t index, const SoakWork& work, bool encoder,
                                        const std::string& component);
    // A decoder work carrying `bytes` (a real stream's access unit).
    static std::unique_ptr<C2Work> MakeUnit(uint64_t index, const std::vector<uint8_t>& bytes,
                                            bool eos);

  private:
    static std::unique_ptr<C2Work> Empty(uint64_t index, uint32_t flags);
    static void AddLinear(C2Work& work, const std::vector<uint8_t>& bytes);
};

}  // namespace kx2soak
