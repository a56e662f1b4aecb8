// The tokenizer: compiles every stored line into tokens that refer to the word table, gives
// definition and structure words their load-time effect, and checks the stores' capacities.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/text_encoding.h"
#include "interpreter/internal.h"

namespace kestrin {

// Only ASCII letters count, so a byte of a multi-byte character never starts a word; ReadToken
// hands it to ReadSymbol, which refuses it.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '.'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Past the line's end this gives '\0', which every reader takes as the end of the line.
char PeekChar(const Interpreter& in) {
    const Reader& r = in.reader;
    return r.pos < r.line.size() ? r.line[r.pos] : '\0';
}

void SkipBlanks(Interpreter& in) {
    while (IsBlank(PeekChar(in))) ++in.reader.pos;
}

// pos moves past the whole run of name characters, but only the first kMaxNameChars are returned,
// so a 25-character name yields its first 20 and the next read starts after all 25.
std::string_view ReadNameAt(std::string_view text, size_t& pos) {
    if (pos >= text.size()) return {};
    const size_t begin = pos;
    while (pos < text.size() && IsNameChar(text[pos])) ++pos;
    return text.substr(begin, std::min(pos - begin, static_cast<size_t>(kMaxNameChars)));
}

std::string ReadName(Interpreter& in) { return std::string(ReadNameAt(in.reader.line, in.reader.pos)); }

// The table's CreateWord gives a negative slot only when every slot is taken, which is reported as
// 4501, the same error the capacity check uses.
int CreateWord(Interpreter& in, std::string_view name, uint32_t type, uint32_t code, WordHandler handler) {
    const int slot = in.words.CreateWord(name, type, code, handler);
    if (slot < 0) in.ReportError(4501);
    return slot;
}

// While defMode is set the slot goes into the body of the definition being read, otherwise onto
// the sequence's token list; a negative slot is refused with no report of its own.
bool AddToken(Interpreter& in, int slot) {
    if (slot < 0) return false;
    Storage& s = in.store;
    if (in.reader.defMode) {
        if (s.defTokenCount >= cap::kDefTokens) {
            in.ReportError(4503);
            return false;
        }
        s.defBodies[static_cast<size_t>(s.defCount)][static_cast<size_t>(s.defTokenCount++)] = slot;
        return true;
    }
    if (in.tokens.count >= cap::kTokens) {
        in.ReportError(4502);
        return false;
    }
    // Stored as 16 bits, which holds any slot because the word table has fewer than kWordSlots
    // (20000) slots.
    Grown(in.tokens.list, static_cast<size_t>(in.tokens.count++)) = static_cast<uint16_t>(slot);
    return true;
}

bool AddTokenByName(Interpreter& in, std::string_view name) { return AddToken(in, in.LookupWord(name)); }

namespace {

// Reports the error of a failed lookup (-2: too long, -1: unknown); true when the slot is usable.
bool CheckLookup(Interpreter& in, int slot, std::string_view text) {
    if (slot == -2) in.ReportError(4401, text);
    if (slot == -1) in.ReportError(4400, text);
    return slot >= 0;
}

// The text a refused definition word is reported with: the name after it, or the rest of the line.
std::string DefinitionErrorText(Interpreter& in, size_t afterWord, LoadResult why) {
    Reader& r = in.reader;
    // Reads from just after the definition word, whatever the refused handler did with pos.
    r.pos = afterWord;
    SkipBlanks(in);
    if (why == LoadResult::kDefinedTwice || why == LoadResult::kDefInsideDef) return ReadName(in);
    std::string rest = r.line.substr(std::min(r.pos, r.line.size()));
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
    return rest;
}

// Reads the tokens after DEF into the current body, since defMode redirects AddToken, until ';' or
// the line's end; the ';' is left unread, so the next ReadToken takes it as the statement's end.
bool ReadDefBody(Interpreter& in) {
    Reader& r = in.reader;
    r.defMode = true;
    for (;;) {
        SkipBlanks(in);
        const char c = PeekChar(in);
        if (c == ';' || c == '\0') break;
        if (!ReadToken(in)) {
            // defMode is cleared on the failing path too, or later tokens would go on into the
            // body.
            r.defMode = false;
            return false;
        }
    }
    r.defMode = false;
    Storage& s = in.store;
    // Only a completed body is counted: a failed one leaves defCount where it was.
    s.defBodyCounts[static_cast<size_t>(s.defCount)] = s.defTokenCount;
    ++s.defCount;
    return true;
}

// Block statements (IF to ENDSUB) and definition words run their handler while loading and add no
// token here; NULL and EOF end the line; a DEF name is expanded by AddDefinitionBody; any other
// word becomes one token.
bool ReadWord(Interpreter& in) {
    Reader& r = in.reader;
    const std::string name = ReadName(in);
    const int slot = in.LookupWord(name);
    if (!CheckLookup(in, slot, name)) return false;
    const WordEntry& e = in.Word(slot);
    if (e.type == kTypeStatement && e.code >= kStIf && e.code <= kStEndsub) {
        // The handler gets the position after the word and returns either a refusal or the
        // position to read on from.
        const double result = e.handler(in, static_cast<int32_t>(r.pos));
        if (IsRefusal(result)) {
            const LoadResult why = RefusalOf(result);
            // kReported means the handler has already reported; a second definition of a sub is
            // shown with the whole line, other refusals with the word's name.
            if (why != LoadResult::kReported)
                ReportLoadError(in, why, why == LoadResult::kSubDefinedTwice ? std::string_view(r.line) : name);
            return false;
        }
        r.pos = static_cast<size_t>(result);
        return true;
    }
    if (e.type == kTypeStatement && (e.code == kStNull || e.code == kStEof)) {
        // The word is still stored, and pos goes back to 0 for the next line.
        in.lineDone = true;
        r.pos = 0;
        return AddToken(in, slot);
    }
    if (e.type == kTypeDefinition) {
        const size_t afterWord = r.pos;
        const double result = e.handler(in, static_cast<int32_t>(r.pos));
        if (IsRefusal(result)) {
            const LoadResult why = RefusalOf(result);
            if (why != LoadResult::kReported) ReportLoadError(in, why, DefinitionErrorText(in, afterWord, why));
            return false;
        }
        r.pos = static_cast<size_t>(result);
        // Only DEF goes on to read a body; the other definition words are done once their handler
        // returns.
        return e.code == kDefDef ? ReadDefBody(in) : true;
    }
    if (e.type == kTypeDefName) return AddDefinitionBody(in, slot);
    return AddToken(in, slot);
}

// Value of a number text: '&' and hexadecimal digits as an unsigned 32-bit number, otherwise the
// longest decimal number at its start (at most one point).
double NumberValue(const std::string& text) {
    // text is never empty: ReadNumber always takes the '&' or a first digit.
    if (text[0] == '&') {
        uint32_t v = 0;
        for (size_t i = 1; i < text.size(); ++i) {
            const char c = text[i];
            const uint32_t d = IsDigit(c) ? static_cast<uint32_t>(c - '0')
                                          : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
            v = v * 16 + d;
        }
        return v;
    }
    // Cuts before a second point: "1.2.3" finds the second '.' at index 3 and strtod reads "1.2";
    // with one point or none the find gives npos and substr keeps the whole text.
    const size_t second = text.find('.', text.find('.') == std::string::npos ? text.size() : text.find('.') + 1);
    return std::strtod(text.substr(0, second).c_str(), nullptr);
}

// The same number text reuses the word made for it earlier, so "10" written twice shares one
// constant, while "10" and "10.0" get two.
bool ReadNumber(Interpreter& in) {
    Reader& r = in.reader;
    std::string text;
    if (PeekChar(in) == '&') {
        text.push_back('&');
        ++r.pos;
        while (std::isxdigit(static_cast<unsigned char>(PeekChar(in)))) text.push_back(r.line[r.pos++]);
    } else {
        for (char c; IsDigit(c = PeekChar(in)) || c == '.'; ++r.pos) text.push_back(c);
    }
    // Refused here, before the lookup, with the error the lookup's -2 would bring.
    if (text.size() > static_cast<size_t>(kMaxNameChars)) {
        in.ReportError(4401, text);
        return false;
    }
    const int slot = in.LookupWord(text);
    if (slot >= 0) return AddToken(in, slot);
    Storage& s = in.store;
    if (s.constantCount >= cap::kConstants) {
        in.ReportError(4505);
        return false;
    }
    // The value is written before the word is created, but constantCount moves on only when
    // creation succeeds, so after a failure the next constant overwrites it.
    Grown(s.constants, static_cast<size_t>(s.constantCount)) = NumberValue(text);
    const int created = CreateWord(in, text, kTypeNumber, static_cast<uint32_t>(s.constantCount), ConstantHandler);
    if (created < 0) return false;
    ++s.constantCount;
    return AddToken(in, created);
}

// A ';' stops the scan like the closing quote, so a literal cannot hold ';': the ';' is then
// reported as an unclosed literal (4516).
bool ReadStringLiteral(Interpreter& in) {
    Reader& r = in.reader;
    ++r.pos;
    const size_t begin = r.pos;
    while (r.pos < r.line.size() && r.line[r.pos] != '"' && r.line[r.pos] != ';') ++r.pos;
    std::string_view copied(r.line.data() + begin, r.pos - begin);
    // The stored text is cut by Utf8PrefixWithinShiftJis to the kStringBytes limit.
    copied = copied.substr(0, Utf8PrefixWithinShiftJis(copied, cap::kStringBytes));
    if (PeekChar(in) != '"') {
        in.ReportError(4516, copied);
        return false;
    }
    ++r.pos;
    Storage& s = in.store;
    if (s.stringCount >= cap::kStrings) {
        in.ReportError(4515);
        return false;
    }
    Grown(s.strings, static_cast<size_t>(s.stringCount)).assign(copied);
    // Every literal creates its own word, all with the same name; since LookupWord returns the
    // first of a name, each is reached only through its slot.
    const int created = CreateWord(in, "msg_string", kTypeString, static_cast<uint32_t>(s.stringCount), StringLiteralHandler);
    if (created < 0) return false;
    ++s.stringCount;
    return AddToken(in, created);
}

bool ReadSymbol(Interpreter& in) {
    Reader& r = in.reader;
    const char c = PeekChar(in);
    // One character of lookahead decides the two-character symbols: "!=", "<=", "==", ">=" and
    // "//".
    const char next = r.pos + 1 < r.line.size() ? r.line[r.pos + 1] : '\0';
    std::string text;
    if (c == '\0' || c == '\n' || c == '\r') {
        // The line's end is accepted only when pos is still 0, becoming a NULL token; a line whose
        // content ends without ';', or that holds only blanks, is reported as 4300.
        if (r.pos != 0) {
            in.ReportError(4300, r.line);
            return false;
        }
        text = "NULL";
        in.lineDone = true;
    } else if (c == '!') {
        text = next == '=' ? "!=" : "";
        r.pos += next == '=' ? 2 : 1;
    } else if (std::strchr("()[]*+,-", c)) {
        text.assign(1, c);
        ++r.pos;
        // Bracket depths carry across the whole statement and are checked when its ';' arrives.
        if (c == '(') ++r.parenDepth;
        if (c == ')') --r.parenDepth;
        if (c == '[') ++r.bracketDepth;
        if (c == ']') --r.bracketDepth;
    } else if (c == '/') {
        text = next == '/' ? "//" : "/";
        r.pos += text.size();
    } else if (c == ';') {
        ++r.pos;
        in.lineDone = true;
        const int paren = r.parenDepth, bracket = r.bracketDepth;
        // Reset before the checks, so the next statement starts at zero even when one fails.
        r.parenDepth = r.bracketDepth = 0;
        if (paren != 0) {
            in.ReportError(4800);
            return false;
        }
        if (bracket != 0) {
            in.ReportError(4801);
            return false;
        }
        // A ';' with no token before it on this line, e.g. a line holding only ";", is stored as
        // NULL.
        const bool lineHasToken = in.tokens.count > in.tokens.lineStart[static_cast<size_t>(in.Line())];
        text = lineHasToken ? ";" : "NULL";
    } else if (c == '<' || c == '=' || c == '>') {
        text.assign(1, c);
        if (next == '=') text.push_back('=');
        r.pos += text.size();
    } else {
        in.ReportError(4300, r.line);
        return false;
    }
    const int slot = in.LookupWord(text);
    if (!CheckLookup(in, slot, text)) return false;
    return AddToken(in, slot);
}

struct CapacityCheck {
    int error;
    bool (*reached)(const Interpreter&);
};

// In the order the checks are made; the first that holds is reported.
constexpr CapacityCheck kCapacityChecks[] = {
    {4500, [](const Interpreter& in) { return in.Line() >= cap::kLines; }},
    {4501, [](const Interpreter& in) { return in.words.NextFreeSlot() >= kWordSlots; }},
    {4502, [](const Interpreter& in) { return in.tokens.count >= cap::kTokens; }},
    {4503, [](const Interpreter& in) { return in.store.defTokenCount >= cap::kDefTokens; }},
    {4504, [](const Interpreter& in) { return in.store.defCount >= cap::kDefs; }},
    {4505, [](const Interpreter& in) { return in.store.constantCount >= cap::kConstants; }},
    {4506, [](const Interpreter& in) { return in.store.variableCounts[kStoreInt] >= cap::kVariables; }},
    {4507, [](const Interpreter& in) { return in.store.variableCounts[kStoreLong] >= cap::kVariables; }},
    {4508, [](const Interpreter& in) { return in.store.variableCounts[kStoreFloat] >= cap::kVariables; }},
    {4509, [](const Interpreter& in) { return in.store.arrayCounts[kStoreInt] >= cap::kArrays; }},
    {4510, [](const Interpreter& in) { return in.store.arrayCounts[kStoreLong] >= cap::kArrays; }},
    {4511, [](const Interpreter& in) { return in.store.arrayCounts[kStoreFloat] >= cap::kArrays; }},
    {4512, [](const Interpreter& in) { return in.blocks.ifCount >= cap::kIfs; }},
    {4513, [](const Interpreter& in) { return in.blocks.loopCount >= cap::kLoops; }},
    {4514, [](const Interpreter& in) { return in.blocks.subCount >= cap::kSubs; }},
    {4515, [](const Interpreter& in) { return in.store.stringCount >= cap::kStrings; }},
};

// Runs after every token, so compiling stops as soon as any store becomes full; the first reached
// capacity in table order is the one reported.
bool CheckCapacities(Interpreter& in) {
    for (const CapacityCheck& check : kCapacityChecks) {
        if (!check.reached(in)) continue;
        in.ReportError(check.error);
        return false;
    }
    return true;
}

// Compiles one stored line: marks where its tokens begin, then reads tokens until one of them ends
// the line or a read or capacity check fails.
bool CompileLine(Interpreter& in, int line) {
    in.reader.line = in.text.Line(line);
    in.lineDone = false;
    in.tokenIndex = 0;
    // lineStart[line] is the index of the line's first token; ReadSymbol's ';' test and
    // GetTextLine rely on it.
    Grown(in.tokens.lineStart, static_cast<size_t>(line), -1) = in.tokens.count;
    while (!in.lineDone)
        if (!ReadToken(in) || !CheckCapacities(in)) return false;
    return true;
}

// Room for the tokens the lines can give, so that the lists are not copied as they grow. A token
// takes at least one character or ends a line; only DEF expansions give more.
void ReserveTokens(Interpreter& in) {
    const TextStore& ts = in.text;
    size_t characters = 0;
    for (int line = 0; line < ts.lineCount; ++line) characters += ts.Line(line).size();
    const size_t lines = static_cast<size_t>(ts.lineCount) + 2;
    // Two lines of 10 characters reserve 20 + 4 = 24 entries, never more than cap::kTokens, since
    // tokens beyond it are refused.
    in.tokens.list.reserve(std::min(characters + lines, static_cast<size_t>(cap::kTokens)));
    in.tokens.lineStart.reserve(lines);
}

}  // namespace

// The first character after blanks chooses the reader: a letter a word, a digit or '&' a number,
// '"' a string, anything else a symbol, the line's end included.
bool ReadToken(Interpreter& in) {
    Reader& r = in.reader;
    // startFlag, set once by CompileSequence, clears pos and the bracket depths before the first
    // token.
    if (r.startFlag) {
        r.startFlag = false;
        r.pos = 0;
        r.parenDepth = r.bracketDepth = 0;
    }
    SkipBlanks(in);
    const char c = PeekChar(in);
    bool ok;
    if (IsLetter(c)) ok = ReadWord(in);
    else if (IsDigit(c) || c == '&') ok = ReadNumber(in);
    else if (c == '"') ok = ReadStringLiteral(in);
    else ok = ReadSymbol(in);
    // Once a token has ended the line, pos is reset so that the next line is read from its start.
    if (in.lineDone) r.pos = 0;
    return ok;
}

bool CompileSequence(Interpreter& in) {
    in.reader.startFlag = true;
    ReserveTokens(in);
    // CurrentLine is the line counter: the sub and gosub handlers move it while they look ahead.
    for (; in.Line() <= in.text.lineCount; in.SetLine(in.Line() + 1))
        if (!CompileLine(in, in.Line())) return false;
    // Closes the last compiled line's token range, which GetTextLine reads as its end.
    Grown(in.tokens.lineStart, static_cast<size_t>(in.text.lineCount + 1), -1) = in.tokens.count;
    // Block pairing is checked only after every line is compiled.
    return CheckLoops(in) && CheckIfs(in) && CheckSubs(in);
}

// Joins the names of the line's tokens, from lineStart[line] up to lineStart[line+1], with nothing
// between them, so A, = and 1 give "A=1"; it stops before a name would pass kTextLineBytes.
std::string Interpreter::GetTextLine(int line, std::string_view buffer) {
    const auto& starts = tokens.lineStart;
    const bool inRange = line >= 0 && static_cast<size_t>(line) + 1 < starts.size();
    const int first = inRange ? starts[static_cast<size_t>(line)] : -1;
    const int next = inRange ? starts[static_cast<size_t>(line) + 1] : -1;
    // A line out of range or with a negative start posts two warning lines and the buffer, and
    // gives an empty text.
    if (first < 0 || next < 0 || next > tokens.count) {
        Post("pgLineTokenポインタ(警告)(GetTextLine内)");
        Post("表示内容がメモリー内にまだセットされてません");
        Post(buffer);
        return {};
    }
    std::string out;
    for (int pos = first; pos < next; ++pos) {
        const std::string& name = TokenWord(pos).name;
        if (out.size() + name.size() > cap::kTextLineBytes) break;
        out += name;
    }
    return out;
}

}  // namespace kestrin
