// One line on a terminal, rewritten in place as frames go by: frames,
// frames per second and the time so far. Silent when stderr is no terminal.
#pragma once

#include <chrono>
#include <cstdint>

namespace kx2 {
namespace cli {

class KX2CliProgress {
  public:
    KX2CliProgress();
    ~KX2CliProgress();
    void update(uint64_t frames);
    // Clears the line before the summary.
    void done();

  private:
    bool mOn;
    bool mShown = false;
    std::chrono::steady_clock::time_point mStart;
    std::chrono::steady_clock::time_point mLast;
};

}  // namespace cli
}  // namespace kx2
