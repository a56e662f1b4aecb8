// Statement execution: one line, and thereby one statement, per ExecuteNextLine; jumps move
// CurrentLine to the line before the one that runs next.
#include <cstdio>

#include "interpreter/internal.h"

namespace kestrin {

void Interpreter::WalkLine(int line) {
    SetLine(line);
    tokenIndex = -1;
    lineDone = false;
    // Past the terminator line there are no tokens: the run ends as if `end` had run.
    if (line > text.lineCount || line < 0) {
        EndRoutine();
        return;
    }
    NextToken();
    if (currentTokenType >= kTypeOperator) return;
    const WordEntry* e = TokenAt(0);
    if (e && e->handler) e->handler(*this, 0);
}

void Interpreter::StopRoutine() {
    Post("Stop;により実行中断");
    run.execState = kExecHalted;
    run.Attend();
}

void Interpreter::EndRoutine() {
    // The token state and line base of the last line, as the walk would have left them.
    compiled_.SyncTokenState(*this);
    SetLine(Line());
    NextToken();
    Post("Text End");
    if (errors.capacityFlag || errors.errorFlag) {
        const std::string lineText = GetTextLine(errors.lastLine);
        char buf[700];
        std::snprintf(buf, sizeof buf, "[Err:%d,Line:%d Text:%s]", errors.lastCode, errors.lastLine, lineText.c_str());
        Post(buf);
    }
    callDepth = 0;
    SetLine(0);
    run.runRequested = 0;
    run.Attend();
}

// ---- run-time handlers of the generated structure words ----

namespace {
void JumpTo(Interpreter& in, int line) {
    in.SetLine(line);
    in.lineDone = true;
}
}  // namespace

double NothingRun(Interpreter&, int32_t) { return 0.0; }

void ConditionIf(Interpreter& in, uint32_t record, int result) {
    IfRecord& r = in.blocks.ifs[record];
    if (result == -1) {
        in.Post("比較演算、異常");
        return;
    }
    r.taken = result;
    if (result == 0) JumpTo(in, r.elseLine >= 0 ? r.elseLine : r.end);
}

double IfRun(Interpreter& in, int32_t) {
    const uint32_t record = in.currentTokenCode;
    ConditionIf(in, record, in.ReadCondition());
    return 0.0;
}

double ElseRun(Interpreter& in, int32_t) {
    const IfRecord& r = in.blocks.ifs[in.currentTokenCode];
    if (r.taken == 1) JumpTo(in, r.end);
    return 0.0;
}

void ConditionLoop(Interpreter& in, uint32_t record, int result) {
    if (result == 0) JumpTo(in, in.blocks.loops[record].end);
}

double LoopRun(Interpreter& in, int32_t) {
    const uint32_t record = in.currentTokenCode;
    ConditionLoop(in, record, in.ReadCondition());
    return 0.0;
}

double BreakRun(Interpreter& in, int32_t) {
    JumpTo(in, in.blocks.loops[in.currentTokenCode].end);
    return 0.0;
}

// continue and endloop: the loop line runs next and tests its condition again.
double LoopBackRun(Interpreter& in, int32_t) {
    JumpTo(in, in.blocks.loops[in.currentTokenCode].start - 1);
    return 0.0;
}

double GosubRun(Interpreter& in, int32_t) {
    const uint32_t s = in.currentTokenCode;
    if (in.callDepth + 1 > cap::kNesting) {
        // The call stack is full: the call is not made and the run goes on after the gosub.
        in.ReportError(4708);
        return 0.0;
    }
    in.callStack[static_cast<size_t>(++in.callDepth)] = static_cast<int>(s);
    JumpTo(in, in.blocks.subs[s].start);
    return 0.0;
}

// return and endsub: back after the gosub, or the end of a run that entered the sub directly.
double ReturnRun(Interpreter& in, int32_t) {
    if (in.callDepth == 0) {
        JumpTo(in, 0);
        in.run.runRequested = 0;
        in.run.Attend();
        return 0.0;
    }
    const int s = in.callStack[static_cast<size_t>(in.callDepth--)];
    JumpTo(in, in.blocks.subs[static_cast<size_t>(s)].gosubLine);
    return 0.0;
}

// ---- run-time handlers of the plain statement words ----

namespace {

double EndRun(Interpreter& in, int32_t) {
    in.EndRoutine();
    return 0.0;
}

double StepRun(Interpreter& in, int32_t) {
    in.Post("STEP FIND (1行毎に実行します) !");
    in.run.stepMode = 1;
    in.run.Attend();
    return 0.0;
}

double EndstepRun(Interpreter& in, int32_t) {
    if (!in.run.stepMode) return 0.0;
    in.Post("ENDSTEP FIND (1行毎実行を解除します) !");
    in.run.stepMode = 0;
    return 0.0;
}

double StopRun(Interpreter& in, int32_t) {
    in.StopRoutine();
    return 0.0;
}

double LineDoneRun(Interpreter& in, int32_t) {
    in.lineDone = true;
    return 0.0;
}

}  // namespace

void AddLanguageWords(std::vector<ReservedWord>& words) {
    static constexpr const char* kOperators[] = {"+", "-", "*", "/", ">", "<", ">=", "<=", "==", "!=", "=", "(", ")", "[", "]"};
    uint32_t code = kOpPlus;
    for (const char* op : kOperators) words.push_back({op, kTypeOperator, code++, NothingRun});
    words.insert(words.end(), {
        {"start", kTypeStatement, kStStart, NothingRun},
        {"end", kTypeStatement, kStEnd, EndRun},
        {"step", kTypeStatement, kStStep, StepRun},
        {"endstep", kTypeStatement, kStEndstep, EndstepRun},
        {"stop", kTypeStatement, kStStop, StopRun},
        {",", kTypeStatement, kStComma, NothingRun},
        {";", kTypeStatement, kStSemicolon, LineDoneRun},
        {"NULL", kTypeStatement, kStNull, LineDoneRun},
        {"//", kTypeStatement, kStComment, NothingRun},
        {"\"", kTypeStatement, kStQuote, NothingRun},
        {"EOF", kTypeStatement, kStEof, NothingRun},
    });
    AddStructureWords(words);
    AddDefinitionWords(words);
}

}  // namespace kestrin
