// Stores tagged values under byte-string keys, with the first short-keyed entries built by hand in
// raw storage inside the bundle and the rest in a vector. Writing goes through putItem(), which
// replaces or appends; reading goes through find(), which scans the raw entries and then the
// vector. An Item owns its string through a raw pointer, so its copy, move, swap and destructor
// must agree on who deletes it. mCount is the only record of which raw entries are alive.
#define LOG_TAG "KX2Bundle"

#include "runtime/KX2Bundle.h"

#include <new>
#include <utility>

#include "runtime/KX2Log.h"

namespace kx2 {

// Item ---------------------------------------------------------------------

Bundle::Item::Item() : mType(kNone) { mValue.u64 = 0; }

// The whole 8-byte value is cleared before the 4-byte member is set, so the upper bytes are
// defined when the union is copied or swapped as a unit.
Bundle::Item::Item(int value) : mType(kInt32) {
    mValue.u64 = 0;
    mValue.i32 = value;
}

Bundle::Item::Item(unsigned int value) : mType(kUInt32) {
    mValue.u64 = 0;
    mValue.u32 = value;
}

Bundle::Item::Item(long value) : mType(kInt64) { mValue.i64 = value; }

Bundle::Item::Item(unsigned long value) : mType(kUInt64) { mValue.u64 = value; }

// c_str() stops at the first NUL, so an embedded NUL ends the stored text.
Bundle::Item::Item(const std::string& value) : mType(kString) {
    mValue.str = new std::string(value.c_str());
}

Bundle::Item::Item(const char* value) : mType(kString) {
    mValue.str = new std::string(value ? value : "");
}

Bundle::Item::Item(std::shared_ptr<Storable> value) : mType(kStorable), mObj(std::move(value)) {
    mValue.u64 = 0;
}

// Strings are duplicated because each item deletes its own; copying the pointer would free it
// twice. A shared payload only gains a reference.
Bundle::Item::Item(const Item& other) : mType(other.mType), mObj(other.mObj) {
    if (other.mType == kString) {
        mValue.str = new std::string(other.mValue.str->c_str());
    } else {
        mValue = other.mValue;
    }
}

Bundle::Item::Item(Item&& other) noexcept
    : mType(other.mType), mValue(other.mValue), mObj(std::move(other.mObj)) {
    // The string pointer now belongs to the new item. Marking the source kNone keeps its
    // destructor from deleting it.
    other.mType = kNone;
    other.mValue.u64 = 0;
}

// The argument is already a copy or a moved-from value, so swapping is all that is left; the old
// content is freed when `other` goes out of scope. Self-assignment needs no check.
Bundle::Item& Bundle::Item::operator=(Item other) noexcept {
    swap(other);
    return *this;
}

Bundle::Item::~Item() {
    if (mType == kString) delete mValue.str;
}

void Bundle::Item::swap(Item& other) noexcept {
    std::swap(mType, other.mType);
    std::swap(mValue, other.mValue);
    mObj.swap(other.mObj);
}

const std::string& Bundle::Item::str() const {
    static const std::string kEmpty;
    return mType == kString ? *mValue.str : kEmpty;
}

std::shared_ptr<Bundle::Storable> Bundle::Item::storable() const {
    return mType == kStorable ? mObj : std::shared_ptr<Storable>();
}

// Bundle -------------------------------------------------------------------

Bundle::Bundle() = default;

Bundle::~Bundle() { clear(); }

void Bundle::clear() {
    // The entries were made by placement new in a byte array, so nothing destroys them unless it
    // is done here. Resetting mCount then keeps them from being destroyed twice.
    for (size_t i = 0; i < mCount; ++i) inPlace(i).~ShortEntry();
    mCount = 0;
    mMore.clear();
}

Bundle::Bundle(const Bundle& other) { *this = other; }

Bundle& Bundle::operator=(const Bundle& other) {
    // Without this check clear() would destroy the very items about to be copied.
    if (this == &other) return *this;
    clear();
    other.forEach(
        [this](const char* key, size_t length, const Item& item) { putItem(key, length, item); });
    return *this;
}

const Bundle::Item* Bundle::find(const char* key, size_t length) const {
    // A short key may still be in the vector, once the in-place room was full when it was added,
    // so a miss here goes on to mMore. With four short keys held, a fifth lands there.
    if (length <= kShortKey) {
        for (size_t i = 0; i < mCount; ++i) {
            const ShortEntry& e = inPlace(i);
            if (e.length == length && memcmp(e.key, key, length) == 0) return &e.item;
        }
    }
    for (const Entry& e : mMore) {
        if (e.key.size() == length && memcmp(e.key.data(), key, length) == 0) return &e.item;
    }
    return nullptr;
}

KX2Status Bundle::putItem(const char* key, size_t length, Item item) {
    if (Item* held = find(key, length)) {
        // Replaced: the old item goes with the temporary.
        held->swap(item);
        return KX2_OK;
    }
    // Both limits must hold: a 24-byte key goes to the vector even when the bundle is empty. A
    // 23-byte key fills the array with no terminator, so readers must use the stored length.
    if (length <= kShortKey && mCount < kInPlace) {
        ShortEntry& e = *new (mInPlace + mCount * sizeof(ShortEntry)) ShortEntry();
        ++mCount;
        e.length = uint8_t(length);
        memcpy(e.key, key, length);
        e.item.swap(item);
    } else {
        mMore.push_back(Entry{std::string(key, length), std::move(item)});
    }
    return KX2_OK;
}

KX2Status Bundle::wrongPayloadType(const char* key) {
    KX2_LOGE("get: payload under %s is not of the requested type", key);
    return KX2_BAD_VALUE;
}

Bundle::Item Bundle::lookup(const std::string& key) const {
    const Item* item = find(key.c_str(), key.size());
    return item ? *item : Item();
}

Bundle::Item Bundle::lookup(const char* key) const {
    const Item* item = find(key, strlen(key));
    return item ? *item : Item();
}

void Bundle::copyTo(Bundle* dst) const {
    if (dst == nullptr || dst == this) return;
    forEach([dst](const char* key, size_t length, const Item& item) {
        if (!dst->find(key, length)) dst->putItem(key, length, item);
    });
}

}  // namespace kx2
