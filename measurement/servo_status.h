#pragma once
// The system status byte as the measurements judge it.
#include <cstdint>

namespace kestrin {

// Good: servo on (0x04) and none of the fault bits 0x80, 0x20, 0x10, 0x08.
inline bool ServoStatusGood(uint8_t systemStatus) { return (systemStatus & 0xB8) == 0 && (systemStatus & 0x04) != 0; }

}  // namespace kestrin
