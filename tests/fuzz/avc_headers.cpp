// The AVC header scanner on arbitrary bytes (the whole input is the stream).
#include "fuzz/KX2FuzzHeaderScan.h"
#include "fuzz/KX2FuzzSetup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kx2fuzz::KX2FuzzSetup::QuietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx2fuzz::KX2FuzzHeaderScan::Run<kx2::KX2AVCStreamParser>(data, size);
    return 0;
}
