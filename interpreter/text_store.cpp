// The text store: a sequence file and the files it includes, cleaned into numbered lines.
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/dos_path.h"
#include "base/text_encoding.h"
#include "interpreter/internal.h"

namespace kestrin {
namespace {

// Cleans one line read from a file as the store wants it: cut at "//", tabs to blanks, no two
// blanks in a row, no leading blank. Returns false for a line that is not to be stored.
bool CleanLine(std::string& line) {
    if (auto cut = line.find("//"); cut != std::string::npos) line.erase(cut);
    for (char& c : line)
        if (c == '\t') c = ' ';
    std::string out;
    out.reserve(line.size());
    for (char c : line)
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out.push_back(c);
    if (!out.empty() && out.front() == ' ') out.erase(0, 1);
    line.swap(out);
    return !line.empty() && line.front() != '\n';
}

// Splits decoded file text into the pieces one read of at most 255 bytes would give: a line with its
// line feed, or a part of a longer line without it.
std::vector<std::string> SplitReads(const std::string& text) {
    std::vector<std::string> reads;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        const size_t end = eol == std::string::npos ? text.size() : eol + 1;
        std::string_view rest(text.data() + pos, end - pos);
        while (!rest.empty()) {
            size_t take = Utf8PrefixWithinShiftJis(rest, cap::kFileReadBytes);
            if (take == 0) take = rest.size();
            reads.emplace_back(rest.substr(0, take));
            rest.remove_prefix(take);
        }
        pos = end;
    }
    return reads;
}

// Text mode as the files were written for: the first Ctrl-Z (0x1A) ends the input, as DOS and
// Windows editors leave it at the end of a file. No CP932 or UTF-8 character holds that byte.
std::string_view BeforeCtrlZ(std::string_view raw) { return raw.substr(0, raw.find('\x1A')); }

// A stored line is a NUL-terminated text: whatever follows a NUL byte in a line is not part of it.
void CutAtNul(std::string& line) {
    if (const size_t nul = line.find('\0'); nul != std::string::npos) line.erase(nul);
}

// Text mode: a CR LF pair reads as a single line feed.
std::string ToTextMode(std::string raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        out.push_back(raw[i]);
    }
    return out;
}

}  // namespace

void Interpreter::ResetInterpreter() {
    words.ResetUserPart();
    expressions_.Clear();
    tokens.count = 0;
    std::fill(tokens.lineStart.begin(), tokens.lineStart.end(), -1);
    store.defCount = 0;
    store.defTokenCount = 0;
    store.constantCount = 0;
    store.stringCount = 0;
    store.variableCounts = {};
    store.arrayCounts = {};
    blocks.loopCount = blocks.loopDepth = 0;
    blocks.ifCount = blocks.ifDepth = 0;
    blocks.subCount = 0;
    blocks.subIndexLines = -1;
    callDepth = 0;
}

namespace {

LoadResult ReadSequenceFile(Interpreter& in, const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return LoadResult::kFileUnreadable;
    std::ostringstream raw;
    raw << file.rdbuf();
    const std::string text = ToTextMode(DecodeSequenceText(BeforeCtrlZ(raw.str()), in.text.encoding));
    const int fileIndex = static_cast<int>(in.text.files.size()) - 1;
    int fileLine = 1;
    for (std::string& line : SplitReads(text)) {
        const int origin = fileLine;
        if (line.back() == '\n') ++fileLine;
        CutAtNul(line);
        if (!CleanLine(line)) continue;
        // The store holds lines and the terminator line; a full store is reported by the compile step.
        if (in.text.lineCount >= cap::kLines) continue;
        line.resize(Utf8PrefixWithinShiftJis(line, cap::kLineBytes));  // a slot holds 127 bytes
        in.text.lines[static_cast<size_t>(in.text.lineCount++)] = std::move(line);
        in.text.origins.push_back({fileIndex, origin});
    }
    return LoadResult::kOk;
}

// Finds the next SUBFILE line and puts its file name into `name` (empty when there is none).
LoadResult FindNextSubfile(Interpreter& in, std::string& name, bool restart) {
    TextStore& ts = in.text;
    int line = restart ? 0 : ts.subfileSearchLine;
    while (line < ts.lineCount && std::strncmp(ts.lines[static_cast<size_t>(line)].c_str(), "SUBFILE", 7) != 0)
        ++line;
    name.clear();
    if (line >= ts.lineCount) {
        ts.subfileSearchLine = ts.lineCount;
        return LoadResult::kOk;
    }
    ts.subfileSearchLine = line + 1;
    const std::string& s = ts.lines[static_cast<size_t>(line)];
    size_t pos = 7;
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    if (pos >= s.size() || s[pos] != '"') return ReportLoadError(in, LoadResult::kSubfileSyntax);
    ++pos;
    while (pos < s.size() && s[pos] != '"' && s[pos] != ';') {
        name.push_back(s[pos++]);
        if (ShiftJisLength(name) >= cap::kSubfileNameChars) {
            name.resize(Utf8PrefixWithinShiftJis(name, 50));
            return ReportLoadError(in, LoadResult::kSubfileNameTooLong, name);
        }
    }
    if (pos >= s.size() || s[pos] != '"') return ReportLoadError(in, LoadResult::kSubfileSyntax);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(ResolveDosPath(ts.folder, name), ec))
        return ReportLoadError(in, LoadResult::kSubfileMissing, name);
    return LoadResult::kOk;
}

// The file and 1-based line of stored line `line`; the last file read and line 0 past the store.
LoadFailure PlaceOf(const TextStore& ts, int line) {
    if (line < 0 || line >= static_cast<int>(ts.origins.size())) return {ts.files.back(), 0, {}, {}};
    const LineOrigin& origin = ts.origins[static_cast<size_t>(line)];
    return {ts.files[static_cast<size_t>(origin.file)], origin.line, {}, {}};
}

bool IsSubfileFault(LoadResult result) {
    return result == LoadResult::kSubfileSyntax || result == LoadResult::kSubfileNameTooLong ||
           result == LoadResult::kSubfileMissing;
}

// A failed load, with the file and line it concerns, to the run report. A SUBFILE fault concerns
// the SUBFILE line (the reporter's line is still 0 then); `subfile` is the name that line gave.
void ReportLoadFailure(const Interpreter& in, LoadResult result, const std::string& subfile) {
    if (!in.report) return;
    const TextStore& ts = in.text;
    if (result == LoadResult::kFileUnreadable) {
        in.report->LoadFailed({ts.files.back(), 0, "cannot be read", {}});
        return;
    }
    LoadFailure failure = PlaceOf(ts, IsSubfileFault(result) ? ts.subfileSearchLine - 1 : in.errors.lastLine);
    failure.message = in.errors.lastMessage;
    if (result == LoadResult::kSubfileMissing) failure.lookedFor = ResolveDosPath(ts.folder, subfile);
    in.report->LoadFailed(failure);
}

LoadResult ReadAndCompile(Interpreter& in, const std::filesystem::path& path, std::string& subfile) {
    TextStore& text = in.text;
    std::filesystem::path next = path;
    for (bool restart = true;; restart = false) {
        text.files.push_back(next);
        if (const LoadResult read = ReadSequenceFile(in, next); read != LoadResult::kOk) return read;
        if (const LoadResult found = FindNextSubfile(in, subfile, restart); found != LoadResult::kOk) return found;
        if (subfile.empty()) break;
        next = ResolveDosPath(text.folder, subfile);
    }
    // The terminator line: compiled like any other line but not counted.
    if (text.lineCount < cap::kLines) text.lines[static_cast<size_t>(text.lineCount)].clear();
    in.tokens.count = 0;
    in.SetLine(0);
    if (!CompileSequence(in)) return LoadResult::kReported;
    in.SetLine(0);
    return LoadResult::kOk;
}

}  // namespace

LoadResult Interpreter::LoadSequence(const std::filesystem::path& path) {
    text.lineCount = 0;
    text.files.clear();
    text.origins.clear();
    blocks.subIndexLines = -1;
    tokens.count = 0;
    SetLine(0);
    text.folder = path.parent_path();
    std::string subfile;
    const LoadResult result = ReadAndCompile(*this, path, subfile);
    if (result != LoadResult::kOk) ReportLoadFailure(*this, result, subfile);
    return result;
}

}  // namespace kestrin
