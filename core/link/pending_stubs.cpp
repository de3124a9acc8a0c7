// Temporary stand-ins so the tree links while the pieces below are being written.
// Whoever implements one of these deletes it from here in the same commit.
#include "PhantomBridge.h"
#include "link/catalogue.h"

extern "C" int32_t phantom_auto_discover(const char*, PhantomDevice* device) {
    if (device) *device = PhantomDevice{};
    return -1;
}
