// The client's listener: keeps the works a component hands back, and the
// errors it reports, for the client's own thread to take. Its callbacks run
// on the component's thread and never block on the client.
#pragma once

#include <C2Component.h>
#include <C2Work.h>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace kx2 {
namespace cli {

class KX2CliListener : public C2Component::Listener {
  public:
    void onWorkDone_nb(std::weak_ptr<C2Component> component,
                       std::list<std::unique_ptr<C2Work>> works) override;
    void onTripped_nb(std::weak_ptr<C2Component> component,
                      std::vector<std::shared_ptr<C2SettingResult>> results) override;
    void onError_nb(std::weak_ptr<C2Component> component, uint32_t code) override;

    // Waits up to `timeoutMs` for works or an error; moves the works that came
    // back into `out` (none on a time-out) and returns whether anything came.
    bool take(std::list<std::unique_ptr<C2Work>>* out, uint32_t timeoutMs);
    // Errors reported so far (onError_nb codes; tripping reports C2_CORRUPTED).
    std::vector<uint32_t> errors();

  private:
    std::mutex mLock;
    std::condition_variable mCond;
    std::list<std::unique_ptr<C2Work>> mWorks;
    std::vector<uint32_t> mErrors;
    size_t mErrorsTaken = 0;
};

}  // namespace cli
}  // namespace kx2
