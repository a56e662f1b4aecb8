#pragma once
// Codes and numbers of the simulated servo drive that its firmware and the tests share.
#include <cstdint>

namespace drivesim::servo {

// Parameter codes (numbered as in command set QVE).
inline constexpr uint8_t kGainTable = 0x01;      // indexed float: 0 P, 1 I, 2 D; 8 + 3 s + f: stage s ωn, Zn1, Zn2
inline constexpr uint8_t kStageKinds = 0x02;     // indexed 16-bit: stage s 0 off, 1 notch, 2 low-pass
inline constexpr uint8_t kVelocityFeedForward = 0x07;   // float, torque units per count of reference per ms
inline constexpr uint8_t kFrictionFeedForward = 0x09;   // float, torque units in the reference's direction
inline constexpr uint8_t kPositionPreset = 0x23;        // the present position becomes the value
inline constexpr uint8_t kAlignMode = 0x3F;             // 1: power drives the alignment vector
inline constexpr uint8_t kAlignAngle = 0x40;            // electrical angle of the alignment vector
inline constexpr uint8_t kAlignCurrent = 0x41;          // its current, torque units
inline constexpr uint8_t kCommutationAngle = 0x42;      // offset of the commutation, 10-bit units
inline constexpr uint8_t kAnglePreset = 0x43;           // electrical angle of the present position

inline constexpr int kStageFieldBase = 8;  // first gain-table index of the stage fields
inline constexpr int kStageFields = 3;     // ωn, Zn1, Zn2

// System status bits.
inline constexpr uint8_t kStatusServoOn = 0x04;
inline constexpr uint8_t kFaultFollowing = 0x08;
inline constexpr uint8_t kFaultOverload = 0x10;
inline constexpr uint8_t kFaultOverspeed = 0x20;
inline constexpr uint8_t kFaultAlarm = 0x80;  // set with every fault

// Trace control selection bytes.
inline constexpr uint8_t kTraceStop = 0x00;
inline constexpr uint8_t kTraceErrorPerMove = 0x02;  // error words, restarted by every reference write
inline constexpr uint8_t kTraceStep = 0x03;          // (value, error) pairs from the next reference write
inline constexpr uint8_t kTracePlant = 0xA1;         // (position, torque command after injection) at 1 kHz
inline constexpr uint8_t kTraceOpenLoop = 0xB0;      // (controller output, torque command after injection)

// Trace modes.
inline constexpr uint8_t kModePosition = 0;
inline constexpr uint8_t kModeVelocity = 2;
inline constexpr uint8_t kModeInjection1k = 5;
inline constexpr uint8_t kModeInjection10k = 6;

inline constexpr uint32_t kInjectionAddress = 0xFFB1C0;
inline constexpr int kInjectionCapacity = 1024;  // samples
inline constexpr int kTraceCapacity = 32768;     // words

}  // namespace drivesim::servo
