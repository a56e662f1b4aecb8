// The general built-in functions: trigonometry, square root, bitwise and/or, print, timer, gettime
// and check_time.
#include <cmath>
#include <cstdio>

#include "base/clock.h"
#include "base/text_encoding.h"
#include "interpreter/internal.h"

namespace kestrin {
namespace {

// Reads exactly one argument into x and applies the function chosen at compile time; the int32_t
// parameter is ignored, so sin, cos and sqrt share one body.
template <double (*kFunction)(double)>
double Unary(Interpreter& in, int32_t) {
    double x;
    in.ReadArguments(1, &x);
    return kFunction(x);
}

double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Sqrt(double x) { return std::sqrt(x); }

// The first argument is y and the second x, matching std::atan2(y, x): atan2(1, 0) gives about
// 1.5708.
double Atan2(Interpreter& in, int32_t) {
    double yx[2];
    in.ReadArguments(2, yx);
    return std::atan2(yx[0], yx[1]);
}

// Both operands go through ToInt32 before the bitwise operation, and the int32 result widens back
// to double.
double BitAnd(Interpreter& in, int32_t) {
    double ab[2];
    in.ReadArguments(2, ab);
    return Interpreter::ToInt32(ab[0]) & Interpreter::ToInt32(ab[1]);
}

double BitOr(Interpreter& in, int32_t) {
    double ab[2];
    in.ReadArguments(2, ab);
    return Interpreter::ToInt32(ab[0]) | Interpreter::ToInt32(ab[1]);
}

// Reads no arguments: ticks divided by the counter frequency give seconds, and times 1000 give
// milliseconds, so 5,000,000 ticks at 10,000,000 Hz return 500.0.
double GetTime(Interpreter& in, int32_t) {
    const Clock& clock = in.clock;
    return static_cast<double>(clock.Counter()) / static_cast<double>(Clock::CounterFrequency()) * 1000.0;
}

double Timer(Interpreter& in, int32_t) {
    double ms;
    in.ReadArguments(1, &ms);
    const int32_t n = Interpreter::ToInt32(ms);
    const Clock& clock = in.clock;
    // Ten milliseconds or more use the clock's sleep, which is handed abortWaits so it can be cut
    // short.
    if (n >= 10) {
        clock.SleepMs(n, &in.abortWaits);
        return 0.0;
    }
    if (n <= 0) return 0.0;  // a negative duration does not wait
    // Below 10 ms a sleep is too coarse: wait actively on the high-resolution counter.
    const int64_t start = clock.Counter();
    const auto freq = static_cast<double>(Clock::CounterFrequency());
    // Spins until n milliseconds have passed on the counter: with n = 5 at 10 MHz that is 50,000
    // ticks.
    while (static_cast<double>(clock.Counter() - start) / freq * 1000.0 < n) {
    }
    return 0.0;
}

// The elapsed time is taken before the argument is read, so evaluating the argument is not
// counted; the unsigned subtraction stays correct across a wrap of ProcessMs, e.g. checkpoint 1000
// and now 1250 give 250.
double CheckTime(Interpreter& in, int32_t) {
    const Clock& clock = in.clock;
    const uint32_t elapsed = clock.ProcessMs() - in.checkpointMs;
    double n;
    in.ReadArguments(1, &n);
    // The first call only arms the checkpoint and posts nothing; each later call posts the time
    // since the previous call.
    if (in.checkpointArmed) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "ChkNo.%d check_time結果 = %u mS", Interpreter::ToInt32(n), elapsed);
        in.Post(buf);
    } else {
        in.checkpointArmed = true;
    }
    in.checkpointMs = clock.ProcessMs();  // the posting itself is not counted
    return elapsed;
}

}  // namespace

// In hex the value is reinterpreted as unsigned, so -1 prints as ffffffff rather than -1.
std::string FormatInt(int32_t v, bool hex) {
    char buf[32];
    if (hex) std::snprintf(buf, sizeof buf, "%x", static_cast<uint32_t>(v));
    else std::snprintf(buf, sizeof buf, "%d", v);
    return buf;
}

std::string FormatFloat(double v) {
    // %f writes every integer digit, and the largest double needs over 300 of them.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

namespace {

// The text of one print item; the first token of the item decides its format. Clears `more` when no
// further items may be read.
std::string PrintItem(Interpreter& in, bool& hex, bool& more) {
    // Peeks at the token after the current one without consuming it; with no token left the
    // default branch formats the expression as a float.
    const WordEntry* next = in.TokenAt(1);
    switch (next ? next->type : kTypeStatement) {
        case kTypeString: {
            in.NextToken();
            const uint32_t n = in.currentTokenCode;
            if (n < static_cast<uint32_t>(in.store.stringCount)) return in.store.strings[n];
            in.ReportError(4203);
            more = false;
            return {};
        }
        case kTypeText:
            in.NextToken();
            return in.stringResult;
        case kTypeIntScalar:
        case kTypeLongScalar:
        case kTypeIntArray:
        case kTypeLongArray: {
            const std::string text = FormatInt(Interpreter::ToInt32(in.EvalExpression(1)), hex);
            // A preceding "&" item makes only this one int item hex; the flag is then cleared.
            hex = false;
            return text;
        }
        case kTypeNumber: {
            const double v = in.EvalExpression(1);
            // Whole values print as integers and others with six decimals: 3.0 gives "3" and 2.5
            // gives "2.500000".
            return v == std::floor(v) ? FormatInt(Interpreter::ToInt32(v), false) : FormatFloat(v);
        }
        default:
            return FormatFloat(in.EvalExpression(1));
    }
}

// Steps to the line's semicolon and back one token, never past the line's own tokens.
void SkipToStatementEnd(Interpreter& in) {
    const auto line = static_cast<size_t>(in.Line());
    // A negative start for the following line marks the last line, whose tokens run to the end of
    // the token list.
    const int lineEnd = in.tokens.lineStart[line + 1] >= 0 ? in.tokens.lineStart[line + 1] : in.tokens.count;
    const int start = in.tokens.lineStart[line];
    while (in.currentTokenCode != kStSemicolon && start + in.tokenIndex + 1 < lineEnd) in.NextToken();
    if (in.currentTokenCode != kStSemicolon) return;
    // Back onto the token before the semicolon, which becomes the current token again.
    --in.tokenIndex;
    if (const WordEntry* e = in.TokenAt(0)) {
        in.currentTokenType = e->type;
        in.currentTokenCode = e->code;
    }
}

}  // namespace

double PrintRun(Interpreter& in, int32_t) {
    in.NextToken();
    if (in.currentTokenCode != kOpOpenParen) in.ReportError(4203);
    bool hex = false, hold = false, more = true;
    for (;;) {
        std::string item = PrintItem(in, hex, more);
        // An "&" string contributes no text and turns on hex for the next int item; "#" likewise
        // adds nothing and keeps the line in printLine for a later print instead of posting it.
        if (item == "&") {
            hex = true;
            item.clear();
        }
        if (item == "#") hold = true;
        else in.printLine += item;
        if (ShiftJisLength(in.printLine) >= cap::kPrintLineBytes) {
            // The overlong line is cut back to the longest UTF-8 prefix within the byte limit;
            // hold is dropped so the cut line is posted, and no further items are read.
            in.printLine.resize(Utf8PrefixWithinShiftJis(in.printLine, cap::kPrintLineBytes));
            in.ReportError(4204);
            hold = false;
            more = false;
        }
        in.NextToken();
        // A comma continues only while more is set, so after a fault the remaining items are left
        // for SkipToStatementEnd.
        if (in.currentTokenCode == kStComma && more) continue;
        if (in.currentTokenCode != kStComma && in.currentTokenCode != kOpCloseParen) in.ReportError(4203);
        break;
    }
    if (!hold) {
        in.Post(in.printLine);
        in.printLine.clear();
    }
    SkipToStatementEnd(in);
    return 0.0;
}

void AddBuiltinWords(std::vector<ReservedWord>& words) {
    words.insert(words.end(), {
        {"sin", kTypeFunction, 1, Unary<Sin>},
        {"cos", kTypeFunction, 1, Unary<Cos>},
        {"atan2", kTypeFunction, 1, Atan2},
        {"and", kTypeFunction, 1, BitAnd},
        {"gettime", kTypeFunction, 1, GetTime},
        {"or", kTypeFunction, 2, BitOr},
        {"sqrt", kTypeFunction, 0, Unary<Sqrt>},
        {"check_time", kTypeFunction, 0, CheckTime},
        {"print", kTypeFunction, 3, PrintRun},
        {"timer", kTypeFunction, 600, Timer},
    });
}

}  // namespace kestrin
