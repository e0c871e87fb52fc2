// Flag words the host passes with requests.
#pragma once

// Flags of a get or set request.
typedef unsigned int GetSetDevicePropertyFlags;
constexpr GetSetDevicePropertyFlags GSDP_CACHED_ONLY = 0x01;  // answer from cache or segment memory only, stale included
constexpr GetSetDevicePropertyFlags GSDP_REFRESH = 0x02;      // bypass cache and segment memory, ask the controller
constexpr GetSetDevicePropertyFlags GSDP_RAW_WRITE = 0x04;    // set only: write a raw register value
constexpr GetSetDevicePropertyFlags GSDP_URGENT = 0x10;       // queue the resulting transaction as urgent

// Session flags given to buildDevice; kept and returned, no bit has a meaning.
typedef unsigned int DeviceSessionOpenFlags;
