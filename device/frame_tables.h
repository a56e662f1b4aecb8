#pragma once
// The frame tables of the drive command sets: for every set, which codes a sequence may write and
// read, how the parameters of each code follow the code byte, how long the drive's reply is and how
// it is decoded. This is the one copy: the device built-ins, the tests and the simulated drives'
// firmware all read it, so host and simulated drive cannot disagree about a frame. No dependencies.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kestrin::frames {

// The command sets and the numbers the command-set words give them (5 is never used).
enum CommandSetCode : int { kQVA = 0, kQVB = 1, kQVC = 2, kQVD = 3, kQVE = 4, kQVI = 6, kSNS = 7, kSNB = 8 };

struct CommandSetName {
    const char* name;
    int code;
};
const std::vector<CommandSetName>& CommandSetNames();
// The code of "QVA" ... "SNB"; -1 for any other name.
int CommandSetByName(std::string_view name);
bool IsSensorSet(int set);
// Sets whose single-drive commands are overlapped and which broadcast to open channels.
bool IsChannelSet(int set);

enum class WriteLayout : uint8_t { W0, W1, W2, W3, W4, W5, W6, W7, W8, W9 };
enum class ReadLayout : uint8_t { R0, R1, R2 };
enum class Decoding : uint8_t { kNone, F, I32, I16, I8, EC, M18, M12, RS, A4, A8 };

// What a value of a frame or a reply is: a built-in's argument (a1, a2) or a field of the device data.
enum class Field : uint8_t {
    kA1, kA2,
    kCmdStatus, kSysStatus,
    kPos, kVel, kEnc, kCur, kBrk,
    kReadI, kReadF,
    kEqu, kCoe,
    kSinOfst, kCosOfst, kCosGain, kCosPhse, kSinPhse,
    kAn1, kAn2, kAn3, kAn4, kAn5, kAn6, kAn7, kAn8,
};
enum class Kind : uint8_t { kSigned, kUnsigned, kFloat };

// One little-endian value: its byte offset in the frame or reply, its width in bytes, its kind.
struct Slot {
    Field field;
    uint8_t offset;
    uint8_t width;
    Kind kind;
};

// The parameters after the code byte. W9 sends one group or the other by bit 0 of a1.
std::span<const Slot> WriteParameters(WriteLayout layout, uint32_t a1 = 0);
std::span<const Slot> ReadParameters(ReadLayout layout);
// Bytes of the frame, the code byte included.
int FrameLength(WriteLayout layout);
int FrameLength(ReadLayout layout);
// The values a reply carries besides the two statuses (bytes 0 and 1).
std::span<const Slot> ReplyFields(Decoding decoding);
std::span<const Slot> StatusFields();
// Reply bytes a decoding needs (2 for none).
int ReplyBytesNeeded(Decoding decoding);

// What becomes of a code: sent, refused with -1, or refused with 0 (the codes of the fixed commands).
enum class Verdict : uint8_t { kSend, kRefused, kReserved };

struct WritePlan {
    Verdict verdict = Verdict::kRefused;
    uint8_t byte0 = 0;  // frame byte 0, bit 7 clear
    WriteLayout layout = WriteLayout::W0;
    Decoding monitor = Decoding::kNone;  // M18 or M12 for a monitor code
    int replyBytes = 0;                  // 2, or the monitor reply's length
};

struct ReadPlan {
    Verdict verdict = Verdict::kRefused;
    uint8_t byte0 = 0;  // frame byte 0, bit 7 set
    ReadLayout layout = ReadLayout::R0;
    Decoding decoding = Decoding::kNone;
    int replyBytes = 0;
};

// The plan of a write or read of `code` (the evaluated argument, any 32-bit value) in `set`. A set
// number that is no command set refuses everything.
WritePlan PlanWrite(int set, int32_t code);
ReadPlan PlanRead(int set, int32_t code);
// The table entry a code looks up in `set` (the code's bits 0-6, or 0-5 in QVD): what a drive of
// that set takes the code for.
int TableKey(int set, int32_t code);

// ---- little-endian values of frames and replies ----

inline void PutLittleEndian(uint8_t* at, int width, uint32_t bits) {
    for (int i = 0; i < width; ++i)
        at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// The value of `width` bytes at `at`, widened with its sign for kSigned (bit pattern for kFloat).
inline uint32_t GetLittleEndian(const uint8_t* at, int width, Kind kind) {
    uint32_t bits = 0;
    for (int i = 0; i < width; ++i)
        bits |= static_cast<uint32_t>(at[i]) << (8 * i);
    if (kind == Kind::kSigned && width < 4 && (bits >> (8 * width - 1)) & 1)
        bits |= ~0u << (8 * width);
    return bits;
}

// ---- the tables as written, for the tests that check them ----

struct WriteRow {
    WriteLayout layout;
    const char* codes;  // hexadecimal codes separated by blanks; "45-64" is a range
    Decoding monitor = Decoding::kNone;
};
struct ReadLayoutRow {
    ReadLayout layout;
    const char* codes;
};
struct DecodingRow {
    Decoding decoding;
    const char* codes;
};

struct SetTable {
    std::vector<int> sets;
    uint8_t codeKey;        // bits of a code that look the tables up
    uint8_t readLayoutKey;  // bits of a code that choose a read's parameter layout
    uint8_t frameBits;      // bits of a code written into frame byte 0
    int readReply;          // reply bytes of every read
    int monitorReply;       // reply bytes of a monitor write (others: 2)
    std::vector<WriteRow> writes;
    const char* refusedWrites;   // refused with -1, as is every code not listed
    const char* reservedWrites;  // refused with 0
    std::vector<ReadLayoutRow> readLayouts;  // every other code: R0
    std::vector<DecodingRow> decodings;      // every other code: no decoding
    const char* reservedReads;               // refused with 0
};

const std::vector<SetTable>& SetTables();
// The codes of a row's text; `ok` turns false on a malformed text.
std::vector<int> ParseCodes(std::string_view text, bool* ok = nullptr);

}  // namespace kestrin::frames
