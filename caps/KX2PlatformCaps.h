// Capabilities from the chip's platform tables.
//
// Where the V4L2 tables build one entry after another, the platform model
// keeps three tables of rows, each tagged with a configuration mask, and picks
// the rows that fit one component: its media type (through its buffer-format
// code), its security and its kind.
//
//   KX2PlatformBaseCaps  the configuration mask, the row matching, the entry
//                        builder, the three row tables and the generic limits
//   KX2PlatformCaps      the chip's object: its limits, the related-property
//                        lists and the ten update rules
//   PlatformCaps         a one-slot cache of the last object made
//
// A configuration mask has three groups of bits: the codec, the security and
// the kind. A row names, per group, the values it applies to; a group the row
// leaves empty applies to every value. 0xF003F is every component, 0x4003F
// every decoder, 0x80001 the AVC encoders.
//
// Every table is a function-local static, built on first use: the rows of the
// chip unit copy the generic unit's limit vectors, and that must not depend
// on the order in which the two units are initialised. Nothing writes to a
// table once it is built, so any thread may read them.
#pragma once

#include <C2Param.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "params/KX2CodecCapabilities.h"
#include "params/KX2Prop.h"
#include "runtime/KX2Types.h"

namespace kx2 {

// The attribute word of a platform parameter row: 0 plain, 8 read-only,
// 64 const. getAttrib turns it into C2ParamDescriptor attributes.
using param_attrib_t = uint32_t;

namespace platform {

// Codec group: one bit per coded format.
constexpr uint64_t kAvc = 0x1;
constexpr uint64_t kHevc = 0x2;
constexpr uint64_t kH263 = 0x4;
constexpr uint64_t kMpeg4 = 0x8;
constexpr uint64_t kVp8 = 0x10;
constexpr uint64_t kVp9 = 0x20;
constexpr uint64_t kCodecGroup = 0x3F;
// Security group.
constexpr uint64_t kSecure = 0x10000;
constexpr uint64_t kNonSecure = 0x20000;
constexpr uint64_t kSecurityGroup = 0x30000;
// Kind group.
constexpr uint64_t kDecoder = 0x40000;
constexpr uint64_t kEncoder = 0x80000;
constexpr uint64_t kKindGroup = 0xC0000;

// A limits vector of exactly four values led by this marker is a range
// {marker, min, max, step}; anything else is a value list.
constexpr int64_t kRangeMarker = 0xABCDEFABCDEF;

// Row flags: each bit clears or sets one flag of the built entry.
constexpr uint64_t kNotEnabledByDefault = 0x1;
constexpr uint64_t kNotStatic = 0x2;
constexpr uint64_t kVolatile = 0x4;

// The `tag` of every entry built from the platform tables.
constexpr uint32_t kEntryTag = 4;

// Whether a row's mask applies to a configuration: every group the row names
// must meet the configuration. Bits outside the three groups take no part.
bool Matches(uint64_t rowMask, uint64_t config);

}  // namespace platform

class KX2PlatformBaseCaps {
  public:
    // One property row: a capability entry for the configurations of `mask`.
    struct PropDesc_t {
        uint32_t propId;
        uint64_t mask;
        // INT32 or UINT32 with one element, or STRING with the text.
        KX2Value defaultValue;
        // A range {kRangeMarker, min, max, step} or a value list.
        std::vector<int64_t> limits;
        // The related properties, in order.
        std::vector<uint32_t> deps;
        // platform::kNotEnabledByDefault, kNotStatic, kVolatile.
        uint64_t flags;
    };

    // One published Codec2 parameter.
    struct ParamDesc_t {
        C2Param::Index index;
        uint64_t mask;
        const char* name;
        param_attrib_t attrib;
    };

    // One update rule for a property, for the configurations of `mask`.
    struct PropDesc2_t {
        uint32_t propId;
        uint64_t mask;
        KX2CapRule updater;
    };

    KX2PlatformBaseCaps();
    virtual ~KX2PlatformBaseCaps();

    KX2PlatformBaseCaps(const KX2PlatformBaseCaps&) = delete;
    KX2PlatformBaseCaps& operator=(const KX2PlatformBaseCaps&) = delete;

    // New capability entries for this configuration, keyed by property id;
    // empty when two matching rows carry one property.
    virtual KX2PropCapsMap getPropDesc() const;
    // The indices of the matching parameter rows, in table order.
    virtual std::vector<C2Param::Index> getSupportedC2Params() const;
    // New descriptors of the same rows, in the same order.
    virtual std::vector<std::shared_ptr<C2ParamDescriptor>> getSupportedC2ParamDesc() const;

    // Computes mConfig from mBufferFormat, mSecure and mKind.
    void setConfig();
    // The descriptor attributes of a table attribute word: the low six bits
    // with "persistent" inverted, plus const when bit 6 is set.
    uint32_t getAttrib(param_attrib_t attrib) const;

    uint64_t config() const { return mConfig; }
    const std::string& mime() const { return mMime; }

    // The entry builder over any tables, for one configuration.
    static KX2PropCapsMap BuildPropDesc(const std::vector<PropDesc_t>& props,
                                        const std::vector<PropDesc2_t>& updates, uint64_t config);

    // The row tables (the chip unit fills them).
    static const std::vector<PropDesc_t>& mPropDesc();
    static const std::vector<ParamDesc_t>& mC2ParamDesc();
    static const std::vector<PropDesc2_t>& mUpdateDesc();

    // Generic limits.
    static const std::vector<int64_t>& secureModeLimits();
    static const std::vector<int64_t>& blockPoolIdLimits();
    static const std::vector<int64_t>& h264ProfileLimits();
    static const std::vector<int64_t>& hevcProfileLimits();
    static const std::vector<int64_t>& vpxProfileLimits();  // VP9
    static const std::vector<int64_t>& vp8ProfileLimits();
    static const std::vector<int64_t>& h264LevelLimits();
    static const std::vector<int64_t>& hevcLevelLimits();
    static const std::vector<int64_t>& vpxLevelLimits();  // VP9
    static const std::vector<int64_t>& vp8LevelLimits();
    static const std::vector<int64_t>& colorPrimLimits();
    static const std::vector<int64_t>& colorTransLimits();
    static const std::vector<int64_t>& colorMatLimits();
    static const std::vector<int64_t>& colorRangeLimits();
    static const std::vector<int64_t>& rotationLimits();
    static const std::vector<int64_t>& irStrategyLimits();
    static const std::vector<int64_t>& irFramesLimits();

  protected:
    std::string mMime;
    // The buffer-format code of mMime; 0 for a media type without one.
    uint32_t mBufferFormat;
    bool mSecure;
    ComponentKind mKind;
    uint64_t mConfig;
};

class KX2PlatformCaps : public KX2PlatformBaseCaps {
  public:
    KX2PlatformCaps(const std::string& mime, bool secure, ComponentKind kind);

    KX2PropCapsMap getPropDesc() const override;
    std::vector<C2Param::Index> getSupportedC2Params() const override;
    std::vector<std::shared_ptr<C2ParamDescriptor>> getSupportedC2ParamDesc() const override;

    // The chip's limits.
    static const std::vector<int64_t>& widthLimits();
    static const std::vector<int64_t>& heightLimits();
    // Every coded format the chip knows; no row reads it.
    static const std::vector<int64_t>& codecLimits();
    static const std::vector<int64_t>& formatLimits();
    static const std::vector<int64_t>& frameRateLimits();
    static const std::vector<int64_t>& bitrateModeLimits();
    static const std::vector<int64_t>& bitrateLimits();
    static const std::vector<int64_t>& qualityLimits();
    static const std::vector<int64_t>& iFrameLimits();
    static const std::vector<int64_t>& pFrameLimits();
    static const std::vector<int64_t>& bFrameLimits();
    static const std::vector<int64_t>& hierLayerLimits();

    // The related properties of the properties with update rules.
    static const std::vector<uint32_t>& deps_InputPortWidth_Decode();
    static const std::vector<uint32_t>& deps_InputPortHeight_Decode();
    static const std::vector<uint32_t>& deps_InputPortMaxWidth_Decode();
    static const std::vector<uint32_t>& deps_InputPortMaxHeight_Decode();
    static const std::vector<uint32_t>& deps_OutputPortWidth_Decode();
    static const std::vector<uint32_t>& deps_OutputPortHeight_Decode();
    static const std::vector<uint32_t>& deps_OutputPortMaxWidth_Decode();
    static const std::vector<uint32_t>& deps_OutputPortMaxHeight_Decode();
    static const std::vector<uint32_t>& deps_BFrameCount_Encode();
    static const std::vector<uint32_t>& deps_TemporalLayeringBLayers_Encode();

    // The update rules. A decoder's port size keeps the port maximum (unless
    // the client has set it) and the maximum input buffer size in step (a
    // size beyond 32 bits is capped at 0xFFFFFFFF); an encoder's B-frame
    // count and temporal B-layer count are held at 0.
    // Related properties are looked up, never inserted: one the map lacks (or
    // holds as null) reads as 0 or empty and is not written.
    static const KX2CapRule& InputPortWidth_Decode();
    static const KX2CapRule& InputPortHeight_Decode();
    static const KX2CapRule& InputPortMaxWidth_Decode();
    static const KX2CapRule& InputPortMaxHeight_Decode();
    static const KX2CapRule& OutputPortWidth_Decode();
    static const KX2CapRule& OutputPortHeight_Decode();
    static const KX2CapRule& OutputPortMaxWidth_Decode();
    static const KX2CapRule& OutputPortMaxHeight_Decode();
    static const KX2CapRule& BFrameCount_Encode();
    static const KX2CapRule& TemporalLayeringBLayers_Encode();
};

// The last platform object made, with the keys it was made for. Several
// threads may call Get at once: the slot is guarded by a mutex.
class PlatformCaps {
  public:
    // The cached object when the keys equal the cached ones (byte for byte,
    // no case folding), else a new object that replaces it in the slot. An
    // object handed out stays valid for as long as its holder keeps it.
    static std::shared_ptr<const KX2PlatformCaps> Get(const std::string& mime, bool secure,
                                                      ComponentKind kind);

  private:
    struct Slot {
        std::mutex mLock;
        std::shared_ptr<const KX2PlatformCaps> mCaps;
        std::string mCompressedMime;
        bool mCanBeSecure = false;
        ComponentKind mKind = ComponentKind::DECODER;
    };
    static Slot& slot();
};

}  // namespace kx2
