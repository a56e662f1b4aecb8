#pragma once
// Command frames built from a built-in's arguments, and replies stored into the device data, both
// by the frame tables' layouts and decodings.
#include <array>
#include <cstdint>

#include "device/device_data.h"
#include "device/frame_tables.h"

namespace kestrin {

using CommandFrame = std::array<uint8_t, 6>;

// The frame of a write: byte 0 of the plan, then a1 and a2 as the layout lays them out (integers
// truncated toward zero to 32 bits, floats rounded to single precision); W9 takes the resolver
// values from `data`. Returns the frame length.
int BuildWriteFrame(const frames::WritePlan& plan, double a1, double a2, const DeviceData& data, CommandFrame& frame);
int BuildReadFrame(const frames::ReadPlan& plan, double a1, CommandFrame& frame);

// Stores reply bytes 0 and 1 as the command and system status, then the fields of `decoding`.
void StoreReply(DeviceData& data, frames::Decoding decoding, const uint8_t* reply);
// Stores the values of `slots` of a reply.
void StoreFields(DeviceData& data, std::span<const frames::Slot> slots, const uint8_t* reply);

}  // namespace kestrin
