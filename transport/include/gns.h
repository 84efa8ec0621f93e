// The one header through which Wendle reaches its networking library. By default that is our own transport
// (the GameNetworkingSockets API subset carried by ENet, in transport/); when CMake found an installed
// GameNetworkingSockets and WENDLE_USE_SYSTEM_GNS allows it, WENDLE_SYSTEM_GNS is defined and the real one is used.
#pragma once

#if defined(WENDLE_SYSTEM_GNS)
#include <steam/isteamnetworkingutils.h>
#include <steam/steamnetworkingsockets.h>
#else
#include "wendle_gns/steam/isteamnetworkingutils.h"
#include "wendle_gns/steam/steamnetworkingsockets.h"
#endif
