// A vector of trivially copyable elements that keeps its first N elements
// inside the object: the values that travel on every work (one number per
// property, a handful of entries per buffer) never reach the allocator.
// Beyond N elements it moves them to the heap, as std::vector would.
//
// Only what the library uses of std::vector is offered. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace kx2 {

template <typename T, size_t N>
class KX2InlineVector {
    static_assert(std::is_trivially_copyable<T>::value, "elements are copied as bytes");
    static_assert(N > 0, "at least one element in place");

  public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    KX2InlineVector() = default;
    KX2InlineVector(std::initializer_list<T> items) {
        for (const T& item : items) push_back(item);
    }
    KX2InlineVector(const KX2InlineVector& other) { assign(other.data(), other.mSize); }
    KX2InlineVector(KX2InlineVector&& other) noexcept { take(std::move(other)); }
    KX2InlineVector& operator=(const KX2InlineVector& other) {
        if (this != &other) {
            mSize = 0;
            assign(other.data(), other.mSize);
        }
        return *this;
    }
    KX2InlineVector& operator=(KX2InlineVector&& other) noexcept {
        if (this != &other) {
            mHeap.reset();
            mCapacity = N;
            take(std::move(other));
        }
        return *this;
    }

    size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    size_t capacity() const { return mCapacity; }

    T* data() { return mHeap ? mHeap.get() : inlineData(); }
    const T* data() const { return mHeap ? mHeap.get() : inlineData(); }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }
    // Checked: an index past the end stops the process, as an uncaught
    // std::vector::at would.
    T& at(size_t i) {
        if (i >= mSize) std::abort();
        return data()[i];
    }
    const T& at(size_t i) const {
        if (i >= mSize) std::abort();
        return data()[i];
    }
    T& front() { return data()[0]; }
    const T& front() const { return data()[0]; }
    T& back() { return data()[mSize - 1]; }
    const T& back() const { return data()[mSize - 1]; }
    iterator begin() { return data(); }
    iterator end() { return data() + mSize; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + mSize; }

    void push_back(const T& item) {
        if (mSize == mCapacity) {
            // `item` may live inside this vector: copy it before growing.
            const T copy = item;
            grow(mCapacity * 2);
            new (data() + mSize) T(copy);
        } else {
            new (data() + mSize) T(item);
        }
        ++mSize;
    }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        push_back(T(std::forward<Args>(args)...));
        return back();
    }
    // Inserts before `pos`, moving the elements after it up.
    iterator insert(const_iterator pos, const T& item) {
        const size_t at = size_t(pos - begin());
        push_back(item);
        T* d = data();
        if (at + 1 < mSize) {
            const T copy = d[mSize - 1];
            std::memmove(static_cast<void*>(d + at + 1), d + at, (mSize - 1 - at) * sizeof(T));
            d[at] = copy;
        }
        return d + at;
    }
    // Removes the element at `pos`, moving the elements after it down.
    iterator erase(const_iterator pos) {
        const size_t at = size_t(pos - begin());
        T* d = data();
        std::memmove(static_cast<void*>(d + at), d + at + 1, (mSize - 1 - at) * sizeof(T));
        --mSize;
        return d + at;
    }
    void pop_back() { --mSize; }
    void clear() { mSize = 0; }
    void reserve(size_t n) {
        if (n > mCapacity) grow(n);
    }

  private:
    T* inlineData() { return reinterpret_cast<T*>(mInline); }
    const T* inlineData() const { return reinterpret_cast<const T*>(mInline); }

    void grow(size_t capacity) {
        T* heap = static_cast<T*>(::operator new[](capacity * sizeof(T)));
        if (mSize) std::memcpy(static_cast<void*>(heap), data(), mSize * sizeof(T));
        mHeap.reset(heap);
        mCapacity = capacity;
    }
    void assign(const T* items, size_t n) {
        reserve(n);
        if (n) std::memcpy(static_cast<void*>(data()), items, n * sizeof(T));
        mSize = n;
    }
    void take(KX2InlineVector&& other) {
        if (other.mHeap) {
            mHeap = std::move(other.mHeap);
            mCapacity = other.mCapacity;
            mSize = other.mSize;
        } else {
            assign(other.inlineData(), other.mSize);
        }
        other.mSize = 0;
        other.mCapacity = N;
    }

    // The heap block is raw storage: released with the operator it came from.
    struct RawDelete {
        void operator()(T* p) const { ::operator delete[](static_cast<void*>(p)); }
    };

    size_t mSize = 0;
    size_t mCapacity = N;
    std::unique_ptr<T[], RawDelete> mHeap;
    alignas(T) unsigned char mInline[N * sizeof(T)];
};

// The same for elements that own something (shared pointers): the first N
// live in the object, default-built; once more are added, all of them move
// to a std::vector.
template <typename T, size_t N>
class KX2SmallVector {
    static_assert(N > 0, "at least one element in place");

  public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    size_t size() const { return mOnHeap ? mHeap.size() : mSize; }
    bool empty() const { return size() == 0; }

    T* data() { return mOnHeap ? mHeap.data() : mInPlace; }
    const T* data() const { return mOnHeap ? mHeap.data() : mInPlace; }
    iterator begin() { return data(); }
    iterator end() { return data() + size(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }

    void push_back(T item) {
        if (!mOnHeap && mSize < N) {
            mInPlace[mSize++] = std::move(item);
            return;
        }
        if (!mOnHeap) {
            mHeap.reserve(2 * N);
            for (size_t i = 0; i < mSize; ++i) mHeap.push_back(std::move(mInPlace[i]));
            for (size_t i = 0; i < mSize; ++i) mInPlace[i] = T();
            mSize = 0;
            mOnHeap = true;
        }
        mHeap.push_back(std::move(item));
    }
    void clear() {
        for (size_t i = 0; i < mSize; ++i) mInPlace[i] = T();
        mSize = 0;
        mHeap.clear();
        mOnHeap = false;
    }

  private:
    T mInPlace[N] = {};
    size_t mSize = 0;
    bool mOnHeap = false;
    std::vector<T> mHeap;
};

}  // namespace kx2
