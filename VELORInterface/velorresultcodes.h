// Result codes shared by the host and the plugin.  0 is success; failures
// have the top bit set and are tested by sign.  Failure codes of the host's
// own link functions travel through unchanged and need not be in this table.
#pragma once

constexpr unsigned int VELOR_S_OK = 0x00000000u;
constexpr unsigned int VELOR_E_FAIL = 0x80000001u;
constexpr unsigned int VELOR_E_ACCESS_DENIED = 0x80000002u;
constexpr unsigned int VELOR_E_BUFFER_TOO_SMALL = 0x80000003u;
constexpr unsigned int VELOR_E_INVALID_ARGUMENT = 0x80000004u;
constexpr unsigned int VELOR_E_OUT_OF_MEMORY = 0x80000005u;
constexpr unsigned int VELOR_E_NOT_INITIALIZED = 0x80000007u;
constexpr unsigned int VELOR_E_NOT_AVAILABLE = 0x80000008u;
constexpr unsigned int VELOR_E_UNKNOWN_DEVICE = 0x80000009u;
constexpr unsigned int VELOR_E_UNEXPECTED = 0x80000010u;
constexpr unsigned int VELOR_E_UNKNOWN_ASPECT = 0x80000011u;
constexpr unsigned int VELOR_E_UNKNOWN_PROPERTY = 0x80000012u;
constexpr unsigned int VELOR_E_TIMEOUT = 0x80000013u;
constexpr unsigned int VELOR_E_BAD_RESPONSE = 0x80000014u;
constexpr unsigned int VELOR_E_NO_DATA = 0x80000015u;
constexpr unsigned int VELOR_E_CONVERSION = 0x80000016u;
constexpr unsigned int VELOR_E_PENDING = 0x80000018u;
constexpr unsigned int VELOR_E_CRC = 0x8000001Cu;
constexpr unsigned int VELOR_E_NO_SOURCE = 0x80000020u;
constexpr unsigned int VELOR_E_OUT_OF_RANGE = 0x80000023u;
constexpr unsigned int VELOR_E_SHORT_WRITE = 0x80000100u;
constexpr unsigned int VELOR_E_INVALIDATED = 0x80000101u;

inline bool VELOR_FAILED(unsigned int result) { return static_cast<int>(result) < 0; }
inline bool VELOR_SUCCEEDED(unsigned int result) { return static_cast<int>(result) >= 0; }
