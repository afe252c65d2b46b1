// Bundle: the library's small key-value container. It carries the payload and
// the reply of every event and the numeric infos of a buffer.
//
// Scalars and strings are held by value; larger payloads are held as shared
// pointers to objects derived from Bundle::Storable, so that a receiver can
// take its own reference to them. A bundle has no lock: it is used by one
// thread at a time (filled before an event is posted, read by the handler
// after it ran).
//
// Every bundle of the library holds a handful of items (one payload, one
// status, a buffer's four infos), so the items live in the bundle itself and
// are found by comparing keys, which costs less than hashing them; a bundle
// that outgrows its place keeps the rest in a vector.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "runtime/KX2Types.h"

namespace kx2 {

class Bundle {
  public:
    // Base of every payload object stored in a bundle.
    class Storable {
      public:
        virtual ~Storable() {}
    };

    // A tagged value: a type code and an 8-byte value. Strings and shared
    // payloads are owned by the item through a pointer.
    class Item {
      public:
        enum Type : uint32_t {
            kNone = 0,  // only a default item has it
            kInt32 = 1,
            kUInt32 = 2,
            kInt64 = 3,
            kUInt64 = 4,
            kString = 5,
            kStorable = 6,
        };

        Item();
        Item(int value);
        Item(unsigned int value);
        Item(long value);
        Item(unsigned long value);
        // Holds the text of `value` up to its first NUL character.
        Item(const std::string& value);
        Item(const char* value);
        // Shares ownership with `value`.
        Item(std::shared_ptr<Storable> value);
        Item(const Item& other);
        Item(Item&& other) noexcept;
        Item& operator=(Item other) noexcept;
        ~Item();

        uint32_t type() const { return mType; }

        // Typed reads: the value when the item holds that type, otherwise the
        // type's zero (0, an empty string, an empty pointer). The string
        // reference lives as long as the item.
        int32_t i32() const { return mType == kInt32 ? mValue.i32 : 0; }
        uint32_t u32() const { return mType == kUInt32 ? mValue.u32 : 0; }
        int64_t i64() const { return mType == kInt64 ? mValue.i64 : 0; }
        uint64_t u64() const { return mType == kUInt64 ? mValue.u64 : 0; }
        const std::string& str() const;
        std::shared_ptr<Storable> storable() const;

      private:
        friend class Bundle;
        void swap(Item& other) noexcept;

        uint32_t mType;
        union Value {
            int32_t i32;
            uint32_t u32;
            int64_t i64;
            uint64_t u64;
            std::string* str;
        } mValue;
        // The payload of a kStorable item, held in place.
        std::shared_ptr<Storable> mObj;
    };

    Bundle();
    ~Bundle();
    Bundle(const Bundle& other);
    Bundle& operator=(const Bundle& other);

    // Stores `value` under `key`, replacing any item stored under it.
    // int and KX2Status are stored as int32, uint64_t as uint64, strings as
    // strings and shared pointers to Storable subclasses as shared payloads.
    template <typename T>
    KX2Status put(const std::string& key, T value) {
        return putItem(key.c_str(), key.size(), Item(std::move(value)));
    }
    template <typename T>
    KX2Status put(const char* key, T value) {
        return putItem(key, strlen(key), Item(std::move(value)));
    }

    // Hands out a shared reference to the payload stored under `key`.
    // KX2_BAD_VALUE for a null output, a non-payload item or a payload of
    // another class (the output is then left as it was); KX2_BAD_INDEX when
    // the key is absent. An empty stored pointer gives an empty output.
    template <typename T>
    KX2Status get(const std::string& key, std::shared_ptr<T>* out) const {
        return get(key.c_str(), out);
    }
    template <typename T>
    KX2Status get(const char* key, std::shared_ptr<T>* out) const {
        static_assert(std::is_base_of<Storable, T>::value, "get reads Storable payloads only");
        if (out == nullptr) return KX2_BAD_VALUE;
        const Item* item = find(key, strlen(key));
        if (!item) return KX2_BAD_INDEX;
        if (item->type() != Item::kStorable) return KX2_BAD_VALUE;
        if (!item->mObj) {
            out->reset();
            return KX2_OK;
        }
        // Payloads are read as the class they were stored as: that one is
        // told by its type alone, any other needs the cast.
        Storable* obj = item->mObj.get();
        T* typed = typeid(*obj) == typeid(T) ? static_cast<T*>(obj) : dynamic_cast<T*>(obj);
        if (!typed) return wrongPayloadType(key);
        *out = std::shared_ptr<T>(item->mObj, typed);
        return KX2_OK;
    }

    // The item stored under `key`, with its type code; a kNone item when the
    // key is absent. This is how scalar and string items are read.
    Item lookup(const std::string& key) const;
    Item lookup(const char* key) const;
    // The same, without a copy: null when the key is absent.
    const Item* find(const char* key) const { return find(key, strlen(key)); }

    // Copies into `dst` every item whose key `dst` does not hold yet; items
    // already in `dst` keep their values. Nothing happens for a null `dst`.
    void copyTo(Bundle* dst) const;

    size_t size() const { return mCount + mMore.size(); }

  private:
    // An item in place, under a key of at most kShortKey bytes held in the
    // entry; longer keys, and items beyond kInPlace, go to the vector.
    static constexpr size_t kInPlace = 4;
    static constexpr size_t kShortKey = 23;
    struct ShortEntry {
        uint8_t length = 0;
        char key[kShortKey];
        Item item;
    };
    struct Entry {
        std::string key;
        Item item;
    };

    ShortEntry& inPlace(size_t i) { return reinterpret_cast<ShortEntry*>(mInPlace)[i]; }
    const ShortEntry& inPlace(size_t i) const {
        return reinterpret_cast<const ShortEntry*>(mInPlace)[i];
    }
    void clear();
    template <typename F>
    void forEach(F&& fn) const {
        for (size_t i = 0; i < mCount; ++i) {
            const ShortEntry& e = inPlace(i);
            fn(e.key, size_t(e.length), e.item);
        }
        for (const Entry& e : mMore) fn(e.key.data(), e.key.size(), e.item);
    }
    KX2Status putItem(const char* key, size_t length, Item item);
    const Item* find(const char* key, size_t length) const;
    Item* find(const char* key, size_t length) {
        return const_cast<Item*>(static_cast<const Bundle*>(this)->find(key, length));
    }
    static KX2Status wrongPayloadType(const char* key);

    // The first items in place, the rest (rarely any) after them.
    size_t mCount = 0;
    // Raw room for the entries in place: only the first mCount are built, so
    // that making and destroying a bundle with one item costs one item.
    alignas(ShortEntry) unsigned char mInPlace[kInPlace * sizeof(ShortEntry)];
    std::vector<Entry> mMore;
};

}  // namespace kx2
