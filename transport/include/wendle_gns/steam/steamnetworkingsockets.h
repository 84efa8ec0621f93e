// Library entry points: GameNetworkingSockets_Init / _Kill, plus the sockets interface they bring up.
// Init must succeed before SteamNetworkingSockets() returns an interface.
#pragma once
#include "isteamnetworkingsockets.h"
#include "isteamnetworkingutils.h"

// Brings the library up; on false `errMsg` holds an English reason. A second call returns true.
STEAMNETWORKINGSOCKETS_INTERFACE bool GameNetworkingSockets_Init(const SteamNetworkingIdentity* pIdentity,
                                                                SteamNetworkingErrMsg& errMsg);
// Closes every connection and listen socket and frees everything; Init may be called again afterwards.
STEAMNETWORKINGSOCKETS_INTERFACE void GameNetworkingSockets_Kill();
