// The V4L2 encoder: pictures in on port 10, bitstream out on port 9.
#pragma once

#include "codec/v4l2/KX2V4l2Codec.h"

namespace kx2 {

class KX2V4l2Encoder : public KX2V4l2Codec {
  public:
    KX2V4l2Encoder(const std::string& name, const std::string& mime, bool secure,
                   std::shared_ptr<EventHandler> handler);
    // Stops the poll thread, then drops the subscriptions and closes the
    // descriptors.
    ~KX2V4l2Encoder() override;

    KX2Status start(LinearPoolFactory linearPoolFactory,
                    GraphicPoolFactory graphicPoolFactory) override;
    // An encoder has no mid-stream reconfiguration: KX2_BAD_VALUE.
    KX2Status reconfigure(std::list<std::unique_ptr<C2Param>> params) override;

  private:
    std::shared_ptr<KX2V4l2Driver::ReferenceMap> mReferenceMap;
};

}  // namespace kx2
