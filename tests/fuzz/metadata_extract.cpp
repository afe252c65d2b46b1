// The metadata records of a decoded picture, as the driver writes them,
// through the metadata translator: extract on exactly the record bytes,
// then the infos found written back with flatten into a buffer of any size
// and read again.
//
// Input: u8 head (bits 0-1: count of wanted types, bit 2: a null wanted list
// when the count is 0), the wanted types (u32 each), u16 size of the flatten
// buffer (mod 1024), then the record bytes to the end of the input.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/v4l2/KX2V4L2MetadataTranslator.h"
#include "fuzz/KX2FuzzInput.h"
#include "fuzz/KX2FuzzParam.h"
#include "fuzz/KX2FuzzSetup.h"

using namespace kx2fuzz;

namespace {

kx2::KX2V4L2MetadataTranslator gTranslator;

void Extract(const std::vector<uint8_t>& bytes, const std::vector<C2Param::Type>* wanted,
             std::vector<std::shared_ptr<C2Info>>* infos) {
    if (bytes.empty()) {
        gTranslator.extract(nullptr, 0, wanted, infos, nullptr);
        return;
    }
    // Exactly the records' bytes on the heap.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    memcpy(exact.get(), bytes.data(), bytes.size());
    gTranslator.extract(exact.get(), uint32_t(bytes.size()), wanted, infos, nullptr);
    for (const auto& info : *infos) TouchParam(info.get());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KX2FuzzSetup::QuietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KX2FuzzInput in(data, size);
    const uint8_t head = in.u8();
    std::vector<C2Param::Type> wanted;
    for (uint8_t n = head & 3; n > 0; --n) wanted.push_back(C2Param::Type(in.u32()));
    const bool nullWanted = wanted.empty() && (head & 4);
    const uint32_t flattenSize = in.u16() % 1024;

    std::vector<std::shared_ptr<C2Info>> infos;
    Extract(in.rest(), nullWanted ? nullptr : &wanted, &infos);

    std::vector<uint8_t> flat(flattenSize);
    std::vector<C2Param::Type> unhandled;
    if (flattenSize) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[flattenSize]());
        gTranslator.flatten(exact.get(), flattenSize, infos, {}, &unhandled);
        memcpy(flat.data(), exact.get(), flattenSize);
    }
    std::vector<std::shared_ptr<C2Info>> again;
    Extract(flat, nullptr, &again);
    return 0;
}
