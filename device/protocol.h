#pragma once
// The wire protocol to a drive: which pipe carries what, command frames and their replies, status
// words, bulk 16-bit data, the fixed commands, and channels that send one command to several drives
// at once. Every transaction names its drive by device ID, claims it for its own duration and gives
// it back; every transfer waits at most the library's transfer timeout and ends early when the run
// is stopped (Interpreter::abortWaits), so a drive that stops answering makes the transaction fail
// with -1 instead of blocking the interpreter thread. All of it runs on the interpreter thread.
//
// This is the interface the measurement built-ins use: set the current device, then call the
// transactions and fixed commands with it.
#include <array>
#include <cstdint>
#include <vector>

#include "device/frame_tables.h"

namespace kestrin {

class Interpreter;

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

// ---- process-wide state ----

// The device ID the measurement built-ins work on; set from their first argument, kept afterwards.
void SetCurrentDevice(int deviceId);
int CurrentDevice();

// How long WaitDriveIdle polls before it gives up (seconds of the program's clock; default 30).
void SetIdleWaitLimit(double seconds);
double IdleWaitLimit();

// ---- transactions ----

// A command frame and, after the transaction, the reply (at most 12 bytes are read into it).
using Frame = std::array<uint8_t, 12>;
using StatusWord = std::array<uint8_t, 4>;

// Writes `length` bytes of `frame` to the command pipe and reads the reply into `frame`. 0; -1 when
// the drive cannot be claimed or a transfer fails.
int SendWriteFrame(Interpreter& in, int deviceId, Frame& frame, int length);
// As SendWriteFrame with bit 7 of byte 0 set first.
int SendReadFrame(Interpreter& in, int deviceId, Frame& frame, int length);
// The 4-byte status word (command and system status of two pairs). 0; -1.
int ReadStatusWord(Interpreter& in, int deviceId, StatusWord& word);
// Bulk 16-bit words, little-endian, in packets of 64 bytes and a shorter last one. 0 when every
// byte moved, else -1. A read first reads the status word (-1 when the drive does not answer it),
// then retries a 64-byte packet that arrives short, at most 10 times.
int BulkWriteWords(Interpreter& in, int deviceId, const uint16_t* words, int count);
int BulkReadWords(Interpreter& in, int deviceId, uint16_t* words, int count);
// The packet sizes of a bulk transfer of `bytes` bytes.
std::vector<uint32_t> BulkPacketSizes(uint32_t bytes);

// Sample period in seconds: reply byte 2 of the 0x0C read as a signed byte, in units of 10 us.
// 0; -1 (the output is then left as it was).
int ReadSamplePeriod(Interpreter& in, int deviceId, double& seconds);
// Polls the 0x1F read every millisecond until its reply byte 2 is 0: 0. -1 when a transaction
// fails, the idle wait limit passes or the run is stopped.
int WaitDriveIdle(Interpreter& in, int deviceId);
// Byte 2 of the memory read (0x3B, 0x33 in command set QVE) of a 24-bit address. 0; -1.
int ReadDriveMemory(Interpreter& in, int deviceId, uint32_t address, uint16_t& value);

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
int SendCode(Interpreter& in, int deviceId, uint8_t code);
// code, byte (0x12, 0x18, 0x28, SwitchCode)
int SendCodeByte(Interpreter& in, int deviceId, uint8_t code, uint8_t value);
// code, byte a, byte b (0x17)
int SendCodeBytes(Interpreter& in, int deviceId, uint8_t code, uint8_t a, uint8_t b);
// code, 16-bit count (0x26, 0x27)
int SendCodeCount(Interpreter& in, int deviceId, uint8_t code, uint16_t count);
// 0x0B with a signed 32-bit value; its read (reply bytes 2-5)
int WriteReference(Interpreter& in, int deviceId, int32_t value);
int ReadReference(Interpreter& in, int deviceId, int32_t& value);
// Any code: code, 16-bit value, 0, 0 / code, 32-bit value; the reads take reply bytes 2-3 / 2-5.
int WriteParameter16(Interpreter& in, int deviceId, uint8_t code, int16_t value);
int ReadParameter16(Interpreter& in, int deviceId, uint8_t code, int16_t& value);
int WriteParameter32(Interpreter& in, int deviceId, uint8_t code, int32_t value);
int ReadParameter32(Interpreter& in, int deviceId, uint8_t code, int32_t& value);

// ---- channels: one command to several drives ----

inline constexpr int kMaxChannels = 15;
using ChannelReply = std::array<uint8_t, 12>;

// Claims the drive for a new channel (pipe roles of the command set in force): its number 0 to 14;
// -1 when 15 channels are in use or the drive cannot be claimed.
int OpenChannel(Interpreter& in, int deviceId);
// Gives channel k's drive back: 0; -1 when k is no open channel. The highest channels that are
// closed stop counting, so closing in the reverse order of opening frees every number.
int CloseChannel(int channel);
// True while any channel is open.
bool ChannelsOpen();
// The overlapped mode: 1 issues the channel transfers together and waits for all, 0 one by one.
void SetOverlappedMode(int mode);
int OverlappedMode();

// Sends a write frame to every open channel and reads each reply (12 bytes when `monitor`, else
// 2), posts "WriteCommand() : <seconds>", stores each monitor reply's position, velocity and current
// and the first channel's statuses into the device data. The first channel's reply byte count.
int WriteCommand(Interpreter& in, const uint8_t* frame, int length, bool monitor);
// As WriteCommand for a read frame (bit 7 set): 12-byte replies, "ReadCommand() : <seconds>"; the
// first channel's reply goes to `firstReply`. The number of bytes written to the first channel.
int ReadCommand(Interpreter& in, const uint8_t* frame, int length, ChannelReply& firstReply);

}  // namespace kestrin
