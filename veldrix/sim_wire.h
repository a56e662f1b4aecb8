#pragma once
// The messages between the library's sim backend and veldrix-sim, one SOCK_SEQPACKET record each:
// a 16-byte header (little-endian) and a payload. Every connection to a drive's socket is bound first
// to the device (control requests) or to one pipe (transfers); a reply repeats the request's op and tag.
#include <cstdint>
#include <cstring>
#include <vector>

namespace veldrix::simwire {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire is little-endian, as is the host");

enum Op : uint16_t {
    kBindDevice = 1,   // -> status
    kBindPipe = 2,     // arg = interface << 8 | pipe -> status kOk or kNoPipe
    kControl = 3,      // payload = 8-byte setup + OUT data -> status, payload = IN data
    kResetDevice = 4,  // -> status
    kRead = 5,         // length = bytes wanted -> status, payload = bytes (a short packet may be shorter)
    kWrite = 6,        // payload = bytes -> status, arg = bytes taken
    kCancel = 7,       // arg = tag of a read or write to withdraw; no reply
    kClearHalt = 8,    // -> status
    kAbort = 9,        // the pipe's waiting reads are answered kAborted -> status
};

enum Status : uint16_t { kOk = 0, kStall = 1, kNoPipe = 2, kBadRequest = 3, kAborted = 4 };

struct Header {
    uint16_t op = 0;
    uint16_t status = kOk;
    uint32_t tag = 0;
    uint32_t length = 0;
    uint32_t arg = 0;
};
static_assert(sizeof(Header) == 16, "the header is 16 bytes on the wire");

// The largest payload of one message (a transfer of more bytes is refused).
constexpr uint32_t kMaxPayload = 65536 + 8;

inline std::vector<uint8_t> Encode(const Header& header, const void* payload = nullptr, size_t size = 0) {
    std::vector<uint8_t> message(sizeof(Header) + size);
    std::memcpy(message.data(), &header, sizeof(Header));
    if (size != 0)
        std::memcpy(message.data() + sizeof(Header), payload, size);
    return message;
}

// Splits a received record; false when it is shorter than a header.
inline bool Decode(const uint8_t* record, size_t size, Header& header, const uint8_t*& payload,
                   size_t& payloadSize) {
    if (size < sizeof(Header))
        return false;
    std::memcpy(&header, record, sizeof(Header));
    payload = record + sizeof(Header);
    payloadSize = size - sizeof(Header);
    return true;
}

}  // namespace veldrix::simwire
