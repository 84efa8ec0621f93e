// Fixed-width integer names used throughout the GameNetworkingSockets API, under the library's own names.
// Part of Wendle's from-scratch stand-in for that API (see gns.h); int64 is `long long` as on Linux.
#pragma once
#include <stddef.h>
#include <stdint.h>

typedef unsigned char uint8;
typedef signed char int8;
typedef short int16;
typedef unsigned short uint16;
typedef int int32;
typedef unsigned int uint32;
typedef long long int64;
typedef unsigned long long uint64;
typedef intptr_t intp;
typedef uintptr_t uintp;

// Exported entry points are plain C symbols.
#define STEAMNETWORKINGSOCKETS_INTERFACE extern "C" __attribute__((visibility("default")))
