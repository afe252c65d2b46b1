#define LOG_TAG "KX2Bundle"

#include "runtime/KX2Bundle.h"

#include <utility>

#include "runtime/KX2Log.h"

namespace kx2 {

// Item ---------------------------------------------------------------------

Bundle::Item::Item() : mType(kNone) { mValue.u64 = 0; }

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

Bundle::Item::Item(std::shared_ptr<Storable> value) : mType(kStorable) {
    mValue.obj = new std::shared_ptr<Storable>(std::move(value));
}

Bundle::Item::Item(const Item& other) : mType(other.mType) {
    switch (other.mType) {
        case kString:
            mValue.str = new std::string(other.mValue.str->c_str());
            break;
        case kStorable:
            mValue.obj = new std::shared_ptr<Storable>(*other.mValue.obj);
            break;
        default:
            mValue = other.mValue;
            break;
    }
}

Bundle::Item::Item(Item&& other) noexcept : mType(other.mType), mValue(other.mValue) {
    other.mType = kNone;
    other.mValue.u64 = 0;
}

Bundle::Item& Bundle::Item::operator=(Item other) noexcept {
    swap(other);
    return *this;
}

Bundle::Item::~Item() {
    if (mType == kString) {
        delete mValue.str;
    } else if (mType == kStorable) {
        delete mValue.obj;
    }
}

void Bundle::Item::swap(Item& other) noexcept {
    std::swap(mType, other.mType);
    std::swap(mValue, other.mValue);
}

const std::string& Bundle::Item::str() const {
    static const std::string kEmpty;
    return mType == kString ? *mValue.str : kEmpty;
}

std::shared_ptr<Bundle::Storable> Bundle::Item::storable() const {
    return mType == kStorable ? *mValue.obj : std::shared_ptr<Storable>();
}

// Bundle -------------------------------------------------------------------

Bundle::Bundle() { mMap.max_load_factor(1.0f); }

Bundle::~Bundle() = default;

Bundle::Bundle(const Bundle& other) : mMap(other.mMap) { mMap.max_load_factor(1.0f); }

Bundle& Bundle::operator=(const Bundle& other) {
    if (this != &other) mMap = other.mMap;
    return *this;
}

KX2Status Bundle::putItem(const std::string& key, Item item) {
    mMap.erase(key);
    auto inserted = mMap.emplace(key, std::move(item));
    if (!inserted.second) {
        // Only a concurrent writer can have put the key back in between.
        KX2_LOGE("failed to emplace : %s", key.c_str());
        return KX2_CORRUPTED;
    }
    return KX2_OK;
}

KX2Status Bundle::getStorable(const std::string& key, std::shared_ptr<Storable>* out) const {
    auto it = mMap.find(key);
    if (it == mMap.end()) return KX2_BAD_INDEX;
    if (it->second.type() != Item::kStorable) return KX2_BAD_VALUE;
    *out = it->second.storable();
    return KX2_OK;
}

KX2Status Bundle::wrongPayloadType(const std::string& key) {
    KX2_LOGE("get: payload under %s is not of the requested type", key.c_str());
    return KX2_BAD_VALUE;
}

Bundle::Item Bundle::lookup(const std::string& key) const {
    auto it = mMap.find(key);
    return it == mMap.end() ? Item() : it->second;
}

void Bundle::copyTo(Bundle* dst) const {
    if (dst == nullptr || dst == this) return;
    for (const auto& entry : mMap) {
        if (dst->mMap.find(entry.first) == dst->mMap.end()) {
            dst->mMap.emplace(entry.first, entry.second);
        }
    }
}

}  // namespace kx2
