// Test hook of the display metadata stand-in.
#pragma once

extern "C" {
// While set, every get and set fails with -EIO (a refusing display stack).
void wyHostSetFailure(int fail);
}
