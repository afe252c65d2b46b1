/*
 * Sends device calls to libc by default, through an atomic pointer that SetDeviceIoForTesting can
 * redirect. GetDeviceIo loads the pointer on each call.
 */
#include "driver/KX2V4l2DeviceIo.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

namespace kx2 {
namespace v4l2 {

namespace {

class LibcDeviceIo : public DeviceIo {
  public:
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override {
        return ::ioctl(fd, request, arg);
    }
    int poll(struct pollfd* fds, nfds_t nfds, int timeoutMs) override {
        return ::poll(fds, nfds, timeoutMs);
    }
};

LibcDeviceIo gLibcDeviceIo;
std::atomic<DeviceIo*> gDeviceIo{&gLibcDeviceIo};

}  // namespace

DeviceIo& GetDeviceIo() { return *gDeviceIo.load(std::memory_order_acquire); }

void SetDeviceIoForTesting(DeviceIo* io) {
    // Null restores the libc object, so GetDeviceIo has something to dereference. The given object
    // is not owned and must outlive its use.
    gDeviceIo.store(io ? io : &gLibcDeviceIo, std::memory_order_release);
}

}  // namespace v4l2
}  // namespace kx2
