// Definitions and value storage: DEF macros, int/long/float scalars and arrays, numeric and string
// literals, and reading a value by name for the variable bar.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "interpreter/internal.h"

namespace kestrin {
namespace {

int32_t* IntSlot(Storage& s, StoreKind kind, uint32_t code) {
    return &(kind == kStoreInt ? s.intVars : s.longVars)[code];
}

int32_t* IntElement(Storage& s, StoreKind kind, uint32_t array, int index) {
    auto& arrays = kind == kStoreInt ? s.intArrays : s.longArrays;
    return &arrays[array * cap::kArrayElements + static_cast<size_t>(index)];
}

// Evaluates the right side of an assignment (the current token is the word or its closing bracket).
double AssignedValue(Interpreter& in) {
    in.NextToken();
    return in.EvalExpression(0);
}

template <StoreKind kKind>
double IntScalar(Interpreter& in, int32_t assign) {
    int32_t* slot = IntSlot(in.store, kKind, in.currentTokenCode);
    if (assign) *slot = Interpreter::ToInt32(AssignedValue(in));
    return *slot;
}

}  // namespace

double IntVariable(Interpreter& in, int32_t assign) { return IntScalar<kStoreInt>(in, assign); }

double FloatVariable(Interpreter& in, int32_t assign) {
    float* slot = &in.store.floatVars[in.currentTokenCode];
    if (assign) *slot = static_cast<float>(AssignedValue(in));
    return *slot;
}

namespace {

// Array handlers take the element from CurrentArrayCode/CurrentArrayIndex on entry, before the
// right side (which may access other arrays) is evaluated.
template <StoreKind kKind>
double IntArray(Interpreter& in, int32_t assign) {
    int32_t* element = IntElement(in.store, kKind, in.currentArrayCode, in.currentArrayIndex);
    if (assign) *element = Interpreter::ToInt32(AssignedValue(in));
    return *element;
}

double FloatArray(Interpreter& in, int32_t assign) {
    float* element = &in.store.floatArrays[in.currentArrayCode * cap::kArrayElements +
                                           static_cast<size_t>(in.currentArrayIndex)];
    if (assign) *element = static_cast<float>(AssignedValue(in));
    return *element;
}

struct DeclarationKind {
    uint32_t scalarType, arrayType;
    WordHandler scalar, array;
};

constexpr DeclarationKind kDeclarations[] = {
    {kTypeIntScalar, kTypeIntArray, IntVariable, IntArray<kStoreInt>},
    {kTypeLongScalar, kTypeLongArray, IntScalar<kStoreLong>, IntArray<kStoreLong>},
    {kTypeFloatScalar, kTypeFloatArray, FloatVariable, FloatArray},
};

}  // namespace

UserStorage StorageOf(Interpreter& in, const WordEntry& e) {
    Storage& s = in.store;
    for (int kind = kStoreInt; kind <= kStoreFloat; ++kind) {
        const DeclarationKind& d = kDeclarations[kind];
        const bool scalar = e.handler == d.scalar && e.type == d.scalarType;
        const bool array = e.handler == d.array && e.type == d.arrayType;
        if (!scalar && !array) continue;
        const size_t at = array ? e.code * static_cast<size_t>(cap::kArrayElements) : e.code;
        if (kind == kStoreFloat) return {nullptr, array ? &s.floatArrays[at] : &s.floatVars[at], array};
        if (array) return {&(kind == kStoreInt ? s.intArrays : s.longArrays)[at], nullptr, true};
        return {&(kind == kStoreInt ? s.intVars : s.longVars)[at], nullptr, false};
    }
    return {};
}

namespace {

// An array store is taken whole, zeroed, at its first array: an array's pages are touched only when
// its elements are, and declaring one never copies the others.
template <typename T>
void MakeArrayRoom(ZeroedArray<T>& store) {
    if (store.size() == 0) store.Reset(static_cast<size_t>(cap::kArrays) * cap::kArrayElements);
}

// Makes room for variable or array number `n` of a kind; values already there are kept.
void GrowStorage(Storage& s, StoreKind kind, bool array, int n) {
    const auto last = static_cast<size_t>(n);
    if (array && kind == kStoreFloat) MakeArrayRoom(s.floatArrays);
    else if (array) MakeArrayRoom(kind == kStoreInt ? s.intArrays : s.longArrays);
    else if (kind == kStoreFloat) Grown(s.floatVars, last);
    else Grown(kind == kStoreInt ? s.intVars : s.longVars, last);
}

// Reads the name after a definition word: refused when it does not begin with a letter or is
// already a word.
LoadResult ReadNewName(Interpreter& in, int32_t position, std::string& name) {
    in.reader.pos = static_cast<size_t>(position);
    SkipBlanks(in);
    if (!IsLetter(PeekChar(in))) return LoadResult::kNameNotLetter;
    name = ReadName(in);
    return in.LookupWord(name) == -1 ? LoadResult::kOk : LoadResult::kDefinedTwice;
}

template <StoreKind kKind>
double Declare(Interpreter& in, int32_t position) {
    std::string name;
    if (const LoadResult read = ReadNewName(in, position, name); read != LoadResult::kOk) return Refuse(read);
    const size_t afterName = in.reader.pos;
    SkipBlanks(in);
    const bool isArray = PeekChar(in) == '[';
    in.reader.pos = afterName;
    Storage& s = in.store;
    int& count = isArray ? s.arrayCounts[kKind] : s.variableCounts[kKind];
    const int capacity = isArray ? cap::kArrays : cap::kVariables;
    if (count >= capacity) {
        in.ReportError((isArray ? 4509 : 4506) + kKind);
        return Refuse(LoadResult::kReported);
    }
    const DeclarationKind& d = kDeclarations[kKind];
    const int slot = CreateWord(in, name, isArray ? d.arrayType : d.scalarType, static_cast<uint32_t>(count),
                                isArray ? d.array : d.scalar);
    if (slot < 0) return Refuse(LoadResult::kReported);
    GrowStorage(s, kKind, isArray, count);
    ++count;
    return AddToken(in, slot) ? static_cast<double>(afterName) : Refuse(LoadResult::kReported);
}

double Define(Interpreter& in, int32_t position) {
    // A DEF is numbered when its body ends; one begun inside another's body would share its number.
    if (in.reader.defMode) return Refuse(LoadResult::kDefInsideDef);
    Storage& s = in.store;
    s.defTokenCount = 0;
    std::string name;
    if (const LoadResult read = ReadNewName(in, position, name); read != LoadResult::kOk) return Refuse(read);
    if (s.defCount >= cap::kDefs) {
        in.ReportError(4504);
        return Refuse(LoadResult::kReported);
    }
    Grown(s.defBodies, static_cast<size_t>(s.defCount));
    Grown(s.defBodyCounts, static_cast<size_t>(s.defCount));
    if (CreateWord(in, name, kTypeDefName, static_cast<uint32_t>(s.defCount), ExpandDefinition) < 0)
        return Refuse(LoadResult::kReported);
    return static_cast<double>(in.reader.pos);
}

// The file of a SUBFILE line was read by the loader; the line itself does nothing.
double Subfile(Interpreter& in, int32_t) {
    in.lineDone = true;
    return AddTokenByName(in, "NULL") ? 0 : Refuse(LoadResult::kReported);
}

// Value of a reserved accessor word of the host without changing the executor's state: a scalar's
// handler only reads when not assigned; an array's element comes from its peek.
double ReadAccessorValue(Interpreter& in, int slot, int index) {
    if (const WordPeek peek = in.words.Peek(slot)) return peek(in, index);
    return in.Word(slot).handler(in, 0);
}

}  // namespace

bool AddDefinitionBody(Interpreter& in, int32_t slot) {
    const auto defNumber = static_cast<int>(in.Word(slot).code);
    const Storage& s = in.store;
    if (defNumber < 0 || defNumber >= s.defCount) {
        in.Post(std::to_string(defNumber) + " : 異常な定義番号(iDefNum)、ポインタアクセスエラー");
        return true;
    }
    const auto& body = s.defBodies[static_cast<size_t>(defNumber)];
    const int count = s.defBodyCounts[static_cast<size_t>(defNumber)];
    for (int i = 0; i < count; ++i)
        if (!AddToken(in, body[static_cast<size_t>(i)])) return false;
    return true;
}

double ExpandDefinition(Interpreter& in, int32_t slot) {
    (void)AddDefinitionBody(in, slot);
    return 0;
}

double ConstantHandler(Interpreter& in, int32_t code) { return in.store.constants[static_cast<size_t>(code)]; }

double StringLiteralHandler(Interpreter&, int32_t) { return 0.0; }

void AddDefinitionWords(std::vector<ReservedWord>& words) {
    words.insert(words.end(), {
        {"DEF", kTypeDefinition, kDefDef, Define},
        {"int", kTypeDefinition, kDefInt, Declare<kStoreInt>},
        {"long", kTypeDefinition, kDefLong, Declare<kStoreLong>},
        {"float", kTypeDefinition, kDefFloat, Declare<kStoreFloat>},
        {"SUBFILE", kTypeDefinition, kDefSubfile, Subfile},
    });
}

double Interpreter::ReadWordValue(int slot, std::string_view indexText) {
    const WordEntry& e = words[slot];
    const Storage& s = store;
    const uint32_t code = e.code;
    auto element = [&] {
        const long parsed = std::strtol(std::string(indexText).c_str(), nullptr, 10);
        const int index = parsed < INT32_MIN || parsed > INT32_MAX ? INT32_MIN : static_cast<int>(parsed);
        return static_cast<size_t>(CheckRange(0, index, cap::kArrayElements - 1));
    };
    const bool userWord = slot >= kFirstUserSlot;
    // Storage is read directly so that a running line's token and array state stays untouched.
    switch (e.type) {
        case kTypeIntScalar: return userWord ? s.intVars[code] : ReadAccessorValue(*this, slot, 0);
        case kTypeLongScalar: return s.longVars[code];
        case kTypeFloatScalar: return userWord ? s.floatVars[code] : ReadAccessorValue(*this, slot, 0);
        case kTypeIntArray: {
            const size_t i = element();
            return userWord ? s.intArrays[code * cap::kArrayElements + i] : ReadAccessorValue(*this, slot, static_cast<int>(i));
        }
        case kTypeLongArray: return s.longArrays[code * cap::kArrayElements + element()];
        case kTypeFloatArray: return s.floatArrays[code * cap::kArrayElements + element()];
        default: return 0.0;
    }
}

std::string Interpreter::InspectVariable(std::string_view text) {
    text = text.substr(0, 63);
    const size_t bracket = text.find('[');
    const std::string_view name = text.substr(0, bracket);
    const std::string_view index = bracket == std::string_view::npos ? std::string_view{} : text.substr(bracket + 1);
    const int slot = LookupWord(name);
    if (slot < 0) return "????????";
    const double value = ReadWordValue(slot, index);
    char buf[64];
    if (value == std::floor(value)) std::snprintf(buf, sizeof buf, "%d", ToInt32(value));
    else std::snprintf(buf, sizeof buf, "%f", value);
    return buf;
}

}  // namespace kestrin
