// The simulated driver is installed for the whole binary, before the store's
// first use.
#include "common/KX2SimTestUtil.h"

namespace {
const ::testing::Environment* const kSimEnvironment =
    ::testing::AddGlobalTestEnvironment(new kx2test::SimEnvironment);
}  // namespace
