#pragma once
// The wire protocol to a drive: which pipe carries what, command frames and their replies, status
// words, bulk 16-bit data, the fixed commands, and channels that send one command to several drives
// at once. Every transaction names its drive by device ID, claims it for its own duration and gives
// it back; every transfer waits at most the library's transfer timeout and ends early when the run
// is stopped (DriveSession::abortWaits; not while a StopExemptTransfers lives), so a drive that
// stops answering makes the transaction fail with -1 instead of blocking the interpreter thread. All of it runs on the interpreter thread.
//
// This is the interface the measurement built-ins use: set the session's current device, then call
// the transactions and fixed commands with it. Every result that can fail is [[nodiscard]].
#include <array>
#include <cstdint>
#include <vector>

#include "device/drive_session.h"
#include "device/frame_tables.h"

namespace kestrin {

// ---- pipes ----

inline constexpr uint32_t kReplyPipe = 1;     // interface 0
inline constexpr uint32_t kBulkInPipe = 0;    // interface 1
inline constexpr uint32_t kBulkOutPipe = 1;   // interface 1

// The command and status pipes of interface 0: 2 and 0, swapped in command set QVI.
struct PipeRoles {
    uint32_t command;
    uint32_t status;
};
PipeRoles PipeRolesOf(int commandSet);

// ---- transactions ----

// A command frame and, after the transaction, the reply (at most 12 bytes are read into it).
using Frame = std::array<uint8_t, 12>;
using StatusWord = std::array<uint8_t, 4>;

// Writes `length` bytes of `frame` to the command pipe and reads the reply into `frame`. 0; -1 when
// the drive cannot be claimed or a transfer fails.
[[nodiscard]] int SendWriteFrame(DriveSession& session, int deviceId, Frame& frame, int length);
// As SendWriteFrame with bit 7 of byte 0 set first.
[[nodiscard]] int SendReadFrame(DriveSession& session, int deviceId, Frame& frame, int length);
// The 4-byte status word (command and system status of two pairs). 0; -1.
[[nodiscard]] int ReadStatusWord(DriveSession& session, int deviceId, StatusWord& word);
// Bulk 16-bit words, little-endian, in one transfer (of at most 65,536 bytes each; the bus splits
// it into its packets). 0 when every byte moved, else -1. A read first reads the status word (-1
// when the drive does not answer it), then reads what is still missing after a transfer that ends
// short, until 10 transfers in a row bring nothing. The words that did arrive are stored also when
// a later transfer fails (the rest of `words` is left as it was); `received`, when given, tells how
// many.
[[nodiscard]] int BulkWriteWords(DriveSession& session, int deviceId, const uint16_t* words, int count);
[[nodiscard]] int BulkReadWords(DriveSession& session, int deviceId, uint16_t* words, int count, int* received = nullptr);
// The transfer sizes of a bulk write of `bytes` bytes.
std::vector<uint32_t> BulkPacketSizes(uint32_t bytes);

// Sample period in seconds: reply byte 2 of the 0x0C read as a signed byte, in units of 10 us.
// 0; -1 (the output is then left as it was).
[[nodiscard]] int ReadSamplePeriod(DriveSession& session, int deviceId, double& seconds);
// Polls the 0x1F read every millisecond until its reply byte 2 is 0: 0. -1 when a transaction
// fails, the idle wait limit passes or the run is stopped. `polls`, when given, counts the
// millisecond waits.
[[nodiscard]] int WaitDriveIdle(DriveSession& session, int deviceId, int* polls = nullptr);
// Byte 2 of the memory read (0x3B, 0x33 in command set QVE) of a 24-bit address. 0; -1.
[[nodiscard]] int ReadDriveMemory(DriveSession& session, int deviceId, uint32_t address, uint16_t& value);

// ---- fixed commands (0 or -1 each) ----

// Codes the measurements name.
inline constexpr uint8_t kCodeReference = 0x0B;      // position reference, signed 32-bit
inline constexpr uint8_t kCodeSamplePeriod = 0x0C;   // read: sample period
inline constexpr uint8_t kCodeTraceControl = 0x12;   // byte: selection
inline constexpr uint8_t kCodeTraceMode = 0x18;      // byte
inline constexpr uint8_t kCodeIdle = 0x1F;           // read: 0 when idle
inline constexpr uint8_t kCodeEndOfTrace = 0x25;     // no data
inline constexpr uint8_t kCodeTraceLength = 0x26;    // 16-bit count of words
inline constexpr uint8_t kCodeInjectionCount = 0x27; // 16-bit count
inline constexpr uint8_t kCodeInjection = 0x28;      // byte: 1 on, 0 off
// The byte command 0x36, which is 0x2F in command set QVE.
uint8_t SwitchCode(int commandSet);

// code (0x20, 0x21, 0x22, 0x25)
[[nodiscard]] int SendCode(DriveSession& session, int deviceId, uint8_t code);
// code, byte (0x12, 0x18, 0x28, SwitchCode)
[[nodiscard]] int SendCodeByte(DriveSession& session, int deviceId, uint8_t code, uint8_t value);
// code, byte a, byte b (0x17)
[[nodiscard]] int SendCodeBytes(DriveSession& session, int deviceId, uint8_t code, uint8_t a, uint8_t b);
// code, 16-bit count (0x26, 0x27)
[[nodiscard]] int SendCodeCount(DriveSession& session, int deviceId, uint8_t code, uint16_t count);
// 0x0B with a signed 32-bit value; its read (reply bytes 2-5)
[[nodiscard]] int WriteReference(DriveSession& session, int deviceId, int32_t value);
[[nodiscard]] int ReadReference(DriveSession& session, int deviceId, int32_t& value);
// Any code: code, 16-bit value, 0, 0 / code, 32-bit value; the reads take reply bytes 2-3 / 2-5.
[[nodiscard]] int WriteParameter16(DriveSession& session, int deviceId, uint8_t code, int16_t value);
[[nodiscard]] int ReadParameter16(DriveSession& session, int deviceId, uint8_t code, int16_t& value);
[[nodiscard]] int WriteParameter32(DriveSession& session, int deviceId, uint8_t code, int32_t value);
[[nodiscard]] int ReadParameter32(DriveSession& session, int deviceId, uint8_t code, int32_t& value);

}  // namespace kestrin
