// The text store: a sequence file and the files it includes, cleaned into numbered lines.
#include <algorithm>

#include "base/dos_path.h"
#include "base/regular_file.h"
#include "base/text_encoding.h"
#include "interpreter/internal.h"

namespace kestrin {
namespace {

// Cleans one read of a file into `out` as the store wants it: cut at "//", tabs to blanks, no two
// blanks in a row, no leading blank. Returns false for a line that is not to be stored.
bool CleanLine(std::string_view read, std::string& out) {
    out.clear();
    for (size_t i = 0; i < read.size(); ++i) {
        const char c = read[i] == '\t' ? ' ' : read[i];
        if (c == '/' && i + 1 < read.size() && read[i + 1] == '/') break;
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out.push_back(c);
    }
    return !out.empty() && out.front() != '\n';
}

// Text mode as the files were written for: the first Ctrl-Z (0x1A) ends the input, as DOS and
// Windows editors leave it at the end of a file. No CP932 or UTF-8 character holds that byte.
std::string_view BeforeCtrlZ(std::string_view raw) { return raw.substr(0, raw.find('\x1A')); }

// A stored line is a NUL-terminated text: whatever follows a NUL byte in a line is not part of it.
std::string_view BeforeNul(std::string_view read) { return read.substr(0, read.find('\0')); }

// Text mode: a CR LF pair reads as a single line feed.
void ToTextMode(std::string& text) {
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) text[kept++] = text[i];
    text.resize(kept);
}

}  // namespace

LineOrigin TextStore::Origin(int line) const {
    const auto after = std::upper_bound(originRuns_.begin(), originRuns_.end(), line,
                                        [](int l, const OriginRun& run) { return l < run.first; });
    const OriginRun& run = *std::prev(after);
    return {run.origin.file, run.origin.line + (line - run.first)};
}

void TextStore::Append(std::string_view text, int file, int fileLine) {
    const OriginRun* last = originRuns_.empty() ? nullptr : &originRuns_.back();
    const bool continuesRun = last && last->origin.file == file && last->origin.line + (lineCount - last->first) == fileLine;
    if (!continuesRun) originRuns_.push_back({lineCount, {file, fileLine}});
    chars_.append(text);
    starts_.push_back(static_cast<uint32_t>(chars_.size()));
    ++lineCount;
}

void TextStore::Reserve(size_t lines, size_t chars) {
    starts_.reserve(starts_.size() + lines);
    chars_.reserve(chars_.size() + chars);
}

void TextStore::Clear() {
    lineCount = 0;
    chars_.clear();
    starts_.assign(1, 0);
    originRuns_.clear();
}

void Interpreter::ResetInterpreter() {
    words.ResetUserPart();
    compiled_.Reset(0);
    tokens.count = 0;
    tokens.lineStart.clear();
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

// Stores one read of a file, cleaned, as the next line from line `origin` of file `fileIndex`.
void StoreRead(TextStore& ts, std::string_view read, int fileIndex, int origin, std::string& cleaned) {
    if (!CleanLine(BeforeNul(read), cleaned)) return;
    // The store holds lines and the terminator line; a full store is reported by the compile step.
    if (ts.lineCount >= cap::kLines) return;
    cleaned.resize(Utf8PrefixWithinShiftJis(cleaned, cap::kLineBytes));  // a slot holds 127 bytes
    ts.Append(cleaned, fileIndex, origin);
}

// Room for the lines of `text`, so that the store grows once per file. Cleaning only takes
// characters away.
void ReserveLines(TextStore& ts, std::string_view text) {
    const auto wanted = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    const auto room = static_cast<size_t>(cap::kLines - ts.lineCount);
    ts.Reserve(std::min(wanted, room), text.size());
}

// Reads a file into the store, each file line as the reads of at most 255 bytes a line-by-line read
// would give: a line with its line feed, or a part of a longer line without it.
LoadResult ReadSequenceFile(Interpreter& in, const std::filesystem::path& path) {
    std::string raw;
    if (ReadRegularFile(path, cap::kFileBytes, raw) != FileReadStatus::kOk) return LoadResult::kFileUnreadable;
    std::string text = DecodeSequenceText(BeforeCtrlZ(raw), in.text.encoding);
    ToTextMode(text);
    ReserveLines(in.text, text);
    const int fileIndex = static_cast<int>(in.text.files.size()) - 1;
    std::string cleaned;
    std::string_view rest = text;
    for (int fileLine = 1; !rest.empty(); ++fileLine) {
        const size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol == std::string_view::npos ? rest.size() : eol + 1);
        rest.remove_prefix(line.size());
        while (!line.empty()) {
            size_t take = Utf8PrefixWithinShiftJis(line, cap::kFileReadBytes);
            if (take == 0) take = line.size();
            StoreRead(in.text, line.substr(0, take), fileIndex, fileLine, cleaned);
            line.remove_prefix(take);
        }
    }
    return LoadResult::kOk;
}

// Finds the next SUBFILE line and puts its file name into `name` (empty when there is none).
LoadResult FindNextSubfile(Interpreter& in, std::string& name, bool restart) {
    TextStore& ts = in.text;
    int line = restart ? 0 : ts.subfileSearchLine;
    while (line < ts.lineCount && !ts.Line(line).starts_with("SUBFILE")) ++line;
    name.clear();
    if (line >= ts.lineCount) {
        ts.subfileSearchLine = ts.lineCount;
        return LoadResult::kOk;
    }
    ts.subfileSearchLine = line + 1;
    const std::string_view s = ts.Line(line);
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
    if (line < 0 || line >= ts.lineCount) return {ts.files.back(), 0, {}, {}};
    const LineOrigin origin = ts.Origin(line);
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
    // The terminator line, compiled like any other line but not counted, is the empty text that
    // TextStore::Line gives past the stored lines.
    in.tokens.count = 0;
    in.SetLine(0);
    if (!CompileSequence(in)) return LoadResult::kReported;
    in.SetLine(0);
    return LoadResult::kOk;
}

}  // namespace

LoadResult Interpreter::LoadSequence(const std::filesystem::path& path) {
    text.Clear();
    compiled_.Reset(0);
    text.files.clear();
    blocks.subIndexLines = -1;
    tokens.count = 0;
    SetLine(0);
    text.folder = path.parent_path();
    std::string subfile;
    const LoadResult result = ReadAndCompile(*this, path, subfile);
    if (result != LoadResult::kOk) ReportLoadFailure(*this, result, subfile);
    else compiled_.Reset(text.lineCount + 1);
    return result;
}

}  // namespace kestrin
