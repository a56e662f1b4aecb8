/*
 * Holds the command tables of every command set as readable hexadecimal code lists and turns them,
 * once, into 128-entry lookup arrays per set number. MakeTables writes the rows. Resolve parses
 * each row with ParseCodes and stamps verdicts, layouts and decodings into the arrays, and
 * Resolved caches one ResolvedSet per set code. PlanWrite and PlanRead mask a code with the
 * table's keys, look up its entry and fill a plan. WriteParameters, ReadParameters and ReplyFields
 * map layouts and decodings onto constant Slot arrays, whose furthest ends give the frame and
 * reply lengths.
 */
#include "device/frame_tables.h"

#include <algorithm>
#include <cassert>
#include <charconv>

namespace kestrin::frames {
namespace {

using enum WriteLayout;
using enum ReadLayout;
using D = Decoding;
using F = Field;
constexpr Kind S = Kind::kSigned;
constexpr Kind U = Kind::kUnsigned;
constexpr Kind Fl = Kind::kFloat;

// ---- layouts: the parameters after the code byte ----

constexpr Slot kW1[] = {{F::kA1, 1, 1, U}};
constexpr Slot kW2[] = {{F::kA1, 1, 2, S}};
constexpr Slot kW3[] = {{F::kA1, 1, 4, S}};
constexpr Slot kW4[] = {{F::kA1, 1, 4, Fl}};
constexpr Slot kW5[] = {{F::kA1, 1, 1, U}, {F::kA2, 2, 4, Fl}};
constexpr Slot kW6[] = {{F::kA1, 1, 1, U}, {F::kA2, 2, 2, S}};
constexpr Slot kW7[] = {{F::kA1, 1, 1, U}, {F::kA2, 2, 1, U}};
// The first argument fills three bytes (offsets 1 to 3), so the byte above bit 23 of a1 is never
// sent.
constexpr Slot kW8[] = {{F::kA1, 1, 3, U}, {F::kA2, 4, 2, S}};
// W9: a1, then the cosine pair when bit 0 of a1 is 1, else the sine offset and the two phases.
constexpr Slot kW9Cosine[] = {{F::kA1, 1, 1, U}, {F::kCosOfst, 2, 2, S}, {F::kCosGain, 4, 2, S}};
// Both W9 groups begin with a1 and both end at byte 6, the size of a command frame.
constexpr Slot kW9Sine[] = {{F::kA1, 1, 1, U}, {F::kSinOfst, 2, 2, S}, {F::kCosPhse, 4, 1, U}, {F::kSinPhse, 5, 1, U}};

constexpr Slot kR1[] = {{F::kA1, 1, 1, U}};
// R2 sends a three-byte argument, as the memory-read address in the protocol code needs.
constexpr Slot kR2[] = {{F::kA1, 1, 3, U}};

// ---- decodings: what a reply carries ----

constexpr Slot kStatuses[] = {{F::kCmdStatus, 0, 1, U}, {F::kSysStatus, 1, 1, U}};
constexpr Slot kDecF[] = {{F::kReadF, 2, 4, Fl}};
constexpr Slot kDecI32[] = {{F::kReadI, 2, 4, S}};
constexpr Slot kDecI16[] = {{F::kReadI, 2, 2, S}};
constexpr Slot kDecI8[] = {{F::kReadI, 2, 1, S}};
constexpr Slot kDecEC[] = {{F::kEqu, 2, 1, S}, {F::kCoe, 3, 1, S}};
// M18 ends at 16 + 2 = 18 bytes and M12 at 10 + 2 = 12, matching the reply lengths of the sets
// that use them.
constexpr Slot kDecM18[] = {{F::kPos, 2, 4, S}, {F::kVel, 6, 4, S}, {F::kEnc, 10, 4, S}, {F::kCur, 14, 2, S}, {F::kBrk, 16, 2, S}};
constexpr Slot kDecM12[] = {{F::kPos, 2, 4, S}, {F::kVel, 6, 4, S}, {F::kCur, 10, 2, S}};
constexpr Slot kDecRS[] = {{F::kSinOfst, 2, 2, S}, {F::kCosOfst, 4, 2, S}, {F::kCosGain, 6, 2, S},
                           {F::kCosPhse, 8, 1, U}, {F::kSinPhse, 9, 1, U}};
// A4 is the first four of these slots and ends at byte 10.
constexpr Slot kDecA8[] = {{F::kAn1, 2, 2, S},  {F::kAn2, 4, 2, S},  {F::kAn3, 6, 2, S},  {F::kAn4, 8, 2, S},
                           {F::kAn5, 10, 2, S}, {F::kAn6, 12, 2, S}, {F::kAn7, 14, 2, S}, {F::kAn8, 16, 2, S}};

// ---- the command tables, as the sets define them ----

std::vector<SetTable> MakeTables() {
    // Codes are table keys, that is, codes masked with codeKey. For QVD, with key 0x3F, a listed
    // code also covers the same code plus 0x40.
    return {
        {
            .sets = {kQVA, kQVB, kQVC},
            .codeKey = 0x7F,
            .readLayoutKey = 0x3F,  // 0x41-0x43 take one byte, 0x7B three
            .frameBits = 0x7F,
            .readReply = 18,
            .monitorReply = 18,
            .writes = {
                {W0, "00 08 11 16 20 21 22 23 24 39 3D 47"},
                {W0, "48", D::M18},
                {W1, "0C 12 13 14 15 18 19 1F 28 29 2B 2F 32 33 35 36 38 3A 3C 3F 40 41 42 43 45 46"},
                {W2, "0E 0F 10 1E 26 2E 34 37 3E 44"},
                {W2, "0D", D::M18},
                {W3, "05 06 0A 1B 1C 1D 2A 2C 2D 31"},
                {W3, "0B", D::M18},
                {W4, "04 07 09 30"},
                {W5, "01"},
                {W6, "02 03"},
                {W7, "17 1A"},
                {W8, "3B"},
            },
            .refusedWrites = "49-7F",
            .reservedWrites = "25 27",
            .readLayouts = {{R1, "01 02 03 31"}, {R2, "3B"}},
            .decodings = {
                {D::F, "01 04 07 09 30 3D"},
                {D::I16, "02 03 0D 0E 0F 10 1E 26 2E 34 37 39 3B 3E 44 47"},
                {D::I32, "05 06 0A 0B 0C 12 13 14 15 18 19 1B 1C 1D 1F 28 29 2A 2B 2C 2D 2F 31 32 33 35 36 38 3A 3F "
                         "40 41 42 43 45 46"},
                {D::EC, "17 1A"},
                {D::M18, "48"},
                {D::kNone, "00 08 11 16 20 21 22 23 24 3C 49-7F"},
            },
            .reservedReads = "25 27",
        },
        {
            .sets = {kQVD},
            .codeKey = 0x3F,  // 0x40-0x7F behave as the code minus 0x40
            .readLayoutKey = 0x3F,
            .frameBits = 0x7F,
            .readReply = 12,
            .monitorReply = 12,
            .writes = {
                {W0, "00 05 08 11 16 19 20 21 22 23 24 31 32 3B 3C 3D 3E"},
                {W1, "0C 12 13 14 15 18 1F 28 2C 2F 34 35 36 38 3A"},
                {W2, "0E 0F 10 26"},
                {W2, "0D", D::M12},
                {W3, "06 0A 29 2A 2B"},
                {W3, "0B", D::M12},
                {W4, "04 07 09"},
                {W5, "01"},
                {W6, "02 03"},
                {W7, "17 1A"},
                {W8, "33"},
                {W9, "39"},
            },
            .refusedWrites = "1B 1C 1D 1E 2D 2E 30 37 3F",
            .reservedWrites = "25 27",
            .readLayouts = {{R1, "01 02 03"}, {R2, "33"}},
            .decodings = {
                {D::F, "01 04 07 09"},
                {D::I16, "02 03 0D 0E 0F 10 1C 1E 26 2D 33 37"},
                {D::I32, "06 0A 0B 1B 1D 29 2A 2B"},
                {D::I8, "0C 12 13 14 15 18 1F 28 2C 2E 2F 34 35 36 38 3A"},
                {D::EC, "17 1A"},
                {D::M12, "30"},
                {D::RS, "39"},
                {D::kNone, "00 05 08 11 16 19 20 21 22 23 24 31 32 3B 3C 3D 3E 3F"},
            },
            .reservedReads = "25 27",
        },
        {
            .sets = {kQVE, kQVI},
            .codeKey = 0x7F,
            .readLayoutKey = 0x7F,
            .frameBits = 0x7F,
            .readReply = 12,
            .monitorReply = 12,
            .writes = {
                {W0, "00 08 11 16 19 20 21 22 23 24 31 32 38 7E"},
                {W1, "0C 12 13 14 15 18 1F 28 2C 2F 34 35 36 39"},
                {W2, "0E 0F 10 26 3A 3B 3D 3E 3F 40 41 42 43 44"},
                {W2, "0D", D::M12},
                {W3, "05 06 0A 29 2A 2B 3C"},
                {W3, "0B", D::M12},
                {W4, "04 07 09"},
                {W5, "01"},
                {W6, "02 03"},
                {W7, "17 1A"},
                {W8, "33"},
            },
            .refusedWrites = "1B 1C 1D 1E 2D 2E 30 37 45-64 66 68-7D 7F",
            .reservedWrites = "25 27 65 67",  // bits 0-5 are 0x25 or 0x27
            .readLayouts = {{R1, "01 02 03 41 42 43"}, {R2, "33 73"}},
            .decodings = {
                {D::F, "01 04 07 09"},
                {D::I16, "02 03 0D 0E 0F 10 1C 1E 26 2D 33 37 3A 3B 3D 3E 3F 40 41 42 43 44 45 46 47"},
                {D::I32, "05 06 0A 0B 1B 1D 29 2A 2B 3C"},
                {D::I8, "0C 12 13 14 15 18 1F 28 2C 2E 2F 34 35 36 39"},
                {D::EC, "17 1A"},
                {D::M12, "30"},
            },
            .reservedReads = "25 27 7E",
        },
        {
            .sets = {kSNS},
            .codeKey = 0x7F,
            .readLayoutKey = 0x7F,
            .frameBits = 0x3F,  // codes from 0x40 up are sent with their bits 0-5
            .readReply = 18,
            .monitorReply = 18,
            .writes = {
                {W1, "01 02 03 04 05 06"},
                {W8, "08"},
            },
            .refusedWrites = "",
            .reservedWrites = "",
            .readLayouts = {{R2, "08"}},
            .decodings = {{D::I16, "01 02 03 04 05 06 08"}},
            .reservedReads = "",
        },
        {
            .sets = {kSNB},
            .codeKey = 0x7F,
            .readLayoutKey = 0x7F,
            .frameBits = 0x3F,  // 41 and 44 are sent as 01 and 04
            .readReply = 18,
            .monitorReply = 18,
            .writes = {
                {W1, "01 41"},
                {W8, "04 44"},
            },
            .refusedWrites = "",
            .reservedWrites = "",
            .readLayouts = {{R2, "04 44"}},
            .decodings = {
                {D::I8, "01 41"},
                {D::A4, "02 42"},
                {D::A8, "03 43"},
                {D::I16, "04 44"},
            },
            .reservedReads = "",
        },
    };
}

// ---- the tables resolved into one entry per table key ----

constexpr int kKeys = 128;

// These defaults apply to every code that no write row names: refused with -1 and sent without
// parameters.
struct WriteEntry {
    Verdict verdict = Verdict::kRefused;
    WriteLayout layout = W0;
    Decoding monitor = D::kNone;
};

// Read defaults differ from write defaults: an unnamed code is sent with no decoding unless a
// reserved row marks it.
struct ReadEntry {
    Verdict verdict = Verdict::kSend;
    ReadLayout layout = R0;
    Decoding decoding = D::kNone;
};

// All arrays are indexed by a 7-bit key, and ParseCodes rejects values of 128 and up, so no row
// can index past the end.
struct ResolvedSet {
    const SetTable* table = nullptr;
    std::array<WriteEntry, kKeys> writes{};
    std::array<ReadLayout, kKeys> readLayouts{};
    std::array<ReadEntry, kKeys> reads{};
};

// The assert only checks when NDEBUG is not defined. Otherwise a malformed text applies just the
// codes parsed before the error.
template <typename Apply>
void ForCodes(const char* text, Apply apply) {
    bool ok = true;
    for (int code : ParseCodes(text, &ok))
        apply(code);
    assert(ok && "a code list of the frame tables is malformed");
}

ResolvedSet Resolve(const SetTable& table) {
    ResolvedSet r;
    r.table = &table;
    r.readLayouts.fill(R0);
    // Write rows go in before the reserved codes, so a code listed both ways ends up reserved.
    for (const WriteRow& row : table.writes)
        ForCodes(row.codes, [&](int c) { r.writes[static_cast<size_t>(c)] = {Verdict::kSend, row.layout, row.monitor}; });
    ForCodes(table.reservedWrites, [&](int c) { r.writes[static_cast<size_t>(c)] = {Verdict::kReserved, W0, D::kNone}; });
    for (const ReadLayoutRow& row : table.readLayouts)
        ForCodes(row.codes, [&](int c) { r.readLayouts[static_cast<size_t>(c)] = row.layout; });
    // Decodings and reserved flags set different members of the same entry, so their order does
    // not matter.
    for (const DecodingRow& row : table.decodings)
        ForCodes(row.codes, [&](int c) { r.reads[static_cast<size_t>(c)].decoding = row.decoding; });
    ForCodes(table.reservedReads, [&](int c) { r.reads[static_cast<size_t>(c)].verdict = Verdict::kReserved; });
    return r;
}

// Indexed by command-set code; sets without a table have none.
const std::array<ResolvedSet, 9>& Resolved() {
    // This is built on the first call; the language serializes that initialization. There are nine
    // slots for set codes 0 to 8, and code 5 keeps a null table.
    static const std::array<ResolvedSet, 9> resolved = [] {
        std::array<ResolvedSet, 9> all{};
        for (const SetTable& table : SetTables())
            for (int set : table.sets)
                all[static_cast<size_t>(set)] = Resolve(table);
        return all;
    }();
    return resolved;
}

// A slot whose table pointer is null, such as code 5, counts as no set.
const ResolvedSet* Find(int set) {
    if (set < 0 || set >= static_cast<int>(Resolved().size()))
        return nullptr;
    const ResolvedSet& r = Resolved()[static_cast<size_t>(set)];
    return r.table ? &r : nullptr;
}

// Masking through uint32_t keeps negative codes well defined: -1 masked with 0x7F gives 0x7F.
uint8_t Bits(int32_t code, uint8_t mask) { return static_cast<uint8_t>(static_cast<uint32_t>(code) & mask); }

}  // namespace

const std::vector<CommandSetName>& CommandSetNames() {
    static const std::vector<CommandSetName> names = {
        {"QVA", kQVA}, {"QVB", kQVB}, {"QVC", kQVC}, {"QVD", kQVD}, {"QVE", kQVE}, {"QVI", kQVI}, {"SNS", kSNS}, {"SNB", kSNB},
    };
    return names;
}

int CommandSetByName(std::string_view name) {
    for (const CommandSetName& set : CommandSetNames())
        if (name == set.name)
            return set.code;
    return -1;
}

bool IsSensorSet(int set) { return set == kSNS || set == kSNB; }
bool IsChannelSet(int set) { return set == kQVE || set == kQVI; }

// The default a1 of 0 selects the sine group, which is what FrameLength(W9) measures.
std::span<const Slot> WriteParameters(WriteLayout layout, uint32_t a1) {
    switch (layout) {
        case W0: return {};
        case W1: return kW1;
        case W2: return kW2;
        case W3: return kW3;
        case W4: return kW4;
        case W5: return kW5;
        case W6: return kW6;
        case W7: return kW7;
        case W8: return kW8;
        case W9: return (a1 & 1) ? std::span<const Slot>(kW9Cosine) : std::span<const Slot>(kW9Sine);
    }
    return {};
}

std::span<const Slot> ReadParameters(ReadLayout layout) {
    switch (layout) {
        case R0: return {};
        case R1: return kR1;
        case R2: return kR2;
    }
    return {};
}

namespace {
// The count starts at 1 for the code byte, so W0 and R0 give a 1-byte frame and an empty decoding
// gives 1.
int End(std::span<const Slot> slots) {
    int end = 1;
    for (const Slot& s : slots)
        end = std::max(end, s.offset + s.width);
    return end;
}
}  // namespace

int FrameLength(WriteLayout layout) { return End(WriteParameters(layout)); }
int FrameLength(ReadLayout layout) { return End(ReadParameters(layout)); }

std::span<const Slot> ReplyFields(Decoding decoding) {
    switch (decoding) {
        case D::kNone: return {};
        case D::F: return kDecF;
        case D::I32: return kDecI32;
        case D::I16: return kDecI16;
        case D::I8: return kDecI8;
        case D::EC: return kDecEC;
        case D::M18: return kDecM18;
        case D::M12: return kDecM12;
        case D::RS: return kDecRS;
        case D::A4: return std::span<const Slot>(kDecA8).first(4);
        case D::A8: return kDecA8;
    }
    return {};
}

std::span<const Slot> StatusFields() { return kStatuses; }

// The floor of 2 covers the two status bytes: kNone gives 2, I16 gives 4 and M18 gives 18.
int ReplyBytesNeeded(Decoding decoding) { return std::max(2, End(ReplyFields(decoding))); }

// An unknown set gets the default plan: refused, with byte0 0 and replyBytes 0.
WritePlan PlanWrite(int set, int32_t code) {
    const ResolvedSet* r = Find(set);
    if (!r)
        return {};
    // The lookup key and frame byte 0 may differ. In SNB, code 0x41 looks up entry 0x41, while
    // frameBits 0x3F sends it as 0x01.
    const WriteEntry& e = r->writes[Bits(code, r->table->codeKey)];
    WritePlan plan;
    plan.verdict = e.verdict;
    plan.byte0 = Bits(code, r->table->frameBits);
    plan.layout = e.layout;
    plan.monitor = e.monitor;
    // A write without a monitor decoding expects only the two status bytes back.
    plan.replyBytes = e.monitor == D::kNone ? 2 : r->table->monitorReply;
    return plan;
}

ReadPlan PlanRead(int set, int32_t code) {
    const ResolvedSet* r = Find(set);
    if (!r)
        return {};
    const ReadEntry& e = r->reads[Bits(code, r->table->codeKey)];
    ReadPlan plan;
    plan.verdict = e.verdict;
    // Read frames set bit 7 on the masked code, so QVA code 0x05 is sent as 0x85.
    plan.byte0 = static_cast<uint8_t>(Bits(code, r->table->frameBits) | 0x80);
    // The layout uses its own key. In QVA, 0x41 & 0x3F picks the R1 of 0x01, while the decoding
    // and verdict still come from entry 0x41.
    plan.layout = r->readLayouts[Bits(code, r->table->readLayoutKey)];
    plan.decoding = e.decoding;
    plan.replyBytes = r->table->readReply;
    return plan;
}

int TableKey(int set, int32_t code) {
    const ResolvedSet* r = Find(set);
    // An unknown set falls back to bits 0 to 6, so -1 gives 127.
    return r ? Bits(code, r->table->codeKey) : Bits(code, 0x7F);
}

const std::vector<SetTable>& SetTables() {
    static const std::vector<SetTable> tables = MakeTables();
    return tables;
}

// Items are separated by blanks and are either one hex code or a "first-last" range. Parsing stops
// at the first item that is out of range, has trailing characters or is reversed, and returns the
// codes gathered so far. An empty text gives no codes, with ok true. For example, "45-47" gives
// 0x45, 0x46 and 0x47.
std::vector<int> ParseCodes(std::string_view text, bool* ok) {
    std::vector<int> codes;
    bool good = true;
    const auto hex = [&good](std::string_view part) {
        int value = -1;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
        // from_chars fails on an empty part such as the left side of "-5", and a "0x" prefix
        // leaves characters unread, so both make the text malformed.
        good = good && ec == std::errc() && end == part.data() + part.size() && value >= 0 && value < kKeys;
        return value;
    };
    size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        // find returns npos when no blank follows, and min clamps that to the end of the text.
        const size_t end = std::min(text.find(' ', pos), text.size());
        const std::string_view item = text.substr(pos, end - pos);
        pos = end;
        const size_t dash = item.find('-');
        const int first = hex(item.substr(0, dash));
        // Without a dash, substr(0, npos) above already took the whole item, so the range is a
        // single code.
        const int last = dash == std::string_view::npos ? first : hex(item.substr(dash + 1));
        if (!good || last < first) {
            good = false;
            break;
        }
        for (int c = first; c <= last; ++c)
            codes.push_back(c);
    }
    if (ok)
        *ok = good;
    return codes;
}

}  // namespace kestrin::frames
