// The V4L2 decoder: bitstream in on port 10, pictures out on port 9.
#pragma once

#include "codec/v4l2/KX2V4l2Codec.h"
#include "codec/v4l2/KX2V4l2Types.h"

namespace kx2 {

class KX2V4l2Decoder : public KX2V4l2Codec {
  public:
    KX2V4l2Decoder(const std::string& name, const std::string& mime, bool secure,
                   std::shared_ptr<EventHandler> handler);
    // Stops the poll thread, then drops the subscriptions and closes the
    // descriptors.
    ~KX2V4l2Decoder() override;

    KX2Status start(LinearPoolFactory linearPoolFactory,
                    GraphicPoolFactory graphicPoolFactory) override;
    // Restarts port 9 at the picture size and bit depth the driver reported.
    KX2Status reconfigure(std::list<std::unique_ptr<C2Param>> params) override;

    KX2Status decideDpbFormats();
    KX2Status decideOpbFormats(v4l2::BitDepth bitDepth);
    KX2Status decideDownscaler();

    v4l2::PixFmtOpb opbFormat() const { return mOpbFormat; }

  private:
    // Sets the graphic pool's format from the OPB format.
    KX2Status setPoolFormat(uint32_t width, uint32_t height);
    // Output counts (capped) and the metadata buffer size.
    KX2Status setupOutputBuffers();

    bool mSplitMode = false;
    v4l2::PixFmtDpb mDpbFormat = v4l2::DPB_NONE;
    v4l2::PixFmtOpb mOpbFormat = static_cast<v4l2::PixFmtOpb>(0);
    std::shared_ptr<KX2V4l2Driver::ReferenceMap> mReferenceMap;
};

}  // namespace kx2
