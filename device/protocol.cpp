/*
 * Builds drive transactions on top of the pipe transfers. Each call claims the drive by device ID,
 * sends a short frame on the command pipe and reads the reply back into the same buffer, or moves
 * blocks of 16-bit words over the bulk pipes of interface 1. Reads are frames with bit 7 set, and
 * fixed commands are a code followed by little-endian parameter bytes. Every function returns 0 or
 * -1 and passes values through reference parameters.
 */
#include "device/protocol.h"

#include <algorithm>

#include "base/clock.h"
#include "device/pipe_transfer.h"

namespace kestrin {
namespace {

// One bulk transfer carries this much at most (the simulator's wire: 65,536 bytes and a header).
constexpr uint32_t kTransferBytes = 65536;
constexpr int kEmptyTries = 10;
constexpr uint8_t kMemoryRead = 0x3B;
constexpr uint8_t kMemoryReadQve = 0x33;

const std::atomic<int>* Abort(const DriveSession& session) {
    // With a positive stopExempt no flag is passed, so a stop does not cut the transfer short and
    // it runs to the library timeout.
    return session.stopExempt > 0 ? nullptr : &session.abortWaits;
}

// A frame of `length` bytes sent to the claimed drive; the reply (up to 12 bytes) read into it.
int Exchange(DriveSession& session, const DriveClaim& drive, Frame& frame, int length) {
    const PipeRoles roles = PipeRolesOf(session.commandSet);
    // The length is clamped to the frame buffer, and a negative length sends no bytes but still
    // reads a reply.
    const auto bytes = static_cast<uint32_t>(std::clamp(length, 0, static_cast<int>(frame.size())));
    if (TransferOut(drive.Pipe(0, roles.command), frame.data(), bytes, Abort(session)) < 0)
        return -1;
    // The reply overwrites the frame that was sent, which is why callers find the returned values
    // from frame[2] on.
    return TransferIn(drive.Pipe(0, kReplyPipe), frame.data(), static_cast<uint32_t>(frame.size()), Abort(session)) < 0 ? -1 : 0;
}

int SendFrame(DriveSession& session, int deviceId, Frame& frame, int length) {
    // The claim covers only this one exchange and is released when it returns.
    DriveClaim drive(session.devices, deviceId);
    return drive.Claimed() ? Exchange(session, drive, frame, length) : -1;
}

// A fixed command with the little-endian parameters `bytes` after the code.
int SendFixed(DriveSession& session, int deviceId, uint8_t code, std::initializer_list<uint8_t> bytes) {
    Frame frame{};
    frame[0] = code;
    std::copy(bytes.begin(), bytes.end(), frame.begin() + 1);
    return SendWriteFrame(session, deviceId, frame, static_cast<int>(1 + bytes.size()));
}

// A read of `code`: the `width` bytes from reply byte 2, widened with their sign.
int ReadValue(DriveSession& session, int deviceId, uint8_t code, int width, int32_t& value) {
    Frame frame{};
    frame[0] = code;
    if (SendReadFrame(session, deviceId, frame, 1) != 0)
        return -1;
    // A width-1 reply byte of 0xFE becomes -2.
    value = static_cast<int32_t>(frames::GetLittleEndian(&frame[2], width, frames::Kind::kSigned));
    return 0;
}

std::array<uint8_t, 4> LittleEndian(uint32_t value) {
    std::array<uint8_t, 4> bytes;
    frames::PutLittleEndian(bytes.data(), 4, value);
    return bytes;
}

}  // namespace

// QVI uses the other assignment of pipes 0 and 2 for its command and status roles.
PipeRoles PipeRolesOf(int commandSet) { return commandSet == frames::kQVI ? PipeRoles{0, 2} : PipeRoles{2, 0}; }

int SendWriteFrame(DriveSession& session, int deviceId, Frame& frame, int length) {
    return SendFrame(session, deviceId, frame, length);
}

int SendReadFrame(DriveSession& session, int deviceId, Frame& frame, int length) {
    // Bit 7 marks the frame as a read, as PlanRead does for table-driven reads.
    frame[0] |= 0x80;
    return SendFrame(session, deviceId, frame, length);
}

int ReadStatusWord(DriveSession& session, int deviceId, StatusWord& word) {
    DriveClaim drive(session.devices, deviceId);
    if (!drive.Claimed())
        return -1;
    return TransferIn(drive.Pipe(0, PipeRolesOf(session.commandSet).status), word.data(), 4, Abort(session)) < 0 ? -1 : 0;
}

std::vector<uint32_t> BulkPacketSizes(uint32_t bytes) {
    // 150,000 bytes give packets of 65,536, 65,536 and 18,928. Zero bytes give no packets, and the
    // write then succeeds without a transfer.
    std::vector<uint32_t> sizes(bytes / kTransferBytes, kTransferBytes);
    if (bytes % kTransferBytes != 0)
        sizes.push_back(bytes % kTransferBytes);
    return sizes;
}

int BulkWriteWords(DriveSession& session, int deviceId, const uint16_t* words, int count) {
    DriveClaim drive(session.devices, deviceId);
    if (!drive.Claimed() || count < 0)
        return -1;
    std::vector<uint8_t> bytes(2 * static_cast<size_t>(count));
    for (size_t i = 0; i < static_cast<size_t>(count); ++i)
        frames::PutLittleEndian(&bytes[2 * i], 2, words[i]);
    const VELDRIX_HANDLE pipe = drive.Pipe(1, kBulkOutPipe);
    size_t sent = 0, offset = 0;
    for (uint32_t size : BulkPacketSizes(static_cast<uint32_t>(bytes.size()))) {
        const int moved = TransferOut(pipe, bytes.data() + offset, size, Abort(session));
        if (moved < 0)
            return -1;
        sent += static_cast<size_t>(moved);
        offset += size;
    }
    // A transfer that moved fewer bytes than asked leaves sent short, so the whole write fails.
    return sent == bytes.size() ? 0 : -1;
}

namespace {

// Bytes that arrived, as words: every whole word of the first `bytes`.
void StoreWords(const std::vector<uint8_t>& bytes, size_t arrived, uint16_t* words) {
    // An odd trailing byte is dropped, and words past arrived / 2 keep their earlier contents.
    for (size_t i = 0; 2 * i + 1 < arrived; ++i)
        words[i] = static_cast<uint16_t>(frames::GetLittleEndian(&bytes[2 * i], 2, frames::Kind::kUnsigned));
}

// Reads all of `bytes`, each transfer asking for the rest (at most kTransferBytes); a transfer
// that ends short is followed by one for what is still missing. -1 on a failed transfer or after
// kEmptyTries transfers in a row that brought nothing, else 0; `arrived` counts the bytes read.
int ReadTransfers(VELDRIX_HANDLE pipe, std::vector<uint8_t>& bytes, const std::atomic<int>* abort, size_t& arrived) {
    arrived = 0;
    // Any progress resets the empty count, so the loop gives up only after ten empty transfers in
    // a row.
    for (int empty = 0; arrived < bytes.size() && empty < kEmptyTries;) {
        const auto size = static_cast<uint32_t>(std::min<size_t>(bytes.size() - arrived, kTransferBytes));
        const int moved = TransferIn(pipe, bytes.data() + arrived, size, abort);
        if (moved < 0)
            return -1;
        arrived += static_cast<size_t>(moved);
        empty = moved == 0 ? empty + 1 : 0;
    }
    return arrived == bytes.size() ? 0 : -1;
}

}  // namespace

int BulkReadWords(DriveSession& session, int deviceId, uint16_t* words, int count, int* received) {
    if (received)
        *received = 0;
    StatusWord status{};
    // The status word is read only to see that the drive answers. Its claim ends before the bulk
    // read claims the drive again.
    if (count < 0 || ReadStatusWord(session, deviceId, status) != 0)
        return -1;  // the drive is gone or does not answer
    DriveClaim drive(session.devices, deviceId);
    if (!drive.Claimed())
        return -1;
    std::vector<uint8_t> bytes(2 * static_cast<size_t>(count));
    size_t arrived = 0;
    const int result = ReadTransfers(drive.Pipe(1, kBulkInPipe), bytes, Abort(session), arrived);
    StoreWords(bytes, arrived, words);
    // On failure received still counts the whole words that did arrive.
    if (received)
        *received = static_cast<int>(arrived / 2);
    return result;
}

int ReadSamplePeriod(DriveSession& session, int deviceId, double& seconds) {
    int32_t units = 0;
    if (ReadValue(session, deviceId, kCodeSamplePeriod, 1, units) != 0)
        return -1;
    // The units are 10 µs steps, so 5 gives 0.00005 s.
    seconds = units * 10.0 * 0.000001;
    return 0;
}

int WaitDriveIdle(DriveSession& session, int deviceId, int* polls) {
    const Clock& clock = session.clock;
    const int64_t start = clock.Counter();
    const double limitCounts = session.idleWaitLimitSeconds * static_cast<double>(Clock::CounterFrequency());
    for (;;) {
        if (polls)
            ++*polls;
        // It sleeps 1 ms before every poll, and an abort during the sleep ends the wait with -1.
        if (!clock.SleepMs(1, Abort(session)))
            return -1;
        Frame frame{kCodeIdle};
        if (SendReadFrame(session, deviceId, frame, 1) != 0)
            return -1;
        // A zero in reply byte 2 means the drive is idle.
        if (frame[2] == 0)
            return 0;
        // The limit is checked only after a busy reply, so at least one poll always happens.
        if (static_cast<double>(clock.Counter() - start) >= limitCounts)
            return -1;
    }
}

int ReadDriveMemory(DriveSession& session, int deviceId, uint32_t address, uint16_t& value) {
    Frame frame{session.commandSet == frames::kQVE ? kMemoryReadQve : kMemoryRead};
    // Only the low three address bytes are sent, so 0x01234567 goes out as 67 45 23.
    frames::PutLittleEndian(&frame[1], 3, address);
    if (SendReadFrame(session, deviceId, frame, 4) != 0)
        return -1;
    value = frame[2];
    return 0;
}

uint8_t SwitchCode(int commandSet) { return commandSet == frames::kQVE ? 0x2F : 0x36; }

int SendCode(DriveSession& session, int deviceId, uint8_t code) { return SendFixed(session, deviceId, code, {}); }

int SendCodeByte(DriveSession& session, int deviceId, uint8_t code, uint8_t value) {
    return SendFixed(session, deviceId, code, {value});
}

int SendCodeBytes(DriveSession& session, int deviceId, uint8_t code, uint8_t a, uint8_t b) {
    return SendFixed(session, deviceId, code, {a, b});
}

int SendCodeCount(DriveSession& session, int deviceId, uint8_t code, uint16_t count) {
    return SendFixed(session, deviceId, code, {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)});
}

int WriteReference(DriveSession& session, int deviceId, int32_t value) {
    return WriteParameter32(session, deviceId, kCodeReference, value);
}

int ReadReference(DriveSession& session, int deviceId, int32_t& value) {
    return ReadParameter32(session, deviceId, kCodeReference, value);
}

int WriteParameter16(DriveSession& session, int deviceId, uint8_t code, int16_t value) {
    const auto v = static_cast<uint16_t>(value);
    // The 16-bit value is followed by two zero bytes, making a 5-byte frame like the 32-bit
    // writes.
    return SendFixed(session, deviceId, code, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 0, 0});
}

int ReadParameter16(DriveSession& session, int deviceId, uint8_t code, int16_t& value) {
    int32_t v = 0;
    if (ReadValue(session, deviceId, code, 2, v) != 0)
        return -1;
    // ReadValue has already sign-extended the 2 bytes, so narrowing to int16_t keeps the value.
    value = static_cast<int16_t>(v);
    return 0;
}

int WriteParameter32(DriveSession& session, int deviceId, uint8_t code, int32_t value) {
    const auto b = LittleEndian(static_cast<uint32_t>(value));
    return SendFixed(session, deviceId, code, {b[0], b[1], b[2], b[3]});
}

int ReadParameter32(DriveSession& session, int deviceId, uint8_t code, int32_t& value) {
    return ReadValue(session, deviceId, code, 4, value);
}

}  // namespace kestrin
