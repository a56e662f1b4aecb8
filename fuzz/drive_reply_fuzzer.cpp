// libFuzzer target: any bytes as what a drive sends the host: a command reply stored by each of the
// reply decodings, a USB string descriptor turned into the driver's text, and a message of the
// simulator's socket wire split into header and payload.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "fuzz/check.h"
#include "device/frame_codec.h"
#include "device/frame_tables.h"
#include "veldrix/driver_codes.h"
#include "veldrix/sim_wire.h"

using namespace kestrin;
using fuzz::Check;

namespace {

constexpr uint8_t kLastDecoding = static_cast<uint8_t>(frames::Decoding::A8);

void StoreReplies(const uint8_t* data, size_t size) {
    std::array<uint8_t, 256> reply{};
    std::copy_n(data, std::min(size, reply.size()), reply.begin());
    for (uint8_t d = 0; d <= kLastDecoding; ++d) {
        const auto decoding = static_cast<frames::Decoding>(d);
        Check(frames::ReplyBytesNeeded(decoding) <= static_cast<int>(reply.size()));
        DeviceData device{};
        StoreReply(device, decoding, reply.data());
    }
}

void ConvertDescriptor(const uint8_t* data, size_t size) {
    std::array<uint8_t, 256> out{};
    const uint32_t capacity = size == 0 ? 0 : data[0];
    const uint32_t written = veldrix::DriverTextFromStringDescriptor(data, static_cast<uint32_t>(size), out.data(), capacity);
    Check(written <= capacity);
}

void SplitWireRecord(const uint8_t* data, size_t size) {
    veldrix::simwire::Header header;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    if (veldrix::simwire::Decode(data, size, header, payload, payloadSize))
        Check(payload + payloadSize == data + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StoreReplies(data, size);
    ConvertDescriptor(data, size);
    SplitWireRecord(data, size);
    return 0;
}
