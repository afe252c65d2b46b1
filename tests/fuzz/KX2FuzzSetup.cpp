/*
 * Shared start-up steps for the fuzz targets: log echo, component store and component names.
 */
#include "fuzz/KX2FuzzSetup.h"

#include <cstdlib>

#include "component/KX2ComponentRegistry.h"
#include "component/KX2ComponentStore.h"
#include "kx2host/android_host.h"
#include "kx2sim/V4l2Sim.h"

namespace kx2fuzz {

void KX2FuzzSetup::QuietLogs() {
    // Only the variable's presence counts, not its value.
    if (!getenv("KX2_LOG_QUIET")) kx2host::SetLogEcho(false);
}

std::shared_ptr<kx2::KX2ComponentStore> KX2FuzzSetup::StoreOnSimulatedDriver() {
    // Installed first, so the store finds the simulated driver when it is made.
    kx2sim::Install();
    return kx2::KX2ComponentStore::Get();
}

std::vector<std::string> KX2FuzzSetup::ComponentNames() {
    std::vector<std::string> names;
    for (const auto& row : kx2::KX2ComponentRegistry::mMap) names.push_back(row.first);
    return names;
}

}  // namespace kx2fuzz
