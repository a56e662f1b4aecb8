#pragma once
// Functions shared by the interpreter's phases; not for use outside interpreter/ and the built-ins.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/interpreter.h"
#include "interpreter/load_result.h"

namespace kestrin {

// Element `index` of a store, which grows on use up to its capacity; new elements are `fill`.
template <typename T>
T& Grown(std::vector<T>& store, size_t index, const T& fill = T{}) {
    if (index == store.size()) return store.push_back(fill), store.back();  // the common step of one
    if (index > store.size()) store.resize(index + 1, fill);
    return store[index];
}

// ---- reading the work line (tokenizer and load-time handlers) ----
bool IsLetter(char c);
bool IsDigit(char c);
bool IsNameChar(char c);
bool IsBlank(char c);
void SkipBlanks(Interpreter& in);
char PeekChar(const Interpreter& in);
// Reads name characters from the read position; keeps the first 20 and drops the rest.
std::string ReadName(Interpreter& in);
// The same over `text` from `pos`, which is left after the name.
std::string_view ReadNameAt(std::string_view text, size_t& pos);

// ---- tokenizer ----
// A load-time handler gives the read position after what it took (>= 0), or why it refused the
// line as a negative number, which the tokenizer reports.
inline double Refuse(LoadResult why) { return -static_cast<double>(static_cast<int>(why)); }
inline bool IsRefusal(double result) { return result < 0; }
inline LoadResult RefusalOf(double result) { return static_cast<LoadResult>(-static_cast<int>(result)); }
// Reports `why` with its code from kLoadErrors and gives it back.
inline LoadResult ReportLoadError(Interpreter& in, LoadResult why, std::string_view text = {}) {
    in.ReportError(LoadErrorCode(why), text);
    return why;
}
[[nodiscard]] bool CompileSequence(Interpreter& in);
[[nodiscard]] bool ReadToken(Interpreter& in);
// Adds a word slot to the DEF body being built (DEF mode) or to the token list. False when the store
// is full (its capacity error has been reported).
[[nodiscard]] bool AddToken(Interpreter& in, int slot);
[[nodiscard]] bool AddTokenByName(Interpreter& in, std::string_view name);
// Creates a user word: its slot, or -1 (with error 4501) when the table is full.
[[nodiscard]] int CreateWord(Interpreter& in, std::string_view name, uint32_t type, uint32_t code, WordHandler handler);

// ---- structure ----
[[nodiscard]] bool CheckLoops(Interpreter& in);
[[nodiscard]] bool CheckIfs(Interpreter& in);
[[nodiscard]] bool CheckSubs(Interpreter& in);

// ---- value storage ----
double ConstantHandler(Interpreter& in, int32_t code);
// The handler of every int variable the sequence declares.
double IntVariable(Interpreter& in, int32_t assign);
double FloatVariable(Interpreter& in, int32_t assign);
// What the if and loop lines do with the result of their condition (1, 0, or -1: no comparison).
void ConditionIf(Interpreter& in, uint32_t record, int result);
void ConditionLoop(Interpreter& in, uint32_t record, int result);
// Where a user variable word keeps its value (an array: its first element); both null for any other
// word. Int and long words share the int representation.
struct UserStorage {
    int32_t* ints = nullptr;
    float* floats = nullptr;
    bool array = false;
};
UserStorage StorageOf(Interpreter& in, const WordEntry& e);
double StringLiteralHandler(Interpreter& in, int32_t code);
// print(...): its items joined into one posted line.
double PrintRun(Interpreter& in, int32_t);
// The texts of print items: %d or %x, and %f.
std::string FormatInt(int32_t v, bool hex);
std::string FormatFloat(double v);
// Adds the body of the DEF named by word `slot` as tokens; false when a token could not be added
// (the full store was reported then, and the line must not go on to report it again).
[[nodiscard]] bool AddDefinitionBody(Interpreter& in, int32_t slot);
// The handler of a DEF name: its body, as AddDefinitionBody adds it.
double ExpandDefinition(Interpreter& in, int32_t slot);
// The reserved words of the language (statements, operators, definition words, general built-ins).
void AddLanguageWords(std::vector<ReservedWord>& words);
void AddDefinitionWords(std::vector<ReservedWord>& words);
void AddStructureWords(std::vector<ReservedWord>& words);
void AddBuiltinWords(std::vector<ReservedWord>& words);

}  // namespace kestrin
