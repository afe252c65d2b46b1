#define LOG_TAG "KX2Buf"

#include "runtime/KX2Buffer.h"

#include <C2AllocatorGralloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <wyMetaData.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "driver/KX2V4l2DeviceIo.h"
#include "runtime/KX2Log.h"
#include "runtime/KX2Recycler.h"

namespace kx2 {

namespace {

constexpr uint32_t kNoWord = 0xFFFFFFFF;

uint32_t AlignUp(uint32_t v, uint32_t n) { return uint32_t((uint64_t(v) + n - 1) / n * n); }

}  // namespace

// ---------------------------------------------------------------------------
// KX2SharedBuffer
// ---------------------------------------------------------------------------

KX2SharedBuffer::KX2SharedBuffer(const C2ConstLinearBlock& block)
    : C2Buffer(std::vector<C2ConstLinearBlock>{block}) {}

KX2SharedBuffer::KX2SharedBuffer(const C2ConstGraphicBlock& block)
    : C2Buffer(std::vector<C2ConstGraphicBlock>{block}) {}

// ---------------------------------------------------------------------------
// Mapping
// ---------------------------------------------------------------------------

KX2Buffer::Mapping::Mapping(std::shared_ptr<KX2Buffer> holder, int fd, uint32_t offset,
                            uint32_t size, bool writable)
    : mHolder(std::move(holder)), mBase(nullptr), mSize(size), mWritable(writable) {
    mBase = map(fd, offset, size, writable ? PROT_READ | PROT_WRITE : PROT_READ);
}

KX2Buffer::Mapping::Mapping(std::shared_ptr<KX2Buffer> holder, std::shared_ptr<Region> region,
                            uint32_t size, bool writable)
    : mHolder(std::move(holder)),
      mRegion(std::move(region)),
      mBase(mRegion ? mRegion->base : nullptr),
      mSize(size),
      mWritable(writable) {}

KX2Buffer::Mapping::~Mapping() {
    if (!mRegion) unmap(mBase, mSize);
    mRegion.reset();
    mHolder.reset();
}

KX2Buffer::Mapping::Region::~Region() { unmap(base, size); }

std::shared_ptr<KX2Buffer::Mapping::Region> KX2Buffer::KeptRegion(
    std::shared_ptr<Mapping::Region>* kept, int fd, uint32_t offset, uint32_t size, bool writable) {
    if (*kept && (*kept)->size == size && ((*kept)->writable || !writable)) return *kept;
    uint8_t* base = Mapping::map(fd, offset, size, writable ? PROT_READ | PROT_WRITE : PROT_READ);
    if (!base) return nullptr;
    *kept = std::make_shared<Mapping::Region>(base, size, writable);
    return *kept;
}

uint8_t* KX2Buffer::Mapping::map(int fd, uint32_t offset, uint32_t size, int protection) {
    // Sizes come from handle words a client may have filled: shared memory
    // that is shorter than the mapping would fault on first touch past its
    // end, so refuse it here. (Device buffers refuse such a mapping in mmap.)
    struct stat st {};
    if (size != 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        uint64_t(st.st_size) < uint64_t(size)) {
        KX2_LOGE("KX2Buffer::Mapping: fd(%d) holds %" PRId64 " bytes, fewer than size(%u)", fd,
                 int64_t(st.st_size), size);
        KX2_LOGE("KX2Buffer::Mapping: Failed to map fd(%d) size(%u) offset(%u) as %s", fd, size,
                 offset, (protection & PROT_WRITE) ? "R/W" : "R/O");
        return nullptr;
    }
    void* base = size == 0 ? MAP_FAILED
                           : v4l2::GetDeviceIo().mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        KX2_LOGE("KX2Buffer::Mapping: Failed to map fd(%d) size(%u) offset(%u) as %s", fd, size,
                 offset, (protection & PROT_WRITE) ? "R/W" : "R/O");
        return nullptr;
    }
    return static_cast<uint8_t*>(base);
}

void KX2Buffer::Mapping::unmap(uint8_t* base, uint32_t size) {
    if (base) v4l2::GetDeviceIo().munmap(base, size);
}

// ---------------------------------------------------------------------------
// Linear
// ---------------------------------------------------------------------------

KX2Buffer::Linear::Linear(KX2Buffer* owner) : mOwner(owner) {}

KX2Buffer::Linear::Linear(KX2Buffer* owner, std::shared_ptr<C2LinearBlock> block, uint64_t usage)
    : mUsage(usage), mOwner(owner) {
    if (!block) return;
    const C2Handle* handle = block->handle();
    if (!handle || handle->numFds < 1) {
        KX2_LOGE("%s: invalid handle", "init");
        return;
    }
    const C2ConstLinearBlock whole = block->share(block->offset(), block->capacity(), C2Fence());
    mBlock = std::move(block);
    mOffset = whole.offset();
    mSize = whole.size();
    mCapacity = mBlock->capacity();
    mHandle = handle;
    mFd = handle->data[0];
    mValid = owner && owner->type() == kTypeLinear;
}

KX2Buffer::Linear::Linear(KX2Buffer* owner, const C2ConstLinearBlock& block) : mOwner(owner) {
    mValid = owner && owner->type() == kTypeLinear;
    init(block);
}

void KX2Buffer::Linear::init(const C2ConstLinearBlock& block) {
    mKept.reset();  // another block, another mapping
    const C2Handle* handle = block.handle();
    if (!handle || handle->numFds < 1) {
        KX2_LOGE("%s: invalid handle", "init");
        mValid = false;
        return;
    }
    mConstBlock.emplace(block);
    mOffset = block.offset();
    mSize = block.size();
    mCapacity = block.capacity();
    mHandle = handle;
    mFd = handle->data[0];
}

std::shared_ptr<C2Buffer> KX2Buffer::Linear::share() {
    if (!mValid || !mBlock) return nullptr;
    return MakeRecycled<KX2SharedBuffer>(mBlock->share(mOffset, mSize, C2Fence()));
}

KX2Status KX2Buffer::Linear::setRange(uint32_t offset, uint32_t size) {
    if (!mBlock) {
        KX2_LOGE("KX2Buffer::Linear: cannot update range on a read-only buffer");
        return KX2_CANNOT_DO;
    }
    if (offset > mCapacity) {
        KX2_LOGE("KX2Buffer::Linear: offset(%u) exceeds capacity %u", offset, mCapacity);
        return KX2_CANNOT_DO;
    }
    const uint32_t room = mCapacity - offset;
    mOffset = offset;
    mSize = std::min(size, room);
    if (size > room) {
        KX2_LOGE("KX2Buffer::Linear: range(%u, %u) exceeds %u ...trimming size to %u", offset, size,
                 mCapacity, mSize);
    }
    return KX2_OK;
}

std::unique_ptr<KX2Buffer::Mapping> KX2Buffer::Linear::map() { return mapInternal(true); }

std::unique_ptr<KX2Buffer::Mapping> KX2Buffer::Linear::mapReadOnly() const {
    return mapInternal(false);
}

const uint8_t* KX2Buffer::Linear::keptBytes() const {
    if (!mValid) return nullptr;
    if (isSecure()) {
        KX2_LOGE("KX2Buffer::Mapping: Cannot map a secure buffer");
        return nullptr;
    }
    std::shared_ptr<Mapping::Region> region = KeptRegion(&mKept, mFd, mOffset, mCapacity, false);
    return region ? region->base : nullptr;
}

std::unique_ptr<KX2Buffer::Mapping> KX2Buffer::Linear::mapInternal(bool writable) const {
    if (!mValid) return nullptr;
    if (isSecure()) {
        KX2_LOGE("KX2Buffer::Mapping: Cannot map a secure buffer");
        return nullptr;
    }
    std::shared_ptr<KX2Buffer> holder = mOwner ? mOwner->weak_from_this().lock() : nullptr;
    if (!holder) {
        KX2_LOGE("KX2Buffer::Mapping: buffer is not shared, cannot map it");
        return nullptr;
    }
    std::shared_ptr<Mapping::Region> region = KeptRegion(&mKept, mFd, mOffset, mCapacity, writable);
    return std::make_unique<Mapping>(std::move(holder), std::move(region), mCapacity, writable);
}

// ---------------------------------------------------------------------------
// Graphic
// ---------------------------------------------------------------------------

KX2Buffer::Graphic::Graphic(KX2Buffer* owner) : mOwner(owner) {}

KX2Buffer::Graphic::Graphic(KX2Buffer* owner, std::shared_ptr<C2GraphicBlock> block)
    : mOwner(owner) {
    if (!block) return;
    mCrop = block->share(block->crop(), C2Fence()).crop();
    mHandle = UnwrapHandle(block->handle(), "init");
    mBlock = std::move(block);
    mValid = mHandle && owner && owner->type() == kTypeGraphic;
}

KX2Buffer::Graphic::Graphic(KX2Buffer* owner, const C2ConstGraphicBlock& block) : mOwner(owner) {
    mValid = owner && owner->type() == kTypeGraphic;
    init(block);
}

KX2Buffer::Graphic::~Graphic() { releaseHandle(); }

void KX2Buffer::Graphic::releaseHandle() {
    if (mHandle) native_handle_delete(mHandle);
    mHandle = nullptr;
}

void KX2Buffer::Graphic::init(const C2ConstGraphicBlock& block) {
    mKept.reset();  // another block, another mapping
    releaseHandle();
    mConstBlock.emplace(block);
    mCrop = block.crop();
    mHandle = UnwrapHandle(block.handle(), "init");
    if (!mHandle) mValid = false;
}

private_handle_t* KX2Buffer::Graphic::UnwrapHandle(const C2Handle* handle, const char* who) {
    native_handle_t* raw = android::UnwrapNativeCodec2GrallocHandle(handle);
    if (!raw || raw->numFds < 2) {
        KX2_LOGE("%s: invalid handle", who);
        native_handle_delete(raw);
        return nullptr;
    }
    // The views read words 0 to 16; a shorter handle is not read at all.
    if (raw->numFds + raw->numInts < PRIV_HANDLE_NUM_WORDS) {
        KX2_LOGE("%s: invalid handle: %d words, %d needed", who, raw->numFds + raw->numInts,
                 PRIV_HANDLE_NUM_WORDS);
        native_handle_delete(raw);
        return nullptr;
    }
    return static_cast<private_handle_t*>(raw);
}

std::shared_ptr<C2Buffer> KX2Buffer::Graphic::share() {
    if (!mBlock) {
        KX2_LOGW("KX2Buffer::Graphic::share: Source buffer is invalid");
        return nullptr;
    }
    // An unset (all-zero) crop stands for the whole picture.
    const bool unset = mCrop == C2Rect();
    const C2Rect crop = unset ? C2Rect(mBlock->width(), mBlock->height()) : mCrop;
    return MakeRecycled<KX2SharedBuffer>(mBlock->share(crop, C2Fence()));
}

uint32_t KX2Buffer::Graphic::fd() const { return mHandle ? uint32_t(mHandle->fd) : kNoWord; }
uint32_t KX2Buffer::Graphic::flags() const { return mHandle ? uint32_t(mHandle->flags) : kNoWord; }
uint32_t KX2Buffer::Graphic::stride() const {
    return mHandle ? uint32_t(mHandle->alignedWidth) : kNoWord;
}
uint32_t KX2Buffer::Graphic::sliceHeight() const {
    return mHandle ? uint32_t(mHandle->alignedHeight) : kNoWord;
}
uint32_t KX2Buffer::Graphic::width() const { return mHandle ? uint32_t(mHandle->width) : kNoWord; }
uint32_t KX2Buffer::Graphic::height() const {
    return mHandle ? uint32_t(mHandle->height) : kNoWord;
}
uint32_t KX2Buffer::Graphic::format() const { return GetFormatFromHandle(mHandle); }
uint32_t KX2Buffer::Graphic::allocSize() const { return mHandle ? mHandle->size : 0; }
uint32_t KX2Buffer::Graphic::offset() const { return mHandle ? mHandle->offset : kNoWord; }

KX2Status KX2Buffer::Graphic::setCrop(const C2Rect& crop) {
    if (!mBlock) return KX2_CANNOT_DO;
    const uint64_t w = mBlock->width();
    const uint64_t h = mBlock->height();
    const uint64_t right = uint64_t(crop.left) + crop.width;
    const uint64_t bottom = uint64_t(crop.top) + crop.height;
    if (right <= w && bottom <= h) {
        mCrop = crop;
        return KX2_OK;
    }
    C2Rect clipped;
    clipped.left = uint32_t(std::min<uint64_t>(crop.left, w));
    clipped.top = uint32_t(std::min<uint64_t>(crop.top, h));
    clipped.width = uint32_t(std::min(w, right) - clipped.left);
    clipped.height = uint32_t(std::min(h, bottom) - clipped.top);
    KX2_LOGD("Adjusted crop to fit from (%u,%u)[%ux%u] to (%u,%u)[%ux%u]", crop.left, crop.top,
             crop.width, crop.height, clipped.left, clipped.top, clipped.width, clipped.height);
    mCrop = clipped;
    return KX2_CANNOT_DO;
}

uint32_t KX2Buffer::Graphic::effectiveWidth() const {
    return mCrop == C2Rect() ? width() : mCrop.width;
}

uint32_t KX2Buffer::Graphic::effectiveHeight() const {
    return mCrop == C2Rect() ? height() : mCrop.height;
}

std::unique_ptr<KX2Buffer::Mapping> KX2Buffer::Graphic::map() { return mapInternal(true); }

std::unique_ptr<KX2Buffer::Mapping> KX2Buffer::Graphic::mapReadOnly() const {
    return mapInternal(false);
}

std::unique_ptr<KX2Buffer::Mapping> KX2Buffer::Graphic::mapInternal(bool writable) const {
    if (!mValid || !mHandle) return nullptr;
    std::shared_ptr<KX2Buffer> holder = mOwner ? mOwner->weak_from_this().lock() : nullptr;
    if (!holder) {
        KX2_LOGE("KX2Buffer::Mapping: buffer is not shared, cannot map it");
        return nullptr;
    }
    std::shared_ptr<Mapping::Region> region =
        KeptRegion(&mKept, mHandle->fd, mHandle->offset, mHandle->size, writable);
    return std::make_unique<Mapping>(std::move(holder), std::move(region), mHandle->size, writable);
}

KX2Status KX2Buffer::Graphic::getMetaDataPvtHdl(GetMetadataType type, void* out) const {
    if (!mHandle) {
        KX2_LOGW("private handle NULL, cannot get metadata");
        return KX2_CANNOT_DO;
    }
    if (getMetaDataAndUnmap(mHandle, type, out) != 0) {
        KX2_LOGV("Failed to get metadata:%s", Str(type));
        return KX2_ERROR;
    }
    KX2_LOGV("Get metadata:%s suceeded", Str(type));
    return KX2_OK;
}

KX2Status KX2Buffer::Graphic::setMetaDataPvtHdl(SetMetadataType type, void* in) {
    if (!mHandle) {
        KX2_LOGW("private handle NULL, cannot set metadata");
        return KX2_CANNOT_DO;
    }
    if (setMetaDataAndUnmap(mHandle, type, in) != 0) {
        KX2_LOGV("Failed to set metadata:%s", Str(type));
        return KX2_ERROR;
    }
    KX2_LOGV("Set metadata:%s suceeded", Str(type));
    return KX2_OK;
}

uint32_t KX2Buffer::Graphic::GetFormatFromHandle(const private_handle_t* handle) {
    if (!handle) return PixFormat::INVALID;
    const bool rakz = (uint32_t(handle->flags) & PRIV_FLAGS_RAKZ) != 0;
    const uint32_t format = uint32_t(handle->format);
    switch (format) {
        case PixFormat::RGBA8888:
            return rakz ? PixFormat::RGBA8888_RAKZ : PixFormat::RGBA8888;
        case PixFormat::OPAQUE:
        case PixFormat::NV12_ENCODEABLE:
        case PixFormat::SURFACE:
            return rakz ? PixFormat::ORNYX_NV12_RAKZ : PixFormat::ORNYX_NV12;
        default:
            return format;
    }
}

uint32_t KX2Buffer::Graphic::GetAlignedWidth(uint32_t width, uint32_t format) {
    switch (format) {
        case PixFormat::YV12:
        case PixFormat::YUV420P:
        case PixFormat::YUV420SP:
            return AlignUp(width, 16);
        case PixFormat::ORNYX_NV12:
        case PixFormat::ORNYX_NV12_RAKZ:
            return AlignUp(width, 128);
        case PixFormat::TP10_RAKZ:
            return uint32_t((uint64_t(width) + 191) / 192 * 256);
        case PixFormat::RGBA8888:
        case PixFormat::RGBA8888_RAKZ:
            return width;
        default:
            KX2_LOGE("%s: unsupported color format, %s", "GetAlignedWidth", PixFormat::Str(format));
            return 0;
    }
}

uint32_t KX2Buffer::Graphic::GetAlignedHeight(uint32_t height, uint32_t format) {
    switch (format) {
        case PixFormat::YV12:
        case PixFormat::YUV420P:
        case PixFormat::YUV420SP:
        case PixFormat::TP10_RAKZ:
            return AlignUp(height, 16);
        case PixFormat::ORNYX_NV12:
        case PixFormat::ORNYX_NV12_RAKZ:
            return AlignUp(height, 32);
        case PixFormat::RGBA8888:
        case PixFormat::RGBA8888_RAKZ:
            return height;
        default:
            KX2_LOGE("%s: unsupported color format, %s", "GetAlignedHeight",
                     PixFormat::Str(format));
            return 0;
    }
}

const char* KX2Buffer::Graphic::Str(GetMetadataType type) {
    switch (type) {
        case GET_TIMESTAMP:
            return "TIMESTAMP";
        case GET_COLOR:
            return "COLOR";
    }
    return "?";
}

const char* KX2Buffer::Graphic::Str(SetMetadataType type) {
    return type == SET_COLOR ? "COLOR" : "?";
}

// ---------------------------------------------------------------------------
// KX2Buffer
// ---------------------------------------------------------------------------

KX2Buffer::KX2Buffer(std::shared_ptr<C2LinearBlock> block, uint64_t usage)
    : mType(kTypeLinear), mLinear(this, std::move(block), usage), mGraphic(this) {}

KX2Buffer::KX2Buffer(std::shared_ptr<C2GraphicBlock> block)
    : mType(kTypeGraphic), mLinear(this), mGraphic(this, std::move(block)) {}

KX2Buffer::KX2Buffer(std::shared_ptr<C2Buffer> buffer)
    : mType(buffer ? uint32_t(buffer->data().type()) : kTypeNone),
      mLinear(this),
      mGraphic(this),
      mC2Buffer(std::move(buffer)) {
    if (!mC2Buffer) {
        KX2_LOGE("KX2Buffer: cannot wrap an invalid C2Buffer");
        return;
    }
    // As the views' constructors over a constant block do.
    const C2BufferData& data = mC2Buffer->data();
    if (mType == kTypeLinear && data.linearBlocks().size() == 1) {
        mLinear.mValid = true;
        mLinear.init(data.linearBlocks().front());
    } else if (mType == kTypeGraphic && data.graphicBlocks().size() == 1) {
        mGraphic.mValid = true;
        mGraphic.init(data.graphicBlocks().front());
    }
}

KX2Buffer::~KX2Buffer() = default;

std::shared_ptr<KX2Buffer> KX2Buffer::CreateFromC2Buffer(std::shared_ptr<C2Buffer> buffer) {
    return MakeRecycled<KX2Buffer>(std::move(buffer));
}

int KX2Buffer::SlotOf(const std::string& key) {
    if (key == kKeyTimestamp) return kTimestamp;
    if (key == kKeyInputIndex) return kInputIndex;
    if (key == kKeyOutputIndex) return kOutputIndex;
    if (key == kKeyFlags) return kFlags;
    return -1;
}

uint64_t KX2Buffer::timestamp() const { return info(kTimestamp); }
uint64_t KX2Buffer::inputIndex() const { return info(kInputIndex); }
uint64_t KX2Buffer::outputIndex() const { return info(kOutputIndex); }
uint64_t KX2Buffer::flags() const { return info(kFlags); }
void KX2Buffer::setTimestamp(uint64_t value) { setInfo(kTimestamp, value); }
void KX2Buffer::setInputIndex(uint64_t value) { setInfo(kInputIndex, value); }
void KX2Buffer::setOutputIndex(uint64_t value) { setInfo(kOutputIndex, value); }
void KX2Buffer::setFlags(uint64_t value) { setInfo(kFlags, value); }

bool KX2Buffer::hasBufferInfo(const std::string& key) const {
    const int slot = SlotOf(key);
    return slot >= 0 && (mInfoSet & (1u << slot)) != 0;
}

KX2Status KX2Buffer::addInfo(std::shared_ptr<C2Info> info) {
    if (!info) {
        KX2_LOGE("addInfo: null info");
        return KX2_BAD_ARG;
    }
    const uint32_t core = info->coreIndex().coreIndex();
    for (auto& held : mAttached) {
        if (held->coreIndex().coreIndex() == core) {
            held = std::move(info);
            return KX2_OK;
        }
    }
    mAttached.push_back(std::move(info));
    return KX2_OK;
}

std::vector<std::shared_ptr<const C2Info>> KX2Buffer::infos() const {
    if (mC2Buffer) return mC2Buffer->info();
    return std::vector<std::shared_ptr<const C2Info>>(mAttached.begin(), mAttached.end());
}

KX2Status KX2Buffer::copyBufInfoTo(std::shared_ptr<KX2Buffer> other) const {
    if (!other) {
        KX2_LOGE("copyBufInfoTo: null buffer");
        return KX2_BAD_ARG;
    }
    // Infos the other buffer holds already keep their values.
    for (uint32_t slot = 0; slot < kInfoSlots; ++slot) {
        const uint32_t bit = 1u << slot;
        if ((mInfoSet & bit) && !(other->mInfoSet & bit)) {
            other->setInfo(InfoSlot(slot), mInfo[slot]);
        }
    }
    for (const auto& info : mAttached) other->addInfo(info);
    return KX2_OK;
}

std::shared_ptr<C2Buffer> KX2Buffer::getSharedBuffer() {
    if (mC2Buffer) return mC2Buffer;
    std::shared_ptr<C2Buffer> shared;
    if (mType == kTypeGraphic) {
        shared = mGraphic.share();
    } else if (mType == kTypeLinear) {
        shared = mLinear.share();
    }
    if (shared) {
        for (const auto& info : mAttached) shared->setInfo(info);
    }
    return shared;
}

char* KX2Buffer::AsString(const std::shared_ptr<KX2Buffer>& buffer, char* out, size_t size) {
    if (!out || size == 0) return out;
    if (!buffer) {
        snprintf(out, size, "EMPTY");
        return out;
    }
    if (buffer->type() == kTypeGraphic) {
        const Graphic* g = buffer->graphic();
        const C2Rect& crop = g->crop();
        snprintf(out, size, "Gfx{ts=%u fd=%d [%ux%u]<%ux%u> f=%s crop=(%u, %u)[%ux%u]}",
                 uint32_t(buffer->timestamp()), int(g->fd()), g->width(), g->height(), g->stride(),
                 g->sliceHeight(), PixFormat::Str(g->format()), crop.left, crop.top, crop.width,
                 crop.height);
    } else if (buffer->type() == kTypeLinear) {
        const Linear* l = buffer->linear();
        snprintf(out, size, "Linear{ts=%u fd=%d sz=%u range(%u, %u) flags=%s}",
                 uint32_t(buffer->timestamp()), l->fd(), l->capacity(), l->offset(), l->size(),
                 BufFlag::Str(buffer->flags()).c_str());
    } else {
        snprintf(out, size, "Invalid");
    }
    return out;
}

char* KX2Buffer::AsString(const std::shared_ptr<C2Buffer>& buffer, char* out, size_t size) {
    if (!out || size == 0) return out;
    if (!buffer) {
        snprintf(out, size, "EMPTY");
        return out;
    }
    out[0] = '\0';
    const C2BufferData& data = buffer->data();
    if (data.type() == C2BufferData::LINEAR && data.linearBlocks().size() == 1) {
        const C2ConstLinearBlock& block = data.linearBlocks().front();
        const C2Handle* h = block.handle();
        const int fd = h && h->numFds > 0 ? h->data[0] : -1;
        snprintf(out, size, "Linear{fd=%d sz=%u range(%u, %u)}", fd, block.capacity(),
                 block.offset(), block.size());
    } else if (data.type() == C2BufferData::GRAPHIC && data.graphicBlocks().size() == 1) {
        const C2ConstGraphicBlock& block = data.graphicBlocks().front();
        private_handle_t* h = Graphic::UnwrapHandle(block.handle(), "AsString");
        if (!h) {
            snprintf(out, size, "Gfx{invalid}");
            return out;
        }
        const uint32_t handleFormat = uint32_t(h->format);
        const char* name = PixFormat::Str(Graphic::GetFormatFromHandle(h));
        const bool implDefined = handleFormat == PixFormat::OPAQUE ||
                                 handleFormat == PixFormat::NV12_ENCODEABLE ||
                                 handleFormat == PixFormat::SURFACE;
        char alias[64] = "";
        if (implDefined) snprintf(alias, sizeof(alias), "(%s)", name);
        const C2Rect crop = block.crop();
        snprintf(out, size, "Gfx{fd=%d [%ux%u]<%ux%u> f=%s%s crop=(%u, %u)[%ux%u]}", h->fd,
                 uint32_t(h->width), uint32_t(h->height), uint32_t(h->alignedWidth),
                 uint32_t(h->alignedHeight), name, alias, crop.left, crop.top, crop.width,
                 crop.height);
        native_handle_delete(h);
    } else {
        snprintf(out, size, "Invalid");
    }
    return out;
}

}  // namespace kx2
