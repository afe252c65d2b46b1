// What every fuzz target sets up once, in LLVMFuzzerInitialize.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kx2 {
class KX2ComponentStore;
}

namespace kx2fuzz {

class KX2FuzzSetup {
  public:
    // The library's log lines stay off stderr (millions of inputs, most of
    // them refused with an error line) unless KX2_LOG_QUIET is set in the
    // environment: KX2_LOG_QUIET=0 shows them when replaying one input.
    static void QuietLogs();

    // The store, made once over the simulated driver, so that every
    // component has the capabilities its codec reports.
    static std::shared_ptr<kx2::KX2ComponentStore> StoreOnSimulatedDriver();

    // Every component name of the registry, in registry order.
    static std::vector<std::string> ComponentNames();
};

}  // namespace kx2fuzz
