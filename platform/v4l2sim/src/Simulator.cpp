// The simulator's seam: which descriptors are sessions, and poll over them.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>

#include "kx2sim/V4l2Sim.h"

namespace kx2sim {

namespace {
// Milliseconds left until the deadline, cut down to whole ones and never below 0. The clamp
// matters because ::poll takes a negative timeout as "wait forever". With 0.9 ms left the result
// is 0, which poll() treats as expired.
int Ms(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}
}  // namespace

Simulator& Simulator::Get() {
    static Simulator* sSim = new Simulator();  // lives as long as the process
    return *sSim;
}

// The counter goes up before the call, so a mapping that fails is counted too.
void* Simulator::mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    mMappings.fetch_add(1);
    return ::mmap(addr, length, prot, flags, fd, offset);
}

int Simulator::munmap(void* addr, size_t length) {
    mUnmappings.fetch_add(1);
    return ::munmap(addr, length);
}

void Simulator::setKnobs(Node node, const Knobs& knobs) {
    std::lock_guard<std::mutex> lock(mLock);
    mKnobs[static_cast<int>(node)] = knobs;
}

Knobs Simulator::knobs(Node node) const {
    std::lock_guard<std::mutex> lock(mLock);
    return mKnobs[static_cast<int>(node)];
}

// The callback runs with mLock held, so the read-modify-write is atomic to other threads. It must
// not call back into a method that takes mLock: the mutex is not recursive.
void Simulator::updateKnobs(Node node, const std::function<void(Knobs&)>& change) {
    std::lock_guard<std::mutex> lock(mLock);
    change(mKnobs[static_cast<int>(node)]);
}

// Counts only sessions of this node, in the order they were opened, closed ones included, since
// mAll keeps them until reset(). After opening decoder, encoder, decoder, index 1 for the decoder
// is the third session.
std::shared_ptr<Session> Simulator::session(Node node, size_t n) const {
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& s : mAll) {
        if (s->node() != node) continue;
        if (n-- == 0) return s;
    }
    return nullptr;
}

std::shared_ptr<Session> Simulator::lastSession(Node node) const {
    std::lock_guard<std::mutex> lock(mLock);
    for (auto it = mAll.rbegin(); it != mAll.rend(); ++it) {
        if ((*it)->node() == node) return *it;
    }
    return nullptr;
}

std::vector<std::shared_ptr<Session>> Simulator::sessions() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mAll;
}

size_t Simulator::openSessions() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mOpen.size();
}

uint32_t Simulator::stalls() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mStalls;
}

void Simulator::noteStall() {
    std::lock_guard<std::mutex> lock(mLock);
    ++mStalls;
}

// The open sessions are swapped out under the lock but closed after it is released, as in close(),
// so no session code runs with mLock held. The mapping counters keep their totals.
void Simulator::reset() {
    std::map<int, std::shared_ptr<Session>> open;
    {
        std::lock_guard<std::mutex> lock(mLock);
        open.swap(mOpen);
        mAll.clear();
        mKnobs[0] = Knobs();
        mKnobs[1] = Knobs();
        mStalls = 0;
    }
    for (auto& entry : open) entry.second->close();
}

// Returns shared ownership, so the caller can go on using the session after the lock is dropped,
// even if another thread closes the descriptor meanwhile.
std::shared_ptr<Session> Simulator::find(int fd) const {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mOpen.find(fd);
    return it == mOpen.end() ? nullptr : it->second;
}

int Simulator::open(const char* path, int flags) {
    Node node;
    if (path && strcmp(path, kDecoderNode) == 0) {
        node = Node::kDecoder;
    } else if (path && strcmp(path, kEncoderNode) == 0) {
        node = Node::kEncoder;
    } else {
        return ::open(path, flags);
    }
    std::lock_guard<std::mutex> lock(mLock);
    const Knobs& knobs = mKnobs[static_cast<int>(node)];
    if (knobs.failOpen) {
        errno = ENOENT;
        return -1;
    }
    // An eventfd gives the session a number the kernel has reserved, so it cannot collide with a
    // real open file. It is always non-blocking itself; the caller's O_NONBLOCK goes to the
    // session separately.
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return -1;
    std::shared_ptr<Session> session(new Session(this, node, fd, (flags & O_NONBLOCK) != 0, knobs));
    mOpen[fd] = session;
    mAll.push_back(session);
    return fd;
}

int Simulator::close(int fd) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mOpen.find(fd);
        if (it == mOpen.end()) return ::close(fd);
        session = it->second;
        // Removed before the descriptor is closed: the number may be reused.
        mOpen.erase(it);
    }
    session->close();
    return 0;
}

int Simulator::ioctl(int fd, unsigned long request, void* arg) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    std::shared_ptr<Session> session = find(fd);
    if (!session) return ::ioctl(fd, request, arg);
    return session->ioctl(request, arg);
}

// Sessions are looked up once and held until return, so a concurrent close cannot free them
// mid-wait. As with ::poll, the result is the number of entries with non-zero revents.
int Simulator::poll(struct pollfd* fds, nfds_t nfds, int timeoutMs) {
    std::vector<std::shared_ptr<Session>> sessions(nfds);
    bool anySession = false;
    for (nfds_t i = 0; i < nfds; ++i) {
        if (fds[i].fd >= 0) sessions[i] = find(fds[i].fd);
        anySession = anySession || sessions[i] != nullptr;
    }
    if (!anySession) return ::poll(fds, nfds, timeoutMs);

    // Level-triggered readiness of the sessions; never POLLERR or POLLHUP.
    auto sessionReady = [&](nfds_t i) -> short {
        return static_cast<short>(sessions[i]->readiness() & fds[i].events);
    };
    // With a negative timeout this deadline is already past, but it is not consulted: the wait is
    // then -1 and the expiry test is skipped.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // A working copy with matching indexes, so the caller's fd and events fields stay untouched.
    std::vector<struct pollfd> real(fds, fds + nfds);
    for (;;) {
        int ready = 0;
        for (nfds_t i = 0; i < nfds; ++i) {
            if (!sessions[i]) continue;
            fds[i].revents = sessionReady(i);
            if (fds[i].revents) ++ready;
        }
        if (ready > 0) {
            // Others are only sampled.
            for (nfds_t i = 0; i < nfds; ++i) {
                // ::poll ignores entries with a negative fd, which leaves only the ordinary
                // descriptors to sample, with a zero timeout.
                if (sessions[i])
                    real[i].fd = -1;
                else
                    real[i].fd = fds[i].fd;
                real[i].revents = 0;
            }
            int others = ::poll(real.data(), nfds, 0);
            if (others > 0) {
                for (nfds_t i = 0; i < nfds; ++i) {
                    if (sessions[i]) continue;
                    fds[i].revents = real[i].revents;
                    if (real[i].revents) ++ready;
                }
            } else {
                // Also taken when the sampling call fails: the ready sessions are still reported
                // and the other entries read as idle.
                for (nfds_t i = 0; i < nfds; ++i) {
                    if (!sessions[i]) fds[i].revents = 0;
                }
            }
            return ready;
        }
        for (nfds_t i = 0; i < nfds; ++i) {
            if (sessions[i]) {
                real[i].fd = sessions[i]->wakeFd();
                real[i].events = POLLIN;
            } else {
                real[i].fd = fds[i].fd;
                real[i].events = fds[i].events;
            }
            real[i].revents = 0;
        }
        // Recomputed on each pass so that wake-ups don't stretch the timeout: with 100 ms asked
        // and a stale wake after 30, the next wait is about 70.
        int wait = timeoutMs < 0 ? -1 : Ms(deadline);
        int r = ::poll(real.data(), nfds, wait);
        if (r < 0) return r;
        int others = 0;
        for (nfds_t i = 0; i < nfds; ++i) {
            if (sessions[i]) {
                // Drain first, then read readiness. In the opposite order, a wake arriving between
                // the two steps would be swallowed and the next wait could sleep through it.
                if (real[i].revents & POLLIN) sessions[i]->drainWake();
                fds[i].revents = sessionReady(i);
                // Ready sessions count here as well as ordinary descriptors, so the sum can be
                // returned directly.
                if (fds[i].revents) ++others;
            } else {
                fds[i].revents = real[i].revents;
                if (fds[i].revents) ++others;
            }
        }
        if (others > 0) return others;
        if (r == 0 || (timeoutMs >= 0 && Ms(deadline) == 0)) return 0;
        // A stale wake-up: the session's queues were already drained.
    }
}

}  // namespace kx2sim
