// The store as the client sees it: its components' traits, the choice of a
// decoder for a stream's media type, and the list and info printouts.
#pragma once

#include <C2Component.h>

#include <memory>
#include <string>
#include <vector>

namespace kx2 {

class KX2ComponentStore;

namespace cli {

class KX2CliCatalog {
  public:
    // The process's store (the simulated driver must be installed first);
    // false when there is none.
    bool open();

    const std::shared_ptr<KX2ComponentStore>& store() const { return mStore; }
    // The traits of a component by name, or null.
    const C2Component::Traits* find(const std::string& name) const;
    // The decoder the client picks for a media type: a non-secure one,
    // preferring the Codec2 names; null when none decodes it.
    const C2Component::Traits* decoderFor(const std::string& mediaType) const;
    // Secure components keep their pictures from the CPU.
    static bool IsSecure(const std::string& name);

    // Print to stdout; the exit status.
    int printList() const;
    int printInfo(const std::string& name) const;

  private:
    std::shared_ptr<KX2ComponentStore> mStore;
    std::vector<std::shared_ptr<const C2Component::Traits>> mTraits;
};

}  // namespace cli
}  // namespace kx2
