// The one seam between the V4L2 codec and the kernel: every open, close,
// ioctl and poll on the video device goes through the process-wide DeviceIo,
// and so does every CPU mapping the library makes of a buffer it shares with
// the device (the descriptors it hands over in the planes' reserved words).
// On a device it is libc; a host build can install a user-space driver in its
// place before the first codec opens the device.
//
// The interface stands alone, so a user-space driver implements it without
// the library's headers; the two functions below are the library's
// (codec/v4l2/KX2V4l2DeviceIo.cpp).
#pragma once

#include <poll.h>
#include <sys/mman.h>
#include <sys/types.h>

namespace kx2 {
namespace v4l2 {

class DeviceIo {
  public:
    virtual ~DeviceIo() = default;
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual int poll(struct pollfd* fds, nfds_t nfds, int timeoutMs) = 0;
    // libc's unless a driver wants to see them.
    virtual void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
        return ::mmap(addr, length, prot, flags, fd, offset);
    }
    virtual int munmap(void* addr, size_t length) { return ::munmap(addr, length); }
};

// The installed seam (libc unless something else was installed).
DeviceIo& GetDeviceIo();

// Installs `io` for the whole process; null restores libc. The caller keeps
// `io` alive while it is installed. Install before the first device is
// opened: descriptors opened through one seam must be closed through it.
// Exported by libkxcodec2.so, so that a host program that loads it can put a
// user-space driver in the one seam the library uses.
__attribute__((visibility("default"))) void SetDeviceIoForTesting(DeviceIo* io);

}  // namespace v4l2
}  // namespace kx2
