// kx2codec encode: a Y4M file's frames through an encoder component into
// an Annex B, IVF or container file.
#pragma once

#include "KX2CliOptions.h"

namespace kx2 {
namespace cli {

class KX2CliCatalog;
class KX2CliSession;

class KX2CliEncoder {
  public:
    KX2CliEncoder(const KX2CliCatalog& catalog, const KX2CliOptions& options)
        : mCatalog(catalog), mOptions(options) {}
    // The exit status.
    int run();

  private:
    bool configure(KX2CliSession& session, uint32_t width, uint32_t height, int rateNum,
                   int rateDen);

    const KX2CliCatalog& mCatalog;
    const KX2CliOptions& mOptions;
};

}  // namespace cli
}  // namespace kx2
