// Runs one soak scenario as a Codec2 client would: a component made by the
// store, the simulated driver set up as the scenario says, the client's
// actions in order (every synchronous call timed), then a last stop or
// reset, release and destruction. It then checks the ledger, that each call
// answered what the component's state allows and the component ended in
// the state its calls imply, that every work was back once the last stop or
// reset returned, and that nothing the scenario opened (sessions,
// descriptors, buffer mappings, threads) is left once the component is gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KX2SoakReport.h"
#include "KX2SoakScenario.h"

namespace kx2soak {

class KX2SoakRunner {
  public:
    struct Outcome {
        std::vector<std::string> failures;
        KX2SoakReport report;
        bool ok() const { return failures.empty(); }
    };

    // `keep` (when given) selects the actions that run.
    Outcome run(const KX2SoakScenario& scenario, const std::vector<bool>* keep = nullptr);

    // How long a synchronous call may take before the soak gives up on the
    // process (a call that never returns cannot be recovered).
    static constexpr uint32_t kHangMs = 30000;
};

}  // namespace kx2soak
