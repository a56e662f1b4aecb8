#pragma once
// The word table: every token of a compiled sequence refers to one WordEntry. Slots 0-399 hold the
// reserved words (filled once), slots from 400 what a loaded sequence brings.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrin {

class Interpreter;

// Every handler takes one signed 32-bit argument whose meaning depends on the word's type and the
// moment of the call, and returns a double.
using WordHandler = double (*)(Interpreter&, int32_t);

// Word types.
enum WordType : uint32_t {
    kTypeStatement = 0,
    kTypeGosub = 1,
    kTypeSubEntry = 2,
    kTypeReturn = 3,
    kTypeSubEnd = 4,
    kTypeInfoIf = 5,
    kTypeInfoElse = 6,
    kTypeInfoEndif = 7,
    kTypeInfoLoop = 8,
    kTypeInfoBreak = 9,
    kTypeInfoContinue = 10,
    kTypeInfoEndloop = 11,
    kTypeOperator = 12,
    kTypeDefinition = 13,
    kTypeDefName = 14,
    kTypeFunction = 16,
    kTypeIntScalar = 17,
    kTypeLongScalar = 18,
    kTypeFloatScalar = 19,
    kTypeText = 20,
    kTypeIntArray = 21,
    kTypeLongArray = 22,
    kTypeFloatArray = 23,
    kTypeNumber = 24,
    kTypeString = 25,
};

// Operator codes (type 12).
enum OperatorCode : uint32_t {
    kOpPlus = 1, kOpMinus, kOpTimes, kOpDivide, kOpGreater, kOpLess, kOpGreaterEqual, kOpLessEqual,
    kOpEqual, kOpNotEqual, kOpAssign, kOpOpenParen, kOpCloseParen, kOpOpenBracket, kOpCloseBracket,
};

// Statement codes (type 0).
enum StatementCode : uint32_t {
    kStStart = 1, kStEnd, kStStep, kStEndstep, kStStop, kStComma, kStSemicolon, kStIf, kStElse, kStEndif,
    kStLoop, kStBreak, kStContinue, kStEndloop, kStGosub, kStSub, kStReturn, kStEndsub, kStNull,
    kStComment, kStQuote, kStEof,
};

// Definition word codes (type 13).
enum DefinitionCode : uint32_t { kDefDef = 1, kDefInt = 3, kDefLong = 4, kDefFloat = 5, kDefSubfile = 6, kDefCommandSet = 7 };

struct WordEntry {
    std::string name;
    uint32_t type = 0;
    uint32_t code = 0;
    WordHandler handler = nullptr;
};

inline constexpr int kFirstUserSlot = 400;
inline constexpr int kWordSlots = 20000;
inline constexpr int kMaxNameChars = 20;
inline constexpr const char* kEmptySlotName = "12345678901234567890";

// Reads a reserved accessor's value without running its handler: element `index` of an array
// accessor (the handler would take the executor's current array index), 0 for a scalar.
using WordPeek = double (*)(Interpreter&, int32_t index);

// A reserved word as the table lists it: the language's own and a host's built-ins alike.
struct ReservedWord {
    const char* name;
    uint32_t type;
    uint32_t code;
    WordHandler handler;
    WordPeek peek = nullptr;  // array accessors only
};

// Lets the name indexes be searched with a string_view without building a string.
struct NameHash {
    using is_transparent = void;
    // FNV-1a: names are at most 20 characters, most of them one or two.
    size_t operator()(std::string_view s) const noexcept {
        uint64_t h = 14695981039346656037ull;
        for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};
using NameIndex = std::unordered_map<std::string, int, NameHash, std::equal_to<>>;

class WordTable {
public:
    WordTable();

    // Fills the reserved part from `words`, each into the next slot of the section of its name's
    // length; a later call goes on after the words of the earlier ones.
    void InitWordTable(const std::vector<ReservedWord>& words);
    // Empties the user part.
    void ResetUserPart();

    // Slot of `text`; -1 when no entry has that name, -2 when it has 21 characters or more.
    // Reserved words first, then user words in order of creation (the first of a name wins).
    [[nodiscard]] int LookupWord(std::string_view text) const;

    // Writes the next free slot; returns it, or -1 when the table is full.
    [[nodiscard]] int CreateWord(std::string_view name, uint32_t type, uint32_t code, WordHandler handler);

    // A slot not written since the last reset reads as an empty slot.
    const WordEntry& operator[](int slot) const {
        const auto index = static_cast<size_t>(slot);
        return index < entries_.size() ? entries_[index] : EmptySlot();
    }
    int NextFreeSlot() const { return nextFree_; }
    // The peek of a reserved accessor; null for every other word.
    WordPeek Peek(int slot) const { return slot >= 0 && slot < kFirstUserSlot ? peeks_[static_cast<size_t>(slot)] : nullptr; }

private:
    // Reserved words are 1 to 17 characters long; index = length.
    static constexpr int kReservedLengths = 18;
    static const WordEntry& EmptySlot();

    std::vector<WordEntry> entries_;
    std::array<WordPeek, kFirstUserSlot> peeks_{};
    std::array<int, kReservedLengths> nextInSection_{};
    NameIndex reserved_;
    NameIndex user_;
    int nextFree_ = kFirstUserSlot;
};

}  // namespace kestrin
