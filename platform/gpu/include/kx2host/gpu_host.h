// Test hooks of the host stand-ins for libGBL2.so and libbralix_utils.so.
// Nothing on a device has these; the library never includes this header.
// Tests that use them link the stand-ins, so the library's dlopen by name
// finds the same, already loaded objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx2host {

struct GpuCall {
    std::string name;             // entry point, e.g. "gblCreateSurface"
    std::vector<uint64_t> args;   // scalar arguments in order (pointers as addresses)
    std::vector<uint8_t> record;  // bytes of the record argument, when there is one
    int result;
};

// libGBL2.so: every entry-point call since the last reset, in order.
std::vector<GpuCall> GblCalls();
// Names of the calls only, in order.
std::vector<std::string> GblCallNames();
// Makes the next `times` calls of `name` that come after `skip` further calls
// of it fail with `status` (without doing anything).
void GblFailCall(const std::string& name, int status, int skip = 0, int times = 1);
// Clears the recorded calls and the armed failures; surfaces and mappings stay.
void GblResetCalls();
// Live surfaces and GPU mappings (a test can check that nothing leaks).
size_t GblLiveSurfaces();
size_t GblLiveMappings();

}  // namespace kx2host

// The same counts under C names, for a test that does not link the stand-in
// and looks them up in the copy the library opened by name.
extern "C" size_t kx2hostGblLiveSurfaces();
extern "C" size_t kx2hostGblLiveMappings();

namespace kx2host {

// libbralix_utils.so: the same for its one entry point.
std::vector<GpuCall> BralixCalls();
void BralixFailCall(const std::string& name, int status, int skip = 0, int times = 1);
void BralixResetCalls();

}  // namespace kx2host
