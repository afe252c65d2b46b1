// KX2Buffer: the library's one buffer type. It wraps one Codec2 block, linear
// (a bitstream) or graphic (a raw picture in a gralloc buffer), and carries
// the bookkeeping that travels with it between the component and the codec:
// four numeric infos and a list of Codec2 infos to attach when the buffer is
// handed out. The Linear and Graphic views give the block's geometry and can
// map it for the CPU; Graphic also reads and writes the display metadata.
//
// Buffers are always owned by shared pointers (a mapping keeps its buffer
// alive). No operation takes a lock: a buffer is changed by one thread at a
// time as the work flow hands it on.
#pragma once

#include <C2Buffer.h>
#include <gralloc_priv.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/KX2Bundle.h"
#include "runtime/KX2InlineVector.h"
#include "runtime/KX2Types.h"

namespace kx2 {

// The C2Buffer in which a library buffer goes back to Codec2.
class KX2SharedBuffer : public C2Buffer {
  public:
    explicit KX2SharedBuffer(const C2ConstLinearBlock& block);
    explicit KX2SharedBuffer(const C2ConstGraphicBlock& block);
};

class KX2Buffer : public std::enable_shared_from_this<KX2Buffer> {
  public:
    // Types of the wrapped data (C2BufferData's numbering).
    static constexpr uint32_t kTypeLinear = 1;
    static constexpr uint32_t kTypeNone = 2;  // built from no C2Buffer
    static constexpr uint32_t kTypeGraphic = 3;

    // One CPU mapping of a view's whole allocation, from the start of its
    // descriptor. A mapping whose base is null failed; users must check.
    //
    // A view keeps the mapping it made for as long as its buffer lives, so
    // that a buffer mapped again (a metadata buffer the codec reads for every
    // picture) costs no system call; the mappings it hands out share it.
    class Mapping {
      public:
        // The pages of one system mapping, unmapped when the last holder goes.
        struct Region {
            Region(uint8_t* b, uint32_t s, bool w) : base(b), size(s), writable(w) {}
            ~Region();
            Region(const Region&) = delete;
            Region& operator=(const Region&) = delete;
            uint8_t* const base;
            const uint32_t size;
            const bool writable;
        };

        Mapping(std::shared_ptr<KX2Buffer> holder, int fd, uint32_t offset, uint32_t size,
                bool writable);
        // A mapping over a region the view keeps; without one (the view
        // could not map) a failed mapping of `size` bytes.
        Mapping(std::shared_ptr<KX2Buffer> holder, std::shared_ptr<Region> region, uint32_t size,
                bool writable);
        ~Mapping();
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;

        uint32_t size() const { return mSize; }
        bool isWritable() const { return mWritable; }
        const uint8_t* base() const { return mBase; }
        // Null for a read-only mapping.
        uint8_t* writableBase() const { return mWritable ? mBase : nullptr; }

        // The raw system calls; `offset` only names the mapping in the failure
        // message.
        static uint8_t* map(int fd, uint32_t offset, uint32_t size, int protection);
        static void unmap(uint8_t* base, uint32_t size);

      private:
        std::shared_ptr<KX2Buffer> mHolder;
        std::shared_ptr<Region> mRegion;  // set when the pages are the view's
        uint8_t* mBase;
        uint32_t mSize;
        bool mWritable;
    };

    // What a view maps through: its kept region when that suits, else a new
    // one it keeps from then on. Null base when mapping failed.
    static std::shared_ptr<Mapping::Region> KeptRegion(std::shared_ptr<Mapping::Region>* kept,
                                                       int fd, uint32_t offset, uint32_t size,
                                                       bool writable);

    // The view of a linear block: descriptor, capacity and valid range.
    class Linear {
      public:
        Linear(KX2Buffer* owner, std::shared_ptr<C2LinearBlock> block, uint64_t usage);
        Linear(KX2Buffer* owner, const C2ConstLinearBlock& block);
        // Refreshes the view from another constant block (read-only).
        void init(const C2ConstLinearBlock& block);

        // The writable block shared over the current range; null for a view
        // without a writable block.
        std::shared_ptr<C2Buffer> share();
        KX2Status setRange(uint32_t offset, uint32_t size);

        std::unique_ptr<Mapping> map();
        std::unique_ptr<Mapping> mapReadOnly() const;
        // The whole allocation read through the mapping the view keeps, for a
        // caller that holds the buffer while it reads: no Mapping to make.
        // Null where mapReadOnly fails.
        const uint8_t* keptBytes() const;

        bool valid() const { return mValid; }
        int32_t fd() const { return mFd; }
        uint32_t offset() const { return mOffset; }
        uint32_t size() const { return mSize; }
        uint32_t capacity() const { return mCapacity; }
        uint64_t usage() const { return mUsage; }
        bool isSecure() const { return (mUsage & MemoryUsage::HW_PROTECTED) != 0; }
        const C2Handle* handle() const { return mHandle; }

      private:
        friend class KX2Buffer;
        explicit Linear(KX2Buffer* owner);
        std::unique_ptr<Mapping> mapInternal(bool writable) const;

        bool mValid = false;
        int32_t mFd = -1;
        uint32_t mOffset = 0;
        uint32_t mSize = 0;
        uint32_t mCapacity = 0;
        uint64_t mUsage = 0;
        KX2Buffer* mOwner;  // not owned
        std::shared_ptr<C2LinearBlock> mBlock;
        std::optional<C2ConstLinearBlock> mConstBlock;  // keeps a client's memory open
        const C2Handle* mHandle = nullptr;              // not owned
        mutable std::shared_ptr<Mapping::Region> mKept;
    };

    // The view of a graphic block: the gralloc private handle's geometry, the
    // crop and the display metadata.
    class Graphic {
      public:
        // Display metadata items (the metadata library's type codes).
        enum GetMetadataType : uint32_t { GET_TIMESTAMP = 1, GET_COLOR = 2 };
        enum SetMetadataType : uint32_t { SET_COLOR = 2 };

        Graphic(KX2Buffer* owner, std::shared_ptr<C2GraphicBlock> block);
        Graphic(KX2Buffer* owner, const C2ConstGraphicBlock& block);
        ~Graphic();
        Graphic(const Graphic&) = delete;
        Graphic& operator=(const Graphic&) = delete;
        // Refreshes the view from another constant block; the handle unwrapped
        // before is released.
        void init(const C2ConstGraphicBlock& block);

        std::shared_ptr<C2Buffer> share();

        // Handle words; the no-handle values are 0xFFFFFFFF (0 for format and
        // allocSize).
        uint32_t fd() const;
        uint32_t flags() const;
        uint32_t stride() const;
        uint32_t sliceHeight() const;
        uint32_t width() const;
        uint32_t height() const;
        uint32_t format() const;  // resolved, see GetFormatFromHandle
        uint32_t allocSize() const;
        uint32_t offset() const;

        bool valid() const { return mValid; }
        const C2Rect& crop() const { return mCrop; }
        KX2Status setCrop(const C2Rect& crop);
        uint32_t effectiveWidth() const;
        uint32_t effectiveHeight() const;
        uint32_t compressedSize() const { return mCompressedSize; }
        void setCompressedSize(uint32_t size) { mCompressedSize = size; }
        const private_handle_t* handle() const { return mHandle; }

        std::unique_ptr<Mapping> map();
        std::unique_ptr<Mapping> mapReadOnly() const;

        // One display-metadata item (for COLOR a wy::ColorMetaData).
        KX2Status getMetaDataPvtHdl(GetMetadataType type, void* out) const;
        KX2Status setMetaDataPvtHdl(SetMetadataType type, void* in);

        // The library's pixel format of a gralloc handle: compressed layouts
        // are told apart by the RAKZ flag. 0 for a null handle.
        static uint32_t GetFormatFromHandle(const private_handle_t* handle);
        static uint32_t GetAlignedWidth(uint32_t width, uint32_t format);
        static uint32_t GetAlignedHeight(uint32_t height, uint32_t format);
        static const char* Str(GetMetadataType type);
        static const char* Str(SetMetadataType type);

        // The private handle inside a block handle, checked to hold every word
        // the views read; null (and logged under `who`) otherwise. Release
        // with native_handle_delete.
        static private_handle_t* UnwrapHandle(const C2Handle* handle, const char* who);

      private:
        friend class KX2Buffer;
        explicit Graphic(KX2Buffer* owner);
        void releaseHandle();
        std::unique_ptr<Mapping> mapInternal(bool writable) const;

        KX2Buffer* mOwner;  // not owned
        bool mValid = false;
        C2Rect mCrop;
        uint32_t mCompressedSize = 0;
        private_handle_t* mHandle = nullptr;  // owned
        mutable std::shared_ptr<Mapping::Region> mKept;
        std::shared_ptr<C2GraphicBlock> mBlock;
        std::optional<C2ConstGraphicBlock> mConstBlock;  // keeps a client's memory open
    };

    KX2Buffer(std::shared_ptr<C2LinearBlock> block, uint64_t usage);
    explicit KX2Buffer(std::shared_ptr<C2GraphicBlock> block);
    explicit KX2Buffer(std::shared_ptr<C2Buffer> buffer);
    virtual ~KX2Buffer();
    KX2Buffer(const KX2Buffer&) = delete;
    KX2Buffer& operator=(const KX2Buffer&) = delete;

    // Wraps a client's buffer; never null.
    static std::shared_ptr<KX2Buffer> CreateFromC2Buffer(std::shared_ptr<C2Buffer> buffer);

    uint32_t type() const { return mType; }
    Linear* linear() { return &mLinear; }
    const Linear* linear() const { return &mLinear; }
    Graphic* graphic() { return &mGraphic; }
    const Graphic* graphic() const { return &mGraphic; }
    const std::shared_ptr<C2Buffer>& wrappedBuffer() const { return mC2Buffer; }

    // Numeric infos; 0 when absent.
    uint64_t timestamp() const;
    uint64_t inputIndex() const;
    uint64_t outputIndex() const;
    uint64_t flags() const;
    void setTimestamp(uint64_t value);
    void setInputIndex(uint64_t value);
    void setOutputIndex(uint64_t value);
    void setFlags(uint64_t value);
    bool hasBufferInfo(const std::string& key) const;

    // Attaches an info, replacing an attached one of the same core index.
    KX2Status addInfo(std::shared_ptr<C2Info> info);
    // A wrapped client buffer's own infos, else the attached ones.
    std::vector<std::shared_ptr<const C2Info>> infos() const;
    // fn(const C2Info&) for each of infos(), without copying the list.
    template <typename F>
    void forEachInfo(F&& fn) const {
        if (mC2Buffer) {
            for (const auto& info : mC2Buffer->info()) {
                if (info) fn(*info);
            }
            return;
        }
        for (const auto& info : mAttached) {
            if (info) fn(*info);
        }
    }
    // Copies the numeric infos the other buffer lacks and every attached info.
    KX2Status copyBufInfoTo(std::shared_ptr<KX2Buffer> other) const;

    // The C2Buffer to hand to the client: the wrapped one, or the block
    // shared with the attached infos set on it.
    std::shared_ptr<C2Buffer> getSharedBuffer();

    // One-line descriptions for logs, written into `out` (at most `size`
    // bytes with the terminator); `out` is returned.
    static char* AsString(const std::shared_ptr<KX2Buffer>& buffer, char* out, size_t size);
    static char* AsString(const std::shared_ptr<C2Buffer>& buffer, char* out, size_t size);

    static constexpr const char* kKeyTimestamp = "timestamp";
    static constexpr const char* kKeyInputIndex = "input-index";
    static constexpr const char* kKeyOutputIndex = "output-index";
    static constexpr const char* kKeyFlags = "flags";

  private:
    // The numeric infos by their keys' order above, each with whether it is
    // set: a buffer's infos are these four, so they are held as fields, as a
    // bundle of them would answer.
    enum InfoSlot : uint32_t { kTimestamp, kInputIndex, kOutputIndex, kFlags, kInfoSlots };
    static int SlotOf(const std::string& key);
    uint64_t info(InfoSlot slot) const { return (mInfoSet & (1u << slot)) ? mInfo[slot] : 0; }
    void setInfo(InfoSlot slot, uint64_t value) {
        mInfo[slot] = value;
        mInfoSet |= 1u << slot;
    }

    uint32_t mType;
    uint64_t mInfo[kInfoSlots] = {};
    uint32_t mInfoSet = 0;
    // The views live in the buffer; each is valid only for its type.
    Linear mLinear;
    Graphic mGraphic;
    std::shared_ptr<C2Buffer> mC2Buffer;
    // A picture carries a handful (frame rate, crop, checksum, color, HDR).
    KX2SmallVector<std::shared_ptr<C2Info>, 6> mAttached;
};

}  // namespace kx2
