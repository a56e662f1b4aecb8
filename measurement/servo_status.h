#pragma once
// The system status byte as the measurements judge it, and what they say of a drive that is gone.
#include <cstdint>

namespace kestrin {

// Good: servo on (0x04) and none of the fault bits 0x80, 0x20, 0x10, 0x08.
inline bool ServoStatusGood(uint8_t systemStatus) { return (systemStatus & 0xB8) == 0 && (systemStatus & 0x04) != 0; }

// A measurement ended because its drive was unplugged or stopped answering.
inline constexpr const char* kDriveLostMessage = "ドライブが応答しないため測定を中止しました。";

}  // namespace kestrin
