#pragma once
// The sequence interpreter. One object holds the whole state of the language: word table, text
// store, token list, definitions and storage, block records, executor and error state. Handlers are
// free functions that take it by reference; the state is grouped by the phase that owns it.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/run_report.h"
#include "base/text_encoding.h"
#include "interpreter/compiled.h"
#include "interpreter/load_result.h"
#include "interpreter/run_state.h"
#include "interpreter/word_table.h"
#include "interpreter/zeroed_array.h"

namespace kestrin {

// Capacities of the interpreter's stores; a load fails with a capacity error when a count reaches one.
namespace cap {
inline constexpr int kLines = 64000;
inline constexpr size_t kLineBytes = 127;       // CP932 bytes per stored line
inline constexpr size_t kFileReadBytes = 255;   // a longer file line is read as several lines
// The most bytes of one file read into the store: a full store of full reads, each with CR LF. A
// larger file is refused before it is read.
inline constexpr size_t kFileBytes = size_t{kLines} * (kFileReadBytes + 2);
inline constexpr int kTokens = 128000;
inline constexpr int kDefTokens = 20;
inline constexpr int kDefs = 500;
inline constexpr int kConstants = 3000;
inline constexpr int kStrings = 4000;
inline constexpr size_t kStringBytes = 79;
inline constexpr int kVariables = 500;         // per kind: int, long, float
inline constexpr int kArrays = 500;            // per kind
inline constexpr int kArrayElements = 1024;
inline constexpr int kIfs = 2000;
inline constexpr int kLoops = 1000;
inline constexpr int kSubs = 5000;
inline constexpr int kNesting = 100;           // loops, ifs, calls
inline constexpr size_t kSubfileNameChars = 128;
inline constexpr size_t kStringResultBytes = 111;
inline constexpr size_t kPrintLineBytes = 79;
inline constexpr size_t kTextLineBytes = 511;  // what GetTextLine gives at most
}  // namespace cap

// Kinds of numeric storage behind the variable words.
enum StoreKind : int { kStoreInt = 0, kStoreLong = 1, kStoreFloat = 2 };

// Where a stored line came from: a file of TextStore::files and its 1-based line.
struct LineOrigin {
    int file = 0;
    int line = 0;
};

// The stored lines, one after another in one buffer: a 63,000-line sequence is a few hundred
// kilobytes, where a string per line would touch megabytes on its first load.
class TextStore {
public:
    int lineCount = 0;
    std::vector<std::filesystem::path> files;  // the sequence, then each file it includes, as read
    int subfileSearchLine = 0;        // where FindNextSubfile goes on
    std::filesystem::path folder;     // the sequence's folder; SUBFILE names resolve against it
    SequenceEncoding encoding = SequenceEncoding::kAuto;  // how the files' bytes are read

    // The text of stored line `line`; past the stored lines (the terminator line) the empty text.
    std::string_view Line(int line) const {
        if (line < 0 || line >= lineCount) return {};
        const auto n = static_cast<size_t>(line);
        return std::string_view(chars_).substr(starts_[n], starts_[n + 1] - starts_[n]);
    }
    // Where stored line `line` (0 to lineCount - 1) came from.
    LineOrigin Origin(int line) const;
    // Stores `text` as the next line, from line `fileLine` of file `file`.
    void Append(std::string_view text, int file, int fileLine);
    // Room for `lines` more lines of `chars` characters in all.
    void Reserve(size_t lines, size_t chars);
    // Forgets every stored line.
    void Clear();

private:
    // Stored lines from `first` on came from consecutive lines of one file, from `fileLine` on.
    struct OriginRun {
        int first;
        LineOrigin origin;
    };
    std::string chars_;
    std::vector<uint32_t> starts_{0};   // line n is chars_[starts_[n], starts_[n + 1])
    std::vector<OriginRun> originRuns_; // a new run where a line does not follow its predecessor's
};

// Two bytes a token: a first load of a long sequence touches a quarter of what pointers would.
static_assert(kWordSlots <= 65536, "a token holds a word-table slot in 16 bits");
struct TokenList {
    std::vector<uint16_t> list;       // the word-table slots of the compiled lines' words, at most kTokens
    std::vector<int32_t> lineStart;   // by line, -1 (or past the end) for a line not compiled
    int count = 0;
};

// The tokenizer's work line and read position.
struct Reader {
    std::string line;
    size_t pos = 0;
    int parenDepth = 0;
    int bracketDepth = 0;
    bool startFlag = false;
    bool defMode = false;
};

struct Storage {
    std::vector<std::array<int32_t, cap::kDefTokens>> defBodies;
    std::vector<int> defBodyCounts;
    int defCount = 0;
    int defTokenCount = 0;            // tokens of the DEF body being built (or built last)
    std::vector<double> constants;
    int constantCount = 0;
    std::vector<std::string> strings;
    int stringCount = 0;
    std::vector<int32_t> intVars, longVars;
    std::vector<float> floatVars;
    // kArrayElements per array, room for kArrays from the first array declared. Values are kept
    // from one load to the next; the elements of arrays never declared read as zero.
    ZeroedArray<int32_t> intArrays, longArrays;
    ZeroedArray<float> floatArrays;
    std::array<int, 3> variableCounts{};          // by StoreKind
    std::array<int, 3> arrayCounts{};
};

struct LoopRecord { int start = -1, breakLine = -1, continueLine = -1, end = -1; };
struct IfRecord { int start = -1, elseLine = -1, end = -1, taken = 0; };
struct SubRecord { std::string name; int gosubLine = -1, start = -1, end = -1; };

struct Blocks {
    std::vector<LoopRecord> loops;
    int loopCount = 0, loopDepth = 0;
    std::array<int, cap::kNesting + 1> loopStack{};
    std::vector<IfRecord> ifs;
    int ifCount = 0, ifDepth = 0;
    std::array<int, cap::kNesting + 1> ifStack{};
    std::vector<SubRecord> subs;
    int subCount = 0;
    std::string missingSubName;       // the "[sub name]" text of error 4701
    // The sub and endsub lines of the store, indexed once per load (see IndexSubLines).
    std::unordered_map<std::string, int> subLines;
    std::vector<int> subOrEndLines;   // ascending
    int subIndexLines = -1;
};

struct ErrorState {
    int lastCode = 0;
    int lastLine = 0;
    std::string lastMessage;  // the formatted message of the last report
    bool errorFlag = false;
    bool capacityFlag = false;
    bool messageSwitch = false;
};

class Clock;

class Interpreter {
public:
    using OutputFn = std::function<void(std::string_view)>;

    // Fills the reserved words of the language. The timer words go by `clock`; `abortWaits`, raised
    // by STOP and exit, ends their waits early; `output` receives every posted line.
    Interpreter(const Clock& clock, std::atomic<int>& abortWaits, OutputFn output);
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // ---- loading ----
    void ResetInterpreter();
    // Reads `path` and the files it includes (resolved against its folder) and compiles them. Any
    // fault but an unreadable file has been reported through ReportError.
    [[nodiscard]] LoadResult LoadSequence(const std::filesystem::path& path);
    // The text of a compiled line (its tokens' names joined), at most cap::kTextLineBytes.
    // On the warning path (a line not compiled yet) it posts two warnings and `buffer`, the text the
    // caller held before, and gives the empty text.
    std::string GetTextLine(int line, std::string_view buffer = {});

    // ---- word table ----
    [[nodiscard]] int LookupWord(std::string_view text) const { return words.LookupWord(text); }
    const WordEntry& Word(int slot) const { return words[slot]; }

    // ---- built-in words of the host ----
    // Registers a host library's built-in words, as a scripting language's host registers its
    // library functions: each record goes into the reserved part of the word table after the
    // language's own and those registered before, in the section of its name's length. `host` is
    // what their handlers work on; they find it again with Host<T>(). Register before the first load.
    template <typename T>
    void RegisterBuiltins(const std::vector<ReservedWord>& builtins, T& host) {
        words.InitWordTable(builtins);
        hosts_.push_back({&kHostKey<T>, &host});
    }
    template <typename T>
    T& Host() const { return *static_cast<T*>(FindHost(&kHostKey<T>)); }

    // ---- execution ----
    // Runs the line after CurrentLine: its compiled form, or the token walk.
    bool ExecuteNextLine();
    // Runs line after line; after each line at which run.attention is raised, `attend` decides
    // whether the run stops here (true) or goes on.
    void ExecuteLines(const std::function<bool()>& attend);
    // Every line by the token walk, the reference the compiled lines are tested against.
    void SetWalkOnly(bool walkOnly) { compiled_.SetWalkOnly(walkOnly); }
    double NextToken();
    double EvalExpression(int flag);
    static int CompareValues(double left, uint32_t op, double right) {
        switch (op) {
            case kOpGreater: return left > right;
            case kOpLess: return left < right;
            case kOpGreaterEqual: return !(left < right);
            case kOpLessEqual: return left <= right;
            case kOpEqual: return left == right;
            case kOpNotEqual: return left != right;
            default: return -1;
        }
    }
    int CheckRange(int low, int value, int high);
    int ReadCondition();
    void StopRoutine();   // the `stop` statement and PAUSE
    void EndRoutine();    // the `end` statement and STOP
    // The word `offset` tokens after the current one in the current line's run, or nullptr past the
    // token list.
    const WordEntry* TokenAt(int offset) const {
        const int pos = lineBase_ + tokenIndex + offset;
        if (lineBase_ < 0 || pos < 0 || pos >= tokens.count) return nullptr;
        return &TokenWord(pos);
    }
    // The word at position `pos` (0 to the token count - 1) of the token list.
    const WordEntry& TokenWord(int pos) const { return words[tokens.list[static_cast<size_t>(pos)]]; }
    // Absolute position of the current token in the token list (-1 and below: none).
    int TokenBase() const { return lineBase_ < 0 ? -1 : lineBase_ + tokenIndex; }
    // Code of the token after the current one, or 0 when there is none.
    uint32_t NextTokenCode() const {
        const WordEntry* next = TokenAt(1);
        return next ? next->code : 0;
    }
    // Steps over a parenthesised argument list, evaluating each argument into values[0..count).
    void ReadArguments(int count, double* values);

    // ---- value storage ----
    double ReadWordValue(int slot, std::string_view indexText);
    // The variable bar's lookup: "name" or "name[index]" -> the text its value field shows. Like
    // every member it runs on the thread that executes the sequence (or while none runs); the
    // window reaches it through RunControl::InspectVariable.
    std::string InspectVariable(std::string_view text);

    // ---- errors and output ----
    void ReportError(int code, std::string_view text = {});
    void Post(std::string_view text) const { output_(text); }
    // Where a failed load is reported with its file and line (the window and kestrin-cli attach).
    const RunReport* report = nullptr;

    static int32_t ToInt32(double v) {
        if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;  // also not-a-number
        return static_cast<int32_t>(v);
    }

    // ---- state, grouped by owner ----
    WordTable words;
    TextStore text;
    TokenList tokens;
    Reader reader;
    Storage store;
    Blocks blocks;
    ErrorState errors;
    RunState run;

    // executor
    std::atomic<int> currentLine{0};
    int tokenIndex = -1;
    bool lineDone = false;
    int callDepth = 0;
    std::array<int, cap::kNesting + 1> callStack{};

    // token state read by handlers
    uint32_t currentTokenType = 0;
    uint32_t currentTokenCode = 0;
    uint32_t currentArrayCode = 0;
    int currentArrayIndex = 0;
    std::string stringResult;         // text accessors write here

    // general built-ins
    std::string printLine;
    uint32_t checkpointMs = 0;
    bool checkpointArmed = false;

    // The host's clock and the flag that ends long waits inside a line (timer, drive polls) early.
    const Clock& clock;
    std::atomic<int>& abortWaits;

    // Called by the tokenizer's capacity check: CurrentLine as the error line.
    int Line() const { return currentLine.load(std::memory_order_relaxed); }
    void SetLine(int line) {
        currentLine.store(line, std::memory_order_relaxed);
        const auto slot = static_cast<size_t>(static_cast<unsigned>(line));
        lineBase_ = slot < tokens.lineStart.size() ? tokens.lineStart[slot] : -1;
    }

private:
    // One key per host type: the address of its own variable.
    template <typename T>
    static constexpr char kHostKey = 0;
    struct HostEntry {
        const void* key;
        void* object;
    };
    void* FindHost(const void* key) const;

    // NextToken's access to an array element: index, range check, then the handler.
    double ArrayElement(const WordEntry& e);

    int lineBase_ = -1;   // LineStart of CurrentLine, kept by SetLine
    // The token walk of one line: the reference semantics and the fallback of the compiled lines.
    void WalkLine(int line);

    CompiledLines compiled_;
    OutputFn output_;
    std::vector<HostEntry> hosts_;
};

}  // namespace kestrin
