#pragma once
// The device side of the sequence language, registered into an interpreter by its host: the
// command-set words, the data accessors (the device data as predefined variables) and the device
// built-ins (device/device_builtins.h). Their handlers work on one DeviceWords.
#include <array>
#include <cstdint>

#include "device/channels.h"
#include "device/device_data.h"
#include "device/drive_session.h"

namespace kestrin {

class Interpreter;

struct DeviceWords {
    DeviceWords(DriveSession& driveSession, Channels& channelTable) : session(driveSession), channels(channelTable) {}
    DeviceWords(const DeviceWords&) = delete;
    DeviceWords& operator=(const DeviceWords&) = delete;

    DriveSession& session;
    Channels& channels;
    // What the drives answered last, as the accessor words show it.
    DeviceData data;
    // The reply buffer of the command built-ins: a reply shorter than asked leaves the rest as it was.
    std::array<uint8_t, 18> replyBuffer{};
};

// Registers the device words into `in`; their handlers work on `words` from then on.
void RegisterDeviceWords(Interpreter& in, DeviceWords& words);

}  // namespace kestrin
