/*
 * Keeps a running frame count, rate and elapsed time on one stderr line, erased before each
 * redraw; a terminal check made once at construction mutes it all.
 */
#include "KX2CliProgress.h"

#include <unistd.h>

#include <cstdio>

namespace kx2 {
namespace cli {

KX2CliProgress::KX2CliProgress()
    : mOn(isatty(STDERR_FILENO) == 1), mStart(std::chrono::steady_clock::now()), mLast(mStart) {}

KX2CliProgress::~KX2CliProgress() { done(); }

void KX2CliProgress::update(uint64_t frames) {
    if (!mOn) return;
    const auto now = std::chrono::steady_clock::now();
    // With no line on screen the draw is immediate; otherwise 200 ms must have passed since the
    // last one.
    if (mShown && now - mLast < std::chrono::milliseconds(200)) return;
    mLast = now;
    const double s = std::chrono::duration<double>(now - mStart).count();
    fprintf(stderr, "\r\033[K%llu frames  %.1f fps  %.1f s",
            static_cast<unsigned long long>(frames), s > 0 ? double(frames) / s : 0.0, s);
    fflush(stderr);
    mShown = true;
}

void KX2CliProgress::done() {
    if (!mShown) return;
    fprintf(stderr, "\r\033[K");
    fflush(stderr);
    mShown = false;
}

}  // namespace cli
}  // namespace kx2
