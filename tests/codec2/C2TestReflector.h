// A reflector over the standard structs, for the tests of this folder.
#pragma once

#include <C2Config.h>
#include <C2ParamUtils.h>

#include <map>
#include <memory>
#include <vector>

namespace kx2test {

// Answers descriptor queries from a table keyed by core index. add() fills the table, describe()
// reads it, and Standard() returns an instance that is already filled.
class TableReflector : public C2ParamReflector {
  public:
    // Knows every standard struct and the parameter structs made of the
    // simple templates.
    static std::shared_ptr<TableReflector> Standard();

    // The key is reduced to the core index bits, because describe() looks up by coreIndex().
    // Adding the same core again replaces the earlier field list.
    void add(uint32_t core, std::vector<C2FieldDescriptor> fields) {
        mStructs[core & C2Param::CORE_INDEX_MASK] = std::move(fields);
    }
    template <typename S>
    void add() {
        // Both values come from the type itself, so no instance of S is built.
        add(S::CORE_INDEX, S::FieldList());
    }

    // A core that was not added gives null. A known one gives a new descriptor with its own copy
    // of the fields, so the table stays as it was.
    std::unique_ptr<C2StructDescriptor> describe(C2Param::CoreIndex core) const override {
        ++mCalls;
        auto it = mStructs.find(core.coreIndex());
        if (it == mStructs.end()) return nullptr;
        return std::make_unique<C2StructDescriptor>(core, it->second);
    }

    // Mutable because describe() is const. It also counts lookups that find nothing.
    mutable size_t mCalls = 0;

  private:
    std::map<uint32_t, std::vector<C2FieldDescriptor>> mStructs;
};

// Builds a new table on each call, so a test that adds structs or reads mCalls does not affect
// another holder.
inline std::shared_ptr<TableReflector> TableReflector::Standard() {
    auto r = std::make_shared<TableReflector>();
    r->add<C2ColorXyStruct>();
    r->add<C2MasteringDisplayColorVolumeStruct>();
    r->add<C2ChromaOffsetStruct>();
    r->add<C2GopLayerStruct>();
    r->add<C2WorkOrdinalStruct>();
    r->add<C2RectStruct>();
    r->add<C2RotationStruct>();
    r->add<C2ColorInfoStruct>();
    r->add<C2IntraRefreshStruct>();
    r->add<C2TimedControlStruct>();
    r->add<C2TimestampGapAdjustmentStruct>();
    r->add<C2SupplementalDataStruct>();
    r->add<C2OutOfMemoryStruct>();
    r->add<C2ProfileLevelStruct>();
    r->add<C2PictureSizeStruct>();
    r->add<C2ColorAspectsStruct>();
    r->add<C2HdrStaticMetadataStruct>();
    r->add<C2TemporalLayeringStruct>();
    r->add<C2TileLayoutStruct>();
    r->add<C2StoreIonUsageStruct>();
    r->add<C2FlexiblePixelFormatDescriptorStruct>();
    r->add<C2StreamProfileLevelInfo>();
    r->add<C2PortMediaTypeSetting>();
    r->add<C2PortBlockPoolsTuning>();
    r->add<C2StreamMaxBufferSizeInfo>();
    r->add<C2OperatingRateTuning>();
    r->add<C2RealTimePriorityTuning>();
    r->add<C2SecureModeTuning>();
    r->add<C2StreamBitrateInfo>();
    r->add<C2StreamBitrateModeTuning>();
    r->add<C2StreamQualityTuning>();
    r->add<C2PrependHeaderModeSetting>();
    r->add<C2StreamPixelFormatInfo>();
    r->add<C2StreamColorAspectsTuning>();
    r->add<C2StreamPictureTypeInfo>();
    r->add<C2StreamFrameRateInfo>();
    r->add<C2StreamMaxPictureSizeTuning>();
    r->add<C2StreamRequestSyncFrameTuning>();
    r->add<C2StreamInitDataInfo>();
    r->add<C2StoreFlexiblePixelFormatDescriptorsInfo>();
#if __has_include(<C2Buffer.h>)
    // Registered only where the header can be found, so the table still builds with a smaller set
    // of Codec2 headers.
    r->add<C2StreamBufferTypeSetting>();
#endif
#if __has_include(<C2Component.h>)
    r->add<C2ComponentKindSetting>();
    r->add<C2ComponentDomainSetting>();
#endif
    return r;
}

}  // namespace kx2test
