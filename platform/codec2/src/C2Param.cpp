// Allocation and copies of parameters of run-time size.
#include <C2Param.h>

#include <cstdlib>
#include <new>

void* C2Param::operator new(size_t size) noexcept {
    // Never less than the header, so that a failed size check elsewhere can
    // not make a parameter whose header lies outside its memory.
    return ::operator new(size < sizeof(C2Param) ? sizeof(C2Param) : size, std::nothrow);
}

void C2Param::operator delete(void* ptr) noexcept { ::operator delete(ptr); }

std::unique_ptr<C2Param> C2Param::Alloc(size_t size, uint32_t index) {
    if (size < sizeof(C2Param) || size > UINT32_MAX) return nullptr;
    void* mem = C2Param::operator new(size);
    if (mem == nullptr) return nullptr;
    std::memset(mem, 0, size);
    C2Param* param = ::new (mem) C2Param(uint32_t(size), index);
    return std::unique_ptr<C2Param>(param);
}

std::unique_ptr<C2Param> C2Param::Copy(const C2Param& param) {
    std::unique_ptr<C2Param> copy = Alloc(param.size(), param._mIndex);
    if (copy) std::memcpy(static_cast<void*>(copy.get()), &param, param.size());
    return copy;
}
