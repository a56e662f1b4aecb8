// Structure check: loops, ifs and subroutines are paired while a sequence loads. Each structure word
// is replaced by a generated word that carries the number of a record with the jump targets.
#include <algorithm>
#include <cstring>

#include "interpreter/internal.h"

namespace kestrin {

double IfRun(Interpreter& in, int32_t);
double ElseRun(Interpreter& in, int32_t);
double NothingRun(Interpreter& in, int32_t);
double LoopRun(Interpreter& in, int32_t);
double BreakRun(Interpreter& in, int32_t);
double LoopBackRun(Interpreter& in, int32_t);
double GosubRun(Interpreter& in, int32_t);
double ReturnRun(Interpreter& in, int32_t);

namespace {

// Creates a generated word and adds it as a token; false when a store is full.
bool AddGenerated(Interpreter& in, std::string_view name, uint32_t type, int code, WordHandler handler) {
    return AddToken(in, CreateWord(in, name, type, static_cast<uint32_t>(code), handler));
}

double Position(const Interpreter& in) { return static_cast<double>(in.reader.pos); }

// Opens a loop or if: one level deeper, the next record number (`count`) on the block stack.
// `tooDeep` at the nesting limit.
LoadResult OpenBlock(Interpreter& in, int& depth, int count, int capacity, int error,
                     std::array<int, cap::kNesting + 1>& stack, LoadResult tooDeep) {
    if (++depth >= cap::kNesting) return tooDeep;
    if (count >= capacity) {
        in.ReportError(error);
        return LoadResult::kReported;
    }
    stack[static_cast<size_t>(depth)] = count;
    return LoadResult::kOk;
}

double LoopCompile(Interpreter& in, int32_t) {
    Blocks& b = in.blocks;
    const int n = b.loopCount;
    const LoadResult opened = OpenBlock(in, b.loopDepth, n, cap::kLoops, 4513, b.loopStack, LoadResult::kLoopTooDeep);
    if (opened != LoadResult::kOk) return Refuse(opened);
    if (!AddGenerated(in, "info_loop", kTypeInfoLoop, n, LoopRun)) return Refuse(LoadResult::kReported);
    Grown(b.loops, static_cast<size_t>(n)) = LoopRecord{in.Line(), -1, -1, -1};
    ++b.loopCount;
    return Position(in);
}

// break, continue and endloop: a generated word for the innermost open loop.
template <uint32_t kType>
double LoopWordCompile(Interpreter& in, int32_t) {
    Blocks& b = in.blocks;
    if (b.loopDepth <= 0) return Refuse(LoadResult::kLoopUnpaired);
    const int n = b.loopStack[static_cast<size_t>(b.loopDepth)];
    static constexpr const char* kNames[] = {"info_break", "info_continue", "info_endloop"};
    static constexpr WordHandler kHandlers[] = {BreakRun, LoopBackRun, LoopBackRun};
    const size_t k = kType - kTypeInfoBreak;
    if (!AddGenerated(in, kNames[k], kType, n, kHandlers[k])) return Refuse(LoadResult::kReported);
    LoopRecord& rec = b.loops[static_cast<size_t>(n)];
    if (kType == kTypeInfoBreak) rec.breakLine = in.Line();
    if (kType == kTypeInfoContinue) rec.continueLine = in.Line();
    if (kType == kTypeInfoEndloop) {
        --b.loopDepth;
        rec.end = in.Line();
    }
    return Position(in);
}

double IfCompile(Interpreter& in, int32_t) {
    Blocks& b = in.blocks;
    const int n = b.ifCount;
    const LoadResult opened = OpenBlock(in, b.ifDepth, n, cap::kIfs, 4512, b.ifStack, LoadResult::kIfTooDeep);
    if (opened != LoadResult::kOk) return Refuse(opened);
    if (!AddGenerated(in, "info_if", kTypeInfoIf, n, IfRun)) return Refuse(LoadResult::kReported);
    IfRecord& rec = Grown(b.ifs, static_cast<size_t>(n));
    rec.start = in.Line();
    rec.elseLine = rec.end = -1;
    ++b.ifCount;
    return Position(in);
}

// else and endif: a generated word for the innermost open if.
template <uint32_t kType>
double IfWordCompile(Interpreter& in, int32_t) {
    Blocks& b = in.blocks;
    if (b.ifDepth <= 0) return Refuse(LoadResult::kIfUnpaired);
    const int n = b.ifStack[static_cast<size_t>(b.ifDepth)];
    constexpr bool kElse = kType == kTypeInfoElse;
    if (!AddGenerated(in, kElse ? "info_else" : "info_endif", kType, n, kElse ? ElseRun : NothingRun))
        return Refuse(LoadResult::kReported);
    IfRecord& rec = b.ifs[static_cast<size_t>(n)];
    if (kElse) {
        rec.elseLine = in.Line();  // a second else replaces the first
    } else {
        --b.ifDepth;
        rec.end = in.Line();
    }
    return Position(in);
}

// Reads the sub name after gosub/sub: false when it does not begin with a letter.
bool ReadSubName(Interpreter& in, int32_t position, std::string& name) {
    in.reader.pos = static_cast<size_t>(position);
    SkipBlanks(in);
    if (!IsLetter(PeekChar(in))) return false;
    name = ReadName(in);
    return true;
}

// What the two searches look for, found in one pass over the store instead of one pass per sub:
// the first line from line 1 whose first word begins with "sub" for each second word, and for
// the lines that begin with "sub" or "endsub", in order.
void IndexSubLines(Interpreter& in) {
    Blocks& b = in.blocks;
    if (b.subIndexLines == in.text.lineCount) return;
    b.subLines.clear();
    b.subOrEndLines.clear();
    for (int line = 0; line < in.text.lineCount; ++line) {
        const std::string_view whole = in.text.Line(line);
        size_t pos = 0;
        while (pos < whole.size() && IsBlank(whole[pos])) ++pos;
        const std::string_view text = whole.substr(pos);
        const bool sub = text.substr(0, 3) == "sub";
        const bool endsub = text.substr(0, 6) == "endsub";
        if (sub || endsub) b.subOrEndLines.push_back(line);
        if (!sub || line == 0) continue;
        ReadNameAt(whole, pos);
        while (pos < whole.size() && IsBlank(whole[pos])) ++pos;
        b.subLines.emplace(std::string(ReadNameAt(whole, pos)), line);  // the first line of a name stays
    }
    b.subIndexLines = in.text.lineCount;
}

// The sub line of `name` (line 0 is never searched); CurrentLine stays on it, or at the end.
bool FindSubLine(Interpreter& in, const std::string& name) {
    IndexSubLines(in);
    const auto it = in.blocks.subLines.find(name);
    in.SetLine(it == in.blocks.subLines.end() ? in.text.lineCount : it->second);
    return it != in.blocks.subLines.end();
}

// The next line beginning with "endsub" after CurrentLine, unless a "sub" line comes first.
bool FindEndsub(Interpreter& in) {
    IndexSubLines(in);
    const std::vector<int>& lines = in.blocks.subOrEndLines;
    const auto after = std::upper_bound(lines.begin(), lines.end(), in.Line());
    const int next = after == lines.end() ? in.text.lineCount : *after;
    in.SetLine(next);
    if (next >= in.text.lineCount) return false;
    const std::string_view text = in.text.Line(next);
    return text.substr(text.find_first_not_of(" \t")).starts_with("endsub");
}

bool SubRecordRoom(Interpreter& in) {
    if (in.blocks.subCount < cap::kSubs) return true;
    in.ReportError(4514);
    return false;
}

// Creates the S_ and E_ words of record n: CurrentLine is on the sub line; FindEndsub moves it.
LoadResult MakeSubWords(Interpreter& in, int n, bool addEntry) {
    SubRecord& rec = in.blocks.subs[static_cast<size_t>(n)];
    const int entry = CreateWord(in, "S_" + rec.name, kTypeSubEntry, static_cast<uint32_t>(n), NothingRun);
    if (entry < 0 || (addEntry && !AddToken(in, entry))) return LoadResult::kReported;
    rec.start = in.Line();
    if (!FindEndsub(in)) return LoadResult::kEndsubMissing;
    if (CreateWord(in, "E_" + rec.name, kTypeSubEnd, static_cast<uint32_t>(n), ReturnRun) < 0)
        return LoadResult::kReported;
    rec.end = in.Line();
    return LoadResult::kOk;
}

double GosubCompile(Interpreter& in, int32_t position) {
    Blocks& b = in.blocks;
    std::string name;
    if (!ReadSubName(in, position, name)) return Refuse(LoadResult::kSubNameNotLetter);
    if (!SubRecordRoom(in)) return Refuse(LoadResult::kReported);
    const int n = b.subCount;
    if (!AddGenerated(in, name, kTypeGosub, n, GosubRun) || !AddTokenByName(in, ";"))
        return Refuse(LoadResult::kReported);
    SubRecord& rec = Grown(b.subs, static_cast<size_t>(n));
    rec = SubRecord{name, in.Line(), -1, -1};
    const std::string entryName = "S_" + name;
    const int known = in.LookupWord(entryName);
    if (known == -2) {
        in.ReportError(4401, entryName);
        return Refuse(LoadResult::kSubNameTooLong);
    }
    if (known >= 0) {
        const SubRecord& first = b.subs[in.Word(known).code];
        rec.start = first.start;
        rec.end = first.end;
    } else {
        if (!FindSubLine(in, name)) {
            b.missingSubName = name;
            return Refuse(LoadResult::kSubNotFound);
        }
        if (const LoadResult made = MakeSubWords(in, n, false); made != LoadResult::kOk) return Refuse(made);
        in.SetLine(rec.gosubLine);
    }
    ++b.subCount;
    in.lineDone = true;
    return 0;
}

double SubCompile(Interpreter& in, int32_t position) {
    Blocks& b = in.blocks;
    std::string name;
    if (!ReadSubName(in, position, name)) return Refuse(LoadResult::kSubNameNotLetter);
    const std::string entryName = "S_" + name;
    const int known = in.LookupWord(entryName);
    if (known == -2) {
        in.ReportError(4401, entryName);
        return Refuse(LoadResult::kSubNameTooLong);
    }
    if (known >= 0) {
        // Made by a gosub that found this very line; any other line defines the name twice.
        if (in.Line() != b.subs[in.Word(known).code].start) return Refuse(LoadResult::kSubDefinedTwice);
        if (!AddToken(in, known)) return Refuse(LoadResult::kReported);
    } else {
        if (!SubRecordRoom(in)) return Refuse(LoadResult::kReported);
        const int n = b.subCount;
        Grown(b.subs, static_cast<size_t>(n)) = SubRecord{name, -1, in.Line(), -1};
        if (const LoadResult made = MakeSubWords(in, n, true); made != LoadResult::kOk) return Refuse(made);
        in.SetLine(b.subs[static_cast<size_t>(n)].start);
        ++b.subCount;
    }
    if (!AddTokenByName(in, ";")) return Refuse(LoadResult::kReported);
    in.lineDone = true;
    return 0;
}

double ReturnCompile(Interpreter& in, int32_t) {
    if (!AddGenerated(in, "RETURN", kTypeReturn, in.blocks.subCount, ReturnRun) || !AddTokenByName(in, ";"))
        return Refuse(LoadResult::kReported);
    in.lineDone = true;
    return 0;
}

double EndsubCompile(Interpreter& in, int32_t) {
    const Blocks& b = in.blocks;
    int n = 0;
    while (n < b.subCount && b.subs[static_cast<size_t>(n)].end != in.Line()) ++n;
    const std::string name = n < b.subCount ? "E_" + b.subs[static_cast<size_t>(n)].name : "E_";
    const int slot = in.LookupWord(name);
    if (slot == -2) in.ReportError(4401, name);
    if (slot == -1) in.ReportError(4400, name);
    if (slot < 0) return Refuse(LoadResult::kEndsubOutsideSub);
    if (!AddToken(in, slot) || !AddTokenByName(in, ";")) return Refuse(LoadResult::kReported);
    in.lineDone = true;
    return 0;
}

// A record whose start is known but whose end is not fails the check with `error`.
template <typename Record>
bool CheckEnds(Interpreter& in, const std::vector<Record>& records, int count, int error) {
    for (int i = 0; i < count; ++i) {
        const Record& r = records[static_cast<size_t>(i)];
        if (r.start >= 0 && r.end == -1) {
            in.ReportError(error);
            return false;
        }
    }
    return true;
}

}  // namespace

bool CheckLoops(Interpreter& in) { return CheckEnds(in, in.blocks.loops, in.blocks.loopCount, 4711); }
bool CheckIfs(Interpreter& in) { return CheckEnds(in, in.blocks.ifs, in.blocks.ifCount, 4713); }
bool CheckSubs(Interpreter& in) { return CheckEnds(in, in.blocks.subs, in.blocks.subCount, 4709); }

void AddStructureWords(std::vector<ReservedWord>& words) {
    words.insert(words.end(), {
        {"if", kTypeStatement, kStIf, IfCompile},
        {"else", kTypeStatement, kStElse, IfWordCompile<kTypeInfoElse>},
        {"endif", kTypeStatement, kStEndif, IfWordCompile<kTypeInfoEndif>},
        {"loop", kTypeStatement, kStLoop, LoopCompile},
        {"break", kTypeStatement, kStBreak, LoopWordCompile<kTypeInfoBreak>},
        {"continue", kTypeStatement, kStContinue, LoopWordCompile<kTypeInfoContinue>},
        {"endloop", kTypeStatement, kStEndloop, LoopWordCompile<kTypeInfoEndloop>},
        {"gosub", kTypeStatement, kStGosub, GosubCompile},
        {"sub", kTypeStatement, kStSub, SubCompile},
        {"return", kTypeStatement, kStReturn, ReturnCompile},
        {"endsub", kTypeStatement, kStEndsub, EndsubCompile},
    });
}

}  // namespace kestrin
