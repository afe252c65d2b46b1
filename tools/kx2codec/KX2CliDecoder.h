// kx2codec decode: the file's access units through a decoder component,
// its pictures to a file, and with --verify each picture's MD5 against
// libavcodec's decode of the same units.
#pragma once

#include "KX2CliOptions.h"

namespace kx2 {
namespace cli {

class KX2CliCatalog;

class KX2CliDecoder {
  public:
    KX2CliDecoder(const KX2CliCatalog& catalog, const KX2CliOptions& options)
        : mCatalog(catalog), mOptions(options) {}
    // The exit status.
    int run();

  private:
    const KX2CliCatalog& mCatalog;
    const KX2CliOptions& mOptions;
};

}  // namespace cli
}  // namespace kx2
