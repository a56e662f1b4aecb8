#pragma once
// The program's memory of the last answers drives gave: statuses, monitor values, the last value
// read, resolver calibration values, analog inputs, type and version texts. Filled by the device
// built-ins from replies; read and written by sequences through the accessor words.
#include <array>
#include <cstdint>
#include <string>

namespace kestrin {

struct DeviceData {
    int32_t cmdStatus = 0;
    int32_t sysStatus = 0;
    int32_t posData = 0;
    int32_t velData = 0;
    int32_t encData = 0;
    int16_t curData = 0;
    int16_t brkData = 0;
    int32_t readDataI = 0;
    float readDataF = 0;
    int8_t equData = 0;
    int8_t coeData = 0;
    int16_t sinOfst = 0;
    int16_t cosOfst = 0;
    int16_t cosGain = 0;
    int16_t cosPhse = 0;
    int16_t sinPhse = 0;
    std::array<int16_t, 8> anData{};
    std::string deviceType;   // at most 255 bytes
    std::string deviceVer;    // at most 255 bytes

    // Arrays for sequences' own use.
    std::array<int16_t, 1024> traceArray{};
    std::array<int16_t, 1024> injecArray{};
    std::array<int32_t, 1024> debugArray{};
};

}  // namespace kestrin
